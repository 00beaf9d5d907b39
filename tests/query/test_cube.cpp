// Cube data: ordering of header keys, the sort, cell texts and row storage.

#include "query/cube.h"
#include "query/keyorder.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace query;
using fixtures::join;
using fixtures::v;

namespace {

// One row of the header-key table: two keys, the piece count and the type of each piece given to
// CompareHeaderKeys, and the expected answer in each direction. Both flags false means the
// comparator holds the keys equal.
struct KeyCase {
    const char* name;
    std::string a, b;
    // The number of pieces CompareHeaderKeys looks at. "count zero: all equal" shows that 0 makes
    // every pair equal. "types shorter than count" shows that types may have fewer entries than
    // count.
    int count;
    ints types;
    bool aBeforeB, bBeforeA;
};

// Builds one piece from a leading marker byte and a text. For example, p(17, "10x") is the byte 17
// followed by "10x".
std::string p(unsigned char marker, const std::string& text) { return std::string(1, char(marker)) + text; }

} // namespace

TEST(QueryCompareHeaderKeys, Table)
{
    // Each row is checked both ways. For example, "17 by integer" expects p(17, "9") before p(17,
    // "10x"), so the text after marker 17 is read as an integer (9 < 10). Compared as bytes, "1" <
    // "9" would put "10x" first.
    const KeyCase cases[] = {
        {"number 9 before 10", v("9"), v("10"), 1, {1}, true, false},
        {"string 10 before 9", v("10"), v("9"), 1, {0}, true, false},
        {"ten-days compare as text", v("A"), v("B"), 1, {9}, true, false},
        {"unknown type compares as text", v("A"), v("B"), 1, {42}, true, false},
        {"value before subtotal", v("zzz"), p(18, ""), 1, {0}, true, false},
        {"subtotal before total", p(18, "a"), p(21, ""), 1, {0}, true, false},
        {"total before int total", p(21, ""), p(22, "1"), 1, {0}, true, false},
        {"equal values go to the next piece", join({v("a"), v("1")}), join({v("a"), v("2")}), 2, {0, 1}, true, false},
        {"17 decides, tie included", join({p(17, "5"), v("a")}), join({p(17, "5"), v("b")}), 2, {0, 0}, false, false},
        {"17 by integer", p(17, "10x"), p(17, "9"), 1, {0}, false, true},
        {"19 tie goes on", join({p(19, "5"), v("a")}), join({p(19, "5"), v("b")}), 2, {0, 0}, true, false},
        {"22 by integer", p(22, " -3"), p(22, "2"), 1, {0}, true, false},
        {"20 and 21 never decide", join({p(20, "x"), v("a")}), join({p(20, "y"), v("b")}), 2, {0, 0}, true, false},
        {"nan reads as zero", v("nan"), v("1"), 1, {1}, true, false},
        {"inf reads as zero", v("inf"), v("-1"), 1, {1}, false, true},
        {"date orders by day only", v("66000,100"), v("66000,5"), 1, {2}, false, false},
        {"date days", v("65999,86000"), v("66000,5"), 1, {2}, true, false},
        {"m canonical fraction", v(".5"), v("-.5"), 1, {1}, false, true},
        {"empty key before marked", "", v("a"), 1, {0}, true, false},
        {"empty piece before marked", join({v("a"), ""}), join({v("a"), v("b")}), 2, {0, 0}, true, false},
        {"short key before longer", v("a"), join({v("a"), v("b")}), 2, {0, 0}, true, false},
        {"count zero: all equal", v("a"), v("b"), 0, {}, false, false},
        {"types shorter than count", join({v("a"), v("b")}), join({v("a"), v("c")}), 2, {0}, true, false},
        {"huge integers saturate", p(17, "99999999999999999999999"), p(17, "1"), 1, {0}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Equality is what makes "17 decides, tie included" differ from "19 tie goes on". Equal
        // integers behind marker 17 end the comparison, so the second pieces "a" and "b" are never
        // reached. Behind marker 19 they decide.
        EXPECT_EQ(CompareHeaderKeys(c.a, c.b, c.count, c.types), c.aBeforeB);
        // The reversed call pins down ties. "date orders by day only" expects false both ways for
        // "66000,100" and "66000,5", because only the part before the comma counts.
        EXPECT_EQ(CompareHeaderKeys(c.b, c.a, c.count, c.types), c.bBeforeA);
    }
}

// CompareCellValues gives a three-way int. The table fixes only its sign. Type 1 compares numbers
// ("2" before "10", "10" equal to "10.0"), type 0 compares text, and type 8 holds "abc" equal to
// "0".
TEST(QueryCompareCellValues, Table)
{
    struct Case {
        const char* a;
        const char* b;
        int type;
        int sign;
    } cases[] = {
        {"2", "10", 1, -1}, {"10", "10.0", 1, 0}, {"abc", "0", 8, 0}, {"1e3", "999", 1, 1},
        {"nan", "0", 1, 0}, {"0x10", "1", 1, -1}, {"b", "a", 0, 1}, {"a", "a", 9, 0}, {"a", "b", 9, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        int r = CompareCellValues(c.a, c.b, c.type);
        // Maps any result to -1, 0 or 1. For example, r = -8 gives 0 - 1 = -1, so only the
        // direction is checked and not the magnitude.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

// Random keys over every marker and awkward texts: the comparator is a strict weak ordering
// and the presorted sort equals a stable sort with TLess. Texts the C locale's collator does
// not order by their bytes (bytes that are no UTF-8, which it reads alike, characters past
// U+FFFF, a leading byte-order mark) take the collator's way.
TEST(QuerySortHeaderKeys, StrictWeakOrderingAndSameOrderAsTLess)
{
    // Numbers, texts that read as numbers only under some types, and byte sequences for the
    // collator paths described above.
    const std::vector<std::string> texts = {"", "0", "-0", "1", "10", "9", "nan", "inf", "1e5", "a", "B", "b",
                                            "66000,1", " 7", "abc", ".5", "\xff", "\xfe", "\xf0\x9f\x98\x80",
                                            "\xee\x80\x80", "\xef\xbb\xbf" "a", "\xc3\xa9"};
    // Marker 5 is never written (see the check below), so a piece drawn with it is bare text with
    // no marker byte.
    const unsigned char markers[] = {16, 17, 18, 19, 20, 21, 22, 5};
    // A fixed seed gives the same 300 keys on every run, so a failure reproduces.
    std::mt19937 rng(12345);
    for (const ints& types : {ints{0, 1}, ints{1, 9}, ints{2, 0}, ints{9, 9}}) {
        strings keys;
        for (int i = 0; i < 300; ++i) {
            std::string k;
            // TLess is built below with count 2, so keys with 0 or 1 piece test the rules that
            // empty and short keys sort first.
            const int nPieces = int(rng() % 3); // 0..2 pieces, sometimes fewer than the count
            for (int j = 0; j < nPieces; ++j) {
                // Byte 5 goes between pieces only, so two pieces read as marker+text, byte 5,
                // marker+text.
                if (j > 0)
                    k += '\x05';
                unsigned char m = markers[rng() % std::size(markers)];
                if (m != 5)
                    k += char(m);
                k += texts[rng() % texts.size()];
            }
            keys.push_back(k);
        }
        TLess less{2, types};
        // Only the first 60 keys are checked, with k stepping by 7 (nine values, 0 to 56). That
        // gives 60 × 60 × 9 = 32,400 triples instead of 300³.
        for (size_t i = 0; i < 60; ++i) {
            for (size_t j = 0; j < 60; ++j) {
                // Asymmetry: no pair may be less in both directions.
                ASSERT_FALSE(less(keys[i], keys[j]) && less(keys[j], keys[i])) << i << " " << j;
                for (size_t k = 0; k < 60; k += 7) {
                    // Transitivity of less: i < j and j < k must give i < k.
                    if (less(keys[i], keys[j]) && less(keys[j], keys[k])) {
                        ASSERT_TRUE(less(keys[i], keys[k]));
                    }
                    // Transitivity of equivalence, which std::stable_sort also needs: keys equal
                    // to a common key must be equal to each other.
                    const bool eqIJ = !less(keys[i], keys[j]) && !less(keys[j], keys[i]);
                    const bool eqJK = !less(keys[j], keys[k]) && !less(keys[k], keys[j]);
                    if (eqIJ && eqJK) {
                        ASSERT_TRUE(!less(keys[i], keys[k]) && !less(keys[k], keys[i]));
                    }
                }
            }
            // Irreflexivity: no key is less than itself.
            ASSERT_FALSE(less(keys[i], keys[i]));
        }
        strings expected = keys;
        // std::stable_sort keeps equal keys in input order. Matching its output therefore also
        // checks that SortHeaderKeys keeps arrival order for ties.
        std::stable_sort(expected.begin(), expected.end(), less);
        strings actual = keys;
        SortHeaderKeys(actual, 2, types);
        EXPECT_EQ(actual, expected);
    }
}

// Tens of thousands of keys, so that each level's values are too many to rank one by one:
// numbers, Ten-days texts, strings with a shared front, subtotals, totals, empty and
// integer-ordered pieces, sorted by the precomputed ranks, equal a stable sort with TLess.
TEST(QuerySortHeaderKeys, ManyDistinctValuesSameOrderAsTLess)
{
    std::mt19937 rng(2024);
    // Seven of the twelve branches give markers or small value sets. The other five draw from
    // 40,000 numbers, so each level holds thousands of distinct values.
    auto text = [&](int level) -> std::string {
        switch (rng() % 12) {
        case 0: return std::string(1, char(kMarkSubtotal));
        case 1: return std::string(1, char(kMarkTotal));
        case 2: return std::string(1, char(kMarkEmpty));
        case 3: return std::string(1, char(kMarkIntValue)) + std::to_string(int(rng() % 50) - 10);
        case 4: return std::string(1, char(kMarkIntSubtotal)) + std::to_string(rng() % 5);
        case 5: return v(" 1-10 Jan " + std::to_string(rng() % 3));
        // Level 0 gets an empty value. Level 1 gets a fixed two-byte front plus a number, so many
        // texts share a prefix.
        case 6: return v(level == 0 ? "" : "\xc3\xa9" + std::to_string(rng() % 100));
        default: break;
        }
        // Mostly distinct: customer names and numbers with long shared fronts.
        const unsigned n = rng() % 40000;
        // For example, n = 123 and a draw of 7 give "123.7". This must order as a number under
        // type 1 and as text under types 0 and 9.
        return v(rng() % 2 ? "Customer " + std::to_string(n) : std::to_string(n) + "." + std::to_string(rng() % 100));
    };
    for (const ints& types : {ints{0, 1}, ints{1, 0}, ints{9, 0}}) {
        SCOPED_TRACE(std::to_string(types[0]) + "," + std::to_string(types[1]));
        strings keys;
        for (int i = 0; i < 30000; ++i)
            keys.push_back(join({text(0), text(1)}));
        strings expected = keys;
        std::stable_sort(expected.begin(), expected.end(), TLess{2, types});
        SortHeaderKeys(keys, 2, types);
        // EXPECT_TRUE on == makes a failure report false instead of printing both 30,000-key
        // vectors.
        EXPECT_TRUE(keys == expected);
    }
}

TEST(QueryCollationRanks, BytesWhereTheCollatorAgrees)
{
    struct Case {
        const char* text;
        bool byBytes;
    } cases[] = {
        {"", true}, {"abc", true}, {"Z\xc3\xbcrich", true}, {"\xee\x80\x80", true}, {"\xef\xbf\xbf", true},
        {"\xf0\x9f\x98\x80", false}, {"\xef\xbb\xbf" "a", false}, {"a\xef\xbb\xbf", true}, {"\xff", false},
        {"\xc0\x80", false}, {"\xed\xa0\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The expected flags depend on position as well as bytes. The same three bytes give false
        // in front of "a" and true after it.
        EXPECT_EQ(BytesOrderAsUtf16(c.text), c.byBytes);
    }
    // Bytes that are no UTF-8 read as one replacement character: the collator holds them equal.
    const std::vector<std::string_view> texts = {"b", "\xff", "a", "\xfe", "\xef\xbf\xbd"};
    // The texts get dense ranks in collator order: "a" gets 0 and "b" gets 1. The three texts the
    // collator holds equal all get 2, with no gap after it.
    const auto ranks = CollationRanks(texts);
    EXPECT_EQ(std::vector<std::uint32_t>(ranks.begin(), ranks.end()), (std::vector<std::uint32_t>{1, 2, 0, 2, 2}));
}

TEST(QuerySortHeaderKeys, EqualKeysKeepArrivalOrder)
{
    // 17-pieces with one integer are equal whatever follows: arrival order must stay.
    strings keys = {join({"\x11" "5", v("c")}), join({"\x11" "5", v("a")}), join({"\x11" "5", v("b")}),
                    join({"\x11" "4", v("z")})};
    // "\x11" is byte 17, as in p(17, ...). Key 4 goes first. The three 5-keys are equal, so they
    // stay in arrival order c, a, b even though their second pieces would order them a, b, c.
    SortHeaderKeys(keys, 2, {0, 0});
    EXPECT_EQ(keys, (strings{join({"\x11" "4", v("z")}), join({"\x11" "5", v("c")}), join({"\x11" "5", v("a")}),
                             join({"\x11" "5", v("b")})}));
}

TEST(QueryCube, StoreKeepsFirstValueAndRecordsKeysOnce)
{
    Cube cube;
    cube.StoreCubeRow(v("a"), v("x"), "1");
    // A repeated row and column pair is ignored: the cell keeps "1" and no key is recorded again.
    cube.StoreCubeRow(v("a"), v("x"), "2");
    cube.StoreCubeRow(v("b"), v("x"), "3");
    // Each distinct key is listed once, in order of first arrival.
    EXPECT_EQ(cube.RowKeys, (strings{v("a"), v("b")}));
    EXPECT_EQ(cube.ColKeys, (strings{v("x")}));
    EXPECT_EQ(cube.FindCell(v("a"), v("x")), "1");
    EXPECT_EQ(cube.FindCell(v("b"), v("x")), "3");
    EXPECT_EQ(cube.FindCell(v("b"), v("y")), std::nullopt);
    // CellCount counts distinct cells (2), not the three calls.
    EXPECT_EQ(cube.CellCount(), 2u);
}

// Cells of one row need not come together: rows met again, cells received twice (the first
// stays), cells added after the sort are all found by their keys and positions.
TEST(QueryCube, CellsInAnyOrder)
{
    Cube cube;
    cube.LeftSide = 1;
    cube.TopSide = 1;
    // Sides and types are set before SortAxes, which sorts with them. Type 1 on the top side puts
    // "2", "9", "10" in numeric order.
    cube.LeftTypes = {0};
    cube.TopTypes = {1};
    const struct {
        std::string row, col, values;
    } rows[] = {
        {v("b"), v("10"), "b10"}, {v("a"), v("9"), "a9"}, {v("b"), v("9"), "b9"}, {v("a"), v("10"), "a10"},
        {v("b"), v("10"), "again"}, {v("c"), v("2"), "c2"}, {v("a"), v("9"), "again"},
    };
    // Seven calls, two of them repeats, so five cells are stored. Rows arrive interleaved.
    for (const auto& r : rows)
        cube.StoreCubeRow(r.row, r.col, r.values);
    cube.SortAxes();
    EXPECT_EQ(cube.RowKeys, (strings{v("a"), v("b"), v("c")}));
    EXPECT_EQ(cube.ColKeys, (strings{v("2"), v("9"), v("10")}));
    EXPECT_EQ(cube.CellCount(), 5u);
    // Rows a, b, c against columns 2, 9, 10. An empty string marks a missing cell. Neither "again"
    // appears, because the first value wins.
    const char* grid[3][3] = {{"", "a9", "a10"}, {"", "b9", "b10"}, {"c2", "", ""}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(cube.CellValue(r, c), grid[r][c]) << r << " " << c;
    // A walk along a row with a cursor sees the same cells.
    CellCursor cursor;
    // One cursor is reused across the whole walk, including the step from one row to the next. It
    // must give the same values as plain lookup.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(cube.CellValue(r, c, cursor), grid[r][c]) << r << " " << c;
    // More after the sort: a new cell of an old row, a repeat, a new row.
    cube.StoreCubeRow(v("c"), v("9"), "c9");
    // The repeat after the sort is ignored too: FindCell still returns "c2".
    cube.StoreCubeRow(v("c"), v("2"), "late");
    cube.StoreCubeRow(v("d"), v("10"), "d10");
    EXPECT_EQ(cube.FindCell(v("c"), v("9")), "c9");
    EXPECT_EQ(cube.FindCell(v("c"), v("2")), "c2");
    EXPECT_EQ(cube.FindCell(v("d"), v("10")), "d10");
    EXPECT_EQ(cube.FindCell(v("d"), v("2")), std::nullopt);
    EXPECT_EQ(cube.CellValue(3, 2), "d10");
    // 5 cells before the sort, plus "c9" and "d10", gives 7.
    EXPECT_EQ(cube.CellCount(), 7u);
}

TEST(QueryCube, ClearDataKeepsDescriptions)
{
    Cube cube;
    cube.LeftSide = 2;
    // With TopSide 0, the column key is the empty string.
    cube.TopSide = 0;
    cube.LeftNames = {"A", "B"};
    cube.LeftTypes = {0, 1};
    cube.MeasureCount = 3;
    cube.StoreCubeRow(join({v("a"), v("1")}), "", "5");
    cube.ClearData();
    EXPECT_TRUE(cube.IsEmpty());
    // Contains must also forget "a". An empty list alone is not enough.
    EXPECT_TRUE(cube.RowKeys.empty() && cube.ColKeys.empty() && !cube.RowKeys.Contains(v("a")));
    // Only stored data is dropped. The sides, names, types and measure count describe the axes and
    // survive ClearData.
    EXPECT_EQ(cube.LeftSide, 2);
    EXPECT_EQ(cube.TopSide, 0);
    EXPECT_EQ(cube.LeftNames.size(), 2u);
    EXPECT_EQ(cube.LeftTypes, (ints{0, 1}));
    EXPECT_EQ(cube.MeasureCount, 3u);
}

TEST(QueryCube, CellTextTable)
{
    Cube cube;
    cube.LeftSide = 2;
    // With two left pieces and one top piece, columns 0 and 1 hold row-header pieces and row 0
    // holds column keys. Cell (col c, row r) is column key c - 2 against row key r - 1. For
    // example, (2, 1) is x against a|1, which gives "10".
    cube.TopSide = 1;
    cube.StoreCubeRow(join({v("a"), v("1")}), v("x"), "10");
    cube.StoreCubeRow(join({v("a"), "\x12"}), v("y"), "20");
    struct Case {
        const char* name;
        int col, row;
        std::string expected;
    } cases[] = {
        {"corner", 0, 0, ""},
        {"corner right", 1, 0, ""},
        {"column header", 2, 0, v("x")},
        {"second column header", 3, 0, v("y")},
        {"column header beyond keys", 4, 0, ""},
        {"row header piece 0", 0, 1, v("a")},
        {"row header piece 1", 1, 1, v("1")},
        {"subtotal piece keeps its marker", 1, 2, "\x12"},
        {"row header beyond keys", 0, 3, ""},
        {"data cell", 2, 1, "10"},
        {"missing data cell", 3, 1, ""},
        {"data row beyond keys", 2, 9, ""},
        {"data column beyond keys", 9, 1, ""},
        {"negative", -1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Argument order is column, then row. Any position outside the keys gives an empty string
        // rather than failing.
        EXPECT_EQ(cube.CellText(c.col, c.row), c.expected);
    }
}

TEST(QueryCube, NoColumnsDimensionGivesOneEmptyColumnKey)
{
    Cube cube;
    cube.LeftSide = 1;
    cube.TopSide = 0;
    // With no top side, every row is stored under the empty column key.
    cube.StoreCubeRow(v("a"), "", "1");
    cube.StoreCubeRow(v("b"), "", "2");
    EXPECT_EQ(cube.ColKeys, (strings{""}));
    // There is no header row, so row 0 is the first row key. The single row-header column puts the
    // data in column 1.
    EXPECT_EQ(cube.CellText(1, 0), "1");
    EXPECT_EQ(cube.CellText(1, 1), "2");
}

TEST(QueryCube, SortAxesUsesEachSidesTypes)
{
    Cube cube;
    cube.LeftSide = 1;
    cube.TopSide = 1;
    cube.LeftTypes = {1};
    cube.TopTypes = {0};
    // The values and the key "\x15" span rows and columns, so both axes must be sorted, each with
    // its own types.
    for (const char* n : {"10", "9", "100"})
        for (const char* s : {"b", "a"})
            cube.StoreCubeRow(v(n), v(s), "1");
    cube.StoreCubeRow("\x15", v("a"), "1");
    cube.SortAxes();
    // Type 1 on the left gives numeric order 9, 10, 100. The marker-21 key sorts after every
    // value.
    EXPECT_EQ(cube.RowKeys, (strings{v("9"), v("10"), v("100"), "\x15"}));
    EXPECT_EQ(cube.ColKeys, (strings{v("a"), v("b")}));
}

TEST(QueryKeyFlags, PieceMarkersNotTextBytes)
{
    const std::string sub = p(18, ""), isub = p(19, "3"), tot = p(21, ""), itot = p(22, "7"), empty = p(20, "");
    struct Case {
        const char* name;
        std::string key;
        unsigned flags;
    } cases[] = {
        {"value", join({v("North"), v("Oslo")}), 0},
        {"empty value", join({v("North"), empty}), 0},
        {"subtotal", join({v("North"), sub}), kKeySubtotal},
        {"integer subtotal", join({v("North"), isub}), kKeySubtotal},
        {"grand total", join({tot, empty}), kKeyTotal},
        {"integer total", itot, kKeyTotal},
        {"total of subtotal", join({tot, sub}), kKeySubtotal | kKeyTotal},
        {"marker bytes inside a value text", v("a\x12\x15z"), 0},
        {"no key", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a piece's leading marker counts. Marker 20 sets no flag. A key with both a total
        // and a subtotal piece sets both bits. The same marker bytes inside the text passed to v
        // set nothing.
        EXPECT_EQ(KeyFlags(c.key), c.flags);
    }
}

TEST(QueryMeasureText, OnePlainValueOrByte22Pieces)
{
    // Three pieces, each led by byte 22 and separated by byte 5.
    const std::string three = "\x16" "1.5\x05\x16" "-2\x05\x16" "30";
    struct Case {
        std::string values;
        int index;
        std::string text;
    } cases[] = {
        {three, 0, "1.5"}, {three, 1, "-2"}, {three, 2, "30"}, {three, 3, ""},
        {"1234.5", 0, "1234.5"}, {"1234.5", 1, ""}, {"", 0, ""}, {"\x16", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values + " #" + std::to_string(c.index));
        // An index past the last piece gives an empty string. Text without a leading 22 counts as
        // the single value at index 0. A lone 22 gives an empty value.
        EXPECT_EQ(MeasureText(c.values, c.index), c.text);
    }
}
