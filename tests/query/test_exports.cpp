// Exports of the crosstable: number grouping, HTML colours, CSV/TAB/HTML golden files and
// the report header lines.

#include "query/cubeform.h"
#include "query/exports.h"
#include "query/formatfloat.h"

#include "fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace query;
using namespace fixtures;

namespace {

std::string golden(const char* name)
{
    QFile f(QString(OV_QUERY_TEST_DIR "/golden/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing golden file " + std::string(name) + ">";
    return f.readAll().toStdString();
}

ReportInfo smallInfo()
{
    ReportInfo info;
    info.queryName = "Sales \"by\" <region> & city";
    info.date = "14/12/2026";
    info.rows = {"Region", "City"};
    info.columns = {"Year"};
    info.measures = {{"Sales", "Summary"}};
    return info;
}

} // namespace

TEST(QueryFormatFloatStr, Table)
{
    struct Case {
        const char* in;
        bool group;
        const char* out;
    } cases[] = {
        {"1234567.891", true, "1,234,567.891"}, {"-1234", true, "-1,234"}, {"+123", true, "+123"},
        {"123", true, "123"}, {"1234567.891", false, "1234567.891"}, {"", true, ""},
        {"12345e7", true, "12,345e7"}, {"123456", true, "123,456"}, {"-123456.5", true, "-123,456.5"},
        {"1000", true, "1,000"}, {".5", true, ".5"}, {"-", true, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(FormatFloatStr(c.in, c.group, ","), c.out);
    }
}

TEST(QueryColorToHtml, Table)
{
    EXPECT_EQ(ColorToHtml(0xC6F0F0), "#F0F0C6");
    EXPECT_EQ(ColorToHtml(0), "#000000");
    EXPECT_EQ(ColorToHtml(0x0000FF), "#FF0000");
    EXPECT_EQ(ColorToHtml(int(0x80FF0000u)), "#0000FF"); // high byte ignored
}

// OV_UPDATE_GOLDEN=1 rewrites the golden files from the current output (review the diff).
TEST(QueryExports, GoldenFiles)
{
    TR9Cube cube;
    smallResult(cube);
    const std::pair<const char*, std::string> outputs[] = {
        {"small.csv", BuildCsv(cube)},
        {"small.tab", BuildTab(cube)},
        {"small.html", BuildHtml(cube, smallInfo(), 0xFFFFFF, 0xF0F0F0)},
    };
    for (const auto& [name, text] : outputs) {
        SCOPED_TRACE(name);
        if (std::getenv("OV_UPDATE_GOLDEN")) {
            QFile f(QString(OV_QUERY_TEST_DIR "/golden/") + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text.data(), qint64(text.size()));
        }
        EXPECT_EQ(text, golden(name));
    }
}

// The CSV and TAB exports lay plain numbers of data cells out straight: every cell must read
// as the grid's text does, whatever the values texts hold (signs, rounding, exponents,
// markers, several measures), in a locale with other separators too.
TEST(QueryExports, ExportTextEqualsViewText)
{
    const char* const texts[] = {"1234.5", "-0.001", "-1234567.125", "0.125", "1e3", "007", "-", "",
                                 "\x16" "5", "\x14", "12345678901234567"};
    for (const char* locale : {"en_US", "de_DE"}) {
        for (const unsigned nMeasures : {1u, 2u}) {
            SCOPED_TRACE(std::string(locale) + " " + std::to_string(nMeasures));
            TR9Cube cube;
            CrosstabStyle style = plainStyle();
            style.locale = QLocale(QString::fromLatin1(locale));
            cube.SetStyle(style);
            cube.SetLeftSide(1);
            cube.SetTopSide(1);
            cube.CubeData.LeftTypes = {0};
            cube.CubeData.TopTypes = {0};
            cube.CubeData.MeasureCount = nMeasures;
            cube.CubeData.MeasureNames = {"A", "B"};
            bool cont = true;
            int i = 0;
            for (const char* text : texts) {
                const std::string values = nMeasures == 1 ? std::string(text) : measures({text, "-2.5"});
                cube.OnGroupReadEvent(row(v("r" + std::to_string(i % 4)), v("c" + std::to_string(i % 3)), values), cont);
                ++i;
            }
            cube.OnGroupReadEvent(row(join({kTot}), kTot, nMeasures == 1 ? "-99.5" : measures({"1", "2"})), cont);
            cube.FinishRead();
            const GridLayout g = cube.Layout();
            CellCursor viewCursor, exportCursor;
            for (int r = 0; r < g.rows; ++r) {
                for (int c = 0; c < g.cols; ++c) {
                    std::string view, exported;
                    cube.AppendViewString(view, c, r, false, viewCursor);
                    cube.AppendExportText(exported, c, r, exportCursor);
                    EXPECT_EQ(exported, view) << "cell " << c << "," << r;
                }
            }
        }
    }
}

// A result large enough to be exported on several threads: dates, texts that need quoting
// and numbers as row keys, months as columns, two measures, subtotals, a total, empty cells
// and markers, with the program's own header formatting (its memo of shown dates). Every
// split of the rows into ranges must give the bytes of the single-threaded export.
TEST(QueryExports, ParallelExportSameAsSingleThreaded)
{
    TR9Cube cube;
    CrosstabStyle style = StyleFromOptions();
    style.locale = QLocale(QStringLiteral("de_DE"));
    cube.SetStyle(style);
    cube.SetLeftSide(3);
    cube.SetTopSide(1);
    Cube& c = cube.CubeData;
    c.LeftNames = {"Day", "City", "Code"};
    c.TopNames = {"Month"};
    c.LeftTypes = {2, 0, 7};
    c.TopTypes = {5};
    c.MeasureCount = 2;
    c.MeasureNames = {"Sales", "Margin"};
    const int nDays = 300, nCities = 70, nLeaves = nDays * nCities;
    const std::string cities[] = {"Lund, S \"q\"", "Gr\xC3\xB6\xC3\x9F" "e", "A&B <x>", "Oslo"};
    const char* const numbers[] = {"1234.5", "-0.001", "1e3", "007", "-1234567.125", "\x14"};
    bool cont = true;
    for (int k = 0; k < nLeaves; ++k) {
        const int i = int((std::int64_t(k) * 7919) % nLeaves); // rows arrive scrambled
        const std::string day = v(std::to_string(60000 + i / nCities));
        const std::string key = join({day, v(cities[i % 4] + std::to_string(i % nCities)), v(std::to_string(i % 97))});
        for (int month = 1; month <= 3; ++month)
            if ((i + month) % 5 != 0)
                cube.OnGroupReadEvent(row(key, v(std::to_string(month)), measures({numbers[(i + month) % 6], std::to_string(i)})), cont);
        cube.OnGroupReadEvent(row(key, kTot, measures({std::to_string(i) + ".25", "-1"})), cont);
        if (i % nCities == 0)
            cube.OnGroupReadEvent(row(join({day, kSub, kEmpty}), kTot, measures({"5", "6"})), cont);
    }
    cube.OnGroupReadEvent(row(join({kTot, kEmpty, kEmpty}), kTot, measures({"99", "-99"})), cont);
    cube.FinishRead();
    const GridLayout g = cube.Layout();
    ASSERT_GT(g.rows, ovc::kParallelExportRows);

    const std::string csv = BuildCsv(cube, 1), tab = BuildTab(cube, 1);
    const std::string html = BuildHtml(cube, smallInfo(), 0xFFFFFF, 0xF0F0F0, 1);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), g.rows - 1);
    EXPECT_NE(csv.find("\"Lund, S \"\"q\"\"0\""), std::string::npos);
    EXPECT_NE(tab.find("By City"), std::string::npos);
    for (const int nThreads : {0, 3, 8}) {
        SCOPED_TRACE(nThreads);
        EXPECT_TRUE(BuildCsv(cube, nThreads) == csv);
        EXPECT_TRUE(BuildTab(cube, nThreads) == tab);
        EXPECT_TRUE(BuildHtml(cube, smallInfo(), 0xFFFFFF, 0xF0F0F0, nThreads) == html);
    }
}

TEST(QueryExports, SingleEmptyCellRows)
{
    // An empty result is one empty cell: CSV gives two quotes, TAB an empty text.
    TR9Cube cube;
    cube.CubeData.MeasureCount = 1;
    feed(cube, {});
    EXPECT_EQ(BuildCsv(cube), "\"\"");
    EXPECT_EQ(BuildTab(cube), "");
}

TEST(QueryExports, HtmlClassesFollowKindNotColour)
{
    // Banding and subtotal colours equal: the classes still tell the cells apart.
    TR9Cube cube;
    smallResult(cube);
    cube.Style().ColorEvenOdd = cube.Style().ColorSubtotals;
    const std::string html = BuildHtml(cube, smallInfo(), 0xFFFFFF, 0xF0F0F0);
    EXPECT_NE(html.find("<td class=oveven>10.00</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=ovsub>22.00</td>"), std::string::npos);
}

TEST(QueryExports, HtmlWithoutColumnsHasNoColumnsLine)
{
    TR9Cube cube;
    smallResult(cube);
    ReportInfo info = smallInfo();
    info.columns.clear();
    const std::string html = BuildHtml(cube, info, 0xFFFFFF, 0xF0F0F0);
    EXPECT_EQ(html.find("<H4>Columns: "), std::string::npos);
    EXPECT_NE(html.find("<H4>Rows: Region, City</H4>"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 7), "</html>");
}

TEST(QueryExports, ReportHeaderLines)
{
    ReportInfo info = smallInfo();
    EXPECT_EQ(ReportHeaderLines(info),
              (strings{"Query: Sales \"by\" <region> & city", "Date: 14/12/2026", "Rows: Region, City", "Columns: Year",
                       "Measures: Sales (Summary)", " "}));
    info.rows.clear();
    info.measures.clear();
    EXPECT_EQ(ReportHeaderLines(info),
              (strings{"Query: Sales \"by\" <region> & city", "Date: 14/12/2026", "Columns: Year", " "}));
}
