// Benchmarks of the metadata program's M scanner: the store routines' source repeated to
// 100,000 lines, scanned line by line (goal: at least 500,000 lines a second), and a
// 10,000-line text highlighted in the code window's editor (goal: 20 ms).
// Run: build/bench/meta_bench (offscreen is fine).

#include "meta/addcodeform.h"
#include "meta/mscanner.h"
#include "meta/synhighlightermumps.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

// The source lines of the store routines, repeated until there are "count" of them.
QStringList routineLines(int count)
{
    QStringList source;
    const QDir dir(QStringLiteral(OV_SOURCE_DIR "/routines"));
    for (const QString& name : dir.entryList({QStringLiteral("OV5*.m"), QStringLiteral("OV51.m")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            source += QString::fromUtf8(f.readAll()).split(u'\n');
    }
    QStringList lines;
    while (!source.isEmpty() && lines.size() < count)
        lines += source.mid(0, count - lines.size());
    return lines;
}

void BM_ScanRoutineSource(benchmark::State& state)
{
    const QStringList lines = routineLines(100000);
    if (lines.isEmpty()) {
        state.SkipWithError("no routine source found");
        return;
    }
    meta::MumpsScanner scanner;
    int64_t tokens = 0;
    for (auto _ : state) {
        for (const QString& line : lines) {
            scanner.ResetRange();
            scanner.SetLine(line, 0);
            while (!scanner.GetEol()) {
                ++tokens;
                scanner.Next();
            }
        }
    }
    benchmark::DoNotOptimize(tokens);
    state.SetItemsProcessed(state.iterations() * lines.size());
    state.counters["lines/s"] = benchmark::Counter(double(state.iterations()) * double(lines.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanRoutineSource)->Unit(benchmark::kMillisecond);

// setPlainText on the code window's editor highlights every block of the document.
void BM_HighlightTenThousandLines(benchmark::State& state)
{
    const QString text = routineLines(10000).join(u'\n');
    meta::TAddCodeForm form;
    for (auto _ : state)
        form.SynEdit1->setPlainText(text);
    state.counters["lines/s"] = benchmark::Counter(double(state.iterations()) * 10000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HighlightTenThousandLines)->Unit(benchmark::kMillisecond);

// The highlighting alone: the editor's document highlighted again, its layout in place.
void BM_RehighlightTenThousandLines(benchmark::State& state)
{
    meta::TAddCodeForm form;
    form.SynEdit1->setPlainText(routineLines(10000).join(u'\n'));
    for (auto _ : state)
        form.DefaultSynHighlighter->rehighlight();
    state.counters["lines/s"] = benchmark::Counter(double(state.iterations()) * 10000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RehighlightTenThousandLines)->Unit(benchmark::kMillisecond);

// The same text in the editor without a highlighter: what setPlainText costs by itself.
void BM_PlainTextTenThousandLines(benchmark::State& state)
{
    const QString text = routineLines(10000).join(u'\n');
    QPlainTextEdit edit;
    for (auto _ : state)
        edit.setPlainText(text);
}
BENCHMARK(BM_PlainTextTenThousandLines)->Unit(benchmark::kMillisecond);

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
