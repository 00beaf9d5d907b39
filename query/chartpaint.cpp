// Painting of a chart frame: background, title, legend, and the flat forms of bars, lines,
// points and the pie with their axes and marks. The 3D forms are in chart3d.cpp.
//
// Frame layout (flat):
//
//   +----------------------------------------------------+
//   |            Orvanta Query: <name>                    |  title, top margin 5
//   |  ticks +--------------------------------+ +------+ |
//   |  ...   |  back wall, grid, series, marks| |legend| |
//   |        +--------------------------------+ +------+ |
//   |          category labels (skipping)                |
//   +----------------------------------------------------+

#include "query/chartpaint.h"

#include "query/chartpaint_internal.h"

#include "common/localeformat.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace query {

namespace detail {

namespace {
// Values beyond this are painted at it, so coordinates stay finite.
constexpr double kValueLimit = 1e150;

// NaN becomes 0 and infinities or huge values become ±kValueLimit, so later subtraction and
// scaling never produce NaN or infinity from the data alone.
double clampValue(double v)
{
    if (std::isnan(v))
        return 0;
    return std::clamp(v, -kValueLimit, kValueLimit);
}
} // namespace

// Picks a "nice" tick step of 1, 2, 2.5, 5 or 10 times a power of ten, at least the span divided
// by maxTicks. For example, lo 0, hi 37 and maxTicks 5 give raw 7.4 and mag 1. No multiple below
// 10 reaches 7.4, so the step is 10 and the ticks are 0, 10, 20 and 30 (40 lies past 37) with 0
// decimals.
Axis makeAxis(double lo, double hi, int maxTicks)
{
    Axis a;
    lo = clampValue(lo);
    hi = clampValue(hi);
    if (hi < lo)
        std::swap(lo, hi);
    // This catches an empty or near-empty span, including lo = hi = 0, where "0 > 0" fails. Such a
    // span is widened so the axis has height: 5..5 becomes 4.5..5.5 and 0..0 becomes -1..1.
    if (!(hi - lo > std::max(std::abs(lo), std::abs(hi)) * 1e-12)) {
        const double pad = lo == 0 ? 1 : std::abs(lo) * 0.1;
        lo -= pad;
        hi += pad;
    }
    a.lo = lo;
    a.hi = hi;
    // Bounds maxTicks so the division below cannot be by zero or negative, and so the tick loop
    // stays short.
    maxTicks = std::clamp(maxTicks, 1, 100);
    const double raw = (hi - lo) / maxTicks;
    // mag is the power of ten at or below raw, so some multiple in the list below always reaches
    // raw.
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag * 10;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (mag * m >= raw) {
            step = mag * m;
            break;
        }
    }
    // With no usable step (for example raw is NaN), the axis keeps its bounds but has no ticks,
    // and callers must cope with an empty tick list.
    if (!(step > 0) || !std::isfinite(step))
        return a;
    // This is the smallest multiple of step at or above lo. The small slack keeps a lo lying on a
    // multiple, give or take rounding, from skipping to the next one.
    const double first = std::ceil(lo / step - 1e-9) * step;
    // At most maxTicks + 2 ticks are produced. The loop stops at the first tick past hi, allowing
    // a tiny tolerance.
    for (int i = 0; i <= maxTicks + 1; ++i) {
        const double t = first + i * step;
        if (t > hi + step * 1e-9)
            break;
        // A tick that is zero apart from rounding error is stored as exactly 0, so its label does
        // not come out as a tiny or negative-zero number.
        a.ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    }
    // Enough decimals to tell neighbouring ticks apart (2.5 needs one more than 2).
    int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    // Worked examples: step 0.2 gives 1 decimal, and 0.2×10 = 2 is whole, so it stays 1. Step 0.25
    // also starts at 1, but 2.5 is not whole, so it becomes 2. Step 2.5 starts at 0 and becomes 1.
    if (std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    a.decimals = std::min(decimals, 10);
    return a;
}

// An empty page gives 0..1. Bars always include zero so they grow from a zero baseline: values
// 3..8 become 0..8, and -4..-1 become -4..0.
std::pair<double, double> valueRange(const PageValues& pv, int style)
{
    if (pv.values.empty())
        return {0, 1};
    double lo = clampValue(pv.minValue), hi = clampValue(pv.maxValue);
    if (style == kBarSeries) {
        lo = std::min(lo, 0.0);
        hi = std::max(hi, 0.0);
    }
    return {lo, hi};
}

QString axisLabel(double value, int decimals)
{
    return ovc::FormatNumber(value, decimals);
}

// The widest tick label decides how much room the flat chart keeps at its left for the value axis.
double axisLabelWidth(const Frame& f, const Axis& axis)
{
    double w = 0;
    for (double t : axis.ticks)
        w = std::max(w, f.fm.horizontalAdvance(axisLabel(t, axis.decimals)));
    return w;
}

// A box is accepted only if it intersects none of those accepted before, so earlier callers win. A
// rejected box is not kept. Each call checks every stored box.
bool NoOverlap::place(const QRectF& box)
{
    for (const QRectF& b : m_boxes)
        if (b.intersects(box))
            return false;
    m_boxes.push_back(box);
    return true;
}

QPen outlinePen()
{
    QPen pen(QColor(48, 48, 48));
    pen.setWidth(0); // cosmetic: one pixel at any scale
    return pen;
}

// A factor of 100 or more lightens; below 100 it darkens by the reciprocal, so factor 80 calls
// darker(125). The max with 1 keeps a zero or negative factor from dividing by zero.
QColor shade(const QColor& c, int factor)
{
    return factor >= 100 ? c.lighter(factor) : c.darker(100 * 100 / std::max(1, factor));
}

// s and p count from the start of the page; adding the page's first series and point turns them
// into indices into the whole ChartData.
QColor pointColor(const Frame& f, int s, int p)
{
    return f.data.PointColor(f.pv.page.firstSeries + s, f.pv.page.firstPoint + p);
}

// The room a value mark needs, estimated from the formatted page minimum and maximum. It uses the
// same 6 and 2 pixels of padding that drawMark adds.
QSizeF markBoxSize(const Frame& f)
{
    const double w = std::max(f.fm.horizontalAdvance(f.data.FormatValue(f.pv.minValue)),
                              f.fm.horizontalAdvance(f.data.FormatValue(f.pv.maxValue)));
    return {w + 6, f.fm.height() + 2};
}

// This shifts the box the least distance needed to lie within bounds, or returns an empty box when
// it is wider or taller than bounds. For example, a 20-wide box at x -5 in bounds 0..100 moves to
// 0..20.
QRectF moveInside(const QRectF& box, const QRectF& bounds)
{
    if (box.width() > bounds.width() || box.height() > bounds.height())
        return {};
    QRectF r = box;
    if (r.left() < bounds.left())
        r.moveLeft(bounds.left());
    else if (r.right() > bounds.right())
        r.moveRight(bounds.right());
    if (r.top() < bounds.top())
        r.moveTop(bounds.top());
    else if (r.bottom() > bounds.bottom())
        r.moveBottom(bounds.bottom());
    return r;
}

namespace {
// Paints the framed value "text" in "box" and counts it as shown.
void paintMarkBox(Frame& f, const QRectF& box, const QString& text)
{
    // Counted here so that every painted mark, flat or pie, adds to the frame's shown total.
    ++f.marksShown;
    f.p.setPen(QColor(96, 96, 96));
    f.p.setBrush(QColor(255, 255, 225));
    f.p.drawRect(box);
    f.p.setPen(f.look.textColor);
    f.p.drawText(box, Qt::AlignCenter, text);
}

// "wanted" moved inside "bounds", when it fits there and overlaps no mark placed before;
// otherwise an empty box, and the mark counts as left out.
QRectF placeMark(Frame& f, NoOverlap& placed, const QRectF& wanted, const QRectF& bounds)
{
    // An empty result means either the box did not fit in bounds or it hit an earlier mark. Both
    // cases count as hidden.
    const QRectF box = moveInside(wanted, bounds);
    if (box.isEmpty() || !placed.place(box)) {
        ++f.marksHidden;
        return {};
    }
    return box;
}
} // namespace

void drawMark(Frame& f, NoOverlap& placed, const QPointF& anchor, double value, bool below, const QRectF& bounds)
{
    const QString text = f.data.FormatValue(value);
    const double w = f.fm.horizontalAdvance(text) + 6, h = f.fm.height() + 2;
    // Marks for negative values ("below") hang 3 pixels under the anchor; the others sit 3 pixels
    // above it. Either way the mark is centred horizontally on the anchor.
    const double top = below ? anchor.y() + 3 : anchor.y() - 3 - h;
    const QRectF box = placeMark(f, placed, QRectF(anchor.x() - w / 2, top, w, h), bounds);
    if (!box.isEmpty())
        paintMarkBox(f, box, text);
}

// The slices are walked in painted order, and each mark is aimed at its slice's middle fraction.
// The caller's rimAndOut maps that fraction to the rim point and the outer end of the leader line.
// This lets the caller set the pie's shape.
void paintPieMarks(Frame& f, const QRectF& area, double rimPixels, QPointF centre,
                   const std::function<std::pair<QPointF, QPointF>(double mid)>& rimAndOut)
{
    NoOverlap placed;
    double done = 0;
    for (int i = 0; i < f.pv.page.pointCount; ++i) {
        // absSum is positive and finite here because the caller returns before painting a pie
        // whose sum is not.
        const double v = f.pv.at(0, i), frac = std::abs(clampValue(v)) / f.pv.absSum;
        const double mid = done + frac / 2;
        done += frac;
        // An arc shorter than a text line gets no mark. For example, with the rim at 628 pixels
        // (radius 100), a slice of 0.01 spans about 6 pixels, which is under a 13-pixel line, so
        // it counts as hidden.
        if (frac * rimPixels < f.fm.height()) {
            ++f.marksHidden;
            continue;
        }
        const auto [edge, out] = rimAndOut(mid);
        const QString text = f.data.FormatValue(v);
        const double w = f.fm.horizontalAdvance(text) + 6, h = f.fm.height() + 2;
        // The box grows away from the centre from the leader's end: to the right and down for a
        // leader in the lower right, and to the left and up for one in the upper left.
        const QRectF wanted(out.x() >= centre.x() ? out.x() : out.x() - w, out.y() >= centre.y() ? out.y() : out.y() - h, w, h);
        const QRectF box = placeMark(f, placed, wanted, area);
        if (box.isEmpty())
            continue;
        // The leader first: a box moved inside the area may lie over it.
        f.p.setPen(QColor(96, 96, 96));
        f.p.drawLine(edge, out);
        paintMarkBox(f, box, text);
    }
}

// Margins leave room around the pie for leaders and mark boxes. Without marks the margin is 6
// pixels.
QRectF pieArea(const Frame& f, const QRectF& area)
{
    double side = 6, topBottom = 6;
    if (f.look.showMarks) {
        const QSizeF mark = markBoxSize(f);
        side = mark.width() + kPieLeader + 2;
        topBottom = mark.height() + kPieLeader + 2;
    }
    // The pie keeps at least a quarter of each side; marks that find no room then move
    // inside the area, over the pie.
    side = std::min(side, area.width() * 3 / 8);
    topBottom = std::min(topBottom, area.height() * 3 / 8);
    return area.adjusted(side, topBottom, -side, -topBottom);
}

} // namespace detail

