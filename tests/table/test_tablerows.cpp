// The table stream reader and the exports on hand-made values: what each kind of value does,
// cells exactly as stored (numbers in M's canonical form), short rows, and the CSV and
// tab-delimited texts of the shown values.

#include "table/tablerows.h"

#include "common/exports.h"
#include "connection/mlist.h"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

using namespace table;

namespace {

void ensureApplication()
{
    static int argc = 1;
    static char arg0[] = "table-test";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance()) {
        new QApplication(argc, argv);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
}

// A decimal element as the server writes it: mantissa "m" over 10^"scale".
std::string decimal(long long m, int scale)
{
    std::string data(1, char(256 - scale));
    const bool negative = m < 0;
    unsigned long long u = negative ? ~static_cast<unsigned long long>(m) : static_cast<unsigned long long>(m);
    while (u) {
        data += char(negative ? 255 - (u & 0xFF) : (u & 0xFF));
        u >>= 8;
    }
    return std::string(1, char(data.size() + 2)) + char(negative ? 7 : 6) + data;
}

// A string element in the form the server picks for its size: short, long (two size bytes) or
// extended (three zero bytes, four size bytes).
std::string stringElement(const std::string& data)
{
    const size_t n = data.size() + 1;
    if (n + 1 <= 255)
        return std::string(1, char(n + 1)) + '\x01' + data;
    std::string head(1, '\0');
    if (n <= 65535) {
        head += char(n & 0xFF);
        head += char(n >> 8);
    } else {
        head += std::string(2, '\0');
        for (int k = 0; k < 4; ++k)
            head += char((n >> (8 * k)) & 0xFF);
    }
    return head + '\x01' + data;
}

std::string dataRow(const std::string& row)
{
    return stringElement("D") + stringElement(row);
}

} // namespace

TEST(TableRows, EachKindOfStreamValue)
{
    TMList l;
    struct Case {
        const char* name;
        std::string value;
        StreamValue kind;
        long long position, maximum;
    };
    const Case cases[] = {
        {"data row", dataRow(l.lb("North", 5)), StreamValue::Row, 0, 0},
        {"first character D", l.lb("Data", l.lb("x")), StreamValue::Row, 0, 0},
        {"progress", l.lb("P", 20, 2037), StreamValue::Progress, 20, 2037},
        {"progress without maximum", l.lb("P", 7), StreamValue::Progress, 7, 0},
        {"another letter", l.lb("X", l.lb("x")), StreamValue::Ignored, 0, 0},
        {"empty element 1", l.lb(nullptr, l.lb("x")), StreamValue::Ignored, 0, 0},
        {"empty text as element 1", l.lb("", l.lb("x")), StreamValue::Ignored, 0, 0},
        {"number as element 1", l.lb(5, l.lb("x")), StreamValue::Ignored, 0, 0},
        {"the final empty value", "", StreamValue::Ignored, 0, 0},
        {"bytes that are no M list", "\x09\x01" "D", StreamValue::Ignored, 0, 0},
        {"a list cut short", dataRow(l.lb("North")).substr(0, 6), StreamValue::Ignored, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableRows rows;
        long long position = 0, maximum = 0;
        EXPECT_EQ(rows.Intake(c.value, position, maximum), c.kind);
        EXPECT_EQ(rows.Count(), c.kind == StreamValue::Row ? 1u : 0u);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(maximum, c.maximum);
    }
}

TEST(TableRows, CellsAreTheStoredValues)
{
    TMList l;
    TableRows rows;
    long long p = 0, m = 0;
    // Numbers in M's canonical form, whatever element type carries them.
    const std::string numbers = l.lb(".5", 12, -3) + decimal(50000000, 8) + decimal(-50000000, 8) +
                                decimal(1225000000, 8) + decimal(10000000000, 8) +
                                decimal(123456789123456789, 9) + decimal(-123, 2) + std::string("\x01");
    rows.Intake(dataRow(numbers), p, m);
    rows.Intake(dataRow(l.lb("short")), p, m);
    rows.Intake(l.lb("D", "not a list"), p, m);
    rows.Intake(l.lb("D"), p, m);
    ASSERT_EQ(rows.Count(), 4u);
    const char* expected[] = {".5", "12", "-3", ".5", "-.5", "12.25", "100", "123456789.123456789", "-1.23", ""};
    std::vector<std::string> values;
    rows.Values(0, 11, values);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows.Value(0, i), expected[i]);
        EXPECT_EQ(values[size_t(i)], expected[i]);
    }
    EXPECT_EQ(values[10], "");
    // A row shorter than the columns, a row that is no list and a row without element 2 have
    // empty cells.
    EXPECT_EQ(rows.Value(1, 0), "short");
    for (size_t r = 1; r < 4; ++r)
        EXPECT_EQ(rows.Value(r, 1), "") << r;
    EXPECT_EQ(rows.Value(2, 0), "");
    EXPECT_EQ(rows.Value(9, 0), "");
}

