// Chart painting at the edges: every style, flat and 3D (orthogonal and full projection with
// extreme angles, perspective and Zoom 0 to 300), at sizes from 1x1 to 4000x3000, over
// awkward values (negatives, all zero, huge numbers, one point). Nothing may be painted
// outside the area given, nothing may crash, and a normal chart must paint its series.

#include "query/chartpaint.h"
#include "query/chartpaint_internal.h"

#include "fixtures.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace query;
using namespace fixtures;

namespace {

const QRgb kSentinel = qRgb(1, 2, 3);

void result(TR9Cube& cube, const std::vector<std::vector<std::string>>& values)
{
    cube.SetStyle(plainStyle());
    cube.SetLeftSide(1);
    cube.SetTopSide(1);
    cube.CubeData.LeftTypes = {0};
    cube.CubeData.TopTypes = {0};
    cube.CubeData.MeasureCount = 1;
    bool cont = true;
    for (size_t r = 0; r < values.size(); ++r)
        for (size_t k = 0; k < values[r].size(); ++k)
            cube.OnGroupReadEvent(row(v("row " + std::to_string(r)), v("col " + std::to_string(k)), values[r][k]), cont);
    cube.FinishRead();
}

// Paints into a "size" area inset by 2 pixels in "image" (reused: big images are costly to
// allocate); false when a pixel of the ring around the area changed.
bool paintStaysInside(const ChartData& data, const PageValues& pv, const ChartLook& look, QSize size, QImage& image)
{
    if (image.size() != size + QSize(4, 4))
        image = QImage(size + QSize(4, 4), QImage::Format_RGB32);
    image.fill(kSentinel);
    {
        QPainter p(&image);
        PaintChart(p, QRectF(2, 2, size.width(), size.height()), data, pv, look);
    }
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const bool ring = y < 2 || y >= h - 2;
        for (int x = 0; x < w; ++x) {
            if (!ring && x == 2)
                x = w - 2;
            if ((line[x] & 0xFFFFFF) != (kSentinel & 0xFFFFFF))
                return false;
        }
    }
    return true;
}

struct View {
    const char* name;
    bool view3D;
    Chart3DView view;
};

} // namespace

TEST(QueryChartPaint, EveryStyleSizeAndViewStaysInsideItsArea)
{
    fixtures::ensureApplication();
    struct Data {
        const char* name;
        std::vector<std::vector<std::string>> values;
    } sets[] = {
        {"mixed", {{"10", "-5", "30"}, {"20", "0", "-40"}, {"1.5", "2.5", "3.5"}}},
        {"all zero", {{"0", "0"}, {"0", "0"}}},
        {"huge", {{"1e300", "-1e300"}, {"1e-300", "1e308"}}},
        {"one point", {{"7"}}},
    };
    const View views[] = {
        {"flat", false, {}},
        {"orthogonal", true, {}},
        {"orthogonal zoom 0", true, {315, 0, 360, 0, true}},
        {"orthogonal zoom 300", true, {315, 0, 360, 300, true}},
        {"full, edge-on, strongest perspective", true, {0, 200, 0, 300, false}},
        {"full, from below, zoom 0", true, {90, 200, 720, 0, false}},
        {"full, from above, turned", true, {270, 100, 450, 100, false}},
    };
    const QSize sizes[] = {{1, 1}, {3, 2}, {37, 23}, {640, 480}};
    for (const Data& set : sets) {
        TR9Cube cube;
        result(cube, set.values);
        for (int style = kBarSeries; style <= kPieSeries; ++style) {
            ChartSettings s;
            s.SeriesStyle = style;
            ChartData data;
            data.Build(cube, s);
            const PageValues pv = data.ReadPage(0);
            for (const View& view : views) {
                ChartLook look;
                look.title = "Orvanta Query: edges";
                look.seriesStyle = style;
                look.view3D = view.view3D;
                look.view = view.view;
                look.showMarks = true;
                look.valuesInLegend = true;
                QImage image;
                for (QSize size : sizes) {
                    SCOPED_TRACE(std::string(set.name) + ", style " + std::to_string(style) + ", " + view.name + ", "
                                 + std::to_string(size.width()) + "x" + std::to_string(size.height()));
                    EXPECT_TRUE(paintStaysInside(data, pv, look, size, image));
                }
            }
        }
    }
}

TEST(QueryChartPaint, LargestSizePaintsTheSeries)
{
    fixtures::ensureApplication();
    TR9Cube cube;
    result(cube, {{"10", "20", "30"}, {"5", "15", "25"}});
    QImage image;
    for (int style = kBarSeries; style <= kPieSeries; ++style) {
        for (bool view3D : {false, true}) {
            SCOPED_TRACE("style " + std::to_string(style) + (view3D ? " 3D" : " flat"));
            ChartSettings s;
            s.SeriesStyle = style;
            ChartData data;
            data.Build(cube, s);
            ChartLook look;
            look.seriesStyle = style;
            look.view3D = view3D;
            look.backColor = Qt::lightGray;
            ASSERT_TRUE(paintStaysInside(data, data.ReadPage(0), look, QSize(4000, 3000), image));
            // The first series (red) or the pie's first slice shows in quantity.
            const QRgb wanted = (style == kPieSeries ? PieSliceColor(0).rgb() : qRgb(255, 0, 0)) & 0xFFFFFF;
            long hits = 0;
            for (int y = 0; y < image.height(); ++y) {
                const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    hits += (line[x] & 0xFFFFFF) == wanted;
            }
            EXPECT_GT(hits, 100);
        }
    }
}

TEST(QueryChartPaint, AxisTicksAreRoundAndNeverEmpty)
{
    struct Case {
        double lo, hi;
        int maxTicks;
        std::vector<double> ticks;
        int decimals;
    } cases[] = {
        {0, 485, 10, {0, 50, 100, 150, 200, 250, 300, 350, 400, 450}, 0},
        {-40, 30, 4, {-40, -20, 0, 20}, 0},
        {0, 1, 4, {0, 0.25, 0.5, 0.75, 1}, 2},
        {7, 7, 2, {7}, 0},                   // one value: room around it (6.3 .. 7.7)
        {0, 0, 2, {-1, 0, 1}, 0},
        {5, -5, 2, {-5, 0, 5}, 0},           // ends swapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        const detail::Axis a = detail::makeAxis(c.lo, c.hi, c.maxTicks);
        ASSERT_EQ(a.ticks.size(), c.ticks.size());
        for (size_t i = 0; i < a.ticks.size(); ++i)
            EXPECT_NEAR(a.ticks[i], c.ticks[i], 1e-9);
        EXPECT_EQ(a.decimals, c.decimals);
        EXPECT_LT(a.lo, a.hi);
    }
}
