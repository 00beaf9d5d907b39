// Report page renderer: splitting into pages across and down with repeated headers, and a
// multi-page PDF read back with pdfinfo.

#include "query/dmreport.h"
#include "query/exports.h"

#include "fixtures.h"

#include <QApplication>
#include <QBuffer>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace query;
using namespace fixtures;

namespace {

class QueryReport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixtures::ensureApplication();
    }
};

// "nRows" rows of one rows dimension by "nCols" columns of one columns dimension.
void bigResult(TR9Cube& cube, int nRows, int nCols)
{
    cube.SetStyle(plainStyle());
    cube.SetLeftSide(1);
    cube.SetTopSide(1);
    cube.CubeData.LeftTypes = {1};
    cube.CubeData.TopTypes = {1};
    cube.CubeData.MeasureCount = 1;
    bool cont = true;
    for (int r = 0; r < nRows; ++r)
        for (int c = 0; c < nCols; ++c)
            cube.OnGroupReadEvent(row(v(std::to_string(r)), v(std::to_string(c)), std::to_string(r * c)), cont);
    cube.FinishRead();
}

int pdfPageCount(const QString& path)
{
    QProcess p;
    p.start("pdfinfo", {path});
    if (p.waitForFinished(20000) && p.exitCode() == 0) {
        auto m = QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromUtf8(p.readAllStandardOutput()));
        if (m.hasMatch())
            return m.captured(1).toInt();
    }
    // Without pdfinfo: count the page objects.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return int(QString::fromLatin1(f.readAll()).count(QRegularExpression("/Type\\s*/Page[^s]")));
}

} // namespace

TEST_F(QueryReport, PagesAcrossAndDownRepeatHeaders)
{
    TR9Cube cube;
    bigResult(cube, 120, 15);
    TDMReport report(cube);
    report.HeaderLines = {"Query: q", "Date: d", "Rows: r", "Columns: c", "Measures: m (Summary)", " "};
    const QSizeF a4(190, 277);
    EXPECT_EQ(report.RepeatedRows(a4), 1);
    EXPECT_EQ(report.RepeatedCols(a4), 1);
    const auto pages = report.Pages(a4);
    // 6 cells across, 1 repeated: 5 data columns a page -> 3 bands for 15.
    // Rows: first band (277 - 45) / 5 = 46 less 1 repeated; later bands 55 less 1.
    ASSERT_EQ(pages.size(), 9u);
    EXPECT_EQ(pages[0].firstRow, 1);
    EXPECT_EQ(pages[0].endRow, 46);
    EXPECT_EQ(pages[0].firstCol, 1);
    EXPECT_EQ(pages[0].endCol, 6);
    EXPECT_EQ(pages[2].firstCol, 11);
    EXPECT_EQ(pages[2].endCol, 16);
    EXPECT_TRUE(pages[2].withHeader);
    EXPECT_EQ(pages[3].firstRow, 46);
    EXPECT_EQ(pages[3].endRow, 100);
    EXPECT_FALSE(pages[3].withHeader);
    EXPECT_EQ(pages[8].endRow, 121);
    // Every data cell is on exactly one page.
    long cells = 0;
    for (const auto& p : pages)
        cells += long(p.endRow - p.firstRow) * (p.endCol - p.firstCol);
    EXPECT_EQ(cells, 120L * 15L);
}

TEST_F(QueryReport, SmallResultFitsOnePage)
{
    TR9Cube cube;
    smallResult(cube);
    TDMReport report(cube);
    const auto pages = report.Pages(QSizeF(190, 277));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].firstRow, 1);
    EXPECT_EQ(pages[0].endRow, 7);
    EXPECT_EQ(pages[0].firstCol, 2);
    EXPECT_EQ(pages[0].endCol, 5);
}

TEST_F(QueryReport, MultiPagePdfHasExpectedPageCount)
{
    TR9Cube cube;
    bigResult(cube, 120, 15);
    TDMReport report(cube);
    report.HeaderLines = {"Query: q", "Date: d", "Rows: r", "Columns: c", "Measures: m (Summary)", " "};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("report.pdf");
    {
        QPdfWriter writer(path);
        writer.setPageLayout(TDMReport::DefaultPageLayout());
        writer.setResolution(300);
        ASSERT_TRUE(report.Render(writer));
    }
    EXPECT_EQ(pdfPageCount(path), 9);
}

