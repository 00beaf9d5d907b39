// Benchmarks of the rules result window: intake of 100,000 rule lines (10,000 premise sets of
// 10 rules) into the three views with the first sort, the sort of all rules by confidence,
// CSV, tab-delimited and HTML exports of 100,000 rules, and a PDF of 5,000 rules.
// Run: build/bench/rules_bench (the offscreen platform is chosen when none is set).

#include "rules/arexports.h"
#include "rules/arform.h"
#include "rules/arreport.h"

#include "common/reportpage.h"
#include "common/session.h"

#include <QApplication>
#include <QBuffer>
#include <QPdfWriter>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

using namespace rules;

namespace {

// A session whose Execute streams prepared lines to the group-read handler.
class StreamSession : public ovc::Session {
public:
    std::vector<std::string> lines;
    std::string Read(const std::string&) override { return {}; }
    void Write(const std::string&, const std::string&) override {}
    std::string Execute(const std::string&) override
    {
        bool more = true;
        for (const auto& l : lines)
            m_handler(l, more);
        return {};
    }
    void Kill(const std::string&) override {}
    void SetGroupRead(GroupReadHandler h) override { m_handler = std::move(h); }
    void SetActive(bool) override {}
    bool Active() const override { return true; }
    void SetHost(const std::string&) override {}
    void SetNameSpace(const std::string&) override {}
    void SetServerAddress(const std::string&) override {}
    void SetServerPort(int) override {}
    std::string Host() const override { return {}; }
    std::string ServerAddress() const override { return {}; }
    std::string NameSpace() const override { return {}; }

private:
    GroupReadHandler m_handler;
};

// "nSets" premise sets of two values, each with "perSet" rules, percents with two decimals.
std::vector<std::string> makeStream(int nSets, int perSet)
{
    std::mt19937 rng(17);
    auto pct = [&] { return std::to_string(rng() % 100) + "." + std::to_string(10 + rng() % 90); };
    std::vector<std::string> lines;
    lines.reserve(size_t(nSets) * size_t(perSet + 1));
    for (int s = 0; s < nSets; ++s) {
        lines.push_back("\x06\x05" "Customer group " + std::to_string(s % 7) + "\x05" "Product " + std::to_string(s) + "\x06" + pct());
        for (int k = 0; k < perSet; ++k)
            lines.push_back("\x07" + std::to_string(k + 1) + "\x07\x05" "Product " + std::to_string((s * 7 + k * 13) % 500) + "\x07" +
                            pct() + "\x07" + pct());
    }
    return lines;
}

RulesDefinition definition()
{
    RulesDefinition def;
    def.CubeId = "1";
    def.RulesName = "Bench";
    def.CubeName = "Baskets";
    def.Premises = {{"Customer group", "13", "1", "0", "1"}, {"Product", "12", "1", "0", "1"}};
    def.Consequences = {{"Product", "12", "1", "0", "1"}};
    return def;
}

// A result window filled with the stream of "nSets" premise sets of 10 rules.
struct Filled {
    StreamSession session;
    TARForm form;
    explicit Filled(int nSets)
    {
        session.lines = makeStream(nSets, 10);
        form.SetConnect(&session);
        form.SetDefinition(definition());
        form.FormShow();
    }
};

void BM_Intake(benchmark::State& state)
{
    StreamSession session;
    session.lines = makeStream(10000, 10);
    for (auto _ : state) {
        // The window's construction and teardown are not intake.
        state.PauseTiming();
        auto form = std::make_unique<TARForm>();
        form->SetConnect(&session);
        form->SetDefinition(definition());
        state.ResumeTiming();
        form->FormShow();
        benchmark::DoNotOptimize(form->AllList()->rowCount());
        state.PauseTiming();
        form.reset();
        state.ResumeTiming();
    }
    state.counters["lines/s"] = benchmark::Counter(double(session.lines.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Intake)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SortByConfidence(benchmark::State& state)
{
    Filled filled(10000);
    RuleListModel* all = filled.form.AllList();
    bool ascending = false;
    for (auto _ : state) {
        all->sortRows(3, ascending);
        ascending = !ascending;
    }
    state.counters["rules"] = double(all->rowCount());
}
BENCHMARK(BM_SortByConfidence)->Unit(benchmark::kMillisecond);

// CSV (arg 0) or tab-delimited (arg 1).
void BM_Export(benchmark::State& state)
{
    Filled filled(10000);
    size_t bytes = 0;
    for (auto _ : state)
        bytes += (state.range(0) ? RulesTab(*filled.form.AllList()) : RulesCsv(*filled.form.AllList())).size();
    state.SetBytesProcessed(int64_t(bytes));
    state.SetLabel(state.range(0) ? "tab-delimited" : "CSV");
}
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExportHtml(benchmark::State& state)
{
    Filled filled(10000);
    const auto lines = filled.form.HeaderLines();
    size_t bytes = 0;
    for (auto _ : state)
        bytes += RulesHtml(*filled.form.AllList(), lines).size();
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_ExportHtml)->Unit(benchmark::kMillisecond);

void BM_Pdf5000(benchmark::State& state)
{
    Filled filled(500); // 5,000 rules
    TARReport report;
    report.AllList = filled.form.AllList();
    report.IfList = filled.form.IfList();
    report.HeaderLines = filled.form.HeaderLines();
    size_t pages = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageLayout(ovc::DefaultReportPageLayout());
        writer.setResolution(300);
        pages = report.Pages(TARReport::Kind::All, writer, writer.pageLayout().paintRect(QPageLayout::Millimeter).size()).size();
        report.AllReport(writer);
    }
    state.counters["pages"] = double(pages);
}
BENCHMARK(BM_Pdf5000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
