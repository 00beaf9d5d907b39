// The chart widget: painting the current page, page steps, the zoom rectangle and pictures.

#include "query/chartview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QVariantAnimation>

#include <algorithm>

namespace query {

namespace {
// Length of one animated zoom step; setZoom eases each step over this time with an out-cubic
// curve.
constexpr int kZoomMillis = 200;
constexpr int kMinDrag = 4; // pixels a drag must cover to count
} // namespace

ChartView::ChartView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ChartView"));
    // Qt does not clear the widget before paintEvent; each frame paints its own back colour over
    // it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(80, 60);
    // The look starts in the palette's colours so the chart matches the widgets around it; Picture
    // and Render can swap the back colour for white.
    m_look.backColor = palette().color(QPalette::Button);
    m_look.titleColor = palette().color(QPalette::ButtonText);
    m_look.textColor = palette().color(QPalette::WindowText);
    m_look.font = font();
}

ChartView::~ChartView() = default;

void ChartView::SetData(const ChartData* data)
{
    // Only the pointer is kept; Rebuild drops the cached values so the next paint reads the new
    // data.
    m_data = data;
    Rebuild();
}

void ChartView::Rebuild()
{
    // A running zoom animation would keep writing m_look.zoom after the reset below, so it is
    // stopped first.
    if (m_animation)
        m_animation->stop();
    m_page = 0;
    // Cleared, not reread: Values reads the page again on first use.
    m_values.reset();
    m_look.zoom = QRectF(0, 0, 1, 1);
    update();
    if (onPageChanged)
        onPageChanged();
}

void ChartView::LookChanged()
{
    update();
}

int ChartView::PageCount() const
{
    // Without data one empty page is reported, so page 0 stays valid and NextPage returns false.
    return m_data ? m_data->PageCount() : 1;
}

void ChartView::showPage(int page)
{
    // Callers check the range. The zoom is reset because fractions of one page's ranges mean
    // nothing on another.
    m_page = page;
    m_values.reset();
    m_look.zoom = QRectF(0, 0, 1, 1);
    update();
    if (onPageChanged)
        onPageChanged();
}

bool ChartView::NextPage()
{
    if (m_page + 1 >= PageCount())
        return false;
    showPage(m_page + 1);
    return true;
}

bool ChartView::PriorPage()
{
    if (m_page <= 0)
        return false;
    showPage(m_page - 1);
    return true;
}

const PageValues& ChartView::Values() const
{
    // Read lazily into a mutable optional, so const painting paths read each page once until
    // showPage or Rebuild resets it.
    if (!m_values) {
        if (m_data)
            m_values = m_data->ReadPage(m_page);
        else
            m_values = PageValues{};
    }
    return *m_values;
}

void ChartView::Render(QPainter& painter, const QRectF& area, bool whiteBack) const
{
    // Used when no data is set, so PaintChart always gets a valid reference.
    static const ChartData empty;
    // A copy, so whiteBack changes the back colour of this picture only, never the widget's look.
    ChartLook look = m_look;
    if (whiteBack)
        look.backColor = Qt::white;
    PaintChart(painter, area, m_data ? *m_data : empty, Values(), look);
}

QImage ChartView::Picture(QSize size, bool whiteBack) const
{
    // Grown to at least 1 x 1 so a zero or negative size still gives a paintable image; filled
    // first so any part left unpainted has the back colour.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(whiteBack ? Qt::white : m_look.backColor);
    QPainter painter(&image);
    Render(painter, QRectF(QPointF(0, 0), QSizeF(image.size())), whiteBack);
    return image;
}

