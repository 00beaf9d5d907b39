// The chart against a real kestrumd with the demo Sales cube: the values charted equal the
// numbers of the grid, cell by cell, for one measure and for each of three measures, and the
// subtotal and total rows and columns the server sends are left out. Skips when the server or
// the routine file has not been built.

#include "query/chartdata.h"
#include "query/querymodel.h"
#include "query/r9cube.h"
#include "query/runquery.h"

#include "connection/ksmconnect.h"

#include "fixtures.h"
#include "tests/support/kestrumd_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace query;

namespace {

class ChartDemoServer : public ovtest::KestrumdServer {
public:
    ChartDemoServer() : KestrumdServer("ovchart")
    {
        installRoutines("USER");
        runDemo("USER", "Small", "Small ; a small Sales cube for the tests\n d Sales(2000)\n q\n");
        start();
    }
};

class QueryChartE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixtures::ensureApplication();
        if (!ovtest::KestrumdServer::demoBuilt())
            return;
        s_server = new ChartDemoServer;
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
        m_cubeId = m_connect.Read("$$CubeByName^OV51(\"Sales\")");
        ASSERT_FALSE(m_cubeId.empty());
        TMList dims;
        dims.SetAllList(m_connect.Read("$$GetDimsMD^OV5MD(,\"" + m_cubeId + "\")"));
        for (int i = 1; i <= dims.GetLength(); ++i)
            m_dims.push_back(dims.GetList(i));
    }

    // Runs "def" as Run Query does and reads the result into "cube".
    void run(TR9Cube& cube, const QueryDefinition& def)
    {
        m_connect.Write("idtable", def.CubeId);
        m_connect.Write("leftdims", DimensionsList(def.Rows));
        m_connect.Write("rightdims", DimensionsList(def.Columns));
        m_connect.Execute("s dims=$lb(leftdims,rightdims)");
        m_connect.Write("sums", MeasuresList(def.Measures));
        m_connect.Write("restrictions", RestrictionsList(def.Restrictions));
        cube.SetStyle(fixtures::plainStyle());
        DescribeAxes(cube.CubeData, def);
        cube.GetData([&](const std::string& expr, const std::function<void(const std::string&, bool&)>& onChunk) {
            m_connect.OnGroupRead = [&](TKsmConnect*, const std::string& v, bool& more) { onChunk(v, more); };
            struct Detach {
                TKsmConnect& c;
                ~Detach() { c.OnGroupRead = nullptr; }
            } detach{m_connect};
            return m_connect.Read(expr);
        });
    }

    // Every charted value of measure "m" against the grid's text of the same cell.
    void expectChartMatchesGrid(const TR9Cube& cube, int m)
    {
        ChartSettings s;
        s.MeasureIndex = m;
        ChartData chart;
        ASSERT_FALSE(chart.Build(cube, s));
        ASSERT_EQ(chart.Layout(), ChartLayout::RowsAndColumns);
        const Cube& c = cube.CubeData;
        const std::vector<int> rows = DrawnKeys(c.RowKeys), cols = DrawnKeys(c.ColKeys);
        ASSERT_EQ(chart.SeriesCount(), int(rows.size()));
        ASSERT_EQ(chart.PointCount(), int(cols.size()));
        const int nMeasures = int(c.MeasureCount), multi = nMeasures >= 2 ? 1 : 0;
        int nonZero = 0;
        for (int sIdx = 0; sIdx < chart.SeriesCount(); ++sIdx) {
            for (int p = 0; p < chart.PointCount(); ++p) {
                const int gridRow = c.TopSide + multi + rows[size_t(sIdx)];
                const int gridCol = c.LeftSide + cols[size_t(p)] * std::max(1, nMeasures) + (multi ? m : 0);
                const CellView cell = cube.ViewStringAt(gridCol, gridRow, false);
                EXPECT_TRUE(cell.kind == CellKind::Normal || cell.kind == CellKind::Banded);
                const double value = chart.Value(sIdx, p);
                if (!cell.text.empty()) {
                    EXPECT_EQ(chart.FormatValue(value).toStdString(), cell.text) << "series " << sIdx << " point " << p;
                } else {
                    EXPECT_EQ(value, 0);
                }
                nonZero += value != 0;
            }
        }
        EXPECT_GT(nonZero, chart.SeriesCount()); // not all 0, the old fault of several measures
    }

    QueryDefinition salesBy(std::vector<TMeasure> measures)
    {
        QueryDefinition def;
        def.CubeId = m_cubeId;
        // Region and Product with subtotals, Year with a total column.
        def.Rows = {{"Region", m_dims[0], "1", "0", "1"}, {"Product", m_dims[1], "1", "0", "1"}};
        def.Columns = {{"Year", m_dims[4], "1", "7", "1"}};
        def.Measures = std::move(measures);
        return def;
    }

    static inline ChartDemoServer* s_server = nullptr;
    TKsmConnect m_connect;
    std::string m_cubeId;
    std::vector<std::string> m_dims;
};

} // namespace

TEST_F(QueryChartE2E, OneMeasureChartsTheGridsNumbersWithoutSubtotalsAndTotals)
{
    TR9Cube cube;
    run(cube, salesBy({{"Amount", "1", "1"}}));
    const Cube& c = cube.CubeData;
    // The server sent subtotal and total keys; the chart leaves them out.
    ASSERT_LT(DrawnKeys(c.RowKeys).size(), c.RowKeys.size());
    ASSERT_LT(DrawnKeys(c.ColKeys).size(), c.ColKeys.size());
    expectChartMatchesGrid(cube, 0);
}

TEST_F(QueryChartE2E, EachOfThreeMeasuresChartsItsOwnNumbers)
{
    TR9Cube cube;
    run(cube, salesBy({{"Amount", "1", "1"}, {"Amount", "1", "0"}, {"Quantity", "2", "4"}}));
    ASSERT_EQ(cube.CubeData.MeasureCount, 3u);
    for (int m = 0; m < 3; ++m) {
        SCOPED_TRACE("measure " + std::to_string(m));
        expectChartMatchesGrid(cube, m);
    }
}
