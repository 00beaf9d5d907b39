// The shared owner-drawn grid: geometry, scrolling, painting of the visible cells and
// column sizing by mouse.

#include "common/drawgrid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {
constexpr int kSizingGrip = 3;   // pixels either side of a border that start a column drag
constexpr int kMinColWidth = 4;
} // namespace

DrawGrid::DrawGrid(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_rowHeight = fontMetrics().height() + 6;
    m_widths.assign(size_t(m_colCount), 0);
    m_userSized.assign(size_t(m_colCount), 0);
    updateScrollBars();
}

void DrawGrid::setCellPainter(CellPainter painter)
{
    m_painter = std::move(painter);
    viewport()->update();
}

// {====== Counts and sizes

void DrawGrid::clampCounts()
{
    m_rowCount = std::max(1, m_rowCount);
    m_colCount = std::max(1, m_colCount);
    m_fixedRows = std::clamp(m_fixedRows, 0, m_rowCount - 1);
    m_fixedCols = std::clamp(m_fixedCols, 0, m_colCount - 1);
    if (m_widths.size() != size_t(m_colCount)) {
        m_widths.resize(size_t(m_colCount), 0);
        m_userSized.resize(size_t(m_colCount), 0);
        m_colXValid = false;
    }
    updateScrollBars();
    viewport()->update();
}

void DrawGrid::setRowCount(int n)
{
    m_rowCount = n;
    clampCounts();
}

void DrawGrid::setColCount(int n)
{
    m_colCount = n;
    clampCounts();
}

void DrawGrid::setFixedRows(int n)
{
    m_fixedRows = n;
    clampCounts();
}

void DrawGrid::setFixedCols(int n)
{
    m_fixedCols = n;
    clampCounts();
}

void DrawGrid::setGridSize(int rows, int fixedRows, int cols, int fixedCols)
{
    m_rowCount = rows;
    m_colCount = cols;
    m_fixedRows = fixedRows;
    m_fixedCols = fixedCols;
    clampCounts();
}

void DrawGrid::setDefaultColWidth(int width)
{
    m_defaultColWidth = std::max(kMinColWidth, width);
    std::fill(m_widths.begin(), m_widths.end(), 0);
    std::fill(m_userSized.begin(), m_userSized.end(), 0);
    m_colXValid = false;
    updateScrollBars();
    viewport()->update();
}

int DrawGrid::colWidth(int col) const
{
    if (col < 0 || col >= m_colCount)
        return 0;
    int w = m_widths[size_t(col)];
    return w > 0 ? w : m_defaultColWidth;
}

void DrawGrid::setColWidth(int col, int width)
{
    if (col < 0 || col >= m_colCount)
        return;
    m_widths[size_t(col)] = std::max(kMinColWidth, width);
    m_colXValid = false;
    updateScrollBars();
    viewport()->update();
}

bool DrawGrid::colUserSized(int col) const
{
    return col >= 0 && col < m_colCount && m_userSized[size_t(col)] != 0;
}

void DrawGrid::setRowHeight(int height)
{
    m_rowHeight = std::max(4, height);
    m_rowHeightSet = true;
    updateScrollBars();
    viewport()->update();
}

void DrawGrid::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange && !m_rowHeightSet) {
        m_rowHeight = fontMetrics().height() + 6;
        updateScrollBars();
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}

void DrawGrid::ensureColumnX() const
{
    if (m_colXValid)
        return;
    m_colX.resize(size_t(m_colCount) + 1);
    m_colX[0] = 0;
    for (int c = 0; c < m_colCount; ++c)
        m_colX[size_t(c) + 1] = m_colX[size_t(c)] + colWidth(c);
    m_colXValid = true;
}

long long DrawGrid::colX(int col) const
{
    ensureColumnX();
    return m_colX[size_t(std::clamp(col, 0, m_colCount))];
}

int DrawGrid::fixedWidth() const
{
    return int(colX(m_fixedCols));
}

int DrawGrid::fixedHeight() const
{
    return m_fixedRows * m_rowHeight;
}

int DrawGrid::visibleBodyRows() const
{
    int h = viewport()->height() - fixedHeight();
    return std::max(1, h / m_rowHeight);
}