void ChartView::paintEvent(QPaintEvent*)
{
    static const ChartData empty;
    QPainter painter(this);
    // The previous counts, to tell whether this frame showed or hid a different number of marks.
    const ChartGeometry before = m_geometry;
    // Kept for ZoomDrag, which maps widget pixels through the plot rectangle of the last screen
    // frame.
    m_geometry = PaintChart(painter, QRectF(rect()), m_data ? *m_data : empty, Values(), m_look);
    if ((m_geometry.marksShown != before.marksShown || m_geometry.marksHidden != before.marksHidden) && onMarksChanged)
        onMarksChanged();
}

// {====== Zoom

void ChartView::setZoom(const QRectF& target)
{
    // Without animation the zoom is set at once.
    if (!m_animated) {
        m_look.zoom = target;
        update();
        return;
    }
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(kZoomMillis);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_look.zoom = v.toRectF();
            update();
        });
    }
    // Restarting from the current, possibly mid-step zoom lets a new drag continue from what is
    // shown.
    m_animation->stop();
    m_animation->setStartValue(m_look.zoom);
    m_animation->setEndValue(target);
    m_animation->start();
}

void ChartView::ZoomDrag(QPoint from, QPoint to)
{
    const QPoint d = to - from;
    // Both offsets more than kMinDrag pixels negative: a drag up and left, which shows the whole
    // plot again.
    if (d.x() < -kMinDrag && d.y() < -kMinDrag) {
        setZoom(QRectF(0, 0, 1, 1));
        return;
    }
    const QRectF plot = m_geometry.plot;
    // Any drag not clearly down and right, or a frame without a flat plot (pies, 3D), leaves the
    // zoom as it is.
    if (d.x() <= kMinDrag || d.y() <= kMinDrag || plot.width() <= 0 || plot.height() <= 0)
        return;
    // Only the part of the drag inside the plot counts.
    const QRectF dragged = QRectF(from, to).intersected(plot);
    if (dragged.width() < 1 || dragged.height() < 1)
        return;
    // The dragged part of the plot as fractions of what is shown now, then of the whole.
    const QRectF z = m_look.zoom;
    const double x0 = (dragged.left() - plot.left()) / plot.width(), x1 = (dragged.right() - plot.left()) / plot.width();
    // Y fractions run up from the plot's bottom, as zoom y does. Example: plot (100, 50, 400 x
    // 200), full zoom, drag (200, 100) to (300, 150): x0 0.25, x1 0.5, y0 (250 - 150) / 200 = 0.5,
    // y1 0.75, target (0.25, 0.5, 0.25, 0.25).
    const double y0 = (plot.bottom() - dragged.bottom()) / plot.height(), y1 = (plot.bottom() - dragged.top()) / plot.height();
    const QRectF target(z.left() + x0 * z.width(), z.top() + y0 * z.height(), (x1 - x0) * z.width(), (y1 - y0) * z.height());
    if (target.width() < 1e-6 || target.height() < 1e-6)
        return; // as far as it goes
    setZoom(target);
}

void ChartView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // m_dragging marks a left press, so moves and releases of other buttons fall through to
    // QWidget.
    m_dragFrom = event->position().toPoint();
    m_dragging = true;
    if (!m_band)
        m_band = new QRubberBand(QRubberBand::Rectangle, this);
    // The band starts empty and is shown only once the drag passes kMinDrag, so a plain click
    // shows none.
    m_band->setGeometry(QRect(m_dragFrom, QSize()));
}

void ChartView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    const QRect r = QRect(m_dragFrom, event->position().toPoint()).normalized();
    m_band->setGeometry(r);
    if (r.width() > kMinDrag && r.height() > kMinDrag)
        m_band->show();
}

void ChartView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    if (m_band)
        m_band->hide();
    // ZoomDrag gets the raw points; a drag up and left gives negative offsets, which it reads as
    // showing all.
    ZoomDrag(m_dragFrom, event->position().toPoint());
}

void ChartView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click ends any drag without zooming.
    m_dragging = false;
    if (m_band)
        m_band->hide();
    if (event->button() == Qt::LeftButton && onDoubleClick)
        onDoubleClick();
}

// }======

} // namespace query
