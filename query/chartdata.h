// Chart data of the query program, QWidget-free: the settings record shared by the chart
// windows, the series colours, the series and points BuildChart takes from a query result
// in one of four layouts, and the pages the chart is shown in. Painting lives in
// chartpaint.h; the window in chartform.h.
#pragma once

#include "query/r9cube.h"

#include <QColor>
#include <QString>

#include <array>
#include <string_view>
#include <vector>

// Layouts (L rows dimensions, T columns dimensions; "drawn" keys are those KeyFlags leaves
// plain, so subtotal and total rows and columns never become series or points):
//
//   LAYOUT            WHEN             SERIES                        POINTS
//   pie               style Pie        drawn row number PieRow       every drawn column key
//   rows and columns  L > 0, T > 0     each drawn row key (<= 10000)  each drawn column key (<= 10000)
//   rows only         L > 0, T = 0     one, no title                 each drawn row key (<= 10000)
//   columns only      L = 0            one, no title                 each drawn column key (<= 10000)
//
// Every series of a chart has the same points, so series x points is a grid that pages cut
// into blocks of kPageSeries x kPagePoints: pages run across the points, then down the
// series. The pie is one page. Values are read from the cube only for the page shown.

namespace query {

// What the chart draws; one record for all chart windows, reset when a chart window opens.
struct ChartSettings {
    int SeriesStyle = 0;   // 0 bar, 1 line, 2 point, 3 pie
    int PieRow = 0;        // ordinal of the pie's row among the drawn rows
    int MeasureIndex = 0;  // measure drawn
    bool View3D = false;
    bool ShowMarks = false;
    bool ValuesInLegend = false;
};
enum SeriesStyleCode { kBarSeries = 0, kLineSeries = 1, kPointSeries = 2, kPieSeries = 3 };

extern ChartSettings CurrentChartSettings;
void ResetChartSettings();

// ORDER SERIESCOLORS: red, lime, yellow, blue, fuchsia, aqua, white, maroon, green, olive,
// navy, purple, teal, grey, silver.
inline constexpr int kSeriesColorCount = 15;
extern const std::array<QColor, kSeriesColorCount> SeriesColors;
// Colours handed out since the last build.
extern int SeriesColorIndex;
// Entry SeriesColorIndex mod 15 of SeriesColors; counts it.
QColor NextSeriesColor();
// Colour "index" of the pie's own palette (cycles).
QColor PieSliceColor(int index);

// "text" with every character below code 32 replaced by a blank.
QString ReplaceControlChars(const QString& text);
// A key with a total piece (marker 21 or 22).
bool IsTotalKey(std::string_view key);
// A key with a subtotal piece (marker 18 or 19).
bool IsSubtotalKey(std::string_view key);

// Indexes of the keys of "keys" the chart draws (neither total nor subtotal), in key order.
std::vector<int> DrawnKeys(const KeyList& keys);
// Label of row key "iRow" of "cube": its pieces shown by dimension type, joined by blanks,
// control characters blanked. Column labels likewise.
QString RowLabel(const Cube& cube, int iRow);
QString ColumnLabel(const Cube& cube, int iCol);

// The message shown when a build hit a limit.
QString SeriesLimitMessage();

enum class ChartLayout { Empty, Pie, RowsAndColumns, RowsOnly, ColumnsOnly };

// A block of series and points shown at once.
struct ChartPage {
    int firstSeries = 0, seriesCount = 0;
    int firstPoint = 0, pointCount = 0;
    bool operator==(const ChartPage&) const = default;
};

// The values of one page, read once when the page is shown.
struct PageValues {
    ChartPage page;
    std::vector<double> values; // series-major: values[s * pointCount + p], page-relative
    double minValue = 0, maxValue = 0;
    double absSum = 0; // sum of |value|, for the pie
    double at(int s, int p) const { return values[size_t(s) * size_t(page.pointCount) + size_t(p)]; }
};

class ChartData {
public:
    static constexpr int kMaxSeries = 10000;
    static constexpr int kMaxPoints = 10000;
    static constexpr int kPageSeries = 20;
    static constexpr int kPagePoints = 50;

    // Builds the series of "cube" as "settings" say (SeriesColorIndex restarts). Returns true
    // when a limit cut series or points off: the caller shows its message, once per build.
    bool Build(const TR9Cube& cube, const ChartSettings& settings);
    void Clear();

    ChartLayout Layout() const { return m_layout; }
    int SeriesCount() const { return m_seriesCount; }
    int PointCount() const { return int(m_points.size()); }
    // Several colours in one series (rows only, columns only, pie).
    bool ColorEachPoint() const { return m_layout == ChartLayout::RowsOnly || m_layout == ChartLayout::ColumnsOnly || m_layout == ChartLayout::Pie; }

    QString SeriesTitle(int s) const;
    QString PointLabel(int p) const;
    QColor SeriesColor(int s) const;
    QColor PointColor(int s, int p) const;
    double Value(int s, int p) const;
    // A value as the grid shows it (decimals, grouping).
    QString FormatValue(double value) const;

    int PageCount() const;
    ChartPage Page(int index) const;
    PageValues ReadPage(int index) const;

private:
    // Row and column key indexes of point "p" of series "s".
    int rowOf(int s, int p) const;
    int colOf(int s, int p) const;

    const TR9Cube* m_cube = nullptr;
    ChartLayout m_layout = ChartLayout::Empty;
    int m_measure = 0;
    int m_seriesCount = 0;
    std::vector<int> m_series;  // row key index per series (rows and columns, pie)
    std::vector<int> m_points;  // row key (rows only) or column key index per point
    std::vector<QRgb> m_seriesColors;
    std::vector<QRgb> m_pointColors; // rows only, columns only
};

} // namespace query
