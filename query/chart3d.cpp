// The 3D view of charts: the projection (orthogonal form and full projection), bars as
// boxes, lines as ribbons, points as small blocks and the pie as a slab, painted back to
// front.
//
// Plot coordinates: x along the categories (0..W), y up the values (0..H), z into the depth
// (0..D, D = 20 % of W), in pixels of the unzoomed plot.
//
//   orthogonal form   screen = (left + x + z cos45, bottom - y - z sin45), the whole picture
//                     (W + D cos45 by H + D sin45) centred and scaled by Zoom/100
//   full projection   rotate about the vertical axis by 360 - Rotation degrees, tilt by
//                     360 - Elevation degrees (far points rise), divide by the distance
//                     when Perspective > 0, fit the projected box into the area, scale by
//                     Zoom/100
//
// Invariants:
//   1. A solid's faces list their vertices so that (B - A) x (C - B) points outwards; a
//      face is seen when its projection turns clockwise on screen (y down). The seen faces
//      of one convex solid never overlap, so only whole solids are sorted by depth.
//   2. Nothing divides by a length that can be zero: Zoom 0 or a collapsed box makes the
//      projection invisible and nothing of the series is painted.

#include "query/chartpaint_internal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace query::detail {

namespace {
constexpr double kCos45 = std::numbers::sqrt2 / 2;
constexpr double kDepthShare = 0.2; // depth of the 3D box as a share of its width

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180;
}
} // namespace

// {====== Projection

Projection::Projection(const QRectF& area, double w, double h, double d, const Chart3DView& view, bool tiltOnly)
    : m_area(area), m_w(std::max(0.0, w)), m_h(std::max(0.0, h)), m_d(std::max(0.0, d)),
      m_oblique(view.Orthogonal && !tiltOnly)
{
    const double zoom = std::clamp(view.Zoom, 0, 1000) / 100.0;
    if (m_oblique) {
        const double pw = m_w + m_d * kCos45, ph = m_h + m_d * kCos45;
        m_scale = zoom;
        // Centre the picture in the area, then scale about the area's centre.
        const QPointF shift((area.width() - pw) / 2, -(area.height() - ph) / 2);
        m_offset = shift;
        if (pw <= 0 && ph <= 0)
            m_scale = 0;
        return;
    }
    const bool fixed = view.Orthogonal; // the pie's orthogonal form
    const int elevation = fixed ? 315 : view.Elevation;
    const int rotation = fixed ? 360 : view.Rotation;
    const int perspective = fixed ? 0 : std::clamp(view.Perspective, 0, 1000);
    const double r = radians(360 - rotation), t = radians(360 - elevation);
    m_cosR = std::cos(r);
    m_sinR = std::sin(r);
    m_cosT = std::cos(t);
    m_sinT = std::sin(t);
    m_focal = perspective > 0 ? (m_w + m_h + m_d) * 100.0 / perspective : 0;
    m_scale = 1;
    m_offset = QPointF();
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool first = true;
    for (int i = 0; i < 8; ++i) {
        const QPointF q = raw(i & 1 ? m_w : 0, i & 2 ? m_h : 0, i & 4 ? m_d : 0, nullptr);
        x0 = first ? q.x() : std::min(x0, q.x());
        x1 = first ? q.x() : std::max(x1, q.x());
        y0 = first ? q.y() : std::min(y0, q.y());
        y1 = first ? q.y() : std::max(y1, q.y());
        first = false;
    }
    const double bw = x1 - x0, bh = y1 - y0;
    double fit = 0;
    if (bw > 1e-9 && bh > 1e-9)
        fit = std::min(area.width() / bw, area.height() / bh);
    else if (bw > 1e-9)
        fit = area.width() / bw;
    else if (bh > 1e-9)
        fit = area.height() / bh;
    m_scale = std::isfinite(fit) ? std::max(0.0, fit) * zoom : 0;
    m_offset = area.center() - QPointF((x0 + x1) / 2, (y0 + y1) / 2) * m_scale;
}

