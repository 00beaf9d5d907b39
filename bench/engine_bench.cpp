// Interpreter benchmarks: a FOR loop of additions, global SETs and a $ORDER walk, $LB building
// and reading, $P over a 1,000-piece string, and compiling lines (cache misses).
#include "mumps/engine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<mumps::Engine> engine;
    std::unique_ptr<mumps::Job> job;
    Fixture()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "engine-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        std::filesystem::create_directories(dir / "db");
        mumps::EngineOptions o;
        o.dataDir = dir;
        o.mapSize = size_t(4) << 30;
        engine = std::make_unique<mumps::Engine>(o);
        engine->createDatabase("%SYS");
        engine->createDatabase("USER");
        job = engine->newJob();
    }
    ~Fixture()
    {
        job.reset();
        engine.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_ForAdd(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state)
        f.job->execute("s x=0 f i=1:1:1000000 s x=x+i");
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_ForAdd)->Unit(benchmark::kMillisecond);

void BM_GlobalSetAndWalk(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) {
        f.job->execute("k ^B f i=1:1:100000 s ^B(i#1000,i)=i");
        f.job->execute("s s=0,a=\"\" f  s a=$o(^B(a)) q:a=\"\"  s b=\"\" f  s b=$o(^B(a,b)) q:b=\"\"  s s=s+^B(a,b)");
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_GlobalSetAndWalk)->Unit(benchmark::kMillisecond);

void BM_ListBuildRead(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state)
        f.job->execute("s l=\"\" f i=1:1:1000 s l=l_$lb(i,\"x\"_i,i/7) s t=0 f i=1:1:1000 s t=t+$lg(l,i*3-2)");
}
BENCHMARK(BM_ListBuildRead)->Unit(benchmark::kMillisecond);

void BM_Piece(benchmark::State& state)
{
    Fixture f;
    f.job->execute("s s=\"\" f i=1:1:1000 s s=s_i_\",\"");
    for (auto _ : state)
        f.job->execute("s t=0 f i=1:1:1000 s t=t+$p(s,\",\",i)");
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Piece)->Unit(benchmark::kMillisecond);

void BM_CompileLine(benchmark::State& state)
{
    Fixture f;
    long n = 0;
    for (auto _ : state)
        f.job->execute("s x(" + std::to_string(n++) + ")=$p(\"a,b,c\",\",\",2)_$lb(1,2)");
}
BENCHMARK(BM_CompileLine);

}  // namespace

BENCHMARK_MAIN();