using namespace detail;

namespace {

// {====== Legend

struct LegendEntry {
    QColor color;
    QString text;
};

// Series titles when the chart has several series, point labels otherwise; as many as fit
// "content" in height. Only the entries shown are built (a pie may have 100,000 points).
std::vector<LegendEntry> legendEntries(const Frame& f, double rowHeight, double height)
{
    std::vector<LegendEntry> entries;
    const ChartPage& pg = f.pv.page;
    // A pie, or a chart of one series, lists its points; otherwise the legend lists series.
    const bool points = f.data.Layout() == ChartLayout::Pie || f.data.SeriesCount() <= 1;
    const int count = points ? pg.pointCount : pg.seriesCount;
    // The row count is what fits after 8 pixels of padding. For example, a height of 200 with
    // 15-pixel rows gives 12 rows, which is then clamped to the number of entries.
    const int fit = rowHeight > 0 ? int((height - 8) / rowHeight) : 0;
    const int n = std::clamp(fit, 0, count);
    entries.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        if (points) {
            QString text = f.data.PointLabel(pg.firstPoint + i);
            // The value shown is that of the page's first series, the one a pie paints.
            if (f.look.valuesInLegend && pg.seriesCount > 0)
                text = f.data.FormatValue(f.pv.at(0, i)) + QLatin1Char(' ') + text;
            entries.push_back({pointColor(f, 0, i), text});
        } else {
            entries.push_back({f.data.SeriesColor(pg.firstSeries + i), f.data.SeriesTitle(pg.firstSeries + i)});
        }
    }
    return entries;
}