QPointF Projection::raw(double x, double y, double z, double* viewZ) const
{
    const double X = x - m_w / 2, Y = y - m_h / 2, Z = z - m_d / 2;
    double x1 = X * m_cosR + Z * m_sinR;
    const double z1 = -X * m_sinR + Z * m_cosR;
    double y2 = Y * m_cosT + z1 * m_sinT;
    const double z2 = -Y * m_sinT + z1 * m_cosT;
    if (m_focal > 0) {
        // Points at or behind the eye are held just in front of it.
        const double k = m_focal / std::max(m_focal + z2, m_focal * 0.05);
        x1 *= k;
        y2 *= k;
    }
    if (viewZ)
        *viewZ = z2;
    return QPointF(x1, -y2);
}

QPointF Projection::map(double x, double y, double z) const
{
    if (m_oblique) {
        const QPointF c = m_area.center();
        const QPointF s(m_area.left() + x + z * kCos45 + m_offset.x(), m_area.bottom() - y - z * kCos45 + m_offset.y());
        return c + (s - c) * m_scale;
    }
    return raw(x, y, z, nullptr) * m_scale + m_offset;
}

double Projection::depth(double x, double y, double z) const
{
    if (m_oblique)
        return z - x * 1e-6; // equal depth: the left one first, its right side lies behind
    double viewZ = 0;
    raw(x, y, z, &viewZ);
    return viewZ;
}

QPolygonF projectFace(const Projection& proj, const Face3D& face, bool* facing)
{
    QPolygonF poly;
    poly.reserve(qsizetype(face.pts.size()));
    for (const auto& v : face.pts)
        poly << proj.map(v[0], v[1], v[2]);
    double area2 = 0;
    for (qsizetype i = 0; i < poly.size(); ++i) {
        const QPointF& a = poly[i];
        const QPointF& b = poly[(i + 1) % poly.size()];
        area2 += a.x() * b.y() - b.x() * a.y();
    }
    if (facing)
        *facing = area2 > 0;
    return poly;
}

// }======

namespace {

// {====== Solids

using V3 = std::array<double, 3>;

// An axis-aligned box, or a two-sided quad (a ribbon piece), with its depth for sorting.
struct Solid {
    std::vector<Face3D> faces;
    bool twoSided = false;
    double depth = 0;
    double x = 0; // tie-break: left first
};

Solid box(double x0, double x1, double y0, double y1, double z0, double z1, const QColor& c)
{
    if (x1 < x0)
        std::swap(x0, x1);
    if (y1 < y0)
        std::swap(y0, y1);
    if (z1 < z0)
        std::swap(z0, z1);
    Solid s;
    s.faces = {
        {{V3{x0, y0, z0}, V3{x0, y1, z0}, V3{x1, y1, z0}, V3{x1, y0, z0}}, c},             // front
        {{V3{x1, y0, z1}, V3{x1, y1, z1}, V3{x0, y1, z1}, V3{x0, y0, z1}}, shade(c, 60)},   // back
        {{V3{x0, y1, z0}, V3{x0, y1, z1}, V3{x1, y1, z1}, V3{x1, y1, z0}}, shade(c, 125)},  // top
        {{V3{x0, y0, z0}, V3{x1, y0, z0}, V3{x1, y0, z1}, V3{x0, y0, z1}}, shade(c, 60)},   // bottom
        {{V3{x1, y0, z0}, V3{x1, y1, z0}, V3{x1, y1, z1}, V3{x1, y0, z1}}, shade(c, 75)},   // right
        {{V3{x0, y0, z0}, V3{x0, y0, z1}, V3{x0, y1, z1}, V3{x0, y1, z0}}, shade(c, 75)},   // left
    };
    s.x = x0;
    return s;
}

void paintSolid(QPainter& p, const Projection& proj, const Solid& s, bool outline)
{
    for (const Face3D& face : s.faces) {
        bool facing = false;
        const QPolygonF poly = projectFace(proj, face, &facing);
        if (!facing && !s.twoSided)
            continue;
        p.setPen(outline ? outlinePen() : QPen(Qt::NoPen));
        p.setBrush(s.twoSided && !facing ? shade(face.color, 70) : face.color);
        p.drawPolygon(poly);
    }
}

// The inside of a wall: painted only when its inner side faces the viewer.
void paintWall(QPainter& p, const Projection& proj, const Face3D& wall)
{
    bool facing = false;
    const QPolygonF poly = projectFace(proj, wall, &facing);
    if (!facing)
        return;
    p.setPen(QColor(128, 128, 128));
    p.setBrush(wall.color);
    p.drawPolygon(poly);
}

// }======

} // namespace

