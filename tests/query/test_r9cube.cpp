// Crosstab component: the result stream reader, progress records, GetData, the grid layout
// and the text and kind of every cell.

#include "query/r9cube.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace query;
using namespace fixtures;

namespace {

class RecordingProgress : public ProgressSink {
public:
    std::vector<std::string> calls;
    void start(long maximum) override { calls.push_back("start " + std::to_string(maximum)); }
    void position(long pos) override { calls.push_back("pos " + std::to_string(pos)); }
    void finish() override { calls.push_back("finish"); }
};

} // namespace

TEST(QueryStreamReader, DataRowChunks)
{
    struct Case {
        const char* name;
        int left, top;
        std::string chunk;
        strings rowKeys, colKeys;
        std::string cell; // values text stored under rowKeys[0], colKeys[0]
        int skipped;
    } cases[] = {
        {"one by one", 1, 1, row(v("a"), v("x"), "12.5"), {v("a")}, {v("x")}, "12.5", 0},
        {"two by one", 2, 1, row(join({v("a"), v("b")}), v("x"), "3"), {join({v("a"), v("b")})}, {v("x")}, "3", 0},
        {"total row starts with 21", 2, 1, row(join({kTot, kEmpty}), v("x"), "9"), {join({kTot, kEmpty})}, {v("x")}, "9", 0},
        {"no rows dimension", 0, 1, row("", v("x"), "4"), {""}, {v("x")}, "4", 0},
        {"no columns dimension", 1, 0, row(v("a"), "", "4"), {v("a")}, {""}, "4", 0},
        {"values of three measures keep their separators", 1, 1, row(v("a"), v("x"), measures({"1", "2", "3"})),
         {v("a")}, {v("x")}, measures({"1", "2", "3"}), 0},
        {"empty values text", 1, 1, row(v("a"), v("x"), ""), {v("a")}, {v("x")}, "", 0},
        {"text stops at NUL", 1, 1, row(v("a"), v("x"), std::string("7\0junk", 6)), {v("a")}, {v("x")}, "7", 0},
        {"too few separators", 2, 1, row(v("a"), v("x"), "1"), {}, {}, "", 1},
        {"no separator at all", 1, 1, "\x10" "abcdef", {}, {}, "", 1},
        {"key piece without marker", 2, 1, "\x10" "a\x05" "b\x05\x10x\x05" "1", {}, {}, "", 1},
        {"empty key piece", 2, 1, "\x10" "a\x05\x05\x10x\x05" "1", {}, {}, "", 1},
        {"three bytes ignored", 1, 1, "\x10" "a\x05", {}, {}, "", 0},
        {"unknown first byte ignored", 1, 1, "\x11" "a\x05\x10x\x05" "1", {}, {}, "", 0},
        {"empty chunk ignored", 1, 1, "", {}, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TR9Cube cube;
        cube.SetLeftSide(c.left);
        cube.SetTopSide(c.top);
        bool cont = true;
        cube.OnGroupReadEvent(c.chunk, cont);
        EXPECT_TRUE(cont);
        EXPECT_EQ(cube.CubeData.RowKeys, c.rowKeys);
        EXPECT_EQ(cube.CubeData.ColKeys, c.colKeys);
        EXPECT_EQ(cube.SkippedChunks(), c.skipped);
        if (!c.rowKeys.empty()) {
            EXPECT_EQ(cube.CubeData.FindCell(c.rowKeys[0], c.colKeys[0]), c.cell);
        } else {
            EXPECT_TRUE(cube.CubeData.IsEmpty());
        }
    }
}

TEST(QueryStreamReader, ProgressRecords)
{
    TR9Cube cube;
    RecordingProgress progress;
    cube.Progress = &progress;
    bool cont = true;
    cube.OnGroupReadEvent("\x17" "15\x05" "200\x05", cont);
    cube.OnGroupReadEvent("\x17" "16\x05" "999\x05" "tail", cont);
    cube.OnGroupReadEvent("\x17" "15\x05", cont);        // second separator missing: max 0
    cube.OnGroupReadEvent("\x17" "0\x05" "200\x05", cont); // zero position
    cube.OnGroupReadEvent("\x17" "17", cont);            // no separator
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"start 200", "pos 15", "pos 16"}));
    EXPECT_TRUE(cube.CubeData.IsEmpty());
}

