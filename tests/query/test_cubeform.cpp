// The result window and Run Query, headless: controls by object name, the first-show read
// through a scripted session, decimals, exports through the scripted file chooser (with a
// write error), clipboard copies, PDF, and the run's server locals and CubeForm pointer.

#include "query/chartform.h"
#include "query/cubeform.h"
#include "query/runquery.h"

#include "common/drawgrid.h"
#include "common/progressform.h"
#include "common/scriptedui.h"
#include "common/session.h"
#include "common/settings.h"
#include "common/util.h"
#include "connection/mlist.h"

#include "fixtures.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace query;
using namespace fixtures;

namespace {

// A session that answers from a script: the data read streams "chunks" to the group-read
// handler; every request is recorded; "failOn" names a local whose Write throws.
class ScriptedSession : public ovc::Session {
public:
    // Given one by one, in order, to the attached handler during Read.
    std::vector<std::string> chunks;
    std::vector<std::string> log;
    std::string failOn;
    // Set by SetGroupRead. When it is empty, Read passes no chunks on.
    GroupReadHandler handler;

    std::string Read(const std::string& e) override
    {
        log.push_back("r " + e);
        bool more = true;
        // Every chunk reaches the handler within this one Read call, and Read itself returns an
        // empty string. The form therefore gets the whole result only through the handler, before
        // Read returns.
        for (const auto& c : chunks)
            if (handler)
                handler(c, more);
        return {};
    }
    void Write(const std::string& n, const std::string& v) override
    {
        // Throws before logging, so the log lists only the writes that went through.
        if (n == failOn)
            throw std::runtime_error("<UNDEFINED>x");
        log.push_back("w " + n + "=" + v);
    }
    std::string Execute(const std::string& c) override
    {
        log.push_back("x " + c);
        return {};
    }
    void Kill(const std::string& n) override { log.push_back("k " + n); }
    void SetGroupRead(GroupReadHandler h) override
    {
        // Logging attach and detach lets a test check that the handler is installed only around
        // the read.
        log.push_back(h ? "attach" : "detach");
        handler = std::move(h);
    }
    void SetActive(bool) override {}
    bool Active() const override { return true; }
    void SetHost(const std::string&) override {}
    void SetNameSpace(const std::string&) override {}
    void SetServerAddress(const std::string&) override {}
    void SetServerPort(int) override {}
    std::string Host() const override { return {}; }
    std::string ServerAddress() const override { return {}; }
    std::string NameSpace() const override { return {}; }
};

std::vector<std::string> smallChunks()
{
    const std::string north = v("North"), y23 = v("2023");
    // Two city rows under North, then a total row keyed kTot and kEmpty. All three are in column
    // 2023.
    return {row(join({north, v("Oslo")}), y23, "10"), row(join({north, v("Bergen")}), y23, "1234.56"),
            row(join({kTot, kEmpty}), y23, "1244.5")};
}

QueryDefinition smallQuery()
{
    QueryDefinition def;
    def.CubeId = "3";
    // The angle brackets let the HTML export test check escaping.
    def.QueryName = "Sales <by> city";
    // The fields of each dimension end up in the session writes checked in
    // RunQueryWritesLocalsInOrderAndClearsCubeForm.
    def.Rows = {{"Region", "11", "1", "0", "1"}, {"City", "12", "1", "0", "0"}};
    def.Columns = {{"Year", "13", "1", "7", "0"}};
    def.Measures = {{"Sales", "1", "1"}};
    return def;
}

std::string readFile(const QString& path)
{
    QFile f(path);
    // An unreadable file yields a marker text. An empty expected output can then never match a
    // missing file.
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<unreadable>");
}

class QueryCubeForm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixtures::isolateSettings();
        fixtures::ensureApplication();
        ovc::setProgramApplication(QStringLiteral("OV"));
    }
    void SetUp() override
    {
        // Each test starts with no saved options and 2 decimals. DecimalsRepaintAndAreSaved
        // changes both, and later expectations such as "987,654,321.50" depend on 2.
        ovc::programSettings()->clear();
        ovc::DecimalsCount = 2;
    }

    // A result window that has read the small result through a scripted session.
    std::unique_ptr<TCubeForm> shownForm()
    {
        auto form = std::make_unique<TCubeForm>();
        // The chunks must be in place before FormShow, which performs the read.
        m_session.chunks = smallChunks();
        form->SetConnect(&m_session);
        // Names and types come from the query before the data arrive, as RunQuery does.
        DescribeAxes(form->Crosstab().CubeData, smallQuery());
        form->SetReportInfo(ReportInfoOf(smallQuery()));
        form->setWindowTitle("Orvanta Query Result of q");
        form->FormShow();
        return form;
    }

    void trigger(QWidget& w, const char* name)
    {
        QAction* a = w.findChild<QAction*>(name);
        // An ASSERT inside a void helper ends only the helper. The calling test goes on and
        // reports the failure.
        ASSERT_NE(a, nullptr) << name;
        a->trigger();
    }

    ScriptedSession m_session;
    ovc::ScriptedUi m_ui;
};

} // namespace

