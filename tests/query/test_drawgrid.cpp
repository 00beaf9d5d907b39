// The shared owner-drawn grid as the crosstab uses it: size invariants, painting only the
// cells in view with frozen headers, scrolling a million rows, column sizing by mouse, and
// the crosstab component sizing and drawing through it.

#include "common/drawgrid.h"
#include "query/r9cube.h"

#include "fixtures.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using namespace query;

namespace {

// The fixture runs once per suite so that an application object exists before any test creates a
// widget, which Qt requires.
class QueryDrawGrid : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixtures::ensureApplication();
    }
};

// Records every cell the grid asks to paint, with the rectangle it was given. The set ignores
// repeated paints of the same cell, and the map keeps the last rectangle for each cell. The
// painter captures this, so the Recorder must stay alive for as long as the grid may paint.
struct Recorder {
    std::set<std::pair<int, int>> cells;
    std::map<std::pair<int, int>, QRect> rects;
    DrawGrid::CellPainter painter()
    {
        return [this](QPainter&, int col, int row, const QRect& rect) {
            cells.insert({col, row});
            rects[{col, row}] = rect;
        };
    }
};

} // namespace

TEST_F(QueryDrawGrid, SizesKeepInvariants)
{
    DrawGrid grid;
    // The expected values show the clamping rules: a count below 1 becomes 1, and a fixed count
    // below 0 becomes 0. A fixed count that reaches its total is cut to one less than the total,
    // so 3 rows with 3 fixed gives 2 fixed rows.
    struct Case {
        const char* name;
        int rows, fixedRows, cols, fixedCols;
        int eRows, eFixedRows, eCols, eFixedCols;
    } cases[] = {
        {"plain", 10, 2, 5, 1, 10, 2, 5, 1},
        {"zero counts", 0, 0, 0, 0, 1, 0, 1, 0},
        {"fixed not below total", 3, 3, 2, 2, 3, 2, 2, 1},
        {"negative", -4, -1, -2, -3, 1, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        grid.setGridSize(c.rows, c.fixedRows, c.cols, c.fixedCols);
        EXPECT_EQ(grid.rowCount(), c.eRows);
        EXPECT_EQ(grid.fixedRows(), c.eFixedRows);
        EXPECT_EQ(grid.colCount(), c.eCols);
        EXPECT_EQ(grid.fixedCols(), c.eFixedCols);
    }
    grid.setGridSize(5, 2, 5, 2);
    grid.setRowCount(2); // shrinking below the fixed rows pulls them down
    // With 2 rows left, the 2 fixed rows drop to 1, keeping at least one scrolling row.
    EXPECT_EQ(grid.fixedRows(), 1);
}

TEST_F(QueryDrawGrid, PaintsOnlyVisibleCellsOfAMillionRows)
{
    DrawGrid grid;
    grid.resize(400, 300);
    grid.setGridSize(1000001, 1, 50, 1);
    grid.setRowHeight(20);
    Recorder rec;
    grid.setCellPainter(rec.painter());
    grid.show();
    // grab() renders the widget straight away, so the recorder fills without running an event
    // loop.
    grid.grab();
    const int viewH = grid.viewport()->height(), viewW = grid.viewport()->width();
    // This is an upper bound on the cells in view: whole rows plus a partial row at each edge, and
    // likewise for columns. For example, a 300-pixel-high view allows 300/20 + 2 = 17 rows.
    const long maxCells = long(viewH / 20 + 2) * long(viewW / grid.defaultColWidth() + 2);
    EXPECT_GT(grid.paintedCells(), 0);
    EXPECT_LE(grid.paintedCells(), maxCells);
    EXPECT_TRUE(rec.cells.count({0, 0}));
    for (const auto& [col, row] : rec.cells) {
        EXPECT_LE(row, grid.lastVisibleRow());
        EXPECT_LE(col, grid.lastVisibleCol());
    }

    // Scrolled to the end: the last row is painted, header row and column stay in place.
    rec.cells.clear();
    // Ctrl+End scrolls to the last row and the last column, which the checks on row 1000000 and
    // column 49 confirm.
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    grid.grab();
    EXPECT_TRUE(rec.cells.count({0, 1000000}));
    EXPECT_TRUE(rec.cells.count({49, 0}));
    EXPECT_TRUE(rec.cells.count({0, 0}));
    // Cell (5,1) is a body cell near the start, so after the scroll it is out of view. Only the
    // frozen header row and column stay at the origin.
    EXPECT_FALSE(rec.cells.count({5, 1}));
    EXPECT_EQ(rec.rects[std::pair(0, 0)].topLeft(), QPoint(0, 0));
    EXPECT_EQ(rec.rects[std::pair(49, 0)].top(), 0);
    EXPECT_EQ(rec.rects[std::pair(0, 1000000)].left(), 0);
    EXPECT_LE(grid.paintedCells(), maxCells);
}

TEST_F(QueryDrawGrid, CellGeometryRoundTrips)
{
    DrawGrid grid;
    grid.resize(400, 300);
    grid.setGridSize(100, 2, 30, 1);
    grid.setRowHeight(18);
    grid.setColWidth(3, 120);
    grid.show();
    grid.setTopRow(40);
    // The pairs mix frozen cells, (0,0) and (1,1), which lie inside 2 fixed rows and 1 fixed
    // column, with body cells at or after top row 40. Each rectangle's centre must map back to the
    // same cell.
    for (auto [col, row] : {std::pair{0, 0}, {1, 1}, {3, 40}, {0, 45}, {2, 41}}) {
        QRect r = grid.cellRect(col, row);
        ASSERT_FALSE(r.isEmpty()) << col << "," << row;
        EXPECT_EQ(grid.cellAt(r.center()), std::make_pair(col, row));
    }
    // Row 5 is a body row above top row 40, so it has no rectangle on screen.
    EXPECT_TRUE(grid.cellRect(1, 5).isEmpty()); // scrolled away
    // The cell rectangle is one pixel narrower than the column width set, so 120 gives 119.
    EXPECT_EQ(grid.cellRect(3, 40).width(), 119);
}

TEST_F(QueryDrawGrid, ColumnSizingByMouseInHeaderRows)
{
    DrawGrid grid;
    grid.resize(400, 300);
    grid.setGridSize(10, 1, 5, 1);
    grid.setRowHeight(20);
    grid.show();
    // The last pixel of column 1, measured from the grid's left edge. The press at y=5 lands in
    // the single header row, which is 20 pixels high.
    const int border = grid.colWidth(0) + grid.colWidth(1) - 1;
    QWidget* vp = grid.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(border, 5));
    // The move is built by hand so that its button state reports the left button as held during
    // the drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(border + 30, 5), vp->mapToGlobal(QPointF(border + 30, 5)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(border + 30, 5));
    // Dragging the border 30 pixels to the right widens column 1 by exactly the distance dragged.
    EXPECT_EQ(grid.colWidth(1), grid.defaultColWidth() + 30);

    // In the body nothing is resized.
    grid.setColSizing(true);
    const int before = grid.colWidth(2);
    // The first pixel past column 2's right edge. The drag at y=100 happens in the body rows.
    const int border2 = grid.cellRect(2, 5).right() + 1;
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(border2, 100));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(border2 + 40, 100));
    EXPECT_EQ(grid.colWidth(2), before);
}

