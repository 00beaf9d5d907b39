// Benchmarks of the query program's own work on a result, each figure printed against its
// goal at the end of the run:
//   - intake of a million data rows of the crosstab stream (a saved real stream when
//     OV_QUERY_STREAM names one, else a synthetic one in the server's format), with the
//     memory the result takes per received row;
//   - the sort of 100,000 and of 1,000,000 row keys (FinishRead: SortAxes and what follows);
//   - one frame of the grid at random scroll positions of a million rows;
//   - CSV and tab-delimited export of the million-row result, built and saved;
//   - Run Query to the first painted frame of the result window against a real kestrumd with
//     1,000,000 Sales facts (OV_BENCH_FACTS changes the count), split into server and
//     transfer, intake, sort with grid sizing, and first paint. Loading the facts takes a
//     while before that benchmark starts; --benchmark_filter leaves it out.
// Run: build/bench/query_bench (offscreen is fine).

#include "common/drawgrid.h"
#include "common/session.h"
#include "common/settings.h"
#include "connection/ksmconnect.h"
#include "connection/mlist.h"
#include "query/cubeform.h"
#include "query/exports.h"
#include "query/r9cube.h"
#include "query/runquery.h"

#include "tests/support/kestrumd_server.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>

using namespace query;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// CPU time of this thread: on a machine others share, wall time tells more about them.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Wall and CPU time of one timed step.
struct Stopwatch {
    Clock::time_point wall = Clock::now();
    double cpu = threadSeconds();
    double wallSeconds() const { return secondsSince(wall); }
    double cpuSeconds() const { return threadSeconds() - cpu; }
};

// {====== Figures against their goals

struct Figure {
    std::string measured; // formatted figure, from wall time
    std::string cpu;      // the same from this thread's CPU time, or empty
    std::string goal;     // formatted goal, empty when only printed
    bool ok = true;
};

std::map<std::string, Figure>& figures()
{
    static std::map<std::string, Figure> f;
    return f;
}

