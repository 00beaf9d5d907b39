// Benchmarks of ovmeta's store requests against kestrumd, with the bare round trip of the same
// run beside them: opening a cube of 200 dimensions and 100 measures (goal under 100 ms),
// filling the Add Dimension dialog from a store of 5,000 dimensions (three requests each, goal
// under 1.5 s), saving 100 measures (goal under 100 ms), and importing a 200-dimension file into
// that store (one walk of the store's dimensions; the per-item walk would cost 200 times the
// requests, printed as an estimate from the round trip). Run: build/bench/meta_store_bench.
#include "meta/cubeimport.h"
#include "meta/metastore.h"
#include "meta/newdialogs.h"
#include "meta/ovmainform.h"

#include "common/ksmsession.h"
#include "tests/meta/support.h"
#include "tests/support/kestrumd_server.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The store: 5,000 dimensions "Dim i" of type i#9, and the cube "Big" with the first 200 of them
// and 100 measures.
struct Fixture {
    ovtest::KestrumdServer server{"ovmeta-bench"};
    TKsmConnect connect;
    ovc::KsmSession session{connect};
    metatest::LoggingSession counting{session};
    std::string bigId;
    bool ok = false;

    Fixture()
    {
        server.installRoutines("USER");
        // One line each: a FOR runs to the end of its line.
        server.runM("USER", "d CreateNewAF^OV5AF() f i=1:1:5000 s d=$$CreateNewDimMD^OV5MD(,\"Dim \"_i) "
                            "d SetDimAttrsMD^OV5MD(,d,$lb($lb(\"Dim \"_i,i#9)))");
        server.runM("USER", "s c=$$CreateFactsMD^OV5MD(,\"Big\"),ids=\"\",d=\"\" f i=1:1:200 "
                            "s d=$$OrderDimsMD^OV5MD(,d),ids=ids_$lb(+d) i i=200 d SetDimsMD^OV5MD(,c,ids)");
        server.runM("USER", "s c=$$CubeByName^OV51(\"Big\"),additive=$lb(\"FULL\",\"\",$lb(0,1,2,3,4)) "
                            "f i=1:1:100 d SetMeasureMD^OV5MD(,c,i,$lb(\"M\"_i,1,additive))");
        if (!server.start())
            return;
        ovc::prepareConnect(connect);
        connect.SetServerAddress("127.0.0.1");
        connect.SetServerPort(server.port());
        connect.SetActive(true);
        connect.Execute("zn \"USER\"");
        bigId = session.Read("$$CubeByName^OV51(\"Big\")");
        ok = !bigId.empty();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

bool ready(benchmark::State& state)
{
    if (!fixture().ok) {
        state.SkipWithError(("no kestrumd store: " + fixture().server.why()).c_str());
        return false;
    }
    return true;
}

// Requests per iteration and per second.
void countRequests(benchmark::State& state, long long requests)
{
    state.counters["requests"] = benchmark::Counter(double(requests) / double(state.iterations()));
    state.counters["requests/s"] = benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
}

void BM_RoundTrip(benchmark::State& state)
{
    if (!ready(state))
        return;
    auto& f = fixture();
    f.counting.log.clear();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.counting.Read("$h"));
    countRequests(state, (long long)f.counting.log.size());
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OpenCube200Dimensions100Measures(benchmark::State& state)
{
    if (!ready(state))
        return;
    auto& f = fixture();
    meta::TOVMainForm window(f.counting);
    window.ConnectOnFirstShow = false;
    f.counting.log.clear();
    for (auto _ : state)
        window.OpenCube(f.bigId);
    countRequests(state, (long long)f.counting.log.size());
}
BENCHMARK(BM_OpenCube200Dimensions100Measures)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillAddDimensionFrom5000(benchmark::State& state)
{
    if (!ready(state))
        return;
    auto& f = fixture();
    meta::MetaStore store(f.counting);
    f.counting.log.clear();
    for (auto _ : state) {
        meta::TNewDimForm dialog;
        dialog.setDimensions(store.StoreDimensions());
    }
    countRequests(state, (long long)f.counting.log.size());
}
BENCHMARK(BM_FillAddDimensionFrom5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Save100Measures(benchmark::State& state)
{
    if (!ready(state))
        return;
    auto& f = fixture();
    meta::MetaStore store(f.counting);
    std::vector<std::string> names;
    for (int i = 1; i <= 100; ++i)
        names.push_back("M" + std::to_string(i));
    f.counting.log.clear();
    for (auto _ : state)
        store.SaveCubeMeasures(f.bigId, names);
    countRequests(state, (long long)f.counting.log.size());
}
BENCHMARK(BM_Save100Measures)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Import200DimensionsInto5000(benchmark::State& state)
{
    if (!ready(state))
        return;
    auto& f = fixture();
    meta::MetaStore store(f.counting);
    meta::TOVMetaCube cube;
    for (int i = 1; i <= 200; ++i)
        cube.Dimensions.push_back({"Dim " + std::to_string(i), meta::TDimensionType(i % 9), {}});
    cube.Measures = {{"Amount"}};
    int n = 0;
    f.counting.log.clear();
    for (auto _ : state) {
        cube.Name = "Imported " + std::to_string(++n);
        benchmark::DoNotOptimize(meta::importMetaCube(store, cube));
    }
    countRequests(state, (long long)f.counting.log.size());
    // The walk once per file item: 200 walks of 3 x 5,000 reads.
    state.counters["per-item walk requests"] = benchmark::Counter(200.0 * 3 * 5000);
}
BENCHMARK(BM_Import200DimensionsInto5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
