// Chart data: the four layouts on small hand-made results (series, titles, labels, values,
// colours), the faults of the old reading (measure pieces, subtotal and total keys, empty
// values), the colour cycle, the limits and the pages.

#include "query/chartdata.h"

#include "common/util.h"

#include "fixtures.h"

#include <gtest/gtest.h>

using namespace query;
using namespace fixtures;

namespace {

const QColor kRed(255, 0, 0), kLime(0, 255, 0), kYellow(255, 255, 0), kBlue(0, 0, 255);

// A crosstab with "left" rows and "top" columns dimensions of the given types, fed "chunks".
void makeCube(TR9Cube& cube, int left, int top, unsigned measureCount, std::initializer_list<std::string> chunks,
              ints leftTypes = {}, ints topTypes = {})
{
    cube.SetStyle(plainStyle());
    cube.SetLeftSide(left);
    cube.SetTopSide(top);
    cube.CubeData.LeftTypes = leftTypes.empty() ? ints(size_t(left), 0) : leftTypes;
    cube.CubeData.TopTypes = topTypes.empty() ? ints(size_t(top), 0) : topTypes;
    cube.CubeData.MeasureCount = measureCount;
    feed(cube, chunks);
}

struct Expected {
    ChartLayout layout;
    std::vector<QString> titles;             // per series
    std::vector<QString> labels;             // per point
    std::vector<std::vector<double>> values; // [series][point]
    std::vector<QColor> seriesColors;
    std::vector<QColor> pointColors;         // of series 0; empty: not checked
};

void expectChart(const ChartData& d, const Expected& e)
{
    EXPECT_EQ(d.Layout(), e.layout);
    ASSERT_EQ(d.SeriesCount(), int(e.titles.size()));
    ASSERT_EQ(d.PointCount(), int(e.labels.size()));
    for (int s = 0; s < d.SeriesCount(); ++s) {
        EXPECT_EQ(d.SeriesTitle(s), e.titles[size_t(s)]) << "series " << s;
        if (size_t(s) < e.seriesColors.size()) {
            EXPECT_EQ(d.SeriesColor(s), e.seriesColors[size_t(s)]) << "series " << s;
        }
        for (int p = 0; p < d.PointCount(); ++p)
            EXPECT_DOUBLE_EQ(d.Value(s, p), e.values[size_t(s)][size_t(p)]) << "series " << s << " point " << p;
    }
    for (int p = 0; p < d.PointCount(); ++p) {
        EXPECT_EQ(d.PointLabel(p), e.labels[size_t(p)]) << "point " << p;
        if (size_t(p) < e.pointColors.size()) {
            EXPECT_EQ(d.PointColor(0, p), e.pointColors[size_t(p)]) << "point " << p;
        }
    }
}

ChartSettings style(int seriesStyle, int measure = 0, int pieRow = 0)
{
    ChartSettings s;
    s.SeriesStyle = seriesStyle;
    s.MeasureIndex = measure;
    s.PieRow = pieRow;
    return s;
}

const std::string kIntSub = "\x13" "3", kIntTot = "\x16" "9";

} // namespace