// Paints the legend at the right of "content" and returns its box (empty when none fits).
QRectF paintLegend(Frame& f, const QRectF& content)
{
    // Without a series, or with a content area under 80 by 20 pixels, no legend is drawn and the
    // plot keeps the full width.
    if (f.pv.page.seriesCount == 0 || content.width() < 80 || content.height() < 20)
        return {};
    const double rowH = f.fm.height() + 2, swatch = std::min(12.0, f.fm.height());
    std::vector<LegendEntry> entries = legendEntries(f, rowH, content.height());
    if (entries.empty())
        return {};
    // Entry text is limited so the legend takes about 35% of the content width at most. Longer
    // texts are elided at the right.
    const double maxText = content.width() * 0.35 - swatch - 14;
    if (maxText < 10)
        return {};
    double textW = 0;
    for (LegendEntry& e : entries) {
        e.text = f.fm.elidedText(e.text, Qt::ElideRight, maxText);
        textW = std::max(textW, f.fm.horizontalAdvance(e.text));
    }
    const double w = textW + swatch + 14, h = rowH * double(entries.size()) + 6;
    // The box sits at the right edge, centred vertically.
    const QRectF box(content.right() - w, content.center().y() - h / 2, w, h);
    f.p.setPen(QColor(128, 128, 128));
    f.p.setBrush(Qt::white);
    f.p.drawRect(box);
    double y = box.top() + 3;
    for (const LegendEntry& e : entries) {
        const QRectF sw(box.left() + 4, y + (rowH - swatch) / 2, swatch, swatch);
        f.p.setPen(outlinePen());
        f.p.setBrush(e.color);
        f.p.drawRect(sw);
        f.p.setPen(f.look.textColor);
        f.p.drawText(QRectF(sw.right() + 6, y, textW + 2, rowH), Qt::AlignLeft | Qt::AlignVCenter, e.text);
        y += rowH;
    }
    return box;
}

