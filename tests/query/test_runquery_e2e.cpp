// Run Query end to end against a real kestrumd with the store routines and a small demo
// Sales cube: the server locals a run writes, $$GetData^OV51 streamed into TR9Cube, and every
// cell compared with a brute-force sum over the raw facts. Skips when the server or the
// routine file has not been built.

#include "query/cubeform.h"
#include "query/exports.h"
#include "query/ovmainform.h"
#include "query/querymodel.h"
#include "query/r9cube.h"
#include "query/runquery.h"

#include "common/itemlistform.h"
#include "common/ksmsession.h"
#include "common/scriptedui.h"
#include "common/settings.h"
#include "common/storerefusals.h"
#include "connection/ksmconnect.h"
#include "connection/mlist.h"

#include "fixtures.h"
#include "tests/support/kestrumd_server.h"

#include <QAction>
#include <QApplication>
#include <QStandardPaths>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace query;

namespace {

// A data directory with the store routines and 3,000 Sales facts, and its server.
class DemoServer : public ovtest::KestrumdServer {
public:
    DemoServer() : KestrumdServer("ovquery")
    {
        installRoutines("USER");
        // The demo routine with one more label that loads a small Sales cube.
        runDemo("USER", "Small", "Small ; a small Sales cube for the tests\n d Sales(3000)\n q\n");
        start();
    }
    // Output of an M command line run in-process on the data directory.
    std::string exec(const std::string& line)
    {
        std::string out;
        KestrumdServer::exec("USER", line, &out);
        return out;
    }
};

class QueryRunE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixtures::isolateSettings();
        fixtures::ensureApplication();
        ovc::setProgramApplication(QStringLiteral("OV"));
        if (!ovtest::KestrumdServer::demoBuilt())
            return;
        s_server = new DemoServer;
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << "kestrumd or the routine file is not built";
        ASSERT_TRUE(s_server->ok()) << s_server->log();
        m_connect.SetServerAddress("127.0.0.1");
        m_connect.SetServerPort(s_server->port());
        m_connect.SetNameSpace("USER");
        m_connect.SetActive(true);
        ASSERT_TRUE(m_connect.Active());
        m_cube = m_connect.Read("$$CubeByName^OV51(\"Sales\")");
        ASSERT_FALSE(m_cube.empty());
        TMList dims;
        dims.SetAllList(m_connect.Read("$$GetDimsMD^OV5MD(," + std::string("\"") + m_cube + "\")"));
        ASSERT_EQ(dims.GetLength(), 6);
        for (int i = 1; i <= 6; ++i)
            m_dims.push_back(dims.GetList(i));
    }

    // Writes the run's server locals as Run Query does and reads the result into "cube".
    void runQuery(TR9Cube& cube, const QueryDefinition& def)
    {
        m_connect.Write("idtable", def.CubeId);
        m_connect.Write("leftdims", DimensionsList(def.Rows));
        m_connect.Write("rightdims", DimensionsList(def.Columns));
        m_connect.Execute("s dims=$lb(leftdims,rightdims)");
        m_connect.Write("sums", MeasuresList(def.Measures));
        m_connect.Write("restrictions", RestrictionsList(def.Restrictions));
        cube.SetLeftSide(int(def.Rows.size()));
        cube.SetTopSide(int(def.Columns.size()));
        for (const auto& d : def.Rows)
            cube.CubeData.LeftTypes.push_back(TypeCode(d.Type));
        for (const auto& d : def.Columns)
            cube.CubeData.TopTypes.push_back(TypeCode(d.Type));
        cube.CubeData.MeasureCount = unsigned(def.Measures.size());
        // OV_QUERY_CAPTURE names a file that receives the stream (4-byte length, bytes) for
        // the intake benchmark.
        std::ofstream capture;
        if (const char* path = std::getenv("OV_QUERY_CAPTURE"))
            capture.open(path, std::ios::binary | std::ios::trunc);
        cube.GetData([&](const std::string& expr, const std::function<void(const std::string&, bool&)>& onChunk) {
            m_connect.OnGroupRead = [&](TKsmConnect*, const std::string& v, bool& more) {
                if (capture.is_open()) {
                    const uint32_t n = uint32_t(v.size());
                    const char len[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
                    capture.write(len, 4).write(v.data(), std::streamsize(v.size()));
                }
                onChunk(v, more);
            };
            struct Detach {
                TKsmConnect& c;
                ~Detach() { c.OnGroupRead = nullptr; }
            } detach{m_connect};
            return m_connect.Read(expr);
        });
    }

    // Raw facts: (region, year) -> (sum of amounts, count), read straight from the globals.
    std::map<std::pair<std::string, std::string>, std::pair<double, int>> bruteForce()
    {
        const std::string out = s_server->exec(
            "s c=" + m_cube + ",id=\"\" f  s id=$o(^R9(\"F\",c,id)) q:id=\"\"  s f=^R9(\"F\",c,id) "
            "w $lg($lg(f,1),1),\"|\",$lg($lg(f,1),5),\"|\",$lg($lg(f,2),1),!");
        std::map<std::pair<std::string, std::string>, std::pair<double, int>> sums;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const size_t a = line.find('|'), b = line.rfind('|');
            if (a == std::string::npos || a == b)
                continue;
            auto& cell = sums[{line.substr(0, a), line.substr(a + 1, b - a - 1)}];
            cell.first += LeadingNumber(line.substr(b + 1));
            cell.second += 1;
        }
        return sums;
    }

    static inline DemoServer* s_server = nullptr;
    TKsmConnect m_connect;
    std::string m_cube;
    std::vector<std::string> m_dims;
};

} // namespace

