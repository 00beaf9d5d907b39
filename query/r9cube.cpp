// Crosstab component: the result stream reader, the grid layout, cell texts and kinds,
// and the painting of one cell.

#include "query/r9cube.h"

#include "common/drawgrid.h"
#include "common/localeformat.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace query {

namespace {
bool isMarker(unsigned char c)
{
    return c >= kMarkValue && c <= kMarkIntTotal;
}
} // namespace

// {====== Layout and colours

GridLayout ComputeGridLayout(int measures, int left, int top, int nRowKeys, int nColKeys, bool noCells)
{
    left = std::max(0, left);
    top = std::max(0, top);
    const bool multi = measures >= 2;
    GridLayout g;
    if (noCells) {
        g.rows = top + (multi ? 1 : 0);
        g.fixedRows = multi ? 1 : 0;
        g.cols = left;
        g.fixedCols = 0;
    } else if (multi) {
        g.rows = top + 1 + nRowKeys;
        g.fixedRows = top + 1;
        g.cols = left + nColKeys * measures;
        g.fixedCols = left;
    } else {
        g.rows = top + nRowKeys;
        g.fixedRows = top;
        g.cols = left + nColKeys;
        g.fixedCols = left;
    }
    // The grid needs a row and a column, and fewer fixed ones than it has.
    g.rows = std::max(1, g.rows);
    g.cols = std::max(1, g.cols);
    g.fixedRows = std::clamp(g.fixedRows, 0, g.rows - 1);
    g.fixedCols = std::clamp(g.fixedCols, 0, g.cols - 1);
    return g;
}

