// Exports, copies and the report of the rules result window: golden CSV, tab-delimited and HTML
// texts with a comma, a quote, "<&" and " + " in the cells; the What-If view without a selection;
// an unwritable file; the header lines; the report's pages and a multi-page PDF.

#include "rules/arexports.h"
#include "rules/arform.h"
#include "rules/arreport.h"

#include "common/reportpage.h"
#include "common/util.h"

#include "rulesfixture.h"

#include <QAction>
#include <QFile>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace rules;
using namespace rulestest;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string golden(const char* name)
{
    return slurp(std::string(OV_RULES_TEST_DIR) + "/golden/" + name);
}

// Premise sets of two string dimensions, with a comma, quotes and "<&" in the values.
std::vector<std::string> awkwardStream()
{
    return {premise(values({"Bread, \"white\"", "Family"}), "55"), rule(values({"<&>"}), "12.5", "50"),
            rule(values({"Tea"}), "5", "10"), premise(values({"Beer", "Student"}), "45"),
            rule(values({"Chips"}), "30", "66.67")};
}

RulesDefinition awkwardDefinition()
{
    RulesDefinition def = definition({"0", "0"}, {"0"});
    def.RulesName = "Bread & <co>";
    def.Premises[0].Name = "Product";
    def.Premises[1].Name = "Customer \"group\"";
    def.Consequences[0].Name = "Product";
    def.Percents = {5, 100, 30, 90};
    return def;
}

// "n" premise sets of one rule each.
std::vector<std::string> manyRules(int n, const std::string& firstPremise = "P")
{
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) {
        lines.push_back(premise(values({i == 0 ? firstPremise : "P" + std::to_string(i)}), "10"));
        lines.push_back(rule(values({"C" + std::to_string(i)}), "5", "50"));
    }
    return lines;
}

// Number of pages of a PDF file.
int pdfPages(const std::string& pdf)
{
    int n = 0;
    for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
        n += pdf.compare(at, 12, "/Type /Pages") != 0;
    return n;
}

} // namespace

// The header lines: names joined by ", ", empty lists left out, the four bounds always there.
TEST(RulesExports, HeaderLines)
{
    RulesDefinition def = awkwardDefinition();
    def.Consequences.clear();
    EXPECT_EQ(RulesHeaderLines(def, "1/2/26"),
              (std::vector<std::string>{"Rules: Bread & <co>", "Cube: Baskets", "Date: 1/2/26",
                                        "Premises: Product, Customer \"group\"", "Minimum Support: 5%",
                                        "Maximum Support: 100%", "Minimum Confidence: 30%", "Maximum Confidence: 90%"}));
    def.Joins = {{"Receipt", "11", "1", "1", "1"}};
    EXPECT_EQ(RulesHeaderLines(def, "d")[4], "Joins: Receipt");
}

// The texts of the current list, in its displayed order, against golden files.
TEST(RulesExports, GoldenTexts)
{
    SortColumn = 1000;
    SortAscending = 1;
    ResultWindow w(awkwardStream(), awkwardDefinition());
    const RuleListModel& all = *w.form.AllList();
    EXPECT_EQ(RulesCsv(all), golden("rules.csv"));
    EXPECT_EQ(RulesTab(all), golden("rules.txt"));
    EXPECT_EQ(RulesHtml(all, RulesHeaderLines(w.form.Definition(), "1/2/26")), golden("rules.html"));
    // Texts beyond ASCII are written as UTF-8.
    ResultWindow utf8({premise(values({"Größe", "日本"}), "55"), rule(values({"Café, \"á\""}), "12.5", "50")},
                      awkwardDefinition());
    EXPECT_EQ(RulesCsv(*utf8.form.AllList()), "\"Größe + 日本\",\"Café, \"\"á\"\"\",12.5,50");
    EXPECT_EQ(RulesTab(*utf8.form.AllList()), "Größe + 日本\tCafé, \"á\"\t12.5\t50");
}