void DrawGrid::updateScrollBars()
{
    const int scrollRows = m_rowCount - m_fixedRows;
    const int pageRows = visibleBodyRows();
    verticalScrollBar()->setRange(0, std::max(0, scrollRows - pageRows));
    verticalScrollBar()->setPageStep(pageRows);
    verticalScrollBar()->setSingleStep(1);

    const long long scrollWidth = colX(m_colCount) - colX(m_fixedCols);
    const int pageWidth = std::max(1, viewport()->width() - fixedWidth());
    const long long maxX = std::max<long long>(0, scrollWidth - pageWidth);
    horizontalScrollBar()->setRange(0, int(std::min<long long>(maxX, INT_MAX)));
    horizontalScrollBar()->setPageStep(pageWidth);
    horizontalScrollBar()->setSingleStep(std::max(1, m_defaultColWidth / 2));
}

QSize DrawGrid::sizeHint() const
{
    return {400, 300};
}

// }======

// {====== Positions

int DrawGrid::topRow() const
{
    return m_fixedRows + verticalScrollBar()->value();
}

void DrawGrid::setTopRow(int row)
{
    verticalScrollBar()->setValue(row - m_fixedRows);
}

int DrawGrid::lastVisibleRow() const
{
    const int bodyH = viewport()->height() - fixedHeight();
    if (bodyH <= 0)
        return std::min(m_rowCount, (viewport()->height() + m_rowHeight - 1) / m_rowHeight) - 1;
    const int nRows = (bodyH + m_rowHeight - 1) / m_rowHeight;
    return std::min(m_rowCount - 1, topRow() + nRows - 1);
}

int DrawGrid::leftCol() const
{
    // First scrollable column whose right edge lies past the scrolled-off pixels.
    ensureColumnX();
    const long long x = colX(m_fixedCols) + horizontalScrollBar()->value();
    auto it = std::upper_bound(m_colX.begin() + m_fixedCols + 1, m_colX.end(), x);
    int col = int(it - m_colX.begin()) - 1;
    return std::clamp(col, m_fixedCols, m_colCount - 1);
}

int DrawGrid::lastVisibleCol() const
{
    ensureColumnX();
    const long long right = colX(m_fixedCols) + horizontalScrollBar()->value()
        + std::max(0, viewport()->width() - fixedWidth());
    auto it = std::lower_bound(m_colX.begin(), m_colX.end(), right);
    int col = int(it - m_colX.begin()) - 1;
    return std::clamp(col, 0, m_colCount - 1);
}

QRect DrawGrid::cellRect(int col, int row) const
{
    if (col < 0 || col >= m_colCount || row < 0 || row >= m_rowCount)
        return {};
    int x;
    if (col < m_fixedCols) {
        x = int(colX(col));
    } else {
        long long sx = colX(col) - colX(m_fixedCols) - horizontalScrollBar()->value();
        if (sx + colWidth(col) <= 0 || sx >= viewport()->width())
            return {};
        x = fixedWidth() + int(sx);
    }
    int y;
    if (row < m_fixedRows) {
        y = row * m_rowHeight;
    } else {
        long long sy = (long long)(row - topRow()) * m_rowHeight;
        if (sy < 0 || sy >= viewport()->height())
            return {};
        y = fixedHeight() + int(sy);
    }
    QRect r(x, y, colWidth(col) - 1, m_rowHeight - 1);
    return r.intersects(viewport()->rect()) ? r : QRect();
}

std::pair<int, int> DrawGrid::cellAt(const QPoint& pos) const
{
    if (!viewport()->rect().contains(pos))
        return {-1, -1};
    int row;
    if (pos.y() < fixedHeight())
        row = pos.y() / m_rowHeight;
    else
        row = topRow() + (pos.y() - fixedHeight()) / m_rowHeight;
    ensureColumnX();
    long long x = pos.x() < fixedWidth() ? pos.x()
                                         : pos.x() - fixedWidth() + colX(m_fixedCols) + horizontalScrollBar()->value();
    auto it = std::upper_bound(m_colX.begin(), m_colX.end(), x);
    int col = int(it - m_colX.begin()) - 1;
    if (row >= m_rowCount || col < 0 || col >= m_colCount)
        return {-1, -1};
    return {col, row};
}

// }======

// {====== Painting