TEST(QueryChartData, Layouts)
{
    struct Case {
        const char* name;
        int left, top;
        unsigned measures;
        std::vector<std::string> chunks;
        ChartSettings settings;
        Expected expected;
    };
    const std::string n = v("North"), s = v("South"), y23 = v("2023"), y24 = v("2024");
    const std::vector<Case> cases = {
        {"rows and columns: drawn rows are series, drawn columns points; totals out",
         2, 1, 1,
         {row(join({n, v("Oslo")}), y23, "10"), row(join({n, v("Oslo")}), y24, "20"), row(join({n, v("Oslo")}), kTot, "30"),
          row(join({n, v("Bergen")}), y23, "1234.5"), row(join({n, kSub}), y23, "1244.5"),
          row(join({s, v("Lund")}), y24, "7"), row(join({kTot, kEmpty}), y23, "1249.5")},
         style(kBarSeries),
         {ChartLayout::RowsAndColumns, {"North Bergen", "North Oslo", "South Lund"}, {"2023", "2024"},
          {{1234.5, 0}, {10, 20}, {0, 7}}, {kRed, kLime, kYellow}, {kRed, kRed}}},
        {"rows only: one untitled series, a colour per point",
         1, 0, 1,
         {row(v("b"), "", "2"), row(v("a"), "", "1"), row(v("c"), "", "-3.5"), row(kTot, "", "-0.5")},
         style(kLineSeries),
         {ChartLayout::RowsOnly, {""}, {"a", "b", "c"}, {{1, 2, -3.5}}, {}, {kRed, kLime, kYellow}}},
        {"columns only: values of row key 0",
         0, 2, 1,
         {row("", join({y23, v("Q1")}), "5"), row("", join({y23, kSub}), "5"), row("", join({y24, v("Q1")}), "6")},
         style(kPointSeries),
         {ChartLayout::ColumnsOnly, {""}, {"2023 Q1", "2024 Q1"}, {{5, 6}}, {}, {kRed, kLime}}},
        {"pie: the drawn row PieRow, a slice per drawn column",
         1, 1, 1,
         {row(v("a"), y23, "1"), row(v("b"), y23, "2"), row(v("b"), y24, "3"), row(kTot, y23, "3"), row(v("b"), kTot, "5")},
         style(kPieSeries, 0, 1),
         {ChartLayout::Pie, {"b"}, {"2023", "2024"}, {{2, 3}}, {kRed}, {PieSliceColor(0), PieSliceColor(1)}}},
        {"pie: PieRow past the drawn rows draws nothing",
         1, 1, 1, {row(v("a"), y23, "1"), row(kTot, y23, "1")}, style(kPieSeries, 0, 1),
         {ChartLayout::Pie, {}, {}, {}, {}, {}}},
        {"two measures draw measure m, not 0",
         1, 1, 2,
         {row(v("a"), y23, measures({"1.5", "40"})), row(v("b"), y23, measures({"2", "50"}))},
         style(kBarSeries, 1),
         {ChartLayout::RowsAndColumns, {"a", "b"}, {"2023"}, {{40}, {50}}, {kRed, kLime}, {}}},
        {"three measures, the first",
         1, 0, 3, {row(v("a"), "", measures({"7", "8", "9"}))}, style(kBarSeries, 0),
         {ChartLayout::RowsOnly, {""}, {"a"}, {{7}}, {}, {}}},
        {"integer subtotal, total and integer total rows and columns absent",
         2, 2, 1,
         {row(join({v("a"), v("x")}), join({y23, v("m")}), "1"), row(join({v("a"), kIntSub}), join({y23, v("m")}), "2"),
          row(join({kIntTot, kEmpty}), join({y23, v("m")}), "3"), row(join({v("a"), v("x")}), join({y23, kIntSub}), "4"),
          row(join({v("a"), v("x")}), join({kTot, kEmpty}), "5")},
         style(kBarSeries),
         {ChartLayout::RowsAndColumns, {"a x"}, {"2023 m"}, {{1}}, {kRed}, {}}},
        {"an empty value (marker 20 alone) is charted with an empty label",
         2, 1, 1,
         {row(join({v("a"), kEmpty}), y23, "4"), row(join({v("a"), v("x")}), y23, "5"), row(join({v("a"), kSub}), y23, "9")},
         style(kBarSeries),
         {ChartLayout::RowsAndColumns, {"a x", "a "}, {"2023"}, {{5}, {4}}, {kRed, kLime}, {}}},
        {"a value text is not a number: 0",
         1, 0, 1, {row(v("a"), "", "n/a"), row(v("bb"), "", "")}, style(kBarSeries),
         {ChartLayout::RowsOnly, {""}, {"a", "bb"}, {{0, 0}}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TR9Cube cube;
        makeCube(cube, c.left, c.top, c.measures, {});
        bool cont = true;
        for (const std::string& chunk : c.chunks)
            cube.OnGroupReadEvent(chunk, cont);
        cube.FinishRead();
        ChartData d;
        EXPECT_FALSE(d.Build(cube, c.settings));
        expectChart(d, c.expected);
    }
}

TEST(QueryChartData, LabelsByDimensionTypeWithoutControlCharacters)
{
    TR9Cube cube;
    makeCube(cube, 2, 1, 1, {row(join({v("2"), v("tab\there")}), v("3"), "1")}, {6, 0}, {5});
    ChartData d;
    d.Build(cube, style(kBarSeries));
    EXPECT_EQ(d.SeriesTitle(0), "Q II tab here");
    EXPECT_EQ(d.PointLabel(0), ovc::FormatDimensionValue(5, "3"));
    EXPECT_EQ(ReplaceControlChars(QString::fromUtf8("a\x01\x1f b\x7f")), QString::fromUtf8("a   b\x7f"));
    EXPECT_TRUE(IsTotalKey(join({kTot, kEmpty})));
    EXPECT_FALSE(IsSubtotalKey(join({v("a"), kEmpty})));
    EXPECT_TRUE(IsSubtotalKey(join({v("a"), kIntSub})));
}

TEST(QueryChartData, SixteenthPointIsRedAgainAndColoursRestartPerBuild)
{
    TR9Cube cube;
    makeCube(cube, 1, 0, 1, {});
    bool cont = true;
    for (int i = 0; i < 16; ++i)
        cube.OnGroupReadEvent(row(v(std::string(1, char('a' + i))), "", "1"), cont);
    cube.FinishRead();
    const QColor order[15] = {kRed, kLime, kYellow, kBlue, QColor(255, 0, 255), QColor(0, 255, 255), Qt::white,
                              QColor(128, 0, 0), QColor(0, 128, 0), QColor(128, 128, 0), QColor(0, 0, 128),
                              QColor(128, 0, 128), QColor(0, 128, 128), QColor(128, 128, 128), QColor(192, 192, 192)};
    for (int round = 0; round < 2; ++round) {
        ChartData d;
        d.Build(cube, style(kBarSeries));
        ASSERT_EQ(d.PointCount(), 16);
        for (int p = 0; p < 15; ++p)
            EXPECT_EQ(d.PointColor(0, p), order[p]) << p;
        EXPECT_EQ(d.PointColor(0, 15), kRed);
        EXPECT_EQ(SeriesColorIndex, 16);
    }
}

TEST(QueryChartData, LimitsCutSeriesAndPointsAndSayItEveryBuild)
{
    struct Case {
        const char* name;
        int left, top, nRows, nCols;
        int series, points;
        bool limited;
    } cases[] = {
        {"10,001 drawn rows by 2 columns", 1, 1, 10001, 2, 10000, 2, true},
        {"10,000 drawn rows fit", 1, 1, 10000, 1, 10000, 1, false},
        {"rows only, 10,001 rows", 1, 0, 10001, 1, 1, 10000, true},
        {"columns only, 10,001 columns", 0, 1, 1, 10001, 1, 10000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TR9Cube cube;
        makeCube(cube, c.left, c.top, 1, {});
        bool cont = true;
        for (int r = 0; r < c.nRows; ++r)
            for (int k = 0; k < c.nCols; ++k)
                cube.OnGroupReadEvent(row(c.left ? v(std::to_string(r)) : "", c.top ? v(std::to_string(k)) : "", "1"), cont);
        // A total row on top of the drawn ones never counts.
        if (c.left)
            cube.OnGroupReadEvent(row(kTot, c.top ? v("0") : "", "1"), cont);
        cube.FinishRead();
        ChartData d;
        for (int build = 0; build < 2; ++build) {
            EXPECT_EQ(d.Build(cube, style(kBarSeries)), c.limited);
            EXPECT_EQ(d.SeriesCount(), c.series);
            EXPECT_EQ(d.PointCount(), c.points);
        }
    }
    EXPECT_EQ(SeriesLimitMessage(),
              "The number of series exceeds maximum allowed number for chart. The first 10000 series are displayed by "
              "default. To adjust series content use Chart Options command.");
}

TEST(QueryChartData, PagesRunAcrossPointsThenDownSeries)
{
    TR9Cube cube;
    makeCube(cube, 1, 1, 1, {});
    bool cont = true;
    for (int r = 0; r < 45; ++r)
        for (int k = 0; k < 120; ++k)
            cube.OnGroupReadEvent(row(v(std::to_string(1000 + r)), v(std::to_string(1000 + k)), std::to_string(r * 1000 + k)), cont);
    cube.FinishRead();
    ChartData d;
    d.Build(cube, style(kBarSeries));
    EXPECT_EQ(d.PageCount(), 9); // 3 point pages x 3 series pages
    struct Case {
        int page;
        ChartPage expected;
    } cases[] = {
        {0, {0, 20, 0, 50}}, {1, {0, 20, 50, 50}}, {2, {0, 20, 100, 20}}, {3, {20, 20, 0, 50}},
        {8, {40, 5, 100, 20}}, {-1, {0, 20, 0, 50}}, {9, {40, 5, 100, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(d.Page(c.page), c.expected);
    }
    const PageValues pv = d.ReadPage(4);
    EXPECT_EQ(pv.at(0, 0), 20 * 1000 + 50);
    EXPECT_EQ(pv.at(19, 49), 39 * 1000 + 99);
    EXPECT_EQ(pv.minValue, 20050);
    EXPECT_EQ(pv.maxValue, 39099);

    // The pie is one page whatever its size; an empty result is one empty page.
    d.Build(cube, style(kPieSeries, 0, 44));
    EXPECT_EQ(d.PageCount(), 1);
    EXPECT_EQ(d.Page(0), (ChartPage{0, 1, 0, 120}));
    EXPECT_EQ(d.ReadPage(0).at(0, 119), 44119);
    TR9Cube empty;
    makeCube(empty, 1, 1, 1, {});
    EXPECT_FALSE(d.Build(empty, style(kBarSeries)));
    EXPECT_EQ(d.Layout(), ChartLayout::Empty);
    EXPECT_EQ(d.PageCount(), 1);
    EXPECT_TRUE(d.ReadPage(0).values.empty());
}

TEST(QueryChartData, ValuesFormattedAsTheGridShowsThem)
{
    TR9Cube cube;
    makeCube(cube, 1, 0, 1, {row(v("a"), "", "1234567.891")});
    ChartData d;
    d.Build(cube, style(kBarSeries));
    EXPECT_EQ(d.FormatValue(d.Value(0, 0)), "1,234,567.89");
    cube.Style().DecimalsCount = 0;
    EXPECT_EQ(d.FormatValue(-0.2), "0");
}