TEST(TableRows, ExportsWriteTheShownTexts)
{
    ensureApplication();
    TMList l;
    const std::vector<ResultColumn> columns = {{"Region", true, 0}, {"Date", true, 2}, {"Amount", false, 0}};
    TableRows rows;
    long long p = 0, m = 0;
    rows.Intake(dataRow(l.lb("Lund, S", 66840) + decimal(150000000, 8)), p, m);
    rows.Intake(dataRow(l.lb("say \"hi\"", "") + decimal(-50000000, 8)), p, m);
    rows.Intake(dataRow(l.lb("a b", 66841, 12)), p, m);
    rows.Intake(dataRow(l.lb(".5")), p, m); // shorter than the columns
    EXPECT_EQ(TableCsv(rows, columns), "\"Lund, S\",1/1/2024,1.5\r\n"
                                       "\"say \"\"hi\"\"\",,-.5\r\n"
                                       "\"a b\",1/2/2024,12\r\n"
                                       ".5,,");
    EXPECT_EQ(TableTab(rows, columns), "Lund, S\t1/1/2024\t1.5\r\n"
                                       "say \"hi\"\t\t-.5\r\n"
                                       "a b\t1/2/2024\t12\r\n"
                                       ".5\t\t");
    // One column: an empty value is two double quotes in CSV, nothing in the tab text.
    const std::vector<ResultColumn> one = {{"Product", true, 0}};
    TableRows months;
    months.Intake(dataRow(l.lb("")), p, m);
    months.Intake(dataRow(l.lb(3)), p, m);
    EXPECT_EQ(TableCsv(months, one), "\"\"\r\n3");
    EXPECT_EQ(TableTab(months, one), "\r\n3");
    // No rows: both exports are empty.
    EXPECT_EQ(TableCsv(TableRows(), columns), "");
    EXPECT_EQ(TableTab(TableRows(), columns), "");
}

TEST(TableRows, ShownTextByColumn)
{
    ensureApplication();
    struct Case {
        ResultColumn column;
        const char* value;
        const char* shown;
    };
    const Case cases[] = {
        {{"s", true, 0}, ".5", ".5"},          // a String dimension shows the stored text
        {{"n", true, 1}, ".5", "0.5"},         // a Number dimension shows the number
        {{"d", true, 2}, "66840", "1/1/2024"},   // $h day
        {{"w", true, 3}, "1", "Monday"},
        {{"m", true, 5}, "12", "December"},
        {{"q", true, 6}, "2", "Q II"},
        {{"t", true, 9}, "x y", "x y"},
        {{"a", false, 0}, ".54", ".54"},       // a measure as stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column.Name);
        EXPECT_EQ(ShownText(c.column, c.value), c.shown);
    }
}