TEST_F(QueryRunE2E, SumsByRegionAndYearMatchTheFacts)
{
    QueryDefinition def;
    def.CubeId = m_cube;
    def.Rows = {{"Region", m_dims[0], "1", "0", "0"}};
    def.Columns = {{"Year", m_dims[4], "1", "7", "1"}}; // with a total column
    def.Measures = {{"Amount", "1", "1"}};
    TR9Cube cube;
    runQuery(cube, def);
    const auto facts = bruteForce();
    ASSERT_FALSE(facts.empty());
    std::map<std::string, double> byYear;
    int nCells = 0;
    for (const auto& [key, cell] : facts) {
        const std::string row = "\x10" + key.first, col = "\x10" + key.second;
        const auto it = cube.CubeData.FindCell(row, col);
        ASSERT_TRUE(it) << key.first << " " << key.second;
        EXPECT_NEAR(LeadingNumber(*it), cell.first, 1e-6) << key.first << " " << key.second;
        byYear[key.second] += cell.first;
        ++nCells;
    }
    // Rows are the regions in text order; the total column comes after the years.
    ASSERT_GE(cube.CubeData.ColKeys.size(), 2u);
    EXPECT_EQ(cube.CubeData.ColKeys.back()[0], '\x15');
    for (size_t i = 1; i < cube.CubeData.RowKeys.size(); ++i)
        EXPECT_LT(CompareStrings(cube.CubeData.RowKeys[i - 1].substr(1), cube.CubeData.RowKeys[i].substr(1)), 0);
    // The grid the exports walk: data cells right-aligned, totals in the total colour.
    const GridLayout g = cube.Layout();
    EXPECT_EQ(g.rows, 1 + int(cube.CubeData.RowKeys.size()));
    EXPECT_EQ(int(cube.ViewStringAt(g.cols - 1, 1, true).kind), int(CellKind::Total));
    EXPECT_EQ(nCells, 10); // 5 regions by 2 years
    int nFacts = 0;
    for (const auto& [key, cell] : facts)
        nFacts += cell.second;
    EXPECT_EQ(nFacts, 3000);
    // The total column of a region is the sum of its years.
    for (int iRow = 0; iRow < cube.CubeData.RowKeyCount(); ++iRow) {
        double rowSum = 0;
        for (int iCol = 0; iCol + 1 < cube.CubeData.ColKeyCount(); ++iCol)
            rowSum += LeadingNumber(cube.CubeData.CellValue(iRow, iCol));
        EXPECT_NEAR(LeadingNumber(cube.CubeData.CellValue(iRow, cube.CubeData.ColKeyCount() - 1)), rowSum, 1e-6);
    }
}