std::string fmt(const char* format, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Records a figure at least "goal" (higher is better); "goal" 0 only prints it. "cpu", when
// not negative, is the figure from CPU time.
void atLeast(const std::string& what, double value, double goal, const char* format, double cpu = -1)
{
    figures()[what] = {fmt(format, value), cpu < 0 ? std::string() : fmt(format, cpu),
                       goal > 0 ? ">= " + fmt(format, goal) : std::string(), goal <= 0 || value >= goal};
}

// Records a figure at most "goal" (lower is better); "goal" 0 only prints it.
void atMost(const std::string& what, double value, double goal, const char* format, double cpu = -1)
{
    figures()[what] = {fmt(format, value), cpu < 0 ? std::string() : fmt(format, cpu),
                       goal > 0 ? "<= " + fmt(format, goal) : std::string(), goal <= 0 || value <= goal};
}

void printFigures()
{
    if (figures().empty())
        return;
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("\nEach figure is the best of its runs: from wall time, and from CPU time of the thread doing\n"
                "the work (closer to an idle machine's wall time while others share this one; load %.1f).\n\n",
                load[0]);
    std::printf("%-72s %10s %10s %10s\n", "figure", "wall", "cpu", "goal");
    for (const auto& [what, f] : figures())
        std::printf("%-72s %10s %10s %10s  %s\n", what.c_str(), f.measured.c_str(), f.cpu.c_str(), f.goal.c_str(),
                    f.goal.empty() ? "" : (f.ok ? "ok" : "MISSED"));
}

// }======

// {====== Streams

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

long dataRows(const std::vector<std::string>& chunks)
{
    long n = 0;
    for (const auto& c : chunks)
        n += !c.empty() && (c[0] == '\x10' || c[0] == '\x15');
    return n;
}

// The crosstab as the program sets it up: rows Region and Customer (String), columns Month,
// one measure, the appearance and value display of the program's options.
void prepare(TR9Cube& cube)
{
    cube.SetStyle(StyleFromOptions());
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

// The stream the intake benchmark reads: a saved real one when given, else a million
// synthetic rows in the server's format.
const std::vector<std::string>& millionRows()
{
    static const std::vector<std::string> chunks = [] {
        std::vector<std::string> saved = savedStream();
        return saved.empty() ? makeStream(1000000, 10) : saved;
    }();
    return chunks;
}

size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// }======

void BM_StreamIntake(benchmark::State& state)
{
    const auto& chunks = millionRows();
    const long nRows = dataRows(chunks);
    double best = 0, bestCpu = 0;
    for (auto _ : state) {
        auto cube = std::make_unique<TR9Cube>();
        prepare(*cube);
        const Stopwatch t;
        feedAll(*cube, chunks);
        best = std::max(best, double(nRows) / t.wallSeconds());
        bestCpu = std::max(bestCpu, double(nRows) / t.cpuSeconds());
        benchmark::DoNotOptimize(cube->CubeData.IsEmpty());
        state.PauseTiming();
        cube.reset();
        state.ResumeTiming();
    }
    // What the result holds per received row: the heap the old containers took, the buffers
    // of the cube data now.
    const size_t before = heapInUse();
    auto cube = std::make_unique<TR9Cube>();
    prepare(*cube);
    feedAll(*cube, chunks);
    cube->FinishRead();
    const double perRow = double(std::max(heapInUse() - before, cube->CubeData.MemoryBytes())) / double(nRows);
    state.counters["rows/s"] = best;
    state.counters["bytes/row"] = perRow;
    atLeast("intake of 1,000,000 data rows, M rows/s", best / 1e6, 5, "%.2f", bestCpu / 1e6);
    atMost("memory per received row after the sort, bytes", perRow, 0, "%.0f");
}
BENCHMARK(BM_StreamIntake)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Sort of "nKeys" row keys (a million rows over 1,000,000 / nKeys months).
void sortBench(benchmark::State& state, int nKeys, double goalMs)
{
    const std::vector<std::string> other = nKeys == 100000 ? std::vector<std::string>() : makeStream(1000000, 1000000 / nKeys);
    const std::vector<std::string>& chunks = nKeys == 100000 ? millionRows() : other;
    double best = 1e9, bestCpu = 1e9;
    for (auto _ : state) {
        state.PauseTiming();
        auto cube = std::make_unique<TR9Cube>();
        prepare(*cube);
        feedAll(*cube, chunks);
        state.ResumeTiming();
        const Stopwatch t;
        cube->FinishRead();
        best = std::min(best, t.wallSeconds());
        bestCpu = std::min(bestCpu, t.cpuSeconds());
        benchmark::DoNotOptimize(cube->CubeData.RowKeys.front());
        state.counters["rowKeys"] = double(cube->CubeData.RowKeyCount());
        state.PauseTiming();
        cube.reset();
        state.ResumeTiming();
    }
    atMost("sort of " + std::string(nKeys == 100000 ? "  100,000" : "1,000,000") + " row keys, ms", best * 1e3, goalMs, "%.1f",
           bestCpu * 1e3);
}

void BM_Sort100k(benchmark::State& state) { sortBench(state, 100000, 30); }
BENCHMARK(BM_Sort100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
void BM_Sort1M(benchmark::State& state) { sortBench(state, 1000000, 400); }
BENCHMARK(BM_Sort1M)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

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

// Export of the million-row result (100,000 grid rows of 10 months) built into one buffer
// and saved to a file, as the result window's export does.
void exportBench(benchmark::State& state, bool csv)
{
    static TR9Cube* cube = [] {
        auto* c = new TR9Cube;
        prepare(*c);
        feedAll(*c, millionRows());
        c->FinishRead();
        return c;
    }();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.txt"));
    double best = 0, bestCpu = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const Stopwatch t;
        const std::string text = csv ? BuildCsv(*cube) : BuildTab(*cube);
        if (auto error = SaveBytes(path, text)) {
            state.SkipWithError(error->toStdString().c_str());
            return;
        }
        bytes = text.size();
        best = std::max(best, double(bytes) / t.wallSeconds());
        bestCpu = std::max(bestCpu, double(bytes) / t.cpuSeconds());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["gridRows"] = double(cube->Layout().rows);
    atLeast(std::string(csv ? "CSV" : "TAB") + " export of the 1,000,000-row result, MB/s", best / 1e6, 150, "%.0f",
            bestCpu / 1e6);
}

void BM_ExportCsv(benchmark::State& state) { exportBench(state, true); }
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
void BM_ExportTab(benchmark::State& state) { exportBench(state, false); }
BENCHMARK(BM_ExportTab)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// {====== Run Query through kestrumd

// The connection with the time spent in the group-read handler (the intake) told apart from
// the rest of each read (server and transfer).
class TimedSession final : public ovc::Session {
public:
    explicit TimedSession(TKsmConnect& connect) : m_inner(connect) {}
    double readSeconds = 0, handlerSeconds = 0;
    long chunks = 0;

    std::string Read(const std::string& e) override
    {
        const auto t = Clock::now();
        std::string r = m_inner.Read(e);
        readSeconds += secondsSince(t);
        return r;
    }
    void Write(const std::string& n, const std::string& v) override { m_inner.Write(n, v); }
    std::string Execute(const std::string& c) override { return m_inner.Execute(c); }
    void Kill(const std::string& n) override { m_inner.Kill(n); }
    void SetGroupRead(GroupReadHandler handler) override
    {
        if (!handler) {
            m_inner.SetGroupRead(nullptr);
            return;
        }
        m_inner.SetGroupRead([this, h = std::move(handler)](const std::string& value, bool& more) {
            const auto t = Clock::now();
            h(value, more);
            handlerSeconds += secondsSince(t);
            ++chunks;
        });
    }
    void SetActive(bool a) override { m_inner.SetActive(a); }
    bool Active() const override { return m_inner.Active(); }
    void SetHost(const std::string& h) override { m_inner.SetHost(h); }
    void SetNameSpace(const std::string& n) override { m_inner.SetNameSpace(n); }
    void SetServerAddress(const std::string& a) override { m_inner.SetServerAddress(a); }
    void SetServerPort(int p) override { m_inner.SetServerPort(p); }
    std::string Host() const override { return m_inner.Host(); }
    std::string ServerAddress() const override { return m_inner.ServerAddress(); }
    std::string NameSpace() const override { return m_inner.NameSpace(); }

private:
    ovc::ConnectSession<TKsmConnect> m_inner;
};

// Notes the first paint of a widget after it is armed.
class PaintWatch : public QObject {
public:
    bool armed = false, painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (armed && event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void BM_RunQueryFirstFrame(benchmark::State& state)
{
    const char* factsEnv = std::getenv("OV_BENCH_FACTS");
    const long nFacts = factsEnv ? std::atol(factsEnv) : 1000000;
    if (!ovtest::KestrumdServer::built() || !std::filesystem::exists(ovtest::routinesDir() / "OVDEMO.m")) {
        state.SkipWithError("kestrumd or the routines are not built");
        return;
    }
    ovtest::KestrumdServer server("ovquery-bench");
    server.installRoutines("USER");
    const auto tLoad = Clock::now();
    server.runDemo("USER", "Bench", "Bench ; the Sales cube of the benchmark\n d Sales(" + std::to_string(nFacts) + ")\n q\n");
    const double loadSeconds = secondsSince(tLoad);
    server.start();
    if (!server.ok()) {
        state.SkipWithError(server.why().c_str());
        return;
    }
    TKsmConnect connect;
    connect.SetServerAddress("127.0.0.1");
    connect.SetServerPort(server.port());
    connect.SetNameSpace("USER");
    connect.SetActive(true);
    const std::string cubeId = connect.Read("$$CubeByName^OV51(\"Sales\")");
    TMList dims;
    dims.SetAllList(connect.Read("$$GetDimsMD^OV5MD(,\"" + cubeId + "\")"));
    // Rows Region and Product with subtotals, then Date; columns Year with a total; the
    // amount summed and the quantity averaged.
    QueryDefinition def;
    def.CubeId = cubeId;
    def.QueryName = "Benchmark";
    def.Rows = {{"Region", dims.GetList(1), "1", "0", "1"}, {"Product", dims.GetList(2), "1", "0", "1"},
                {"Date", dims.GetList(3), "1", "2", "0"}};
    def.Columns = {{"Year", dims.GetList(5), "1", "7", "1"}};
    def.Measures = {{"Amount", "1", "1"}, {"Quantity", "2", "2"}};

    for (auto _ : state) {
        TimedSession session(connect);
        auto form = std::make_unique<TCubeForm>();
        form->resize(1024, 768);
        form->SetConnect(&session);
        DescribeAxes(form->Crosstab().CubeData, def);
        WriteRunLocals(session, def);
        PaintWatch watch;
        form->Grid()->viewport()->installEventFilter(&watch);
        const auto t0 = Clock::now();
        form->show(); // the first show reads, sorts and sizes the grid
        const double shown = secondsSince(t0);
        watch.armed = true;
        while (!watch.painted && secondsSince(t0) < 600)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double total = secondsSince(t0);
        // The sort alone, once more on the same keys.
        const auto tSort = Clock::now();
        form->Crosstab().FinishRead();
        const double sort = secondsSince(tSort);
        const double server = session.readSeconds - session.handlerSeconds;
        state.counters["rows"] = double(session.chunks);
        state.counters["server_s"] = server;
        state.counters["intake_s"] = session.handlerSeconds;
        state.counters["sort_s"] = sort;
        state.counters["paint_s"] = total - session.readSeconds - sort;
        state.counters["total_s"] = total;
        const std::string head = "Run Query, " + std::to_string(nFacts) + " Sales facts, " +
                                 std::to_string(form->Crosstab().CubeData.RowKeyCount()) + " row keys: ";
        atMost(head + "total to first frame, s", total, 0, "%.3f");
        atMost(head + "server and transfer, s", server, 0, "%.3f");
        atMost(head + "intake, s", session.handlerSeconds, 0, "%.3f");
        atMost(head + "sort, s", sort, 0, "%.3f");
        atMost(head + "grid sizing and first paint, s", total - session.readSeconds - sort, 0, "%.3f");
        (void)shown;
        form->close();
    }
    state.counters["load_s"] = loadSeconds;
}
BENCHMARK(BM_RunQueryFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// }======

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // The result window reads and writes its placement: keep the user's settings out of it.
    QTemporaryDir settingsDir;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
    QApplication app(argc, argv);
    ovc::setProgramApplication(QStringLiteral("OV"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printFigures();
    return 0;
}