TEST_F(QueryDrawGrid, CrosstabSizesAndDrawsThroughTheGrid)
{
    DrawGrid grid;
    grid.resize(500, 300);
    TR9Cube cube;
    cube.SetGrid(&grid);
    cube.Clear();
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.colCount(), 1);
    cube.SetLeftSide(2);
    cube.SetTopSide(1);
    cube.CubeData.MeasureCount = 3;
    cube.GetData([](const std::string&, const std::function<void(const std::string&, bool&)>& onChunk) {
        bool cont = true;
        using namespace fixtures;
        onChunk(row(join({v("a"), v("b")}), v("x"), measures({"1", "2", "3"})), cont);
        onChunk(row(join({v("a"), v("c")}), v("y"), measures({"4", "5", "6"})), cont);
        return std::string();
    });
    // T + 1 + R rows, T + 1 fixed; L + C * M columns, L fixed.
    EXPECT_EQ(grid.rowCount(), 4);
    // With T = 1 and two result rows there are 1+1+2 = 4 rows and 2 fixed. With L = 2, two column
    // keys (x and y) and M = 3 there are 2 + 2*3 = 8 columns.
    EXPECT_EQ(grid.fixedRows(), 2);
    EXPECT_EQ(grid.colCount(), 8);
    EXPECT_EQ(grid.fixedCols(), 2);
    grid.show();
    QImage image = grid.viewport()->grab().toImage();
    // The measure-name row is painted in the measures colour.
    const QRect measureCell = grid.cellRect(3, 1);
    // The sampled point lies just inside the top edge of the measure-name cell. Masking drops the
    // alpha byte so that only RGB is compared.
    EXPECT_EQ(image.pixelColor(measureCell.center() + QPoint(0, -measureCell.height() / 2 + 1)).rgb() & 0xFFFFFF,
              QColor(0xDD, 0xDD, 0xDD).rgb() & 0xFFFFFF);
    // Unbinding leaves the grid without a painter.
    cube.SetGrid(nullptr);
    grid.grab();
    // The grid still visits the visible cells after the painter is removed, so the count stays
    // positive.
    EXPECT_GT(grid.paintedCells(), 0);
}