TEST(QueryGetData, ReadsSortsAndClosesProgress)
{
    TR9Cube cube;
    RecordingProgress progress;
    cube.Progress = &progress;
    cube.SetLeftSide(1);
    cube.SetTopSide(1);
    cube.CubeData.LeftTypes = {1};
    cube.CubeData.MeasureCount = 1;
    std::string asked;
    auto read = [&](const std::string& expr, const std::function<void(const std::string&, bool&)>& onChunk) {
        asked = expr;
        bool cont = true;
        onChunk("\x17" "1\x05" "2\x05", cont);
        onChunk(row(v("10"), v("x"), "1"), cont);
        onChunk(row(v("9"), v("x"), "2"), cont);
        onChunk("\x17" "2\x05" "2\x05", cont);
        return std::string();
    };
    EXPECT_EQ(cube.GetData(read), "");
    EXPECT_EQ(asked, "$$GetData^OV51(,idtable,restrictions,dims,sums)");
    EXPECT_EQ(cube.Query, asked);
    EXPECT_EQ(cube.CubeData.RowKeys, (strings{v("9"), v("10")}));
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"start 2", "pos 1", "pos 2", "finish"}));
    EXPECT_EQ(cube.Layout(), (GridLayout{3, 1, 2, 1}));
}

TEST(QueryGetData, FailingReadClosesProgressAndRethrows)
{
    TR9Cube cube;
    RecordingProgress progress;
    cube.Progress = &progress;
    auto read = [&](const std::string&, const std::function<void(const std::string&, bool&)>& onChunk) -> std::string {
        bool cont = true;
        onChunk("\x17" "1\x05" "2\x05", cont);
        throw std::runtime_error("<UNDEFINED>GetData+12^OV51 *idtable");
    };
    EXPECT_THROW(cube.GetData(read), std::runtime_error);
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"start 2", "pos 1", "finish"}));
}

