// Benchmarks of the table program over a million-row result: intake of the table stream into
// the result window's rows (rows/s and bytes per row), one frame of the result grid at random
// scroll positions and at the end, and the CSV and tab-delimited exports (MB/s).
// Run: build/bench/table_bench (offscreen is fine). OV_TABLE_STREAM names a stream saved from
// a real server (see table_e2e); without it the rows are made here in the server's format.

#include "common/drawgrid.h"
#include "table/tabform.h"
#include "table/tablerows.h"

#include "connection/mlist.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>

using namespace table;

namespace {

constexpr int kRows = 1000000;

// "Sales list": Region, Product, Date ($h day), Amount, Quantity, with a progress record every
// 1 % of the rows, as GetData^OV5TAB sends them.
std::vector<std::string> makeStream(int nRows)
{
    static const char* regions[] = {"North", "South", "East", "West", "Central"};
    static const char* products[] = {"Bread", "Milk", "Cheese", "Apples", "Coffee", "Tea", "Rice", "Pasta", "Olive oil", "Water"};
    std::vector<std::string> chunks;
    chunks.reserve(size_t(nRows) + 101);
    std::mt19937 rng(11);
    TMList l;
    for (int i = 1; i <= nRows; ++i) {
        const double amount = double(rng() % 10000) / 100.0 + 0.01;
        chunks.push_back(l.lb("D", l.lb(regions[rng() % 5], products[rng() % 10], int(66840 + rng() % 731), amount,
                                        int(1 + rng() % 10))));
        if (i % (nRows / 100) == 0)
            chunks.push_back(l.lb("P", i, nRows));
    }
    return chunks;
}

// Chunks saved by table_e2e (each a 4-byte little-endian length and its bytes), or none.
std::vector<std::string> savedStream()
{
    std::vector<std::string> chunks;
    const char* path = std::getenv("OV_TABLE_STREAM");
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

const std::vector<std::string>& millionRows()
{
    static const std::vector<std::string> chunks = [] {
        std::vector<std::string> saved = savedStream();
        return saved.empty() ? makeStream(kRows) : saved;
    }();
    return chunks;
}

const std::vector<ResultColumn> kColumns = {
    {"Region", true, 0}, {"Product", true, 0}, {"Date", true, 2}, {"Amount", false, 0}, {"Quantity", false, 0}};

void intake(TableRows& rows, const std::vector<std::string>& chunks)
{
    long long position = 0, maximum = 0;
    for (const std::string& c : chunks)
        rows.Intake(c, position, maximum);
    rows.Finish();
}

void BM_Intake(benchmark::State& state)
{
    const auto& chunks = millionRows();
    size_t nRows = 0, bytes = 0;
    for (auto _ : state) {
        TableRows rows;
        intake(rows, chunks);
        nRows = rows.Count();
        bytes = rows.MemoryBytes();
        benchmark::DoNotOptimize(rows.Row(nRows - 1).data());
    }
    state.counters["rows/s"] = benchmark::Counter(double(nRows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/row"] = double(bytes) / double(nRows);
    state.counters["rows"] = double(nRows);
}
BENCHMARK(BM_Intake)->Unit(benchmark::kMillisecond)->Iterations(3);

// The result window with the million rows, fed through its group-read handler.
TTabForm& resultWindow()
{
    static TTabForm* form = [] {
        auto* f = new TTabForm;
        f->SetColumns(kColumns);
        bool more = true;
        for (const std::string& c : millionRows())
            f->GroupRead(c, more);
        f->FormShow(); // no session: sizes the grid from the rows
        f->show();
        return f;
    }();
    return *form;
}

// One frame of the grid: at random scroll positions (arg 0) or at the end (arg 1).
void BM_GridFrame(benchmark::State& state)
{
    TTabForm& form = resultWindow();
    DrawGrid* grid = form.Grid();
    std::mt19937 rng(3);
    QImage image(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        grid->setTopRow(state.range(0) ? grid->rowCount() : int(rng() % unsigned(grid->rowCount())));
        grid->viewport()->render(&image);
    }
    state.counters["rows"] = double(grid->rowCount() - 1);
    state.counters["cells/frame"] = double(grid->paintedCells());
}
BENCHMARK(BM_GridFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Export(benchmark::State& state)
{
    TTabForm& form = resultWindow();
    size_t bytes = 0;
    for (auto _ : state) {
        const int nThreads = int(state.range(1));
        std::string text = state.range(0) ? TableTab(form.Rows(), form.Columns(), nThreads)
                                          : TableCsv(form.Rows(), form.Columns(), nThreads);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetLabel(std::string(state.range(0) ? "tab-delimited" : "CSV") +
                   (state.range(1) == 1 ? ", 1 thread" : ", threads as exported"));
}
// Args: CSV (0) or tab-delimited (1); threads (0: as the program exports, 1: one thread).
// The "cpu" column counts the calling thread only.
BENCHMARK(BM_Export)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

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
