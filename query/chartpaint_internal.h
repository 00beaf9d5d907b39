// Internals of chart painting shared by the flat and the 3D painters: the frame being
// painted, axis ticks, marks and category labels that skip rather than overlap, and the 3D
// projection. Only chartpaint.cpp, chart3d.cpp and their tests include this.
#pragma once

#include "query/chartpaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointF>
#include <QPolygonF>

#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace query::detail {

// One frame in progress.
struct Frame {
    QPainter& p;
    const ChartData& data;
    const PageValues& pv;
    const ChartLook& look;
    QFontMetricsF fm;
    int marksShown = 0;  // marks painted
    int marksHidden = 0; // marks left out: no room, or they would overlap one painted before
};

// Value axis: the range shown and its tick values.
struct Axis {
    double lo = 0, hi = 1;
    std::vector<double> ticks;
    int decimals = 0; // decimals of the tick labels
};
// Axis over [lo, hi] with about "maxTicks" ticks at round steps. Equal or inverted ends are
// widened so that the range never has zero length.
Axis makeAxis(double lo, double hi, int maxTicks);
// Range of the page's values: bars keep 0 in view; a single value gets room around it.
std::pair<double, double> valueRange(const PageValues& pv, int style);
QString axisLabel(double value, int decimals);
// Width of the widest tick label.
double axisLabelWidth(const Frame& f, const Axis& axis);

// Places texts that must not overlap (category labels, marks): a text whose box meets one
// placed before is skipped.
class NoOverlap {
public:
    bool place(const QRectF& box);

private:
    std::vector<QRectF> m_boxes;
};

// Size of the box of the widest mark of the page (every value lies between its least and
// its greatest, whose texts are the longest).
QSizeF markBoxSize(const Frame& f);
// Length of a pie mark's leader line, from the rim outwards.
inline constexpr double kPieLeader = 8;
// "box" moved the least distance that brings it inside "bounds"; empty when it is larger.
QRectF moveInside(const QRectF& box, const QRectF& bounds);
// A mark: the value in a small framed box centred above "anchor" (below when "below"),
// moved inside "bounds" when it would cross their edge. Left out (and counted) when it does
// not fit or would overlap a mark placed before.
void drawMark(Frame& f, NoOverlap& placed, const QPointF& anchor, double value, bool below, const QRectF& bounds);
// The marks of a pie's slices wide enough for one ("rimPixels" is the rim's length): a
// leader line from the rim point to the point kPieLeader pixels out that "rimAndOut"(middle
// of the slice, as a fraction of the circle) gives, and the value's box beside it, away from
// "centre", kept inside "area". Slices too thin for a mark count as marks left out.
void paintPieMarks(Frame& f, const QRectF& area, double rimPixels, QPointF centre,
                   const std::function<std::pair<QPointF, QPointF>(double mid)>& rimAndOut);
// The part of "area" a pie is fitted into: with marks shown, the room around it holds the
// widest mark and its leader beside the pie and one mark and its leader above and below it.
QRectF pieArea(const Frame& f, const QRectF& area);
// The outline of bars and slices: thin and dark, so a white series stays visible.
QPen outlinePen();
// "c" lighter or darker for the faces of 3D shapes ("factor" > 100 lighter).
QColor shade(const QColor& c, int factor);
// Colour of point "p" (page-relative) of series "s" (page-relative).
QColor pointColor(const Frame& f, int s, int p);

// ====== 3D

// Maps plot coordinates (x along the categories, y up the values, z into the depth, all in
// pixels of the unzoomed plot) to the screen.
class Projection {
public:
    // Box "w" x "h" x "d" seen by "view" and fitted into "area". "tiltOnly" gives the pie's
    // orthogonal form: seen from 45 degrees above, straight on, parallel.
    Projection(const QRectF& area, double w, double h, double d, const Chart3DView& view, bool tiltOnly = false);

    QPointF map(double x, double y, double z) const;
    // Distance from the viewer (larger is farther), for painting back to front.
    double depth(double x, double y, double z) const;
    // False when nothing can be seen (Zoom 0 or a collapsed box).
    bool visible() const { return m_scale > 1e-9; }
    double scale() const { return m_scale; }

private:
    QPointF raw(double x, double y, double z, double* viewZ) const;

    QRectF m_area;
    double m_w, m_h, m_d;
    bool m_oblique;
    double m_cosR = 1, m_sinR = 0, m_cosT = 1, m_sinT = 0, m_focal = 0;
    double m_scale = 1;
    QPointF m_offset;
};

// A polygon in 3D plot coordinates whose vertices run so that (B - A) x (C - B) points out
// of the solid; it faces the viewer when its projection turns clockwise on screen.
struct Face3D {
    std::vector<std::array<double, 3>> pts;
    QColor color;
};
// The projection of "face" and whether it faces the viewer.
QPolygonF projectFace(const Projection& proj, const Face3D& face, bool* facing);

// Paints the 3D forms of bars, lines and points; returns nothing, paints inside "area".
void paintSeries3D(Frame& f, const QRectF& area);
// Paints the pie as a slab into "area".
void paintPie3D(Frame& f, const QRectF& area);

} // namespace query::detail
