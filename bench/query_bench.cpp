// Benchmarks of the query program: intake of a million-row crosstab stream with the final
// sort, one frame of the crosstab grid at random scroll positions of a million rows, and
// CSV export of a 100,000-row result. Run: build/bench/query_bench (offscreen is fine).

#include "common/drawgrid.h"
#include "query/exports.h"
#include "query/r9cube.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>

using namespace query;

namespace {

// Data-row chunks of a result with two rows dimensions (region x customer) and one
// columns dimension (month), "nRows" rows in all, in scan order rather than sorted.
std::vector<std::string> makeStream(int nRows, int nMonths)
{
    std::vector<std::string> chunks;
    chunks.reserve(size_t(nRows) + 100);
    std::mt19937 rng(7);
    const int nKeys = nRows / nMonths;
    std::vector<int> order(static_cast<size_t>(nKeys));
    for (int i = 0; i < nKeys; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    int done = 0;
    for (int k : order) {
        const std::string rowKey = "\x10Region " + std::to_string(k % 50) + "\x05\x10" + "Customer " + std::to_string(k);
        for (int m = 1; m <= nMonths; ++m) {
            std::string chunk = rowKey;
            chunk += "\x05\x10";
            chunk += std::to_string(m);
            chunk += '\x05';
            chunk += std::to_string((k * 31 + m * 7) % 100000) + ".25";
            chunks.push_back(std::move(chunk));
            if (++done % (nRows / 100) == 0)
                chunks.push_back("\x17" + std::to_string(done) + "\x05" + std::to_string(nRows) + "\x05");
        }
    }
    return chunks;
}

void prepare(TR9Cube& cube)
{
    cube.SetLeftSide(2);
    cube.SetTopSide(1);
    cube.CubeData.LeftTypes = {0, 0};
    cube.CubeData.TopTypes = {5};
    cube.CubeData.MeasureCount = 1;
    cube.CubeData.LeftNames = {"Region", "Customer"};
    cube.CubeData.TopNames = {"Month"};
    cube.CubeData.MeasureNames = {"Sales"};
}

void feedAll(TR9Cube& cube, const std::vector<std::string>& chunks)
{
    bool cont = true;
    for (const auto& c : chunks)
        cube.OnGroupReadEvent(c, cont);
}

// Chunks saved from a real server run (OV_QUERY_STREAM: each chunk as a 4-byte little-endian
// length and its bytes, as the end-to-end suite writes them with OV_QUERY_CAPTURE), or none.
std::vector<std::string> savedStream()
{
    std::vector<std::string> chunks;
    const char* path = std::getenv("OV_QUERY_STREAM");
    if (!path)
        return chunks;
    std::ifstream in(path, std::ios::binary);
    unsigned char len[4];
    while (in.read(reinterpret_cast<char*>(len), 4)) {
        const size_t n = size_t(len[0]) | size_t(len[1]) << 8 | size_t(len[2]) << 16 | size_t(len[3]) << 24;
        std::string chunk(n, '\0');
        if (!in.read(chunk.data(), std::streamsize(n)))
            break;
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// The stream the intake and sort benchmarks read: a saved real one when given, else a
// million synthetic rows in the server's format.
const std::vector<std::string>& millionRows()
{
    static const std::vector<std::string> chunks = [] {
        std::vector<std::string> saved = savedStream();
        return saved.empty() ? makeStream(1000000, 10) : saved;
    }();
    return chunks;
}

void BM_StreamIntake(benchmark::State& state)
{
    const auto& chunks = millionRows();
    for (auto _ : state) {
        TR9Cube cube;
        prepare(cube);
        feedAll(cube, chunks);
        benchmark::DoNotOptimize(cube.CubeData.CellValues.size());
        state.PauseTiming();
        { TR9Cube dropped = std::move(cube); }
        state.ResumeTiming();
    }
    state.counters["rows/s"] = benchmark::Counter(double(chunks.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StreamIntake)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SortAxes(benchmark::State& state)
{
    const auto& chunks = millionRows();
    for (auto _ : state) {
        state.PauseTiming();
        TR9Cube cube;
        prepare(cube);
        feedAll(cube, chunks);
        state.ResumeTiming();
        cube.FinishRead();
        benchmark::DoNotOptimize(cube.CubeData.RowKeys.front());
        state.counters["rowKeys"] = double(cube.CubeData.RowKeyCount());
        state.PauseTiming();
        { TR9Cube dropped = std::move(cube); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortAxes)->Unit(benchmark::kMillisecond)->Iterations(2);

// A million row keys by one month, one measure: one frame at a random scroll position.
void BM_GridFrame(benchmark::State& state)
{
    static TR9Cube* cube = [] {
        auto* c = new TR9Cube;
        prepare(*c);
        feedAll(*c, makeStream(1000000, 1));
        c->FinishRead();
        return c;
    }();
    DrawGrid grid;
    grid.resize(1024, 768);
    cube->SetGrid(&grid);
    GridLayout g = cube->Layout();
    grid.setGridSize(g.rows, g.fixedRows, g.cols, g.fixedCols);
    grid.show();
    std::mt19937 rng(3);
    QImage image(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        grid.setTopRow(int(rng() % unsigned(g.rows)));
        grid.viewport()->render(&image);
    }
    state.counters["rows"] = double(g.rows);
    state.counters["cells/frame"] = double(grid.paintedCells());
    cube->SetGrid(nullptr);
}
BENCHMARK(BM_GridFrame)->Unit(benchmark::kMillisecond);

void BM_ExportCsv(benchmark::State& state)
{
    TR9Cube cube;
    prepare(cube);
    feedAll(cube, makeStream(1000000, 10)); // 100,000 grid rows of 10 months
    cube.FinishRead();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string csv = BuildCsv(cube);
        bytes = csv.size();
        benchmark::DoNotOptimize(csv.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["gridRows"] = double(cube.Layout().rows);
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(2);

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