TEST_F(QueryRunE2E, TwoMeasuresWithSubtotalsAndACondition)
{
    // Region and Product by nothing, Summary and Count of Amount, only the year 2025.
    QueryDefinition def;
    def.CubeId = m_cube;
    def.Rows = {{"Region", m_dims[0], "1", "0", "1"}, {"Product", m_dims[1], "1", "0", "1"}};
    def.Measures = {{"Amount", "1", "1"}, {"Amount", "1", "0"}};
    def.Restrictions = {{m_dims[4], "1", "Year", "7", "0", "2025", ""}};
    TR9Cube cube;
    runQuery(cube, def);
    const auto facts = bruteForce();
    double total = 0;
    int count = 0;
    for (const auto& [key, cell] : facts)
        if (key.second == "2025") {
            total += cell.first;
            count += cell.second;
        }
    // The grand total row carries both measures as 22-pieces.
    const GridLayout g = cube.Layout();
    ASSERT_EQ(g.fixedRows, 1); // the measure-name row
    const int last = g.rows - 1;
    EXPECT_EQ(cube.ViewStringAt(0, last, true).text, "Total");
    std::string values(cube.CubeData.CellValue(cube.CubeData.RowKeyCount() - 1, 0));
    ASSERT_EQ(values[0], '\x16') << values;
    EXPECT_NEAR(LeadingNumber(KeyPiece(values, 0).substr(1)), total, 1e-6);
    EXPECT_EQ(LeadingNumber(KeyPiece(values, 1).substr(1)), count);
    EXPECT_GT(count, 1000);
    EXPECT_LT(count, 2000);
    // Subtotal rows per region appear after that region's products.
    int subtotals = 0;
    for (const auto& k : cube.CubeData.RowKeys)
        subtotals += KeyPiece(k, 1) == "\x12";
    EXPECT_GE(subtotals, 3);
}

TEST_F(QueryRunE2E, RunQueryShowsTheResultWindow)
{
    ovc::KsmSession session(m_connect);
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope(ui);
    QueryDefinition def;
    def.CubeId = m_cube;
    def.QueryName = "Amount by region";
    def.Rows = {{"Region", m_dims[0], "1", "0", "0"}};
    def.Columns = {{"Year", m_dims[4], "1", "7", "0"}};
    def.Measures = {{"Amount", "1", "1"}};
    std::string csv;
    ui.dialogs.push_back([&](QDialog& d) {
        auto& form = static_cast<TCubeForm&>(d);
        EXPECT_EQ(CubeForm, &form);
        form.FormShow(); // the first show reads the result
        csv = BuildCsv(form.Crosstab());
        return int(QDialog::Rejected);
    });
    QWidget owner;
    ASSERT_TRUE(RunQuery(&owner, "Orvanta", session, def));
    EXPECT_EQ(CubeForm, nullptr);
    EXPECT_TRUE(ui.messages.empty()) << (ui.messages.empty() ? "" : ui.messages[0].text.toStdString());
    // Header row with the two years, then one line per region.
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), ",2024,2025");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
}

TEST_F(QueryRunE2E, NewQueryIsStoredAndReopensIdentical)
{
    ovc::programSettings()->clear();
    ovc::KsmSession session(m_connect);
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope(ui);
    TOVMainForm form(session);
    form.ConnectOnFirstShow = false;
    ui.dialogs.push_back([](QDialog& d) {
        static_cast<ovc::TNewItemForm&>(d).setItemName("E2E query");
        return int(QDialog::Accepted);
    });
    form.miNewQueryClick();
    ASSERT_FALSE(form.QueryId.empty());
    auto accept = [](QDialog&) { return int(QDialog::Accepted); };
    // Rows: Region, Product; columns: Year; measures: Amount (Summary), Quantity (Summary).
    for (int dim : {0, 1}) {
        form.View(ListId::Dimensions)->selectIndex(dim);
        ui.dialogs.push_back(accept);
        form.sbAddDimClick(ListId::Rows);
    }
    form.View(ListId::Dimensions)->selectIndex(4);
    ui.dialogs.push_back(accept);
    form.sbAddDimClick(ListId::Columns);
    for (int meas : {0, 1}) {
        form.View(ListId::Measures)->selectIndex(meas);
        ui.dialogs.push_back(accept);
        form.sbAddMeasureClick();
    }
    form.View(ListId::SelectedMeasures)->selectIndex(1);
    form.sbMoveClick(ListId::SelectedMeasures, true);
    EXPECT_TRUE(ui.messages.empty());

    // A second session sees exactly the stored lists.
    TKsmConnect other;
    other.SetServerAddress("127.0.0.1");
    other.SetServerPort(s_server->port());
    other.SetNameSpace("USER");
    other.SetActive(true);
    ASSERT_TRUE(other.Active());
    const std::string id = "\"" + form.QueryId + "\"";
    TMList m;
    EXPECT_EQ(other.Read("$$GetLeftDimsSQ^OV5SQ(," + id + ")"), m.lb(m.lb(std::stoi(m_dims[0]), 1, 1), m.lb(std::stoi(m_dims[1]), 1, 1)));
    EXPECT_EQ(other.Read("$$GetTopDimsSQ^OV5SQ(," + id + ")"), m.lb(m.lb(std::stoi(m_dims[4]), 1, 1)));
    EXPECT_EQ(other.Read("$$GetViewsSQ^OV5SQ(," + id + ")"), m.lb(m.lb(2, 1), m.lb(1, 1)));
    EXPECT_EQ(other.Read("$$GetRestrictionsSQ^OV5SQ(," + id + ")"), "");

    // Reopened in a fresh window: the same four lists.
    TOVMainForm again(session);
    again.ConnectOnFirstShow = false;
    again.OpenQueryByName("E2E query");
    ASSERT_EQ(again.QueryId, form.QueryId);
    auto same = [](const std::vector<TDimension>& a, const std::vector<TDimension>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].Id != b[i].Id || a[i].Name != b[i].Name || a[i].SubTotals != b[i].SubTotals || a[i].Type != b[i].Type)
                return false;
        return true;
    };
    EXPECT_TRUE(same(again.Editor().Rows, form.Editor().Rows));
    EXPECT_TRUE(same(again.Editor().Columns, form.Editor().Columns));
    ASSERT_EQ(again.Editor().Measures.size(), 2u);
    EXPECT_EQ(again.Editor().Measures[0].Name, "Quantity");
    EXPECT_EQ(again.Editor().Measures[1].Name, "Amount");
    EXPECT_EQ(again.Recent().names().front(), "E2E query");

    // Delete it: gone for the other session too.
    ui.answers.push_back(QMessageBox::Yes);
    again.miDeleteThisQueryClick();
    EXPECT_EQ(other.Read("$$GetQueryId^OV5SQ(\"E2E query\")"), "");
}