// }======

// {====== Flat series

QRectF unitZoom(const QRectF& z)
{
    // The zoom is normalised and cut to the unit square. A zoom with no width or height after that
    // falls back to the full view.
    const QRectF r = z.normalized().intersected(QRectF(0, 0, 1, 1));
    return r.width() > 1e-9 && r.height() > 1e-9 ? r : QRectF(0, 0, 1, 1);
}

QRectF paintFlat(Frame& f, const QRectF& area)
{
    const ChartPage& pg = f.pv.page;
    const int n = pg.pointCount, m = pg.seriesCount;
    const QRectF zoom = unitZoom(f.look.zoom);
    const bool zoomed = zoom != QRectF(0, 0, 1, 1);
    const double rowH = f.fm.height();
    // There is one tick per two text lines, after two lines are kept aside. For example, a height
    // of 300 with 15-pixel lines allows 9.
    const int maxTicks = int((area.height() - rowH * 2) / (rowH * 2));
    auto [lo, hi] = valueRange(f.pv, f.look.seriesStyle);
    Axis full = makeAxis(lo, hi, std::max(1, maxTicks));
    // Unzoomed, the range grows to whole steps. For example, 0..37 with step 10 has its last tick
    // at 30, so hi becomes 40.
    if (!full.ticks.empty() && !zoomed) {
        lo = std::min(full.lo, full.ticks.front());
        hi = std::max(full.hi, full.ticks.back());
        // Extend to the enclosing ticks so the top of the plot is a round value.
        const double step = full.ticks.size() > 1 ? full.ticks[1] - full.ticks[0] : 0;
        if (step > 0) {
            if (full.ticks.front() > full.lo + step * 1e-9)
                lo = full.ticks.front() - step;
            if (full.ticks.back() < full.hi - step * 1e-9)
                hi = full.ticks.back() + step;
        }
    } else {
        // When zoomed, the range is not widened to ticks, so the zoom fractions stay tied to the
        // padded data range.
        lo = full.lo;
        hi = full.hi;
    }
    // The zoom's top is the low end of the value range. For example, top 0.5 and bottom 1 of 0..40
    // show 20..40, and a fresh axis is then made for that range.
    const double yLo = lo + zoom.top() * (hi - lo), yHi = lo + zoom.bottom() * (hi - lo);
    const Axis axis = makeAxis(yLo, yHi, std::max(1, maxTicks));
    const double labelW = axisLabelWidth(f, axis) + 8, labelH = rowH + 6;
    // The plot leaves room at the left for value labels, a label row below for categories, and
    // half a line at the top so the top tick label is not cut.
    QRectF plot(area.left() + labelW, area.top() + rowH / 2, area.width() - labelW - 4, area.height() - labelH - rowH / 2);
    // In a plot under 8 pixels, labels are dropped and the plot takes the whole area.
    const bool labels = plot.width() >= 8 && plot.height() >= 8;
    if (!labels)
        plot = area;
    if (plot.width() <= 0 || plot.height() <= 0)
        return {};

    QPainter& p = f.p;
    p.setPen(QColor(128, 128, 128));
    p.setBrush(Qt::white);
    p.drawRect(plot);
    // Category i is centred at i + 0.5. For example, with 10 categories and a zoom from 0.2 to
    // 0.5, the plot spans 2..5.
    const double xLo = zoom.left() * n, xHi = zoom.right() * n;
    auto xOf = [&](double u) { return n > 0 ? plot.left() + (u - xLo) / (xHi - xLo) * plot.width() : plot.left(); };
    auto yOf = [&](double v) {
        // Values are held within one axis span beyond each end, so far-off values still map to
        // finite pixels; the clip then hides them.
        return plot.bottom() - (std::clamp(clampValue(v), axis.lo - (axis.hi - axis.lo), axis.hi + (axis.hi - axis.lo)) - axis.lo)
                                   / (axis.hi - axis.lo) * plot.height();
    };

    // Grid and value labels.
    QPen grid(QColor(200, 200, 200));
    grid.setStyle(Qt::DotLine);
    for (double t : axis.ticks) {
        const double y = yOf(t);
        p.setPen(grid);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        if (labels) {
            p.setPen(f.look.textColor);
            p.drawText(QRectF(area.left(), y - rowH / 2, labelW - 6, rowH), Qt::AlignRight | Qt::AlignVCenter,
                       axisLabel(t, axis.decimals));
        }
    }
    // Category labels, skipping those that would overlap their neighbours.
    if (labels && n > 0) {
        NoOverlap placed;
        p.setPen(f.look.textColor);
        // Category labels are elided to a third of the area width, but never below 20 pixels.
        const double maxW = std::max(20.0, area.width() / 3);
        for (int i = 0; i < n; ++i) {
            const double u = i + 0.5;
            if (u < xLo || u > xHi)
                continue;
            const QString text = f.fm.elidedText(f.data.PointLabel(pg.firstPoint + i), Qt::ElideRight, maxW);
            const double w = f.fm.horizontalAdvance(text);
            const QRectF box(xOf(u) - w / 2 - 2, plot.bottom() + 3, w + 4, rowH);
            // A label that would cross the area's sides or overlap an earlier label is skipped, so
            // labels further left win.
            if (box.left() < area.left() || box.right() > area.right() || !placed.place(box))
                continue;
            p.drawText(box, Qt::AlignCenter, text);
        }
    }

    // With no points or series, the axes and grid still show and the plot box is still returned.
    if (n == 0 || m == 0)
        return plot;
    p.save();
    // The clip reaches one pixel past the plot, so outlines lying on its border stay visible.
    p.setClipRect(plot.adjusted(-1, -1, 1, 1), Qt::IntersectClip);
    // The bar baseline is zero held within the axis. For example, with a zoomed axis of 20..40,
    // bars grow from the bottom edge.
    const double zeroY = yOf(std::clamp(0.0, axis.lo, axis.hi));
    struct MarkAt {
        QPointF anchor;
        double value;
        bool below;
    };
    // Marks are collected during painting and drawn after the clip is restored. This puts them
    // above every series, and their boxes are not cut at the plot edge.
    std::vector<MarkAt> marks;
    auto visibleU = [&](double u0, double u1) { return u1 >= xLo && u0 <= xHi; };
    switch (f.look.seriesStyle) {
    case kLineSeries: {
        p.setRenderHint(QPainter::Antialiasing, true);
        for (int s = 0; s < m; ++s) {
            QPolygonF line;
            for (int i = 0; i < n; ++i)
                line << QPointF(xOf(i + 0.5), yOf(f.pv.at(s, i)));
            // Each segment takes the colour of its right-hand point.
            if (f.data.ColorEachPoint()) {
                for (int i = 1; i < n; ++i) {
                    p.setPen(QPen(pointColor(f, s, i), 2));
                    p.drawLine(line[i - 1], line[i]);
                }
            } else {
                p.setPen(QPen(f.data.SeriesColor(pg.firstSeries + s), 2));
                p.drawPolyline(line);
            }
            // The whole line is drawn and the clip trims it, but marks are kept only for points
            // within the zoomed category range.
            for (int i = 0; i < n; ++i)
                if (visibleU(i + 0.5, i + 0.5))
                    marks.push_back({line[i], f.pv.at(s, i), f.pv.at(s, i) < 0});
        }
        break;
    }
    case kPointSeries: {
        const double r = 3.5;
        p.setPen(outlinePen());
        for (int s = 0; s < m; ++s) {
            for (int i = 0; i < n; ++i) {
                if (!visibleU(i + 0.5, i + 0.5))
                    continue;
                const QPointF c(xOf(i + 0.5), yOf(f.pv.at(s, i)));
                p.setBrush(pointColor(f, s, i));
                p.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
                // A point's mark sits above the top of its square, whatever the sign of the value.
                marks.push_back({QPointF(c.x(), c.y() - r), f.pv.at(s, i), false});
            }
        }
        break;
    }
    default: { // bars of the series side by side within each category
        for (int i = 0; i < n; ++i) {
            for (int s = 0; s < m; ++s) {
                // Each category gives 70% of its width to its m bars, with 15% free at either
                // side. For example, with m = 2 at category 0, the bars cover 0.15..0.5 and
                // 0.5..0.85.
                const double u0 = i + 0.15 + 0.7 * s / m, u1 = u0 + 0.7 / m;
                if (!visibleU(u0, u1))
                    continue;
                const double x0 = xOf(u0), x1 = xOf(u1);
                const double v = f.pv.at(s, i), y = yOf(v);
                const QRectF bar(QPointF(x0, std::min(y, zeroY)), QPointF(x1, std::max(y, zeroY)));
                // Bars under 3 pixels wide get no outline, which would otherwise cover their fill.
                p.setPen(bar.width() >= 3 ? outlinePen() : QPen(Qt::NoPen));
                p.setBrush(pointColor(f, s, i));
                p.drawRect(bar);
                marks.push_back({QPointF(bar.center().x(), y), v, v < 0});
            }
        }
        break;
    }
    }
    p.restore();
    // One placer serves all series, so earlier series and categories win when marks overlap.
    if (f.look.showMarks) {
        // Marks stay inside the plot, off the axis labels beside and below it.
        const QRectF inside = plot.adjusted(1, 1, -1, -1);
        NoOverlap placed;
        for (const MarkAt& mk : marks)
            if (plot.contains(mk.anchor))
                drawMark(f, placed, mk.anchor, mk.value, mk.below, inside);
    }
    return plot;
}