// A page that starts inside a header's span repeats its label: the upper column header (a year
// over its months, a column key over its measures) on pages across, the outer row header on
// pages down. Cells that start their own span, and blanks inside a page, stay as the grid
// shows them.
TEST_F(QueryReport, ContinuationPagesRepeatSpanningHeaders)
{
    auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    const QSizeF a4(190, 277);
    {
        SCOPED_TRACE("years over months, regions over cities");
        TR9Cube cube;
        cube.SetStyle(plainStyle());
        cube.SetLeftSide(2);
        cube.SetTopSide(2);
        cube.CubeData.LeftTypes = {0, 0};
        cube.CubeData.TopTypes = {0, 0};
        cube.CubeData.MeasureCount = 1;
        bool cont = true;
        for (const char* region : {"North", "South"})
            for (int city = 0; city < 60; ++city)
                for (const char* year : {"2023", "2024"})
                    for (int month = 1; month <= 12; ++month)
                        cube.OnGroupReadEvent(row(join({v(region), v("C" + two(city))}), join({v(year), v(two(month))}), "1"),
                                              cont);
        cube.FinishRead();
        TDMReport report(cube);
        ASSERT_EQ(report.RepeatedCols(a4), 2);
        ASSERT_EQ(report.RepeatedRows(a4), 2);
        const auto pages = report.Pages(a4);
        ASSERT_EQ(pages[1].firstCol, 6); // 4 data columns a page: months 05.. of 2023
        EXPECT_EQ(cube.ViewStringAt(6, 0, true).text, "");
        EXPECT_EQ(report.CellOnPage(pages[1], 6, 0, a4).text, "2023");
        EXPECT_EQ(report.CellOnPage(pages[1], 6, 1, a4).text, "05");
        EXPECT_EQ(report.CellOnPage(pages[1], 7, 0, a4).text, ""); // inside the page: as shown
        ASSERT_EQ(pages[3].firstCol, 14);                          // 2024 starts its own span
        EXPECT_EQ(report.CellOnPage(pages[3], 14, 0, a4).text, "2024");
        EXPECT_EQ(report.CellOnPage(pages[0], 2, 0, a4).text, "2023");
        // Down: the second row band starts inside North's cities.
        const size_t across = 6;
        ASSERT_GT(pages.size(), across);
        const ReportPage& down = pages[across];
        ASSERT_GT(down.firstRow, 2);
        ASSERT_LT(down.firstRow, 62);
        EXPECT_EQ(cube.ViewStringAt(0, down.firstRow, true).text, "");
        EXPECT_EQ(report.CellOnPage(down, 0, down.firstRow, a4).text, "North");
        EXPECT_EQ(report.CellOnPage(down, 0, down.firstRow + 1, a4).text, "");
        EXPECT_EQ(report.CellOnPage(down, 1, down.firstRow, a4).text, "C" + two(down.firstRow - 2));
    }
    {
        SCOPED_TRACE("a column key over two measures");
        TR9Cube cube;
        cube.SetStyle(plainStyle());
        cube.SetLeftSide(1);
        cube.SetTopSide(1);
        cube.CubeData.LeftTypes = {0};
        cube.CubeData.TopTypes = {0};
        cube.CubeData.MeasureCount = 2;
        cube.CubeData.MeasureNames = {"Sales", "Cost"};
        bool cont = true;
        for (int month = 1; month <= 12; ++month)
            cube.OnGroupReadEvent(row(v("North"), v(two(month)), measures({"1", "2"})), cont);
        cube.FinishRead();
        TDMReport report(cube);
        const auto pages = report.Pages(a4);
        ASSERT_EQ(report.RepeatedCols(a4), 1);
        ASSERT_EQ(pages[1].firstCol, 6); // the Cost column of month 03
        EXPECT_EQ(cube.ViewStringAt(6, 0, true).text, "");
        EXPECT_EQ(report.CellOnPage(pages[1], 6, 0, a4).text, "03");
        EXPECT_EQ(report.CellOnPage(pages[1], 6, 1, a4).text, "Cost");
    }
}
