// Chart data: the settings record, the colours, labels of row and column keys, the four
// layouts of BuildChart and the pages.

#include "query/chartdata.h"

#include "common/util.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace query {

// Turns a cube into chart data and serves it by series, point and page. Build picks one of four
// layouts from the series style and the cube's sides. It then records which drawn row and column
// keys become series and which become points, giving each a colour from a shared cycle that it
// restarts. Value maps a series and point to a cell through rowOf and colOf, which depend on the
// layout, and reads the chosen measure's leading number. Page and ReadPage cut the series and
// points into a grid of pages and gather each page's values with their minimum, maximum and
// absolute sum. Build must come before the readers, which answer empty or zero without a cube.
ChartSettings CurrentChartSettings;

void ResetChartSettings()
{
    CurrentChartSettings = ChartSettings{};
}

// ORDER SERIESCOLORS
const std::array<QColor, kSeriesColorCount> SeriesColors = {
    QColor(255, 0, 0),     QColor(0, 255, 0),     QColor(255, 255, 0),   QColor(0, 0, 255),
    QColor(255, 0, 255),   QColor(0, 255, 255),   QColor(255, 255, 255), QColor(128, 0, 0),
    QColor(0, 128, 0),     QColor(128, 128, 0),   QColor(0, 0, 128),     QColor(128, 0, 128),
    QColor(0, 128, 128),   QColor(128, 128, 128), QColor(192, 192, 192),
};

int SeriesColorIndex = 0;

QColor NextSeriesColor()
{
    // The index wraps modulo the palette size, so once the last colour is used the cycle starts
    // again at the first.
    const QColor c = SeriesColors[size_t(SeriesColorIndex % kSeriesColorCount)];
    ++SeriesColorIndex;
    return c;
}

QColor PieSliceColor(int index)
{
    // Saturated and pastel tones that stay apart from their neighbours.
    static const QRgb palette[] = {
        0xff4f81bd, 0xffc0504d, 0xff9bbb59, 0xff8064a2, 0xff4bacc6, 0xfff79646, 0xff2c4d75, 0xff772c2a,
        0xff5f7530, 0xff4d3b62, 0xff276a7c, 0xffb65708, 0xff729aca, 0xffcd7371, 0xffafc97a, 0xff9983b5,
    };
    constexpr int n = int(sizeof palette / sizeof palette[0]);
    // The double modulo keeps negative indices in range: index -1 with n = 16 gives -1 % 16 = -1,
    // then +16 = 15, so the last colour.
    return QColor::fromRgb(palette[((index % n) + n) % n]);
}

QString SeriesLimitMessage()
{
    return QStringLiteral("The number of series exceeds maximum allowed number for chart. The first %1 series are "
                          "displayed by default. To adjust series content use Chart Options command.")
        .arg(ChartData::kMaxSeries);
}

QString ReplaceControlChars(const QString& text)
{
    QString out = text;
    // Each character below 32 becomes a blank, so the text keeps its length and stays on one line.
    for (QChar& c : out)
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    return out;
}

bool IsTotalKey(std::string_view key)
{
    return (KeyFlags(key) & kKeyTotal) != 0;
}

bool IsSubtotalKey(std::string_view key)
{
    return (KeyFlags(key) & kKeySubtotal) != 0;
}

std::vector<int> DrawnKeys(const KeyList& keys)
{
    std::vector<int> drawn;
    drawn.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        if (KeyFlags(keys[i]) == 0)
            drawn.push_back(int(i));
    return drawn;
}

namespace {

// Pieces of "key" (count "n") shown by their dimension types and joined by blanks. An empty
// piece (marker 20) shows as nothing, as in the grid.
QString keyLabel(std::string_view key, int n, const ints& types)
{
    QString label;
    for (int i = 0; i < n; ++i) {
        // The blank goes in before an empty piece is skipped, so pieces a, empty and c show as "a
        // c" with two blanks.
        if (i > 0)
            label += QLatin1Char(' ');
        const std::string_view piece = KeyPiece(key, i);
        // A piece's first byte is its marker, and the value follows it: substr(1) drops the
        // marker.
        if (piece.empty() || static_cast<unsigned char>(piece[0]) == kMarkEmpty)
            continue;
        // A piece with no listed dimension type is formatted as type 0.
        const int type = size_t(i) < types.size() ? types[size_t(i)] : 0;
        label += ovc::FormatDimensionValue(type, piece.substr(1));
    }
    return ReplaceControlChars(label);
}

} // namespace