static QColor fromValue(int bgr)
{
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

int ColorValue(const QColor& color)
{
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

QColor CellColor(CellKind kind, const CrosstabStyle& style, const QPalette& palette)
{
    switch (kind) {
    case CellKind::Header: return palette.color(QPalette::Button);
    case CellKind::MeasureName: return fromValue(style.ColorMeasures);
    case CellKind::Normal: return palette.color(QPalette::Base);
    case CellKind::Banded: return fromValue(style.ColorEvenOdd);
    case CellKind::Subtotal: return fromValue(style.ColorSubtotals);
    case CellKind::Total: return fromValue(style.ColorTotals);
    }
    return palette.color(QPalette::Base);
}

// }======

// {====== Reading

TR9Cube::TR9Cube()
{
    SetLeftSide(1);
    SetTopSide(1);
}

void TR9Cube::SetGrid(DrawGrid* grid)
{
    if (m_grid)
        m_grid->setCellPainter({});
    m_grid = grid;
    if (m_grid) {
        m_grid->setCellPainter([this](QPainter& p, int col, int row, const QRect& rect) {
            OnDrawCellEvent(p, col, row, rect, m_grid->palette());
        });
    }
}

void TR9Cube::Clear()
{
    CubeData.ClearData();
    m_rowFlags.clear();
    m_colFlags.clear();
    m_skippedChunks = 0;
    SetLeftSide(1);
    SetTopSide(1);
    if (m_grid) {
        m_grid->setGridSize(1, 0, 1, 0);
        m_grid->viewport()->update();
    }
}

std::string TR9Cube::GetData(const ReadFn& read)
{
    std::string result;
    CubeData.ClearData();
    m_rowFlags.clear();
    m_colFlags.clear();
    m_skippedChunks = 0;
    Query = "$$GetData^OV51(,idtable,restrictions,dims,sums)";
    if (read) {
        struct ProgressCloser {
            TR9Cube* self;
            ~ProgressCloser()
            {
                if (self->m_progressShown && self->Progress)
                    self->Progress->finish();
                self->m_progressShown = false;
            }
        } closer{this};
        struct Reading {
            bool& flag;
            Reading(bool& f) : flag(f) { flag = true; }
            ~Reading() { flag = false; }
        } reading{m_reading};
        result = read(Query, [this](const std::string& value, bool& cont) { OnGroupReadEvent(value, cont); });
    }
    FinishRead();
    sizeGrid();
    return result;
}

void TR9Cube::OnGroupReadEvent(const std::string& chunk, bool&)
{
    // The chunk counts up to its first NUL byte.
    std::string_view value(chunk.data(), strnlen(chunk.data(), chunk.size()));
    if (value.size() == 3 || value.empty())
        return;
    const unsigned char first = static_cast<unsigned char>(value[0]);
    if (first == kMarkValue || first == kMarkTotal) {
        const int nLeft = std::max(0, GetLeftSide()), nTop = std::max(0, GetTopSide());
        const int nSeps = nLeft + nTop;
        // Positions of the key separators; a row without all of them is not a row.
        size_t pos = 0;
        size_t rowEnd = 0, colStart = 0, colEnd = 0;
        size_t pieceStart = 0;
        for (int i = 0; i < nSeps; ++i) {
            size_t sep = value.find(kKeySep, pos);
            if (sep == std::string_view::npos || sep == pieceStart
                || !isMarker(static_cast<unsigned char>(value[pieceStart]))) {
                ++m_skippedChunks;
                return;
            }
            if (i == nLeft - 1)
                rowEnd = sep;
            if (i == nLeft)
                colStart = pieceStart;
            if (i == nSeps - 1)
                colEnd = sep;
            pos = sep + 1;
            pieceStart = pos;
        }
        std::string_view rowKey = nLeft > 0 ? value.substr(0, rowEnd) : std::string_view();
        std::string_view colKey = nTop > 0 ? value.substr(colStart, colEnd - colStart) : std::string_view();
        CubeData.StoreCubeRow(rowKey, colKey, value.substr(nSeps > 0 ? pos : 0));
        return;
    }
    if (first == kMarkProgress) {
        std::string_view rest = value.substr(1);
        size_t sep1 = rest.find(kKeySep);
        long position = 0, maximum = 0;
        if (sep1 != std::string_view::npos) {
            position = long(LeadingInteger(rest.substr(0, sep1)));
            std::string_view tail = rest.substr(sep1 + 1);
            size_t sep2 = tail.find(kKeySep);
            if (sep2 != std::string_view::npos)
                maximum = long(LeadingInteger(tail.substr(0, sep2)));
        }
        if (position != 0 && maximum != 0 && Progress) {
            if (!m_progressShown) {
                Progress->start(maximum);
                m_progressShown = true;
            }
            Progress->position(position);
        }
    }
}

namespace {

// KeyFlags of every key at its position. The keys are read in the order they lie in memory
// (by id): in display order a million keys would be a million cache misses.
void keyFlags(const KeyList& keys, std::vector<std::uint8_t>& flags)
{
    flags.resize(keys.size());
    for (std::uint32_t id = 0; id < keys.size(); ++id)
        flags[keys.PositionOf(id)] = std::uint8_t(KeyFlags(keys.Key(id)));
}

} // namespace

void TR9Cube::FinishRead()
{
    CubeData.ShrinkToFit();
    CubeData.SortAxes();
    keyFlags(CubeData.RowKeys, m_rowFlags);
    keyFlags(CubeData.ColKeys, m_colFlags);
}


GridLayout TR9Cube::Layout() const
{
    return ComputeGridLayout(int(CubeData.MeasureCount), GetLeftSide(), GetTopSide(), CubeData.RowKeyCount(),
                             CubeData.ColKeyCount(), CubeData.IsEmpty());
}

void TR9Cube::sizeGrid()
{
    if (!m_grid)
        return;
    GridLayout g = Layout();
    m_grid->setGridSize(g.rows, g.fixedRows, g.cols, g.fixedCols);
    AutoSizeColumns();
    m_grid->viewport()->update();
}

void TR9Cube::AutoSizeColumns()
{
    if (!m_grid)
        return;
    const int rows = m_grid->rowCount(), cols = m_grid->colCount(), fixedRows = m_grid->fixedRows();
    if (CubeData.RowKeys.empty() && CubeData.ColKeys.empty())
        return; // nothing is painted: the columns keep their width
    // Grid rows to measure: all, or the header rows, both ends and the subtotal/total rows.
    std::vector<int> sample;
    const int dataRows = rows - fixedRows;
    if (dataRows <= kAutoSizeAllRows) {
        sample.resize(size_t(rows));
        for (int r = 0; r < rows; ++r)
            sample[size_t(r)] = r;
    } else {
        for (int r = 0; r < fixedRows + kAutoSizeEdgeRows; ++r)
            sample.push_back(r);
        for (int r = fixedRows + kAutoSizeEdgeRows; r < rows - kAutoSizeEdgeRows; ++r) {
            const size_t i = size_t(r - fixedRows);
            if (i < m_rowFlags.size() && m_rowFlags[i] != 0)
                sample.push_back(r);
        }
        for (int r = rows - kAutoSizeEdgeRows; r < rows; ++r)
            sample.push_back(r);
    }
    const QFontMetrics fm(m_grid->font());
    // No glyph is wider than maxWidth and a UTF-8 text has no more characters than bytes: a
    // text that cannot beat the column's widest so far is not measured.
    const int maxChar = std::max(1, fm.maxWidth());
    const int slack = 3 + 3 + 1 + 4; // left and right margins, the grid line, slack
    for (int c = 0; c < cols; ++c) {
        if (m_grid->colUserSized(c))
            continue;
        int widest = 0;
        for (int r : sample) {
            CellView view = ViewStringAt(c, r, true);
            if (view.text.empty() || int(view.text.size()) * maxChar <= widest)
                continue;
            widest = std::max(widest, fm.horizontalAdvance(QString::fromUtf8(view.text.data(), qsizetype(view.text.size()))));
        }
        m_grid->setColWidth(c, std::max(kAutoSizeMinWidth, widest + slack));
    }
}

// }======

// {====== Cell texts

std::string TR9Cube::formatNumber(std::string_view text) const
{
    std::string out;
    appendNumber(out, text);
    return out;
}

void TR9Cube::prepareNumbers() const
{
    if (!m_numbers || !(m_numbersLocale == m_style.locale)) {
        m_numbers = std::make_shared<ovc::NumberWriter>(m_style.locale);
        m_numbersLocale = m_style.locale;
    }
}

void TR9Cube::PrepareConcurrentReads() const
{
    prepareNumbers();
    (void)CubeData.CellCount(); // indexes the cells
}

void TR9Cube::appendNumber(std::string& out, std::string_view text) const
{
    prepareNumbers();
    if (!m_numbers->AppendPlain(out, text, m_style.DecimalsCount))
        out += ovc::FormatNumber(LeadingNumber(text), m_style.DecimalsCount, m_style.locale).toStdString();
}

// Column header: only the first column of a measure group carries it; a value repeated from
// the column to the left under the same parent is blanked.
bool TR9Cube::columnHeaderRepeats(int aCol, int c, int r, std::string_view text) const
{
    const Cube& cube = CubeData;
    const int m = int(cube.MeasureCount), l = GetLeftSide();
    if (m >= 2 && (aCol - l) % m != 0)
        return true;
    if (c == 0)
        return false;
    if (r != 0)
        return cube.CellBytes(c, r - 1) == cube.CellBytes(c - 1, r - 1) && cube.CellBytes(c - 1, r) == text;
    return cube.CellBytes(c - 1, r) == text;
}

// Row header: a value repeated from the row above under the same parent is blanked.
bool TR9Cube::rowHeaderRepeats(int c, int r, std::string_view text) const
{
    const Cube& cube = CubeData;
    if (r == 0)
        return false;
    if (c != 0)
        return cube.CellBytes(c - 1, r) == cube.CellBytes(c - 1, r - 1) && cube.CellBytes(c, r - 1) == text;
    return cube.CellBytes(c, r - 1) == text;
}

bool TR9Cube::HeaderContinuesLeft(int aCol, int aRow) const
{
    const Cube& cube = CubeData;
    const int m = int(cube.MeasureCount), l = GetLeftSide(), t = GetTopSide();
    if ((cube.RowKeys.empty() && cube.ColKeys.empty()) || aCol < l || aRow < 0 || aRow >= t)
        return false;
    const int c = m >= 2 ? (aCol - l) / m + l : aCol;
    return columnHeaderRepeats(aCol, c, aRow, cube.CellBytes(c, aRow));
}

bool TR9Cube::HeaderContinuesAbove(int aCol, int aRow) const
{
    const Cube& cube = CubeData;
    const int m = int(cube.MeasureCount), l = GetLeftSide(), t = GetTopSide();
    if ((cube.RowKeys.empty() && cube.ColKeys.empty()) || aCol < 0 || aCol >= l || aRow < t)
        return false;
    int r = aRow;
    if (m >= 2) {
        if (aRow == t)
            return false; // the measure-name row
        r = aRow - 1;
    }
    return rowHeaderRepeats(aCol, r, cube.CellBytes(aCol, r));
}

CellView TR9Cube::ViewStringAt(int aCol, int aRow, bool blankRepeats) const
{
    CellView view;
    static_cast<CellLook&>(view) = AppendViewString(view.text, aCol, aRow, blankRepeats);
    return view;
}

CellLook TR9Cube::AppendViewString(std::string& out, int aCol, int aRow, bool blankRepeats) const
{
    CellCursor cursor;
    return AppendViewString(out, aCol, aRow, blankRepeats, cursor);
}

void TR9Cube::AppendExportText(std::string& out, int aCol, int aRow, CellCursor& cursor) const
{
    // With one measure a data cell's text is its number, unless a marker byte leads it.
    const int l = GetLeftSide(), t = GetTopSide();
    if (CubeData.MeasureCount < 2 && aCol >= l && aRow >= t) {
        const std::string_view text = CubeData.CellValue(aRow - t, aCol - l, cursor);
        if (!text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) {
            appendNumber(out, text);
            return;
        }
    }
    AppendViewString(out, aCol, aRow, false, cursor);
}

CellLook TR9Cube::AppendViewString(std::string& out, int aCol, int aRow, bool blankRepeats, CellCursor& cursor) const
{
    const Cube& cube = CubeData;
    CellLook look;
    if (cube.RowKeys.empty() && cube.ColKeys.empty())
        return look;
    const int m = int(cube.MeasureCount), l = GetLeftSide(), t = GetTopSide();
    const bool multi = m >= 2;
    int c = aCol, r = aRow;
    if (multi && aRow >= t) {
        if (aRow == t) {
            if (aCol < l) {
                look.kind = CellKind::Header;
            } else {
                size_t i = size_t((aCol - l) % m);
                look.kind = CellKind::MeasureName;
                look.centred = true;
                if (i < cube.MeasureNames.size())
                    out += cube.MeasureNames[i];
            }
            return look;
        }
        r = aRow - 1;
    }
    if (multi && aCol >= l)
        c = (aCol - l) / m + l;

    std::string_view text = cube.CellBytes(c, r, cursor);

    if (c >= l && r < t && columnHeaderRepeats(aCol, c, r, text))
        text = {};
    if (c < l && blankRepeats && rowHeaderRepeats(c, r, text))
        text = {};

    const bool header = c < l || r < t;
    std::string formatted; // a text made here rather than taken from the cube
    if (!text.empty()) {
        const unsigned char marker = static_cast<unsigned char>(text[0]);
        switch (marker) {
        case kMarkValue:
        case kMarkIntValue:
        case kMarkIntSubtotal:
            if (header) {
                const std::string_view body = text.substr(1);
                if (m_style.formatValue) {
                    int type = 0;
                    if (c < l)
                        type = size_t(c) < cube.LeftTypes.size() ? cube.LeftTypes[size_t(c)] : 0;
                    else if (r < t)
                        type = size_t(r) < cube.TopTypes.size() ? cube.TopTypes[size_t(r)] : 0;
                    formatted = m_style.formatValue(type, body);
                    text = formatted;
                } else {
                    text = body;
                }
            }
            break;
        case kMarkSubtotal: {
            const strings* names = r < t ? &cube.TopNames : (c < l ? &cube.LeftNames : nullptr);
            const int idx = r < t ? r : c;
            if (names)
                formatted = "By " + (size_t(idx) < names->size() ? (*names)[size_t(idx)] : std::string());
            else
                formatted = "SubTotals";
            text = formatted;
            look.right = true;
            break;
        }
        case kMarkEmpty:
            text = {};
            break;
        case kMarkTotal:
            text = "Total";
            look.right = true;
            break;
        case kMarkIntTotal: {
            // Data cells hold one "22 number" piece per measure; a header piece shows its text.
            int k = 0;
            if (!header && multi)
                k = (aCol - l) % m;
            text = MeasureText(text, k);
            look.right = true;
            break;
        }
        default:
            break;
        }
    }

    if (header) {
        look.kind = CellKind::Header;
        out += text;
        return look;
    }
    const int iRow = r - t, iCol = c - l;
    unsigned flags = 0;
    if (iRow >= 0 && size_t(iRow) < m_rowFlags.size())
        flags |= m_rowFlags[size_t(iRow)];
    if (iCol >= 0 && size_t(iCol) < m_colFlags.size())
        flags |= m_colFlags[size_t(iCol)];
    look.kind = CellKind::Normal;
    if (flags & kKeySubtotal)
        look.kind = CellKind::Subtotal;
    if (flags & kKeyTotal)
        look.kind = CellKind::Total;
    if (!text.empty())
        appendNumber(out, text);
    look.right = true;
    if (look.kind == CellKind::Normal) {
        const int i = aRow - t - (multi ? 1 : 0);
        if (i % 2 != 0)
            look.kind = CellKind::Banded;
    }
    return look;
}

std::string TR9Cube::GetAt(int col, int row) const
{
    std::string raw = CubeData.CellText(col, row);
    std::string out;
    for (char ch : raw) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b == 0)
            break;
        if (b >= 32 && b <= 127)
            out += ch;
    }
    return out;
}

void TR9Cube::OnDrawCellEvent(QPainter& painter, int col, int row, const QRect& rect, const QPalette& palette) const
{
    if (m_reading || (CubeData.RowKeys.empty() && CubeData.ColKeys.empty()))
        return;
    CellView view = ViewStringAt(col, row, true);
    painter.fillRect(rect, CellColor(view.kind, m_style, palette));
    if (view.text.empty())
        return;
    const QString text = QString::fromUtf8(view.text.data(), qsizetype(view.text.size()));
    painter.setPen(palette.color(view.kind == CellKind::Header ? QPalette::ButtonText : QPalette::Text));
    const QFontMetrics fm = painter.fontMetrics();
    const int width = fm.horizontalAdvance(text);
    int x;
    if (view.centred)
        x = rect.left() + rect.width() / 2 - width / 2;
    else if (view.right)
        x = rect.right() - width - 3;
    else
        x = rect.left() + 3;
    const int y = rect.top() + 2 + fm.ascent();
    painter.drawText(x, y, text);
}

// }======

} // namespace query