TEST_F(QueryCubeForm, ControlsByName)
{
    TCubeForm form;
    for (const char* name : {"DrawGrid", "UpDown", "edtDecimalsCount", "sbExport", "RxSpeedButton1", "sbChartView",
                             "sbClose", "StatusBar", "Label1"})
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    for (const char* name : {"miExportasCSV", "miExportasTAB", "miExportasHTML", "miExportPDF", "miCopyasCSV",
                             "miCopyasTAB", "miPrintPreview", "miPrint"})
        EXPECT_NE(form.findChild<QAction*>(name), nullptr) << name;
    EXPECT_TRUE(form.findChild<QToolButton*>("sbChartView")->isEnabled());
    EXPECT_EQ(form.findChild<QAction*>("miExportasCSV")->text(), "Export as CSV...");
    EXPECT_EQ(form.findChild<QToolButton*>("sbExport")->toolTip(), "Export Report");
    EXPECT_EQ(form.findChild<QSpinBox*>("UpDown")->value(), 2);
    // Before the read the grid is one plain cell.
    EXPECT_EQ(form.Grid()->rowCount(), 1);
    EXPECT_EQ(form.Grid()->colCount(), 1);
}

TEST_F(QueryCubeForm, FirstShowReadsWithHandlerAttachedOnlyDuringTheRead)
{
    auto form = shownForm();
    // Exactly three session calls: the handler is attached, one read runs, and the handler is
    // detached.
    EXPECT_EQ(m_session.log, (std::vector<std::string>{"attach", "r $$GetData^OV51(,idtable,restrictions,dims,sums)", "detach"}));
    // 1 header row plus 3 row keys. There are 2 fixed columns for Region and City plus 1 data
    // column for 2023.
    EXPECT_EQ(form->Grid()->rowCount(), 4);
    EXPECT_EQ(form->Grid()->fixedRows(), 1);
    EXPECT_EQ(form->Grid()->colCount(), 3);
    EXPECT_EQ(form->Grid()->fixedCols(), 2);
}

TEST_F(QueryCubeForm, DecimalsRepaintAndAreSaved)
{
    auto form = shownForm();
    // The spin box writes the global count and the saved option.
    form->findChild<QSpinBox*>("UpDown")->setValue(0);
    EXPECT_EQ(ovc::DecimalsCount, 0);
    EXPECT_EQ(ovc::ReadOptionInteger("DecimalsCount", -1), 0);
    // 1234.56 at 0 decimals with grouping gives "1,235". That places Bergen in row 1, sorted ahead
    // of Oslo.
    EXPECT_EQ(form->Crosstab().ViewStringAt(2, 1, true).text, "1,235");
}

TEST_F(QueryCubeForm, ExportsWriteFilesAndReportErrors)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    auto form = shownForm();
    QTemporaryDir dir;
    const QString csv = dir.filePath("out.csv"), tab = dir.filePath("outtab"), html = dir.filePath("out.html");
    // The three triggers below take one name each, in order.
    m_ui.fileNames = {csv, tab, html};
    trigger(*form, "miExportasCSV");
    trigger(*form, "miExportasTAB");
    trigger(*form, "miExportasHTML");
    EXPECT_EQ(readFile(csv), BuildCsv(form->Crosstab()));
    // The chosen name had no extension, so the tab export was written with ".csv" appended.
    EXPECT_EQ(readFile(tab + ".csv"), BuildTab(form->Crosstab()));
    const std::string page = readFile(html);
    EXPECT_NE(page.find("<H4>Query: Sales &lt;by&gt; city</H4>"), std::string::npos);
    EXPECT_NE(page.find("<H4>Measures: Sales (Summary)</H4>"), std::string::npos);
    EXPECT_TRUE(m_ui.messages.empty());

    // Cancelled: nothing happens. Unwritable: an error box titled with the caption.
    trigger(*form, "miExportasCSV");
    EXPECT_TRUE(m_ui.messages.empty());
    m_ui.fileNames = {dir.filePath("missing/dir/x.csv")};
    trigger(*form, "miExportasCSV");
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(m_ui.messages[0].title, "Orvanta Query Result of q");
    // The failed export leaves no file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/dir/x.csv")));
}

