// Chart painting at the edges: every style, flat and 3D (orthogonal and full projection with
// extreme angles, perspective and Zoom 0 to 300), at sizes from 1x1 to 4000x3000, over
// awkward values (negatives, all zero, huge numbers, one point). Nothing may be painted
// outside the area given, nothing may crash, and a normal chart must paint its series.

#include "query/chartpaint.h"
#include "query/chartpaint_internal.h"

#include "fixtures.h"

#include <QImage>
#include <QPaintEngine>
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

// A paint device that keeps the texts painted on it and where (the start of the base line);
// everything else is dropped.
class TextRecorder : public QPaintDevice {
public:
    struct Text {
        QString text;
        QPointF at;
    };
    explicit TextRecorder(QSize size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const std::vector<Text>& texts() const { return m_engine.texts; }
    bool painted(const QString& text) const
    {
        return std::any_of(texts().begin(), texts().end(), [&](const Text& t) { return t.text == text; });
    }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawRects(const QRectF*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override { texts.push_back({item.text(), p}); }
        Type type() const override { return User; }
        std::vector<Text> texts;
    };
    QSize m_size;
    mutable Engine m_engine;
};

// One row "label" over the columns "Mon".. with "values", as a pie draws it.
void pieResult(TR9Cube& cube, const std::string& label, const std::vector<std::string>& values)
{
    cube.SetStyle(plainStyle());
    cube.SetLeftSide(1);
    cube.SetTopSide(1);
    cube.CubeData.LeftTypes = {0};
    cube.CubeData.TopTypes = {0};
    cube.CubeData.MeasureCount = 1;
    bool cont = true;
    for (size_t k = 0; k < values.size(); ++k)
        cube.OnGroupReadEvent(row(v(label), v("col " + std::to_string(k)), values[k]), cont);
    cube.FinishRead();
}

ChartGeometry paint(QPaintDevice& device, QSize size, const ChartData& data, const PageValues& pv, const ChartLook& look)
{
    QPainter p(&device);
    return PaintChart(p, QRectF(QPointF(0, 0), QSizeF(size)), data, pv, look);
}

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

// A pie marks every slice wide enough for its mark in its default view, flat and 3D, in a
// window wider than high and in one higher than wide: the room beside it holds the widest
// mark. (The 3D slab used to fill the width, and the marks beside it were dropped.)
TEST(QueryChartPaint, PieMarksEverySliceInItsDefaultView)
{
    fixtures::ensureApplication();
    const struct {
        const char* name;
        std::vector<std::string> values;
    } sets[] = {
        {"two halves", {"28896.72", "28359.84"}},
        {"a week", {"11028.02", "12103.51", "14195.09", "16251.2", "16817.88", "11771.08", "13400.16"}},
    };
    const View views[] = {
        {"flat", false, {}},
        {"3D as built", true, {}},
        {"3D after a slider moved", true, {330, 20, 350, 100, false}},
    };
    const QSize sizes[] = {{760, 480}, {420, 520}};
    for (const auto& set : sets) {
        TR9Cube cube;
        pieResult(cube, "Central Wine", set.values);
        ChartSettings s;
        s.SeriesStyle = kPieSeries;
        ChartData data;
        data.Build(cube, s);
        const PageValues pv = data.ReadPage(0);
        for (const View& view : views) {
            for (QSize size : sizes) {
                SCOPED_TRACE(std::string(set.name) + ", " + view.name + ", " + std::to_string(size.width()) + "x"
                             + std::to_string(size.height()));
                ChartLook look;
                look.title = "Orvanta Query: Sales by Region and Product";
                look.seriesStyle = kPieSeries;
                look.view3D = view.view3D;
                look.view = view.view;
                look.showMarks = true;
                QImage image(size, QImage::Format_RGB32);
                const ChartGeometry geo = paint(image, size, data, pv, look);
                EXPECT_EQ(geo.marksShown, int(set.values.size()));
                EXPECT_EQ(geo.marksHidden, 0);
                TextRecorder texts(size);
                paint(texts, size, data, pv, look);
                for (int i = 0; i < pv.page.pointCount; ++i)
                    EXPECT_TRUE(texts.painted(data.FormatValue(pv.at(0, i)))) << i;
            }
        }
    }
}

// The pie says which row it shows: the row's label is painted as the pie's title, under
// the chart's title, flat and in 3D.
TEST(QueryChartPaint, PieShowsItsRowAsItsTitle)
{
    fixtures::ensureApplication();
    TR9Cube cube;
    pieResult(cube, "Central Wine", {"28896.72", "28359.84"});
    ChartSettings s;
    s.SeriesStyle = kPieSeries;
    ChartData data;
    data.Build(cube, s);
    for (bool view3D : {false, true}) {
        SCOPED_TRACE(view3D ? "3D" : "flat");
        ChartLook look;
        look.title = "Orvanta Query: q";
        look.seriesStyle = kPieSeries;
        look.view3D = view3D;
        TextRecorder texts({640, 480});
        paint(texts, {640, 480}, data, data.ReadPage(0), look);
        auto at = [&](const char* text) {
            const auto it = std::find_if(texts.texts().begin(), texts.texts().end(),
                                         [&](const TextRecorder::Text& t) { return t.text == text; });
            return it == texts.texts().end() ? QPointF(-1, -1) : it->at;
        };
        EXPECT_GT(at("Orvanta Query: q").y(), 0);
        EXPECT_GT(at("Central Wine").y(), at("Orvanta Query: q").y());
    }
}

// Marks stay inside the plot, clear of the value axis' labels, flat and in 3D. Marks that
// would overlap are left out and counted, so the window can say so; zooming into the plot
// gives them room.
TEST(QueryChartPaint, MarksStayInsideThePlotAndCountWhatTheyLeaveOut)
{
    fixtures::ensureApplication();
    // 20 series over two columns of close values: one page of 40 bars.
    std::vector<std::vector<std::string>> values;
    for (int r = 0; r < 20; ++r)
        values.push_back({std::to_string(470 + r) + ".5", std::to_string(440 + r) + ".25"});
    TR9Cube cube;
    result(cube, values);
    for (int style : {kBarSeries, kLineSeries, kPointSeries}) {
        for (bool view3D : {false, true}) {
            SCOPED_TRACE("style " + std::to_string(style) + (view3D ? " 3D" : " flat"));
            ChartSettings s;
            s.SeriesStyle = style;
            ChartData data;
            data.Build(cube, s);
            const PageValues pv = data.ReadPage(0);
            ASSERT_EQ(pv.values.size(), 40u);
            ChartLook look;
            look.seriesStyle = style;
            look.view3D = view3D;
            look.showMarks = true;
            const QSize size(760, 480);
            QImage image(size, QImage::Format_RGB32);
            const ChartGeometry geo = paint(image, size, data, pv, look);
            EXPECT_EQ(geo.marksShown + geo.marksHidden, 40);
            EXPECT_GT(geo.marksShown, 0);
            EXPECT_GT(geo.marksHidden, 0);
            // The value labels' right end: the widest of them ends left of every mark.
            TextRecorder texts(size);
            paint(texts, size, data, pv, look);
            const QFontMetricsF fm(look.font, &texts);
            double labelsEnd = 0, marksStart = size.width();
            int marks = 0;
            for (const TextRecorder::Text& t : texts.texts()) {
                if (t.text.contains('.')) { // marks have two decimals, tick labels none
                    marksStart = std::min(marksStart, t.at.x());
                    ++marks;
                } else if (!t.text.startsWith(QLatin1String("row")) && !t.text.startsWith(QLatin1String("col"))) {
                    labelsEnd = std::max(labelsEnd, t.at.x() + fm.horizontalAdvance(t.text));
                }
            }
            EXPECT_EQ(marks, geo.marksShown);
            EXPECT_GT(labelsEnd, 0);
            EXPECT_GT(marksStart, labelsEnd);
            if (view3D)
                continue;
            EXPECT_GE(marksStart, geo.plot.left());
            if (style != kBarSeries)
                continue; // lines and points stack their marks at one place of each column
            // The first six bars of the first column, the whole height: wide bars, all marked.
            look.zoom = QRectF(0.07, 0, 0.1, 1);
            const ChartGeometry zoomed = paint(image, size, data, pv, look);
            EXPECT_GT(zoomed.marksShown, 0);
            EXPECT_EQ(zoomed.marksHidden, 0);
        }
    }
}