// }======

// {====== Flat pie

// Calls "paint"(first slice, last slice, start fraction, end fraction) for each run of
// slices at least "minFraction" of the circle wide; thinner neighbours join the run.
template <class F>
void forEachMergedSlice(const PageValues& pv, double minFraction, F&& paint)
{
    // Thin slices build up a run until it reaches minFraction, and the last point always closes
    // the open run. For example, with minFraction 0.01, slices of 0.004, 0.004, 0.004 and 0.5
    // paint as 0..0.012 and then 0.012..0.512. The min keeps rounding from passing the full
    // circle.
    const int n = pv.page.pointCount;
    double done = 0, run = 0;
    int first = 0;
    for (int i = 0; i < n; ++i) {
        run += std::abs(clampValue(pv.at(0, i))) / pv.absSum;
        if (run >= minFraction || i == n - 1) {
            paint(first, i, done, std::min(1.0, done + run));
            done += run;
            run = 0;
            first = i + 1;
        }
    }
}

void paintPie2D(Frame& f, const QRectF& area)
{
    const ChartPage& pg = f.pv.page;
    // With no points, no series, or a sum of magnitudes that is zero, NaN or infinite, there is
    // nothing to divide by, so nothing is painted.
    if (pg.pointCount == 0 || pg.seriesCount == 0 || !(f.pv.absSum > 0) || !std::isfinite(f.pv.absSum))
        return;
    const QRectF room = pieArea(f, area);
    double r = std::min(room.width(), room.height()) / 2;
    // If the mark margins leave a radius under 4 pixels, the margins are ignored and the pie takes
    // 90% of half the smaller side.
    if (r < 4)
        r = std::min(area.width(), area.height()) / 2 * 0.9;
    if (!(r > 0.5))
        return;
    const QPointF c = area.center();
    constexpr double kTwoPi = 2 * std::numbers::pi;
    auto at = [&](double frac, double radius) {
        // Fraction 0 is at the top (angle π/2). Fraction 0.25 gives angle 0, on the right. The y
        // term is subtracted because screen y grows downward.
        const double a = std::numbers::pi / 2 - frac * kTwoPi; // from the top, clockwise
        return QPointF(c.x() + radius * std::cos(a), c.y() - radius * std::sin(a));
    };
    QPainter& p = f.p;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const double rim = kTwoPi * r;
    // Runs are merged until each spans at least kPieMergePixels along the rim.
    forEachMergedSlice(f.pv, kPieMergePixels / rim, [&](int first, int, double a0, double a1) {
        const double arc = (a1 - a0) * rim;
        // The arc is split roughly every 3 pixels, between 1 and 720 segments. For example, a
        // 300-pixel arc gets 100 segments.
        const int steps = std::clamp(int(std::ceil(arc / 3)), 1, 720);
        QPolygonF poly;
        poly.reserve(steps + 2);
        poly << c;
        for (int k = 0; k <= steps; ++k)
            poly << at(a0 + (a1 - a0) * k / steps, r);
        // Slivers of a few pixels paint without smoothing: it costs a span per scanline of
        // a triangle as tall as the radius and shows nothing at that width.
        p.setRenderHint(QPainter::Antialiasing, arc >= 4);
        p.setPen(arc >= 4 ? outlinePen() : QPen(Qt::NoPen));
        // A merged run takes the colour of its first point.
        p.setBrush(pointColor(f, 0, first));
        p.drawPolygon(poly);
    });
    p.restore();
    if (f.look.showMarks)
        paintPieMarks(f, area, rim, c, [&](double mid) { return std::pair{at(mid, r), at(mid, r + 8)}; });
}