TEST(QueryGridLayout, MeasuresAndEmptyResults)
{
    struct Case {
        const char* name;
        int m, l, t, r, c;
        bool noCells;
        GridLayout expected;
    } cases[] = {
        {"no measure", 0, 2, 1, 5, 3, false, {6, 1, 5, 2}},
        {"one measure", 1, 2, 1, 5, 3, false, {6, 1, 5, 2}},
        {"two measures", 2, 2, 1, 5, 3, false, {7, 2, 8, 2}},
        {"three measures", 3, 1, 2, 4, 2, false, {7, 3, 7, 1}},
        {"no columns, three measures", 3, 1, 0, 4, 1, false, {5, 1, 4, 1}},
        {"no rows dimension", 1, 0, 1, 1, 3, false, {2, 1, 3, 0}},
        {"empty, one measure", 1, 2, 1, 0, 0, true, {1, 0, 2, 0}},
        {"empty, two measures", 2, 2, 1, 0, 0, true, {2, 1, 2, 0}},
        {"empty, no columns, three measures", 3, 1, 0, 0, 0, true, {1, 0, 1, 0}},
        {"empty, no rows, one measure", 1, 0, 1, 0, 0, true, {1, 0, 1, 0}},
        {"only headers fixed one row", 1, 1, 1, 0, 1, false, {1, 0, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridLayout g = ComputeGridLayout(c.m, c.l, c.t, c.r, c.c, c.noCells);
        EXPECT_EQ(g.rows, c.expected.rows);
        EXPECT_EQ(g.fixedRows, c.expected.fixedRows);
        EXPECT_EQ(g.cols, c.expected.cols);
        EXPECT_EQ(g.fixedCols, c.expected.fixedCols);
        EXPECT_GE(g.rows, 1);
        EXPECT_GE(g.cols, 1);
        EXPECT_LT(g.fixedRows, g.rows);
        EXPECT_LT(g.fixedCols, g.cols);
    }
}

namespace {
struct ViewCase {
    const char* name;
    int col, row;
    bool blank;
    std::string text;
    CellKind kind;
    bool right;
};

void checkViews(const TR9Cube& cube, std::initializer_list<ViewCase> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellView view = cube.ViewStringAt(c.col, c.row, c.blank);
        EXPECT_EQ(view.text, c.text);
        EXPECT_EQ(int(view.kind), int(c.kind));
        EXPECT_EQ(view.right, c.right);
    }
}
} // namespace

TEST(QueryViewStringAt, SmallResult)
{
    TR9Cube cube;
    smallResult(cube);
    EXPECT_EQ(cube.Layout(), (GridLayout{7, 1, 5, 2}));
    using K = CellKind;
    checkViews(cube, {
        {"corner", 0, 0, true, "", K::Header, false},
        {"column header", 2, 0, true, "2023", K::Header, false},
        {"total column header", 4, 0, true, "Total", K::Header, true},
        {"first row header", 0, 1, true, "North", K::Header, false},
        {"repeated row header blanked", 0, 2, true, "", K::Header, false},
        {"repeated row header kept for CSV", 0, 2, false, "North", K::Header, false},
        {"second level header", 1, 2, true, "Oslo", K::Header, false},
        {"subtotal header", 1, 3, true, "By City", K::Header, true},
        {"grouped number, even row", 2, 1, true, "1,234.50", K::Normal, true},
        {"odd row is banded", 2, 2, true, "10.00", K::Banded, true},
        {"total column", 4, 2, true, "30.00", K::Total, true},
        {"subtotal row", 3, 3, true, "22.00", K::Subtotal, true},
        {"total column wins over subtotal row", 4, 3, true, "1,266.50", K::Total, true},
        {"missing cell is blank", 3, 4, true, "", K::Banded, true},
        {"total row header", 0, 6, true, "Total", K::Header, true},
        {"empty piece shows nothing", 1, 6, true, "", K::Header, false},
        {"total row", 2, 6, true, "1,249.50", K::Total, true},
    });
}

TEST(QueryViewStringAt, ThreeMeasures)
{
    TR9Cube cube;
    cube.SetStyle(plainStyle());
    cube.SetLeftSide(1);
    cube.SetTopSide(1);
    cube.CubeData.MeasureCount = 3;
    cube.CubeData.MeasureNames = {"Count", "Sum", "Avg"};
    cube.CubeData.LeftNames = {"Region"};
    cube.CubeData.TopNames = {"Year"};
    feed(cube, {
        row(v("A"), v("2023"), measures({"1", "2", "3"})),
        row(v("B"), v("2023"), measures({"4", "", "6"})),
        row(v("A"), kSub, measures({"7", "8", "9"})),
    });
    EXPECT_EQ(cube.Layout(), (GridLayout{4, 2, 7, 1}));
    using K = CellKind;
    checkViews(cube, {
        {"key above first measure", 1, 0, true, "2023", K::Header, false},
        {"no key above second measure", 2, 0, true, "", K::Header, false},
        {"subtotal column header", 4, 0, true, "By Year", K::Header, true},
        {"measure-name corner", 0, 1, true, "", K::Header, false},
        {"measure names", 2, 1, true, "Sum", K::MeasureName, false},
        {"measure names repeat per key", 6, 1, true, "Avg", K::MeasureName, false},
        {"first data row", 0, 2, true, "A", K::Header, false},
        {"measure piece", 3, 2, true, "3.00", K::Normal, true},
        {"second data row banded", 1, 3, true, "4.00", K::Banded, true},
        {"empty measure piece", 2, 3, true, "", K::Banded, true},
        {"subtotal column", 5, 2, true, "8.00", K::Subtotal, true},
    });
    EXPECT_TRUE(cube.ViewStringAt(2, 1, true).centred);
}

TEST(QueryViewStringAt, MarkersAndNumbers)
{
    TR9Cube cube;
    CrosstabStyle style = plainStyle();
    style.formatValue = [](int type, std::string_view value) { return "t" + std::to_string(type) + ":" + std::string(value); };
    cube.SetStyle(style);
    cube.SetLeftSide(1);
    cube.SetTopSide(1);
    cube.CubeData.LeftTypes = {0};
    cube.CubeData.TopTypes = {7};
    cube.CubeData.MeasureCount = 1;
    feed(cube, {
        row(v("3"), v("2024"), "1234.56"),
        row("\x10" "x", "\x11" "12", "-0.001"), // 17 column piece
        row("\x10" "y", "\x13" "5", "1234567"),  // 19 column piece
        row("\x10" "z", "\x16" "4", "abc"),      // 22 column piece
    });
    // Columns: 16 "2024", 17 "12", 19 "5", 22 "4"; rows: 3, x, y, z.
    using K = CellKind;
    checkViews(cube, {
        {"value piece formatted by type", 1, 0, true, "t7:2024", K::Header, false},
        {"17 piece formatted without its marker", 2, 0, true, "t7:12", K::Header, false},
        {"19 piece formatted without its marker", 3, 0, true, "t7:5", K::Header, false},
        {"22 header piece shows its text", 4, 0, true, "4", K::Header, true},
        {"row value formatted by type", 0, 1, true, "t0:3", K::Header, false},
        {"negative zero rounds to 0", 2, 2, true, "0.00", K::Banded, true},
        {"non-number reads 0", 4, 4, true, "0.00", K::Total, true},
    });
    cube.Style().DecimalsCount = 0;
    EXPECT_EQ(cube.ViewStringAt(1, 1, true).text, "1,235");
    cube.Style().DecimalsCount = 2;
    EXPECT_EQ(cube.ViewStringAt(3, 3, true).text, "1,234,567.00");
    EXPECT_EQ(int(cube.ViewStringAt(3, 3, true).kind), int(K::Subtotal));
    // The locale writes grouping and decimal separator together: in de_DE the group separator
    // is the '.' that other locales use as the decimal point.
    cube.Style().locale = QLocale(QLocale::German, QLocale::Germany);
    EXPECT_EQ(cube.ViewStringAt(3, 3, true).text, "1.234.567,00");
    cube.Style().DecimalsCount = 0;
    EXPECT_EQ(cube.ViewStringAt(1, 1, true).text, "1.235");
}

TEST(QueryViewStringAt, RowHeaderIntTotalShowsFirstPiece)
{
    TR9Cube cube;
    cube.SetStyle(plainStyle());
    cube.SetLeftSide(2);
    cube.SetTopSide(1);
    cube.CubeData.MeasureCount = 2;
    feed(cube, {row(join({v("a"), v("b")}), v("x"), measures({"1", "2"})),
                row(join({v("a"), "\x16" "7"}), v("x"), measures({"3", "4"}))});
    // Rows: (a, b) then (a, 22 "7"); the 22 piece reads as its own text.
    EXPECT_EQ(cube.ViewStringAt(1, 3, true).text, "7");
    EXPECT_TRUE(cube.ViewStringAt(1, 3, true).right);
    EXPECT_EQ(cube.ViewStringAt(3, 3, true).text, "4.00");
    EXPECT_EQ(int(cube.ViewStringAt(3, 3, true).kind), int(CellKind::Total));
}

TEST(QueryViewStringAt, EmptyResult)
{
    TR9Cube cube;
    cube.CubeData.MeasureCount = 2;
    feed(cube, {});
    EXPECT_EQ(cube.Layout(), (GridLayout{2, 1, 1, 0}));
    CellView view = cube.ViewStringAt(0, 0, true);
    EXPECT_EQ(view.text, "");
    EXPECT_EQ(int(view.kind), int(CellKind::Normal));
}

TEST(QueryViewStringAt, GetAtKeepsPrintableAscii)
{
    TR9Cube cube;
    cube.SetLeftSide(1);
    cube.SetTopSide(1);
    feed(cube, {row(v("a\x01" "b\xC3\xA9"), v("x"), "5")});
    EXPECT_EQ(cube.GetAt(0, 1), "ab");
    EXPECT_EQ(cube.GetAt(1, 1), "5");
}