TEST_F(QueryDrawGrid, EmptyResultStaysWithinLimits)
{
    DrawGrid grid;
    TR9Cube cube;
    cube.SetGrid(&grid);
    cube.SetLeftSide(1);
    cube.SetTopSide(0);
    cube.CubeData.MeasureCount = 3;
    cube.GetData([](const std::string&, const std::function<void(const std::string&, bool&)>&) { return std::string(); });
    // An empty result with no top dimensions falls back to the 1x1 minimum, with no fixed rows.
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.fixedRows(), 0);
    EXPECT_EQ(grid.colCount(), 1);
    grid.resize(200, 100);
    grid.show();
    grid.grab(); // the painter paints nothing and must not fail
}

// Beyond the all-rows limit the column widths come from the header rows, both ends and every
// subtotal and total row: a wide subtotal deep inside is measured, a wide plain row there is not.
TEST_F(QueryDrawGrid, LargeResultSizesColumnsFromSampledRows)
{
    using namespace fixtures;
    DrawGrid grid;
    TR9Cube cube;
    cube.SetStyle(plainStyle());
    cube.SetGrid(&grid);
    cube.SetLeftSide(2);
    cube.SetTopSide(1);
    cube.CubeData.MeasureCount = 1;
    // n is just past the all-rows limit, so column sizing takes the sampling path.
    const int n = TR9Cube::kAutoSizeAllRows + 5000;
    const int middle = n / 2;
    // Keys are padded to six digits, so key(42) gives "R000042". Every key has the same text width
    // as "R000000".
    auto key = [](int i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "R%06d", i);
        return v(buf);
    };
    cube.GetData([&](const std::string&, const std::function<void(const std::string&, bool&)>& onChunk) {
        bool cont = true;
        // Row middle+1 carries a very wide plain value deep inside the result, which sampling must
        // skip.
        for (int i = 0; i < n; ++i)
            onChunk(row(join({key(i), v("x")}), v("y"), i == middle + 1 ? "777777777777777777777" : "1"), cont);
        // A subtotal row for the middle key, whose wide value must still be measured.
        onChunk(row(join({key(middle), kSub}), v("y"), "99999999999.5"), cont);
        return std::string();
    });
    // One header row, the n plain rows and the subtotal row.
    ASSERT_EQ(grid.rowCount(), 1 + n + 1);
    // Two left columns plus one measure column for the single column key "y".
    ASSERT_EQ(grid.colCount(), 3);
    const QFontMetrics fm(grid.font());
    // The column is at least as wide as the grouped subtotal text plus 6, and narrower than the
    // skipped wide value plus 6.
    EXPECT_GE(grid.colWidth(2), fm.horizontalAdvance(QStringLiteral("99,999,999,999.50")) + 6);
    EXPECT_LT(grid.colWidth(2), fm.horizontalAdvance(QStringLiteral("777,777,777,777,777,777,777.00")) + 6);
    EXPECT_GE(grid.colWidth(0), fm.horizontalAdvance(QStringLiteral("R000000")) + 6);
}
