// Global storage benchmark over a temporary LMDB database: 1,000,000 SETs of ^B(i#1000,i)=i
// committed every 5000 updates (as the engine commits long requests), then a two-level $ORDER
// walk and a $QUERY walk that sum the values, and a KILL of the whole global. Each reports ns
// per operation.
#include "mumps/storage.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kNodes = 1'000'000;
constexpr long kBatch = 5000;
constexpr std::size_t kMapSize = std::size_t(4) << 30;

fs::path makeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ovbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

long toLong(const std::string& s) {
    long v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// Fills ^B in 'db' and returns the seconds spent.
double fill(mumps::Database& db) {
    auto start = Clock::now();
    std::vector<std::string> subs(2);
    std::string value;
    std::unique_ptr<mumps::Txn> txn = db.beginWrite();
    for (long i = 0; i < kNodes; ++i) {
        subs[0] = std::to_string(i % 1000);
        subs[1] = std::to_string(i);
        value = std::to_string(i);
        txn->set("B", subs, value);
        if (txn->updates() >= std::size_t(kBatch)) {
            txn->commit();
            txn = db.beginWrite();
        }
    }
    txn->commit();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Fixture {
    fs::path dir = makeTempDir();
    std::unique_ptr<mumps::Database> db = mumps::Database::open(dir, kMapSize, true);
    ~Fixture() {
        db.reset();
        fs::remove_all(dir);
    }
};

void reportPerOp(benchmark::State& state, double seconds, long ops) {
    state.counters["ns_per_op"] = seconds * 1e9 / double(ops);
    state.SetItemsProcessed(ops);
}

void BM_Set(benchmark::State& state) {
    for (auto _ : state) {
        Fixture f;
        reportPerOp(state, fill(*f.db), kNodes);
    }
}

void BM_OrderWalk(benchmark::State& state) {
    Fixture f;
    fill(*f.db);
    for (auto _ : state) {
        auto start = Clock::now();
        auto txn = f.db->beginRead();
        long sum = 0, ops = 0;
        std::vector<std::string> outer{""}, inner{"", ""};
        while (auto s1 = txn->order("B", outer, 1)) {
            ++ops;
            outer[0] = *s1;
            inner[0] = *s1;
            inner[1].clear();
            while (auto s2 = txn->order("B", inner, 1)) {
                inner[1] = *s2;
                sum += toLong(*txn->get("B", inner));
                ops += 2;
            }
        }
        benchmark::DoNotOptimize(sum);
        if (sum != kNodes * (kNodes - 1) / 2) state.SkipWithError("wrong sum");
        reportPerOp(state, std::chrono::duration<double>(Clock::now() - start).count(), ops);
    }
}

void BM_QueryWalk(benchmark::State& state) {
    Fixture f;
    fill(*f.db);
    for (auto _ : state) {
        auto start = Clock::now();
        auto txn = f.db->beginRead();
        long sum = 0, ops = 0;
        std::vector<std::string> at;
        while (auto next = txn->query("B", at, 1)) {
            at = std::move(*next);
            sum += toLong(at[1]);
            ++ops;
        }
        benchmark::DoNotOptimize(sum);
        if (sum != kNodes * (kNodes - 1) / 2) state.SkipWithError("wrong sum");
        reportPerOp(state, std::chrono::duration<double>(Clock::now() - start).count(), ops);
    }
}

// KILL ^B: one cursor range delete of the million nodes in one transaction.
void BM_Kill(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f;
        fill(*f.db);
        state.ResumeTiming();
        auto start = Clock::now();
        auto txn = f.db->beginWrite();
        txn->kill("B", {});
        txn->commit();
        reportPerOp(state, std::chrono::duration<double>(Clock::now() - start).count(), kNodes);
        if (f.db->beginRead()->data("B", {}) != 0) state.SkipWithError("^B still has data");
    }
}

}  // namespace

BENCHMARK(BM_Set)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderWalk)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryWalk)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kill)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