TEST_F(QueryCubeForm, CopiesGoToTheClipboard)
{
    auto form = shownForm();
    QString copied;
    ovc::setClipboardWriterForTest([&](const QString& t) {
        copied = t;
        return true;
    });
    trigger(*form, "miCopyasCSV");
    EXPECT_EQ(copied.toStdString(), BuildCsv(form->Crosstab()));
    trigger(*form, "miCopyasTAB");
    EXPECT_EQ(copied.toStdString(), BuildTab(form->Crosstab()));
    ovc::setClipboardWriterForTest(nullptr);
}

TEST_F(QueryCubeForm, PdfExportAndPrintDialogs)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    auto form = shownForm();
    QTemporaryDir dir;
    // Written as "report.pdf", with the extension added.
    m_ui.fileNames = {dir.filePath("report")};
    trigger(*form, "miExportPDF");
    const std::string pdf = readFile(dir.filePath("report.pdf"));
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_TRUE(m_ui.messages.empty());

    // The preview and print dialogs run through the UI services; the preview renders pages.
    int pages = -1;
    // Only one dialog handler is queued. The preview takes it, the print dialog finds none, and
    // both titles are still recorded.
    m_ui.dialogs.push_back([&](QDialog& d) {
        d.show();
        QApplication::processEvents();
        pages = 1;
        return QDialog::Accepted;
    });
    trigger(*form, "miPrintPreview");
    trigger(*form, "miPrint"); // no handler: cancelled, nothing printed
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(m_ui.dialogTitles.size(), 2u);
}

TEST_F(QueryCubeForm, RunQueryWritesLocalsInOrderAndClearsCubeForm)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    QWidget owner;
    TCubeForm* seen = nullptr;
    m_ui.dialogs.push_back([&](QDialog& d) {
        // While the result dialog runs, the global CubeForm points at it.
        seen = CubeForm;
        EXPECT_EQ(&d, static_cast<QDialog*>(CubeForm));
        EXPECT_EQ(d.windowTitle(), "Orvanta Query Result of Sales <by> city");
        auto* form = static_cast<TCubeForm*>(&d);
        EXPECT_EQ(form->Crosstab().CubeData.LeftNames, (strings{"Region", "City"}));
        // Field 3 of the column dimension ("7") becomes the top type.
        EXPECT_EQ(form->Crosstab().CubeData.TopTypes, (ints{7}));
        return QDialog::Rejected;
    });
    const QueryDefinition def = smallQuery();
    // RunQuery reports success even though the dialog was rejected.
    EXPECT_TRUE(RunQuery(&owner, "Orvanta - Demo", m_session, def));
    EXPECT_NE(seen, nullptr);
    // After the dialog returns, the global is reset and no form remains under the owner.
    EXPECT_EQ(CubeForm, nullptr);
    EXPECT_TRUE(owner.findChildren<TCubeForm*>().isEmpty());
    TMList m;
    // Rows {"Region", "11", "1", "0", "1"} give lb(11, 1, 1) from fields 1, 2 and 4. The column
    // gives lb(13, 1, 0), and the measure gives lb(1, 1). The locals are written in this fixed
    // order, and dims is set with one Execute between them.
    EXPECT_EQ(m_session.log, (std::vector<std::string>{
                                 "w idtable=3",
                                 "w leftdims=" + m.lb(m.lb(11, 1, 1), m.lb(12, 1, 0)),
                                 "w rightdims=" + m.lb(m.lb(13, 1, 0)),
                                 "x s dims=$lb(leftdims,rightdims)",
                                 "w sums=" + m.lb(m.lb(1, 1)),
                                 "w restrictions=",
                             }));
}

