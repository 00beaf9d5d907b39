// The chart widget of the chart window: paints the current page of the chart data at its
// size through PaintChart, keeps the page's values until the page or the data changes,
// steps pages, zooms the flat plot into a rectangle dragged down and right (dragging up and
// left shows all again) and renders the same frame into pictures.
#pragma once

#include "query/chartpaint.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QRubberBand;
class QVariantAnimation;

namespace query {

class ChartView : public QWidget {
public:
    explicit ChartView(QWidget* parent = nullptr);
    ~ChartView() override;

    // The data shown (not owned); Rebuild after every build of it.
    void SetData(const ChartData* data);
    // Back to the first page and the whole plot, values read again.
    void Rebuild();

    ChartLook& Look() { return m_look; }
    const ChartLook& Look() const { return m_look; }
    // Applies a changed look or 3D view at once.
    void LookChanged();

    int Page() const { return m_page; }
    int PageCount() const;
    // Steps a page; false when there is none that way.
    bool NextPage();
    bool PriorPage();

    // The current page's values (read on first use after a change).
    const PageValues& Values() const;

    // The current page painted at "size": on the panel colour, or on white.
    QImage Picture(QSize size, bool whiteBack) const;
    // Paints the current page into "area" of "painter" (metafiles).
    void Render(QPainter& painter, const QRectF& area, bool whiteBack) const;

    // Zoom steps animate unless switched off (tests).
    void SetAnimated(bool on) { m_animated = on; }
    // The plot shown, as fractions of the whole (see ChartLook::zoom).
    QRectF Zoom() const { return m_look.zoom; }
    // Zooms the flat plot into "rect" (widget pixels) dragged from its top left corner to its
    // bottom right; a drag up and left shows the whole plot again.
    void ZoomDrag(QPoint from, QPoint to);

    // Where the last frame painted on screen put its parts, and how many marks it showed.
    const ChartGeometry& Geometry() const { return m_geometry; }

    std::function<void()> onDoubleClick;
    std::function<void()> onPageChanged;
    // A frame painted on screen showed or left out other numbers of marks than the one before.
    std::function<void()> onMarksChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void setZoom(const QRectF& target);
    void showPage(int page);

    const ChartData* m_data = nullptr;
    ChartLook m_look;
    int m_page = 0;
    mutable std::optional<PageValues> m_values;
    ChartGeometry m_geometry; // of the last frame painted on screen
    QRubberBand* m_band = nullptr;
    QPoint m_dragFrom;
    bool m_dragging = false;
    bool m_animated = true;
    QVariantAnimation* m_animation = nullptr;
};

} // namespace query