void DrawGrid::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.setFont(font());
    const QRect area = viewport()->rect();
    const QPalette& pal = palette();
    p.fillRect(area, pal.color(QPalette::Window));
    m_paintedCells = 0;

    const int fw = std::min(fixedWidth(), area.width());
    const int fh = std::min(fixedHeight(), area.height());
    const int firstRow = topRow();
    const int lastRow = lastVisibleRow();
    const int firstCol = leftCol();
    const int lastCol = lastVisibleCol();
    const QColor fixedLine = pal.color(QPalette::Dark);
    const QColor bodyLine = pal.color(QPalette::Midlight).darker(115);

    // Paints the cells of rows [r0, r1] and columns [c0, c1] clipped to "clip".
    auto paintBlock = [&](int r0, int r1, int c0, int c1, const QRect& clip) {
        if (clip.isEmpty() || r0 > r1 || c0 > c1)
            return;
        p.save();
        p.setClipRect(clip);
        for (int row = r0; row <= r1; ++row) {
            for (int col = c0; col <= c1; ++col) {
                int x = col < m_fixedCols ? int(colX(col))
                                          : fixedWidth() + int(colX(col) - colX(m_fixedCols) - horizontalScrollBar()->value());
                int y = row < m_fixedRows ? row * m_rowHeight : fixedHeight() + (row - firstRow) * m_rowHeight;
                const int w = colWidth(col);
                QRect cell(x, y, w - 1, m_rowHeight - 1);
                const bool fixed = row < m_fixedRows || col < m_fixedCols;
                if (m_painter) {
                    p.save();
                    p.setClipRect(cell.intersected(clip));
                    m_painter(p, col, row, cell);
                    p.restore();
                } else {
                    p.fillRect(cell, fixed ? pal.color(QPalette::Button) : pal.color(QPalette::Base));
                }
                ++m_paintedCells;
                p.setPen(fixed ? fixedLine : bodyLine);
                p.drawLine(x + w - 1, y, x + w - 1, y + m_rowHeight - 1);
                p.drawLine(x, y + m_rowHeight - 1, x + w - 1, y + m_rowHeight - 1);
            }
        }
        p.restore();
    };

    const QRect bodyClip(fw, fh, area.width() - fw, area.height() - fh);
    paintBlock(firstRow, lastRow, firstCol, lastCol, bodyClip);
    paintBlock(0, m_fixedRows - 1, firstCol, lastCol, QRect(fw, 0, area.width() - fw, fh));
    paintBlock(firstRow, lastRow, 0, m_fixedCols - 1, QRect(0, fh, fw, area.height() - fh));
    paintBlock(0, m_fixedRows - 1, 0, m_fixedCols - 1, QRect(0, 0, fw, fh));

    // The keyboard's focus (arrows and page keys scroll the grid) shows as a focus frame, so
    // that Tab through the window always shows where it is.
    // A plain outline in the highlight colour: a style's focus frame may tint what it encloses.
    if (hasFocus()) {
        QPen pen(pal.color(QPalette::Highlight));
        pen.setWidth(2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(area.adjusted(1, 1, -1, -1));
    }
}

void DrawGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void DrawGrid::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void DrawGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void DrawGrid::scrollContentsBy(int, int)
{
    viewport()->update();
}

// }======

// {====== Keys and mouse

void DrawGrid::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Down: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_Up: v->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_PageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_PageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_Right: h->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_Left: h->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Home:
        if (ctrl)
            v->setValue(v->minimum());
        h->setValue(h->minimum());
        break;
    case Qt::Key_End:
        if (ctrl)
            v->setValue(v->maximum());
        h->setValue(h->maximum());
        break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

int DrawGrid::colBorderAt(const QPoint& pos) const
{
    if (!m_colSizing || pos.y() >= fixedHeight())
        return -1;
    auto near = [&](int col) {
        QRect r = cellRect(col, 0);
        return !r.isNull() && std::abs(pos.x() - (r.x() + colWidth(col) - 1)) <= kSizingGrip;
    };
    for (int col = 0; col < m_fixedCols; ++col)
        if (near(col))
            return col;
    const int last = lastVisibleCol();
    for (int col = leftCol(); col <= last; ++col)
        if (near(col))
            return col;
    return -1;
}

void DrawGrid::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    int col = event->button() == Qt::LeftButton ? colBorderAt(pos) : -1;
    if (col >= 0) {
        m_sizingCol = col;
        m_sizingStartX = pos.x();
        m_sizingStartWidth = colWidth(col);
        event->accept();
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void DrawGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_sizingCol >= 0) {
        setColWidth(m_sizingCol, m_sizingStartWidth + pos.x() - m_sizingStartX);
        if (m_sizingCol < m_colCount)
            m_userSized[size_t(m_sizingCol)] = 1;
        event->accept();
        return;
    }
    viewport()->setCursor(colBorderAt(pos) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void DrawGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_sizingCol >= 0) {
        m_sizingCol = -1;
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// }======