TEST_F(QueryCubeForm, RunQueryChecksAndFailures)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    QWidget owner;
    QueryDefinition def = smallQuery();
    def.Measures.clear();
    EXPECT_FALSE(RunQuery(&owner, "T", m_session, def));
    def.Rows.clear();
    def.Columns.clear();
    // Measures are still empty here, yet the message is about dimensions, so dimensions are
    // checked first.
    EXPECT_FALSE(RunQuery(&owner, "T", m_session, def));
    ASSERT_EQ(m_ui.messages.size(), 2u);
    EXPECT_EQ(m_ui.messages[0].text, "Orvanta query must contain at least one selected measure.\nNow this query cannot be run.");
    EXPECT_EQ(m_ui.messages[1].text,
              "Orvanta query must contain at least one left or top dimension.\nNow this query cannot be run.");
    EXPECT_EQ(m_ui.messages[1].title, "T");
    EXPECT_TRUE(m_session.log.empty());

    // A failing Write: the error reaches the caller, no window is left and CubeForm is null.
    m_session.failOn = "sums";
    EXPECT_THROW(RunQuery(&owner, "T", m_session, smallQuery()), std::runtime_error);
    EXPECT_EQ(CubeForm, nullptr);
    EXPECT_TRUE(owner.findChildren<TCubeForm*>().isEmpty());
    // No dialog was opened for the failed run.
    EXPECT_TRUE(m_ui.dialogTitles.empty());
}

TEST_F(QueryCubeForm, ProgressWindowDuringTheReadOnly)
{
    TCubeForm form;
    // Two chunks led by byte 23 surround one data row. The probe sees the position calls while the
    // read runs.
    m_session.chunks = {"\x17" "10\x05" "100\x05", row(v("a"), v("x"), "1"), "\x17" "50\x05" "100\x05"};
    bool seen = false;
    form.SetConnect(&m_session);
    // Without DescribeAxes, the sides and measure count must be set by hand for the data row to be
    // placed.
    form.Crosstab().SetLeftSide(1);
    form.Crosstab().SetTopSide(1);
    form.Crosstab().CubeData.MeasureCount = 1;
    // Wraps the window's progress sink to look at the progress window while the read runs.
    struct Probe : ProgressSink {
        ProgressSink* inner;
        bool* seen;
        void start(long m) override { inner->start(m); }
        void position(long p) override
        {
            inner->position(p);
            *seen = ovc::ProgressForm != nullptr;
        }
        void finish() override { inner->finish(); }
    } probe;
    probe.inner = form.Crosstab().Progress;
    probe.seen = &seen;
    form.Crosstab().Progress = &probe;
    form.FormShow();
    EXPECT_TRUE(seen);
    // The progress window is gone once FormShow returns.
    EXPECT_EQ(ovc::ProgressForm, nullptr);
    // One header row plus the single data row.
    EXPECT_EQ(form.Grid()->rowCount(), 2);
}