// Rows fill blocks of a fixed size and never straddle two; a row larger than a block gets one
// of its own. Every row reads back whole wherever it landed.
TEST(TableRows, RowsAcrossBlocks)
{
    TMList l;
    TableRows rows;
    long long p = 0, m = 0;
    const std::string big(TableRows::kBlockBytes + 10, 'x');
    const int n = 60000;
    for (int i = 0; i < n; ++i) {
        rows.Intake(dataRow(l.lb("row " + std::to_string(i), i)), p, m);
        if (i == n / 2)
            rows.Intake(dataRow(stringElement(std::string(60000, 'y')) + l.lb(i)), p, m);
    }
    rows.Intake(dataRow(stringElement(big)), p, m);
    rows.Finish();
    ASSERT_EQ(rows.Count(), size_t(n) + 2);
    for (size_t r = 0; r < size_t(n) + 1; ++r) {
        const int i = int(r > size_t(n / 2) ? r - 1 : r);
        if (r == size_t(n / 2) + 1) {
            ASSERT_EQ(rows.Value(r, 0), std::string(60000, 'y'));
            continue;
        }
        ASSERT_EQ(rows.Value(r, 0), "row " + std::to_string(i)) << r;
        ASSERT_EQ(rows.Value(r, 1), std::to_string(i)) << r;
    }
    EXPECT_EQ(rows.Value(size_t(n) + 1, 0), big);
    EXPECT_LT(rows.MemoryBytes(), 2 * TableRows::kBlockBytes + size_t(n) * 40);
}

// A table past the parallel threshold exports the same bytes on one thread and on several,
// and those bytes are the shown texts of the cells joined by the shared CSV and tab rules
// (built here a cell at a time from Value and ShownText). Rows mix quotes, commas, blanks,
// UTF-8, dates, months, integers, decimals (negative, large scale), empty elements, empty
// strings and short rows, with columns past the row's end.
TEST(TableRows, ParallelExportSameAsSingleThreaded)
{
    ensureApplication();
    const char* const texts[] = {"Lund", "Lund, S", "say \"hi\"", "a b", "", "Größe", "日本", "tab\there", ".5", "x,\"y\" z"};
    const std::vector<ResultColumn> columns = {{"Region", true, 0}, {"Date", true, 2}, {"Month", true, 5},
                                               {"Amount", false, 0}, {"Count", false, 0}, {"Note", true, 9}};
    TMList l;
    TableRows rows;
    long long p = 0, m = 0;
    const int n = ovc::kParallelExportRows + 1234;
    for (int i = 0; i < n; ++i) {
        const std::string text = texts[i % 10];
        const std::string date = i % 13 == 0 ? l.lb(nullptr) : i % 17 == 0 ? l.lb("") : l.lb(66000 + i % 900);
        const std::string amount = i % 11 == 0 ? l.lb(nullptr) : decimal((i % 2 ? -1 : 1) * (long long)(i) * 7919, 1 + i % 12);
        std::string row = l.lb(text) + date + l.lb(1 + i % 14) + amount + l.lb(i * (i % 3 == 0 ? -1 : 1)) + l.lb(texts[(i / 10) % 10]);
        if (i % 7 == 3) // a short row: only its first two or three elements
            row = l.lb(text) + date + (i % 2 ? l.lb(2) : std::string());
        rows.Intake(dataRow(row), p, m);
    }
    rows.Finish();
    ASSERT_EQ(rows.Count(), size_t(n));
    auto shown = [&](int col, int row) { return ShownText(columns[size_t(col)], rows.Value(size_t(row), col)); };
    const std::string csv = ovc::CsvText(n, int(columns.size()), shown);
    const std::string tab = ovc::TabText(n, int(columns.size()), shown);
    EXPECT_NE(csv.find("\"x,\"\"y\"\" z\""), std::string::npos);
    EXPECT_NE(csv.find("Größe"), std::string::npos);
    for (int nThreads : {1, 3, 8, 0}) {
        SCOPED_TRACE(nThreads);
        EXPECT_TRUE(TableCsv(rows, columns, nThreads) == csv);
        EXPECT_TRUE(TableTab(rows, columns, nThreads) == tab);
    }
}
