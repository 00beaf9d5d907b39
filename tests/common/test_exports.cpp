// The shared export pieces: the CSV field rule, CSV and tab-delimited text over any cell
// source, HTML escaping, all-or-nothing file writing, the report page over a paged device, and
// status tips routed into a dialog's status bar.

#include "common/exports.h"
#include "common/reportpage.h"
#include "common/resultactions.h"
#include "testsupport.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPdfWriter>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ovc;

TEST(Exports, CsvField)
{
    EXPECT_EQ(CsvField("abc"), "abc");
    EXPECT_EQ(CsvField(""), "");
    EXPECT_EQ(CsvField("1,234.50"), "\"1,234.50\"");
    EXPECT_EQ(CsvField("a b"), "\"a b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("tab\there"), "\"tab\there\"");
    EXPECT_EQ(CsvField("caf\xC3\xA9"), "caf\xC3\xA9");
}

// Large exports format row ranges on several threads: every split gives each row once, in
// order, and an error in one range reaches the caller.
TEST(Exports, RowRangesJoinInOrder)
{
    const AppendRows rows = [](std::string& out, int first, int end) {
        for (int row = first; row < end; ++row)
            out += std::to_string(row) + ';';
    };
    for (const int nThreads : {0, 1, 2, 3, 10, 16}) {
        SCOPED_TRACE(nThreads);
        std::string out = "head:";
        AppendRowRanges(out, 10, nThreads, rows);
        EXPECT_EQ(out, "head:0;1;2;3;4;5;6;7;8;9;");
    }
    std::string none;
    AppendRowRanges(none, 0, 4, rows);
    EXPECT_EQ(none, "");
    std::string out;
    EXPECT_THROW(AppendRowRanges(out, 100, 4,
                                 [](std::string&, int first, int) {
                                     if (first >= 50)
                                         throw std::runtime_error("range failed");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(ExportThreads(kParallelExportRows - 1), 1);
    EXPECT_GE(ExportThreads(kParallelExportRows), 1);
    EXPECT_LE(ExportThreads(kParallelExportRows), kMaxExportThreads);
}

// Rows of a list view (a rules list, a table) rather than a crosstab: any cell source will do.
TEST(Exports, CsvAndTabOverAnyCells)
{
    const std::vector<std::vector<std::string>> rows = {{"Bread + Milk", "Eggs", "12.5", "80"}, {"Tea", "", "1,5", "x\"y"}};
    auto cell = [&](int col, int row) { return rows[size_t(row)][size_t(col)]; };
    EXPECT_EQ(CsvText(2, 4, cell), "\"Bread + Milk\",Eggs,12.5,80\r\nTea,,\"1,5\",\"x\"\"y\"");
    EXPECT_EQ(TabText(2, 4, cell), "Bread + Milk\tEggs\t12.5\t80\r\nTea\t\t1,5\tx\"y");
    EXPECT_EQ(CsvText(0, 4, cell), "");
    // One column: an empty cell is two double quotes in CSV, empty in tab-delimited text.
    const std::vector<std::string> one = {"a", "", "b c"};
    auto single = [&](int, int row) { return one[size_t(row)]; };
    EXPECT_EQ(CsvText(3, 1, single), "a\r\n\"\"\r\n\"b c\"");
    EXPECT_EQ(TabText(3, 1, single), "a\r\n\r\nb c");
    EXPECT_EQ(HtmlEscape("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
}

TEST(Exports, SaveBytesCompleteOrUntouched)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("out.csv");
    EXPECT_FALSE(SaveBytes(path, "a,b\r\n1,2").has_value());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), "a,b\r\n1,2");
    f.close();

    // A target that cannot be written reports an error and creates nothing.
    const QString bad = dir.filePath("no/such/dir/out.csv");
    auto error = SaveBytes(bad, "x");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith("The file \"" + bad + "\" could not be written:\n")) << error->toStdString();
    EXPECT_GT(error->size(), ("The file \"" + bad + "\" could not be written:\n").size());  // and why
    EXPECT_FALSE(QFile::exists(bad));

    // A directory in the way of the file: error, and the directory is left alone.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    EXPECT_TRUE(SaveBytes(dir.filePath("taken"), "x").has_value());
    EXPECT_TRUE(QFileInfo(dir.filePath("taken")).isDir());
}

// The page run hands every page the printable area of the layout and puts the body under the
// title and header lines.
TEST(ReportPage, PagesOfTheLayout)
{
    ovtest::app();
    EXPECT_DOUBLE_EQ(ReportBodyTop(6, true), 12.0 + 6 * 5.0 + 3.0);
    EXPECT_DOUBLE_EQ(ReportBodyTop(6, false), 0.0);
    QTemporaryDir dir;
    QPdfWriter writer(dir.filePath("r.pdf"));
    writer.setPageLayout(DefaultReportPageLayout());
    writer.setResolution(300);
    QSizeF counted;
    std::vector<int> painted;
    const bool ok = RenderReportPages(
        writer,
        [&](QSizeF pageMm) {
            counted = pageMm;
            return 3;
        },
        [&](QPainter& painter, int page, QSizeF pageMm, double pxPerMm) {
            EXPECT_EQ(pageMm, counted);
            EXPECT_NEAR(pxPerMm, 300 / 25.4, 0.01);
            if (page == 0)
                PaintReportHeader(painter, {QStringLiteral("Orvanta Association Rules Report"), {"Rules: r"}, 2.0},
                                  pageMm.width(), pxPerMm);
            painted.push_back(page);
        });
    EXPECT_TRUE(ok);
    EXPECT_NEAR(counted.width(), 190.0, 0.01);
    EXPECT_NEAR(counted.height(), 277.0, 0.01);
    EXPECT_EQ(painted, (std::vector<int>{0, 1, 2}));
}

// A header line wider than the header's line width wraps into further rows, each within the
// width in the header font, losing no character; the body moves down under them.
TEST(ReportPage, LongHeaderLinesWrap)
{
    ovtest::app();
    const QString longName = QStringLiteral("Query: ") + QString(170, QChar(0x00DF)) + QStringLiteral(" Größe ") +
                             QStringLiteral("Umsatz je Region und Monat ").repeated(6);
    const ReportHeader header{QStringLiteral("Orvanta Report"), {"Date: 14.12.2026", longName.toStdString(), " "}};
    const QStringList rows = ReportHeaderRows(header);
    ASSERT_GE(rows.size(), 5);
    EXPECT_EQ(rows.first(), "Date: 14.12.2026");
    EXPECT_EQ(rows.last(), "");
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(38); // 3.8 mm at 10 pixels a millimetre
    const QFontMetricsF metrics(font);
    QString joined;
    for (qsizetype i = 1; i + 1 < rows.size(); ++i) {
        EXPECT_LE(metrics.horizontalAdvance(rows[i]), 170 * 10 + 1) << i;
        joined += rows[i];
    }
    EXPECT_EQ(joined.remove(QLatin1Char(' ')), QString(longName).remove(QLatin1Char(' ')));
    EXPECT_DOUBLE_EQ(ReportBodyTop(header, true), 12.0 + double(rows.size()) * 5.0 + 3.0);
    EXPECT_DOUBLE_EQ(ReportBodyTop(header, false), 0.0);
    // A narrower header (the rules report's 158 mm) wraps at least as often.
    ReportHeader narrow = header;
    narrow.lineWidthMm = 158;
    EXPECT_GE(ReportHeaderRows(narrow).size(), rows.size());
}

TEST(ResultActions, StatusTipsReachTheDialogsBar)
{
    ovtest::app();
    QDialog dialog;
    auto* button = new QPushButton(&dialog);
    auto* bar = new QStatusBar(&dialog);
    routeStatusTips(&dialog, bar);
    QStatusTipEvent tip(QStringLiteral("Close report's window and return back to rules builder."));
    QApplication::sendEvent(button, &tip);
    EXPECT_EQ(bar->currentMessage(), "Close report's window and return back to rules builder.");
}