// {====== Bars, lines and points

void paintSeries3D(Frame& f, const QRectF& area)
{
    const ChartPage& pg = f.pv.page;
    const int n = pg.pointCount, m = pg.seriesCount;
    const double rowH = f.fm.height();
    const int maxTicks = std::max(1, int((area.height() - rowH * 2) / (rowH * 2)));
    auto [lo, hi] = valueRange(f.pv, f.look.seriesStyle);
    const Axis axis = makeAxis(lo, hi, maxTicks);
    const double labelW = axisLabelWidth(f, axis) + 8, labelH = rowH + 6;
    QRectF plot = area.adjusted(labelW, rowH / 2, -4, -labelH);
    const bool labels = plot.width() >= 8 && plot.height() >= 8;
    if (!labels)
        plot = area;
    const double W = plot.width() / (1 + kDepthShare * kCos45), D = W * kDepthShare;
    const double H = std::max(0.0, plot.height() - D * kCos45);
    const Projection proj(plot, W, H, D, f.look.view);
    if (!proj.visible() || W <= 0)
        return;
    QPainter& p = f.p;
    const double span = axis.hi - axis.lo;
    auto yOf = [&](double v) { return (std::clamp(v, axis.lo, axis.hi) - axis.lo) / span * H; };

    // Walls and grid.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const Face3D back{{V3{0, 0, D}, V3{0, H, D}, V3{W, H, D}, V3{W, 0, D}}, Qt::white};
    const Face3D floor{{V3{0, 0, 0}, V3{0, 0, D}, V3{W, 0, D}, V3{W, 0, 0}}, QColor(235, 235, 235)};
    const Face3D leftWall{{V3{0, 0, 0}, V3{0, H, 0}, V3{0, H, D}, V3{0, 0, D}}, QColor(245, 245, 245)};
    paintWall(p, proj, leftWall);
    paintWall(p, proj, floor);
    paintWall(p, proj, back);
    QPen grid(QColor(200, 200, 200));
    grid.setStyle(Qt::DotLine);
    for (double t : axis.ticks) {
        const double y = yOf(t);
        p.setPen(grid);
        p.drawLine(proj.map(0, y, D), proj.map(W, y, D));
        p.drawLine(proj.map(0, y, 0), proj.map(0, y, D));
        if (labels) {
            const QPointF at = proj.map(0, y, 0);
            p.setPen(f.look.textColor);
            p.drawText(QRectF(at.x() - labelW, at.y() - rowH / 2, labelW - 4, rowH), Qt::AlignRight | Qt::AlignVCenter,
                       axisLabel(t, axis.decimals));
        }
    }
    if (labels && n > 0) {
        NoOverlap placed;
        p.setPen(f.look.textColor);
        const double maxW = std::max(20.0, area.width() / 3);
        for (int i = 0; i < n; ++i) {
            const QPointF at = proj.map((i + 0.5) * W / n, 0, 0);
            const QString text = f.fm.elidedText(f.data.PointLabel(pg.firstPoint + i), Qt::ElideRight, maxW);
            const double w = f.fm.horizontalAdvance(text);
            const QRectF box(at.x() - w / 2 - 2, at.y() + 3, w + 4, rowH);
            if (!area.contains(box) || !placed.place(box))
                continue;
            p.drawText(box, Qt::AlignCenter, text);
        }
    }

    // The solids, back to front.
    std::vector<Solid> solids;
    struct MarkAt {
        V3 at;
        double value;
    };
    std::vector<MarkAt> marks;
    const double slot = n > 0 ? W / n : 0;
    const double base = yOf(std::clamp(0.0, axis.lo, axis.hi));
    if (n > 0 && m > 0) {
        const double dz = D / m;
        switch (f.look.seriesStyle) {
        case kLineSeries:
            for (int s = 0; s < m; ++s) {
                const double z0 = s * dz + dz * 0.1, z1 = (s + 1) * dz - dz * 0.1;
                for (int i = 0; i + 1 < n; ++i) {
                    const double xa = (i + 0.5) * slot, xb = (i + 1.5) * slot;
                    const double ya = yOf(f.pv.at(s, i)), yb = yOf(f.pv.at(s, i + 1));
                    const QColor c = f.data.ColorEachPoint() ? pointColor(f, s, i + 1) : f.data.SeriesColor(pg.firstSeries + s);
                    Solid q;
                    q.twoSided = true;
                    q.faces = {{{V3{xa, ya, z0}, V3{xa, ya, z1}, V3{xb, yb, z1}, V3{xb, yb, z0}}, c}};
                    q.x = xa;
                    q.depth = proj.depth((xa + xb) / 2, (ya + yb) / 2, (z0 + z1) / 2);
                    solids.push_back(std::move(q));
                }
                for (int i = 0; i < n; ++i)
                    marks.push_back({V3{(i + 0.5) * slot, yOf(f.pv.at(s, i)), z0}, f.pv.at(s, i)});
            }
            break;
        case kPointSeries:
            for (int s = 0; s < m; ++s) {
                const double zc = (s + 0.5) * dz, hz = std::min(dz * 0.4, 5.0);
                const double hx = std::min(slot * 0.35, 5.0), hy = std::min(H / 2, 5.0);
                for (int i = 0; i < n; ++i) {
                    const double xc = (i + 0.5) * slot, yc = yOf(f.pv.at(s, i));
                    Solid b = box(xc - hx, xc + hx, yc - hy, yc + hy, zc - hz, zc + hz, pointColor(f, s, i));
                    b.depth = proj.depth(xc, yc, zc);
                    solids.push_back(std::move(b));
                    marks.push_back({V3{xc, yc + hy, zc - hz}, f.pv.at(s, i)});
                }
            }
            break;
        default: {
            // Thin bars get a shallow box, so a tall one does not hide its neighbours; the
            // boxes stand at the front, where the value labels are.
            const double depth = std::min(D * 0.9, 1.5 * 0.7 / m * slot);
            for (int i = 0; i < n; ++i) {
                for (int s = 0; s < m; ++s) {
                    const double x0 = (i + 0.15 + 0.7 * s / m) * slot, x1 = x0 + 0.7 / m * slot;
                    const double v = f.pv.at(s, i), y = yOf(v);
                    Solid b = box(x0, x1, base, y, 0, depth, pointColor(f, s, i));
                    b.depth = proj.depth((x0 + x1) / 2, (base + y) / 2, depth / 2);
                    solids.push_back(std::move(b));
                    marks.push_back({V3{(x0 + x1) / 2, v >= 0 ? std::max(y, base) : std::min(y, base), 0}, v});
                }
            }
            break;
        }
        }
    }
    std::stable_sort(solids.begin(), solids.end(), [](const Solid& a, const Solid& b) {
        return a.depth != b.depth ? a.depth > b.depth : a.x < b.x;
    });
    // Solids a few pixels wide paint without outline and smoothing: neither would show.
    const bool outline = slot * proj.scale() / std::max(1, m) >= 3;
    p.setRenderHint(QPainter::Antialiasing, outline || f.look.seriesStyle != kBarSeries);
    for (const Solid& s : solids)
        paintSolid(p, proj, s, outline || f.look.seriesStyle == kPointSeries);
    p.restore();
    if (f.look.showMarks) {
        NoOverlap placed;
        for (const MarkAt& mk : marks)
            drawMark(f, placed, proj.map(mk.at[0], mk.at[1], mk.at[2]), mk.value, mk.value < 0, plot);
    }
}

