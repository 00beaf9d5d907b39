// Benchmark of TMList over lists of 1,000, 10,000 and 100,000 elements: building element by
// element with SetList, and reading every element with GetList from a list set whole as it
// comes from the server. "per_element" is the time per element; it stays flat as the list
// grows when both walks are linear.
#include "connection/mlist.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Element texts of mixed kinds: integers, decimals and names.
std::vector<std::string> sampleTexts(int count)
{
    std::vector<std::string> texts;
    texts.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        switch (i % 3) {
        case 0:
            texts.push_back(std::to_string(i * 37 - 5000));
            break;
        case 1:
            texts.push_back(std::to_string(i % 1000) + ".25");
            break;
        default:
            texts.push_back("Dimension value " + std::to_string(i));
            break;
        }
    }
    return texts;
}

void reportPerElement(benchmark::State& state, int count)
{
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_element"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BuildList(benchmark::State& state)
{
    const int count = int(state.range(0));
    const auto texts = sampleTexts(count);
    for (auto _ : state) {
        TMList list;
        for (int i = 0; i < count; ++i)
            list.SetList(i + 1, texts[std::size_t(i)]);
        benchmark::DoNotOptimize(list.List.data());
    }
    reportPerElement(state, count);
}

void BM_ReadList(benchmark::State& state)
{
    const int count = int(state.range(0));
    const auto texts = sampleTexts(count);
    TMList source;
    for (int i = 0; i < count; ++i)
        source.SetList(i + 1, texts[std::size_t(i)]);
    for (auto _ : state) {
        TMList list;
        list.SetAllList(source.List); // as read from the server: the first read walks it once
        for (int i = 1; i <= list.GetLength(); ++i) {
            std::string text = list.GetList(i);
            benchmark::DoNotOptimize(text.data());
        }
    }
    reportPerElement(state, count);
}

BENCHMARK(BM_BuildList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