QString RowLabel(const Cube& cube, int iRow)
{
    if (iRow < 0 || iRow >= cube.RowKeyCount())
        return {};
    return keyLabel(cube.RowKeys[size_t(iRow)], cube.LeftSide, cube.LeftTypes);
}

QString ColumnLabel(const Cube& cube, int iCol)
{
    if (iCol < 0 || iCol >= cube.ColKeyCount())
        return {};
    return keyLabel(cube.ColKeys[size_t(iCol)], cube.TopSide, cube.TopTypes);
}

// {====== Building

void ChartData::Clear()
{
    m_cube = nullptr;
    m_layout = ChartLayout::Empty;
    m_seriesCount = 0;
    m_series.clear();
    m_points.clear();
    m_seriesColors.clear();
    m_pointColors.clear();
}

bool ChartData::Build(const TR9Cube& cube, const ChartSettings& settings)
{
    Clear();
    // Restarting the colour cycle gives the same cube the same colours on every build.
    SeriesColorIndex = 0;
    const Cube& data = cube.CubeData;
    if (data.IsEmpty())
        return false;
    m_cube = &cube;
    // The measure index only counts when there are two or more measures. A negative index becomes
    // 0.
    m_measure = data.MeasureCount < 2 ? 0 : std::max(0, settings.MeasureIndex);
    const int left = data.LeftSide, top = data.TopSide;
    bool limited = false;

    if (settings.SeriesStyle == kPieSeries) {
        m_layout = ChartLayout::Pie;
        const std::vector<int> rows = DrawnKeys(data.RowKeys);
        // PieRow counts among the drawn rows only, not among all row keys.
        if (settings.PieRow < 0 || size_t(settings.PieRow) >= rows.size())
            return false; // nothing drawn
        m_series = {rows[size_t(settings.PieRow)]};
        m_seriesCount = 1;
        m_seriesColors = {NextSeriesColor().rgb()};
        m_points = DrawnKeys(data.ColKeys);
        // The pie never reports a limit: its points are not cut to kMaxPoints.
        return false;
    }
    if (left > 0 && top > 0) {
        m_layout = ChartLayout::RowsAndColumns;
        m_series = DrawnKeys(data.RowKeys);
        m_points = DrawnKeys(data.ColKeys);
        // The limit is noted before the lists are cut, so the return value tells that some series
        // or points were dropped.
        if (m_series.size() > size_t(kMaxSeries) || m_points.size() > size_t(kMaxPoints))
            limited = true;
        m_series.resize(std::min(m_series.size(), size_t(kMaxSeries)));
        m_points.resize(std::min(m_points.size(), size_t(kMaxPoints)));
        m_seriesCount = int(m_series.size());
        m_seriesColors.reserve(m_series.size());
        for (size_t i = 0; i < m_series.size(); ++i)
            m_seriesColors.push_back(NextSeriesColor().rgb());
    } else {
        // With keys on one side only, those keys are the points of a single series, and each point
        // takes its own colour from the cycle.
        m_layout = left > 0 ? ChartLayout::RowsOnly : ChartLayout::ColumnsOnly;
        m_points = DrawnKeys(left > 0 ? data.RowKeys : data.ColKeys);
        if (m_points.size() > size_t(kMaxPoints)) {
            limited = true;
            m_points.resize(size_t(kMaxPoints));
        }
        m_seriesCount = 1;
        m_pointColors.reserve(m_points.size());
        for (size_t i = 0; i < m_points.size(); ++i)
            m_pointColors.push_back(NextSeriesColor().rgb());
    }
    // With no points there are no series either, so PageCount gives 1, Page gives an empty page
    // and Value gives 0.
    if (m_points.empty())
        m_seriesCount = 0;
    return limited;
}

// }======

// {====== Series and points

int ChartData::rowOf(int s, int p) const
{
    switch (m_layout) {
    case ChartLayout::Pie:
    // With rows and columns (or a pie) the series picks the row. With rows only the point picks
    // it, and with columns only the row is 0.
    case ChartLayout::RowsAndColumns: return m_series[size_t(s)];
    case ChartLayout::RowsOnly: return m_points[size_t(p)];
    default: return 0;
    }
}

int ChartData::colOf(int, int p) const
{
    // With rows only the column is 0; in every other layout the point picks the column.
    return m_layout == ChartLayout::RowsOnly ? 0 : m_points[size_t(p)];
}