// Every column is at least as wide as each text it paints (header texts, subtotals, totals),
// and a wider decimals count widens the data columns; a column the user dragged keeps its width.
TEST_F(QueryCubeForm, ColumnsFitTheirWidestTexts)
{
    auto form = std::make_unique<TCubeForm>();
    const std::string north = v("North Atlantic Region"), y23 = v("2023");
    m_session.chunks = {row(join({north, v("Oslo")}), y23, "10"),
                        row(join({north, v("Bergen")}), y23, "131329.15"),
                        row(join({north, kSub}), y23, "131339.15"),
                        row(join({kTot, kEmpty}), y23, "987654321.5")};
    form->SetConnect(&m_session);
    DescribeAxes(form->Crosstab().CubeData, smallQuery());
    form->FormShow();
    DrawGrid* grid = form->Grid();
    ASSERT_EQ(grid->colCount(), 3);
    const QFontMetrics fm(grid->font());
    auto fits = [&](int decimals) {
        for (int c = 0; c < grid->colCount(); ++c)
            for (int r = 0; r < grid->rowCount(); ++r) {
                const std::string text = form->Crosstab().ViewStringAt(c, r, true).text;
                // The column width must cover the text's advance plus 6 pixels.
                EXPECT_GE(grid->colWidth(c), fm.horizontalAdvance(QString::fromStdString(text)) + 6)
                    << "col " << c << " row " << r << " \"" << text << "\" decimals " << decimals;
            }
    };
    // The subtotal and total texts are wider than the old fixed width of 68.
    EXPECT_GT(fm.horizontalAdvance(QStringLiteral("987,654,321.50")), 68);
    EXPECT_EQ(form->Crosstab().ViewStringAt(2, 4, true).text, "987,654,321.50");
    fits(2);
    // Data column 2 at 2 decimals, the reference for the two width checks below.
    const int narrow = grid->colWidth(2);
    form->findChild<QSpinBox*>("UpDown")->setValue(8);
    fits(8);
    EXPECT_GT(grid->colWidth(2), narrow);

    // A width the user drags is kept when the decimals change again.
    form->resize(600, 300);
    form->show();
    QWidget* vp = grid->viewport();
    // The right edge of column 1 in viewport coordinates, where a press grabs the divider.
    // Dragging 25 pixels right widens column 1.
    const int border = grid->colWidth(0) + grid->colWidth(1) - 1;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(border, 5), vp->mapToGlobal(QPointF(border, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(border + 25, 5), vp->mapToGlobal(QPointF(border + 25, 5)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(border + 25, 5), vp->mapToGlobal(QPointF(border + 25, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &release);
    const int dragged = grid->colWidth(1);
    // The drag marks the column as sized by the user.
    EXPECT_TRUE(grid->colUserSized(1));
    form->findChild<QSpinBox*>("UpDown")->setValue(0);
    // Refitting for 0 decimals leaves the dragged column alone but narrows the data column below
    // its 2-decimal width.
    EXPECT_EQ(grid->colWidth(1), dragged);
    EXPECT_LT(grid->colWidth(2), narrow);
    form->hide();
}

// Query measures that share a name show their operation beside it in the grid's measure row
// and in the chart's measure list, as the report heading does; other names stay as they are.
TEST_F(QueryCubeForm, MeasuresOfOneNameShowTheirOperation)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    struct Case {
        const char* name;
        std::vector<TMeasure> measures;
        strings captions;
    } cases[] = {
        {"one name twice", {{"Amount", "1", "1"}, {"Amount", "1", "0"}, {"Quantity", "2", "1"}},
         {"Amount (Summary)", "Amount (Count)", "Quantity"}},
        {"different names", {{"Amount", "1", "1"}, {"Quantity", "2", "2"}}, {"Amount", "Quantity"}},
        {"names differ in case only", {{"Amount", "1", "1"}, {"amount", "1", "3"}}, {"Amount", "amount"}},
        {"one measure", {{"Amount", "1", "4"}}, {"Amount"}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only duplicate names get an operation. In these cases "1" shows as "(Summary)" and "0"
        // as "(Count)". Names differing only in case are not duplicates.
        EXPECT_EQ(MeasureCaptions(c.measures), c.captions);
    }

    QueryDefinition def = smallQuery();
    def.Measures = cases[0].measures;
    auto form = std::make_unique<TCubeForm>();
    const std::string north = v("North"), y23 = v("2023");
    // Each row carries three measure values, one per measure.
    m_session.chunks = {row(join({north, v("Oslo")}), y23, measures({"10", "1", "5"})),
                        row(join({north, v("Bergen")}), y23, measures({"20", "2", "6"}))};
    form->SetConnect(&m_session);
    DescribeAxes(form->Crosstab().CubeData, def);
    form->FormShow();
    // Row 1 of the grid names the measures under each column value.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form->Crosstab().ViewStringAt(2 + i, 1, true).text, cases[0].captions[size_t(i)]) << i;

    // "View Chart...": the chart window's options dialog lists the same names.
    QStringList listed;
    m_ui.dialogs.push_back([&](QDialog& d) {
        auto* chart = dynamic_cast<TChartForm*>(&d);
        EXPECT_NE(chart, nullptr);
        // The inner handler is queued before Timer1Timer runs, so it is waiting when the options
        // dialog opens. It records the items of lbMeasures.
        m_ui.dialogs.push_back([&](QDialog& options) {
            auto* list = options.findChild<QListWidget*>("lbMeasures");
            EXPECT_NE(list, nullptr);
            for (int i = 0; list && i < list->count(); ++i)
                listed << list->item(i)->text();
            return int(QDialog::Rejected);
        });
        if (chart)
            chart->Timer1Timer();
        return int(QDialog::Rejected);
    });
    // Clicking the button opens the chart window, which the outer handler answers.
    form->findChild<QToolButton*>("sbChartView")->click();
    EXPECT_EQ(listed, (QStringList{"Amount (Summary)", "Amount (Count)", "Quantity"}));
}