// The pie's series title (the label of the row it shows), centred at the top of "plotArea",
// which loses that line.
void paintSeriesTitle(Frame& f, QRectF& plotArea)
{
    const QString title = f.data.SeriesTitle(f.pv.page.firstSeries);
    // The title needs a blank-free text and a plot at least three lines tall; otherwise the plot
    // area is left as it is.
    if (title.trimmed().isEmpty() || plotArea.height() < f.fm.height() * 3)
        return;
    f.p.setPen(f.look.titleColor);
    const QRectF line(plotArea.left(), plotArea.top(), plotArea.width(), f.fm.height());
    f.p.drawText(line, Qt::AlignCenter, f.fm.elidedText(title, Qt::ElideRight, std::max(0.0, plotArea.width())));
    plotArea.setTop(line.bottom() + 4);
}

// }======

} // namespace

ChartGeometry PaintChart(QPainter& painter, const QRectF& area, const ChartData& data, const PageValues& values,
                         const ChartLook& look)
{
    ChartGeometry geo;
    // For an empty or invalid area, nothing is painted and the geometry stays at its defaults.
    if (!(area.width() > 0 && area.height() > 0))
        return geo;
    painter.save();
    // The clip and the font changes below are undone by the matching restore at the end.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.fillRect(area, look.backColor);
    painter.setFont(look.font);
    // The metrics come from the painter's device, so text sizes match that device's resolution
    // rather than the screen's.
    Frame f{painter, data, values, look, QFontMetricsF(look.font, painter.device())};

    QRectF content = area.adjusted(6, 5, -6, -6);
    if (!look.title.isEmpty() && content.height() > 0) {
        QFont tf = look.font;
        tf.setBold(true);
        // The bold title grows by 2 points or 3 pixels, depending on how the font is sized.
        if (tf.pointSizeF() > 0)
            tf.setPointSizeF(tf.pointSizeF() + 2);
        else if (tf.pixelSize() > 0)
            tf.setPixelSize(tf.pixelSize() + 3);
        const QFontMetricsF tfm(tf, painter.device());
        painter.setFont(tf);
        painter.setPen(look.titleColor);
        const QString title = tfm.elidedText(look.title, Qt::ElideRight, std::max(0.0, content.width()));
        painter.drawText(QRectF(content.left(), content.top(), content.width(), tfm.height()), Qt::AlignCenter, title);
        painter.setFont(look.font);
        content.setTop(content.top() + tfm.height() + 4);
    }
    if (content.width() > 0 && content.height() > 0) {
        // The legend is painted first, and the plot then takes the width to its left, with an
        // 8-pixel gap.
        geo.legend = paintLegend(f, content);
        QRectF plotArea = content;
        if (!geo.legend.isEmpty())
            plotArea.setRight(geo.legend.left() - 8);
        const bool pie = look.seriesStyle == kPieSeries;
        if (pie && values.page.seriesCount > 0)
            paintSeriesTitle(f, plotArea);
        if (plotArea.width() > 0 && plotArea.height() > 0) {
            // Only the flat series form records its plot box; for pies and 3D forms, geo.plot
            // stays empty.
            if (pie && look.view3D)
                paintPie3D(f, plotArea);
            else if (pie)
                paintPie2D(f, plotArea);
            else if (look.view3D)
                paintSeries3D(f, plotArea);
            else
                geo.plot = paintFlat(f, plotArea);
        }
    }
    // The counts of marks shown and left out are returned to the caller.
    geo.marksShown = f.marksShown;
    geo.marksHidden = f.marksHidden;
    painter.restore();
    return geo;
}

} // namespace query