QString ChartData::SeriesTitle(int s) const
{
    if (!m_cube || s < 0 || s >= m_seriesCount)
        return {};
    if (m_layout == ChartLayout::RowsAndColumns || m_layout == ChartLayout::Pie)
        return RowLabel(m_cube->CubeData, m_series[size_t(s)]);
    return {};
}

QString ChartData::PointLabel(int p) const
{
    if (!m_cube || p < 0 || p >= PointCount())
        return {};
    return m_layout == ChartLayout::RowsOnly ? RowLabel(m_cube->CubeData, m_points[size_t(p)])
                                             : ColumnLabel(m_cube->CubeData, m_points[size_t(p)]);
}

QColor ChartData::SeriesColor(int s) const
{
    if (s >= 0 && size_t(s) < m_seriesColors.size())
        return QColor::fromRgb(m_seriesColors[size_t(s)]);
    return SeriesColors[0];
}

QColor ChartData::PointColor(int s, int p) const
{
    // Pie slices are coloured by point index from their own palette, ignoring the stored colours.
    if (m_layout == ChartLayout::Pie)
        return PieSliceColor(p);
    if (p >= 0 && size_t(p) < m_pointColors.size())
        return QColor::fromRgb(m_pointColors[size_t(p)]);
    return SeriesColor(s);
}

double ChartData::Value(int s, int p) const
{
    if (!m_cube || s < 0 || s >= m_seriesCount || p < 0 || p >= PointCount())
        return 0;
    // The cell's text holds every measure: MeasureText takes the chosen one and LeadingNumber
    // reads the number at its start.
    const std::string_view values = m_cube->CubeData.CellValue(rowOf(s, p), colOf(s, p));
    return LeadingNumber(MeasureText(values, m_measure));
}

QString ChartData::FormatValue(double value) const
{
    if (!m_cube)
        return {};
    // The shortest text that reads back as the same double, whatever the locale.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    // If to_chars fails, the text is empty and the cube formats an empty number.
    const std::string_view text(buf, res.ec == std::errc() ? size_t(res.ptr - buf) : 0);
    return QString::fromStdString(m_cube->formatNumber(text));
}

// }======

// {====== Pages

int ChartData::PageCount() const
{
    if (m_seriesCount == 0 || m_layout == ChartLayout::Pie)
        return 1;
    const int pointPages = (PointCount() + kPagePoints - 1) / kPagePoints;
    const int seriesPages = (m_seriesCount + kPageSeries - 1) / kPageSeries;
    // Pages form a grid, each group of series crossed with each group of points, and both counts
    // are rounded up.
    return std::max(1, pointPages * seriesPages);
}

ChartPage ChartData::Page(int index) const
{
    ChartPage page;
    if (m_seriesCount == 0)
        return page;
    if (m_layout == ChartLayout::Pie) {
        page.seriesCount = 1;
        page.pointCount = PointCount();
        return page;
    }
    // The index runs over point groups first: with 3 point pages, index 4 gives series group 4 / 3
    // = 1 and point group 4 % 3 = 1.
    index = std::clamp(index, 0, PageCount() - 1);
    const int pointPages = (PointCount() + kPagePoints - 1) / kPagePoints;
    page.firstSeries = index / pointPages * kPageSeries;
    page.seriesCount = std::min(kPageSeries, m_seriesCount - page.firstSeries);
    page.firstPoint = index % pointPages * kPagePoints;
    page.pointCount = std::min(kPagePoints, PointCount() - page.firstPoint);
    return page;
}

PageValues ChartData::ReadPage(int index) const
{
    PageValues pv;
    pv.page = Page(index);
    const ChartPage& g = pv.page;
    // Values are stored series by series: series s, point p sits at s * pointCount + p.
    pv.values.resize(size_t(g.seriesCount) * size_t(g.pointCount));
    bool first = true;
    for (int s = 0; s < g.seriesCount; ++s) {
        for (int p = 0; p < g.pointCount; ++p) {
            const double v = Value(g.firstSeries + s, g.firstPoint + p);
            pv.values[size_t(s) * size_t(g.pointCount) + size_t(p)] = v;
            // The first value sets both the minimum and the maximum. An empty page leaves them as
            // the defaults of PageValues.
            pv.minValue = first ? v : std::min(pv.minValue, v);
            pv.maxValue = first ? v : std::max(pv.maxValue, v);
            // The absolute sum is what the pie divides each value by to get its share of the
            // circle.
            pv.absSum += std::abs(v);
            first = false;
        }
    }
    return pv;
}

// }======

} // namespace query