// The window's commands: files written through the chooser, the clipboard, What If without a
// selection, and a file that cannot be written.
TEST(RulesExports, WindowCommands)
{
    SortColumn = 1000;
    SortAscending = 1;
    ResultWindow w(awkwardStream(), awkwardDefinition());
    w.form.setWindowTitle("Orvanta Rules Result of R");
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope(ui);
    QTemporaryDir dir;
    const std::string csv = (dir.path() + "/all.csv").toStdString();
    ui.fileNames = {QString::fromStdString(csv)};
    w.form.miExportasCSVClick();
    EXPECT_EQ(slurp(csv), RulesCsv(*w.form.AllList()));
    QString copied;
    ovc::setClipboardWriterForTest([&](const QString& text) {
        copied = text;
        return true;
    });
    w.form.miCopyasTABClick();
    EXPECT_EQ(copied.toStdString(), RulesTab(*w.form.AllList()));

    // What If with no premise set selected: headers only.
    w.form.findChild<QToolButton*>("sbWhatIf")->click();
    const std::string html = (dir.path() + "/if").toStdString();
    ui.fileNames = {QString::fromStdString(html), QString::fromStdString(csv)};
    w.form.miExportasHTMLClick();
    w.form.miExportasCSVClick();
    const std::string page = slurp(html + ".html");
    EXPECT_NE(page.find("<td>Consequence</td>\r\n<td>Support, %</td>\r\n<td>Confidence, %</td>\r\n</tr>\r\n</table>"),
              std::string::npos);
    EXPECT_EQ(slurp(csv), "");
    w.form.miCopyasCSVClick();
    EXPECT_EQ(copied, "");
    ovc::setClipboardWriterForTest(nullptr);

    // An unwritable path: the error box titled with the window's caption, and no file.
    ui.fileNames = {dir.path() + "/no such folder/x.csv"};
    w.form.miExportasCSVClick();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(ui.messages[0].title, "Orvanta Rules Result of R");
    EXPECT_FALSE(QFile::exists(dir.path() + "/no such folder/x.csv"));
    // A cancelled chooser writes nothing and says nothing.
    w.form.miExportasTABClick();
    EXPECT_EQ(ui.messages.size(), 1u);
}

// The report's fields and pages: the confidence is the field "Reliability"; rows fill the first
// page under the header lines and the column titles, then whole pages; a wrapped text makes its
// row taller; a multi-page PDF has as many pages as the layout says.
TEST(RulesReport, Pages)
{
    SortColumn = 1000;
    SortAscending = 1;
    ResultWindow w(manyRules(200));
    TARReport report;
    report.AllList = w.form.AllList();
    report.IfList = w.form.IfList();
    report.HeaderLines = w.form.HeaderLines();
    ASSERT_EQ(report.HeaderLines.size(), 9u); // no joins
    EXPECT_EQ(report.FieldValue(TARReport::Kind::All, 0, "Reliability"), "50");
    EXPECT_EQ(report.FieldValue(TARReport::Kind::All, 0, "reliability"), "");
    EXPECT_EQ(report.FieldValue(TARReport::Kind::All, 0, "Premise"), "P");
    EXPECT_EQ(TARReport::Columns(TARReport::Kind::All)[3].title, std::string("Confidence, %"));

    QTemporaryDir dir;
    const QString path = dir.path() + "/rules.pdf";
    {
        QPdfWriter writer(path);
        writer.setPageLayout(ovc::DefaultReportPageLayout());
        writer.setResolution(300);
        const QSizeF area = writer.pageLayout().paintRect(QPageLayout::Millimeter).size();
        const auto pages = report.Pages(TARReport::Kind::All, writer, area);
        // 277 mm: the first page holds (277 - 12 - 9 * 5 - 3 - 5) / 5 rows, the others 54.
        const int first = int((area.height() - ovc::ReportBodyTop(9, true) - 5) / 5);
        ASSERT_EQ(pages.size(), size_t(1 + (200 - first + 53) / 54));
        EXPECT_EQ(pages[0].endRow, first);
        EXPECT_TRUE(pages[0].withHeader);
        EXPECT_FALSE(pages[1].withHeader);
        EXPECT_EQ(pages[1].endRow - pages[1].firstRow, 54);
        EXPECT_EQ(pages.back().endRow, 200);
        ASSERT_TRUE(report.AllReport(writer));
    }
    EXPECT_EQ(pdfPages(slurp(path.toStdString())), 4);

    // A premise text three times wider than its column wraps: its row takes more than one line.
    ResultWindow wide(manyRules(200, "A" + std::string(300, 'W')));
    report.AllList = wide.form.AllList();
    QPdfWriter writer(dir.path() + "/wide.pdf");
    writer.setPageLayout(ovc::DefaultReportPageLayout());
    const QSizeF area = writer.pageLayout().paintRect(QPageLayout::Millimeter).size();
    const auto widePages = report.Pages(TARReport::Kind::All, writer, area);
    EXPECT_LT(widePages[0].endRow, int((area.height() - ovc::ReportBodyTop(9, true) - 5) / 5) - 1);

    // The If report without a selected premise set: one page, header and column titles only.
    const auto ifPages = report.Pages(TARReport::Kind::If, writer, area);
    ASSERT_EQ(ifPages.size(), 1u);
    EXPECT_EQ(ifPages[0].endRow, 0);
}

// Export as PDF through the window: the chooser's file holds the report of the current list.
TEST(RulesReport, ExportPdfFromTheWindow)
{
    ResultWindow w(manyRules(120));
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope(ui);
    QTemporaryDir dir;
    ui.fileNames = {dir.path() + "/r"};
    w.form.findChild<QAction*>("miExportPDF")->trigger();
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(pdfPages(slurp((dir.path() + "/r.pdf").toStdString())), 3);
    // Print preview runs its dialog with the window's caption.
    w.form.setWindowTitle("Orvanta Rules Result of R");
    w.form.miPrintPreviewClick(TARForm::ReportOutput::Preview);
    EXPECT_EQ(ui.dialogTitles.back(), "Orvanta Rules Result of R");
}
