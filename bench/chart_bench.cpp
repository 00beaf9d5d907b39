// Benchmarks of the chart: BuildChart over a 10,000-row x 100-column result with subtotals
// and totals (a million cells) plus its first frame; every later frame (the same page again,
// a page step, a 3D slider move) for each style flat and 3D; a pie of 100,000 slices; WMF
// and EMF pictures of a full page with their sizes. Frames are painted on a 1200 x 800
// raster image. Run: build/bench/chart_bench (offscreen is fine).

#include "query/chartpaint.h"
#include "query/metafile.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <string>

using namespace query;

namespace {

const QSize kFrame(1200, 800);

std::string v(const std::string& text) { return "\x10" + text; }

// Region (100) x customer (100) by day (100) with region subtotals, a grand total row and a
// total column, as the server sends them: 10,000 drawn rows of 100 drawn columns.
const TR9Cube& millionCells()
{
    static TR9Cube* cube = [] {
        auto* c = new TR9Cube;
        c->SetLeftSide(2);
        c->SetTopSide(1);
        c->CubeData.LeftTypes = {0, 0};
        c->CubeData.TopTypes = {1};
        c->CubeData.MeasureCount = 1;
        bool cont = true;
        auto put = [&](const std::string& rowKey, const std::string& colKey, double value) {
            c->OnGroupReadEvent(rowKey + "\x05" + colKey + "\x05" + std::to_string(value), cont);
        };
        for (int r = 0; r < 100; ++r) {
            const std::string region = v("Region " + std::to_string(r));
            for (int k = 0; k <= 100; ++k) {
                const std::string col = k < 100 ? v(std::to_string(k)) : std::string("\x15");
                for (int u = 0; u < 100; ++u)
                    put(region + "\x05" + v("Customer " + std::to_string(u)), col, r * 7 + u * 3 + k);
                put(region + "\x05\x12", col, r * 100.0);
            }
        }
        for (int k = 0; k <= 100; ++k)
            put("\x15\x05\x14", k < 100 ? v(std::to_string(k)) : std::string("\x15"), 1e6);
        c->FinishRead();
        return c;
    }();
    return *cube;
}

ChartLook lookOf(int style, bool view3D)
{
    ChartLook look;
    look.title = "Orvanta Query: benchmark";
    look.seriesStyle = style;
    look.view3D = view3D;
    look.showMarks = true;
    return look;
}

void BM_BuildChartAndFirstFrame(benchmark::State& state)
{
    const TR9Cube& cube = millionCells();
    QImage image(kFrame, QImage::Format_RGB32);
    ChartSettings s;
    int series = 0;
    for (auto _ : state) {
        ChartData data;
        data.Build(cube, s);
        const PageValues pv = data.ReadPage(0);
        QPainter p(&image);
        PaintChart(p, QRectF(QPointF(0, 0), QSizeF(kFrame)), data, pv, lookOf(kBarSeries, false));
        series = data.SeriesCount();
    }
    state.counters["series"] = series;
    state.counters["cells"] = double(cube.CubeData.CellCount());
}
BENCHMARK(BM_BuildChartAndFirstFrame)->Unit(benchmark::kMillisecond);

// Args: style, 3D, what changes between frames (0 nothing: resize or repaint, 1 the page,
// 2 a 3D slider).
void BM_LaterFrame(benchmark::State& state)
{
    const int style = int(state.range(0));
    const bool view3D = state.range(1) != 0;
    const int change = int(state.range(2));
    ChartSettings s;
    s.SeriesStyle = style;
    ChartData data;
    data.Build(millionCells(), s);
    ChartLook look = lookOf(style, view3D);
    QImage image(kFrame, QImage::Format_RGB32);
    int page = 0;
    PageValues pv = data.ReadPage(page);
    for (auto _ : state) {
        if (change == 1)
            pv = data.ReadPage(page = (page + 1) % data.PageCount());
        if (change == 2) {
            look.view.Orthogonal = false;
            look.view.Rotation = 330 + (look.view.Rotation + 7) % 60;
        }
        QPainter p(&image);
        PaintChart(p, QRectF(QPointF(0, 0), QSizeF(kFrame)), data, pv, look);
    }
    state.counters["points/frame"] = double(pv.values.size());
}
BENCHMARK(BM_LaterFrame)
    ->ArgsProduct({{kBarSeries, kLineSeries, kPointSeries, kPieSeries}, {0, 1}, {0, 1}})
    ->Args({kBarSeries, 1, 2})
    ->Args({kPieSeries, 1, 2})
    ->Unit(benchmark::kMillisecond);

// One row of 100,000 columns as a pie; Arg: 3D.
void BM_PieOf100000Slices(benchmark::State& state)
{
    static TR9Cube* cube = [] {
        auto* c = new TR9Cube;
        c->SetLeftSide(1);
        c->SetTopSide(1);
        c->CubeData.LeftTypes = {0};
        c->CubeData.TopTypes = {1};
        c->CubeData.MeasureCount = 1;
        bool cont = true;
        for (int k = 0; k < 100000; ++k)
            c->OnGroupReadEvent(v("all") + "\x05" + v(std::to_string(k)) + "\x05" + std::to_string(1 + k % 97), cont);
        c->FinishRead();
        return c;
    }();
    ChartSettings s;
    s.SeriesStyle = kPieSeries;
    ChartData data;
    data.Build(*cube, s);
    const PageValues pv = data.ReadPage(0);
    const ChartLook look = lookOf(kPieSeries, state.range(0) != 0);
    QImage image(kFrame, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&image);
        PaintChart(p, QRectF(QPointF(0, 0), QSizeF(kFrame)), data, pv, look);
    }
    state.counters["slices"] = double(pv.values.size());
}
BENCHMARK(BM_PieOf100000Slices)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A full page (20 series x 50 points, marks on) as a metafile; Args: EMF, 3D.
void BM_Metafile(benchmark::State& state)
{
    const bool emf = state.range(0) != 0;
    ChartSettings s;
    ChartData data;
    data.Build(millionCells(), s);
    const PageValues pv = data.ReadPage(0);
    const ChartLook look = lookOf(kBarSeries, state.range(1) != 0);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string file = RenderMetafile(kFrame, emf ? MetafileFormat::Emf : MetafileFormat::Wmf, [&](QPainter& p) {
            PaintChart(p, QRectF(QPointF(0, 0), QSizeF(kFrame)), data, pv, look);
        });
        bytes = file.size();
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Metafile)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