// Two query windows with sessions of their own on one query: the out-of-date one is told and
// shows the stored query instead of overwriting the other's rows; once the other has deleted
// the query, an edit closes it.
TEST_F(QueryRunE2E, TwoWindowsOnOneQuery)
{
    ovc::programSettings()->clear();
    ovc::setStoredItemNoun(QStringLiteral("query"));
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope(ui);
    ovc::KsmSession session(m_connect);
    TKsmConnect otherConnect;
    otherConnect.SetServerAddress("127.0.0.1");
    otherConnect.SetServerPort(s_server->port());
    otherConnect.SetNameSpace("USER");
    otherConnect.SetActive(true);
    ovc::KsmSession otherSession(otherConnect);
    TOVMainForm a(session), b(otherSession);
    a.ConnectOnFirstShow = b.ConnectOnFirstShow = false;
    ui.dialogs.push_back([](QDialog& d) {
        static_cast<ovc::TNewItemForm&>(d).setItemName("Two windows");
        return int(QDialog::Accepted);
    });
    a.miNewQueryClick();
    b.OpenQueryByName("Two windows");
    ASSERT_EQ(b.QueryId, a.QueryId);
    const auto addRow = [&](TOVMainForm& w, int dim) {
        w.View(ListId::Dimensions)->selectIndex(dim);
        ui.dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });
        w.findChild<QToolButton*>("sbAddLeft")->click();
    };
    addRow(a, 0);
    addRow(b, 1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(ui.messages[0].text,
              "This query was changed in another window after this window showed it, so your change was not "
              "saved. The query is shown now as it is stored: make your change again if you still want it.");
    const std::string id = "\"" + a.QueryId + "\"";
    EXPECT_EQ(m_connect.Read("$$GetLeftDimsSQ^OV5SQ(," + id + ")"), DimensionsList(a.Editor().Rows));
    ASSERT_EQ(b.Editor().Rows.size(), 1u);
    EXPECT_EQ(b.Editor().Rows[0].Id, m_dims[0]);
    addRow(b, 1);
    EXPECT_EQ(b.Editor().Rows.size(), 2u);
    EXPECT_EQ(m_connect.Read("$$GetLeftDimsSQ^OV5SQ(," + id + ")"), DimensionsList(b.Editor().Rows));

    ui.answers.push_back(QMessageBox::Yes);
    b.miDeleteThisQueryClick();
    addRow(a, 2);
    EXPECT_EQ(ui.messages.back().text, "The query no longer exists in the store: another user has deleted it.");
    EXPECT_TRUE(a.QueryId.empty());
    EXPECT_EQ(a.View(ListId::Rows)->topLevelItemCount(), 0);
    EXPECT_FALSE(a.findChild<QAction*>("miRunQuery")->isEnabled());
    EXPECT_FALSE(a.Recent().names().contains("Two windows"));
    ovc::setStoredItemNoun(QString());
}