// }======

// {====== The pie as a slab

void paintPie3D(Frame& f, const QRectF& area)
{
    const ChartPage& pg = f.pv.page;
    if (pg.pointCount == 0 || pg.seriesCount == 0 || !(f.pv.absSum > 0) || !std::isfinite(f.pv.absSum))
        return;
    QRectF room = pieArea(f, area);
    if (room.width() < 8 || room.height() < 8)
        room = area;
    constexpr double R = 100, T = R * kDepthShare; // radius and thickness in plot units
    const Projection proj(room, 2 * R, T, 2 * R, f.look.view, true);
    if (!proj.visible())
        return;
    constexpr double kTwoPi = 2 * std::numbers::pi;
    // Fraction "t" of the circle, from the far side clockwise seen from above.
    auto rimAt = [&](double t, double y) {
        const double a = std::numbers::pi / 2 - t * kTwoPi;
        return V3{R + R * std::cos(a), y, R + R * std::sin(a)};
    };
    // Is the top seen? Test a triangle of the top face (listed clockwise from above).
    bool topSeen = false;
    projectFace(proj, Face3D{{V3{R, T, R}, rimAt(0, T), rimAt(0.25, T)}, Qt::black}, &topSeen);
    const double cap = topSeen ? T : 0;

    QPainter& p = f.p;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const double rim = kTwoPi * R * proj.scale();
    struct Run {
        int first;
        double a0, a1;
    };
    std::vector<Run> runs;
    {
        const int n = pg.pointCount;
        double done = 0, run = 0;
        int first = 0;
        for (int i = 0; i < n; ++i) {
            run += std::abs(std::clamp(f.pv.at(0, i), -1e150, 1e150)) / f.pv.absSum;
            if (run * rim >= kPieMergePixels || i == n - 1) {
                runs.push_back({first, done, std::min(1.0, done + run)});
                done += run;
                run = 0;
                first = i + 1;
            }
        }
    }
    auto stepsOf = [&](const Run& r) { return std::clamp(int(std::ceil((r.a1 - r.a0) * rim / 4)), 1, 720); };
    // The rim: the stretches of each run that face the viewer, each as one band (stretches
    // never overlap: the slab is convex). Narrow runs paint without smoothing, which would
    // cost a span per scanline and show nothing at that width.
    for (const Run& r : runs) {
        const QColor c = shade(pointColor(f, 0, r.first), 70);
        p.setRenderHint(QPainter::Antialiasing, (r.a1 - r.a0) * rim >= 4);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const int steps = stepsOf(r);
        QPolygonF top, bottom;
        auto flush = [&] {
            if (top.size() >= 2) {
                QPolygonF band = top;
                for (qsizetype i = bottom.size() - 1; i >= 0; --i)
                    band << bottom[i];
                p.drawPolygon(band);
            }
            top.clear();
            bottom.clear();
        };
        for (int k = 0; k < steps; ++k) {
            const double t0 = r.a0 + (r.a1 - r.a0) * k / steps, t1 = r.a0 + (r.a1 - r.a0) * (k + 1) / steps;
            bool facing = false;
            projectFace(proj, Face3D{{rimAt(t1, 0), rimAt(t1, T), rimAt(t0, T), rimAt(t0, 0)}, c}, &facing);
            if (!facing) {
                flush();
                continue;
            }
            if (top.isEmpty()) {
                const V3 a = rimAt(t0, T), b = rimAt(t0, 0);
                top << proj.map(a[0], a[1], a[2]);
                bottom << proj.map(b[0], b[1], b[2]);
            }
            const V3 a = rimAt(t1, T), b = rimAt(t1, 0);
            top << proj.map(a[0], a[1], a[2]);
            bottom << proj.map(b[0], b[1], b[2]);
        }
        flush();
    }
    // The cap: slices of the top (or, seen from below, of the bottom).
    for (const Run& r : runs) {
        const int steps = stepsOf(r);
        Face3D face;
        face.pts.reserve(size_t(steps) + 2);
        face.pts.push_back(V3{R, cap, R});
        for (int k = 0; k <= steps; ++k)
            face.pts.push_back(rimAt(r.a0 + (r.a1 - r.a0) * k / steps, cap));
        const QPolygonF poly = projectFace(proj, face, nullptr);
        p.setRenderHint(QPainter::Antialiasing, (r.a1 - r.a0) * rim >= 4);
        p.setPen((r.a1 - r.a0) * rim >= 4 ? outlinePen() : QPen(Qt::NoPen));
        p.setBrush(pointColor(f, 0, r.first));
        p.drawPolygon(poly);
    }
    p.restore();
    if (!f.look.showMarks)
        return;
    const QPointF centre = proj.map(R, cap, R);
    paintPieMarks(f, area, rim, centre, [&](double mid) {
        const V3 e = rimAt(mid, cap);
        const QPointF edge = proj.map(e[0], e[1], e[2]);
        QPointF dir = edge - centre;
        const double len = std::hypot(dir.x(), dir.y());
        dir = len > 1e-9 ? dir / len : QPointF(0, -1);
        return std::pair{edge, edge + dir * 8};
    });
}

// }======

} // namespace query::detail
