// Crosstab component of the query program: reads a query result from the server's stream
// into the cube data, lays the crosstable out (header rows and columns, one column per
// measure within each column key, the measure-name row) and gives the text, kind and
// alignment of every grid cell. Drawing goes through the shared owner-drawn grid.
#pragma once

#include "query/cube.h"

#include <QLocale>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPainter;
class QRect;
class QPalette;
class QColor;

// Result stream of $$GetData^OV51, one chunk per call of the group-read handler
// (counted up to the first NUL byte):
//
//   CHUNK                                        MEANING
//   exactly 3 bytes                              ignored
//   P1 5 .. PL 5 Q1 5 .. QT 5 values             data row; P/Q start with marker 16..22, the
//     (first byte 16 or 21)                      chunk's first byte is P1's (or Q1's) marker
//   23 pos 5 max 5 [rest]                        progress record; both numbers non-zero
//   anything else                                ignored
//
// A data row needs L + T separators for its keys (L = LeftSide, T = TopSide); the values
// text is everything after them and may hold more (per-measure pieces "22 number" joined by
// byte 5). A chunk with too few separators or a key piece without a marker is skipped.
//
// Grid layout (M measures, L, T sides, R row keys, C column keys):
//
//   M       rows            fixed rows   columns    fixed columns
//   0, 1    T + R           T            L + C      L
//   >= 2    T + 1 + R       T + 1        L + C*M    L
//   no cell received: T (+1 when M >= 2) rows, L columns, nothing fixed but the measure row
//
// and then kept within the grid's limits: at least one row and one column, fewer fixed rows
// and columns than rows and columns.

class DrawGrid;

namespace ovc {
class NumberWriter;
}

namespace query {

// Kinds of grid cell; they decide colour, alignment in reports and the HTML class.
enum class CellKind {
    Header,      // header rows, header columns, corner (button face)
    MeasureName, // the measure-name row under the column keys
    Normal,      // data cell of an even data row (window colour)
    Banded,      // data cell of an odd data row
    Subtotal,    // data cell on a subtotal row or column
    Total,       // data cell on a total row or column
};

// Appearance of the crosstable. Colours are 0x00BBGGRR values.
struct CrosstabStyle {
    int ColorEvenOdd = 0xE2E2E2;
    int ColorSubtotals = 0xC6F0F0;
    int ColorTotals = 0xBEF1DD;
    int ColorMeasures = 0xDDDDDD;
    int DecimalsCount = 2;
    QLocale locale;  // numbers of the data cells are shown as this locale writes them
    // Display text of a header value by dimension type; the text itself when unset. Large
    // exports call it from several threads at once.
    std::function<std::string(int typeCode, std::string_view value)> formatValue;
};

// Look of one grid cell.
struct CellLook {
    CellKind kind = CellKind::Normal;
    bool right = false;   // right-aligned on screen
    bool centred = false; // the measure-name row
};

// Text and look of one grid cell.
struct CellView : CellLook {
    std::string text; // UTF-8
};

struct GridLayout {
    int rows = 1, fixedRows = 0, cols = 1, fixedCols = 0;
    bool operator==(const GridLayout&) const = default;
};

// Layout of the crosstable for "measures" measures, "left"/"top" sides, "nRowKeys" and
// "nColKeys" keys; "noCells" when the read delivered no data row.
GridLayout ComputeGridLayout(int measures, int left, int top, int nRowKeys, int nColKeys, bool noCells);

// Colour of a cell kind: window and button-face colours from "palette".
QColor CellColor(CellKind kind, const CrosstabStyle& style, const QPalette& palette);
// 0x00BBGGRR value of a colour.
int ColorValue(const QColor& color);

// Receives the progress records of a running read.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void start(long maximum) = 0;
    virtual void position(long pos) = 0;
    virtual void finish() = 0;
};

class TR9Cube {
public:
    // Evaluates "expr" on the server, handing every chunk of its output to "onChunk"
    // (value, continue flag) before it returns the read's own value; throws on failure.
    using ReadFn = std::function<std::string(const std::string& expr,
                                             const std::function<void(const std::string&, bool&)>& onChunk)>;

    TR9Cube();

    Cube CubeData;     // the result, owned
    std::string Query; // the expression GetData reads
    ProgressSink* Progress = nullptr; // not owned

    int GetLeftSide() const { return CubeData.LeftSide; }
    int GetTopSide() const { return CubeData.TopSide; }
    void SetLeftSide(int n) { CubeData.LeftSide = n; }
    void SetTopSide(int n) { CubeData.TopSide = n; }

    void SetStyle(CrosstabStyle style) { m_style = std::move(style); }
    const CrosstabStyle& Style() const { return m_style; }
    CrosstabStyle& Style() { return m_style; }

    // Binds the grid whose cells this component draws (nullptr unbinds); not owned.
    void SetGrid(DrawGrid* grid);
    DrawGrid* Grid() const { return m_grid; }
    // Empties the cube data, both sides 1, the grid one plain cell.
    void Clear();

    // Reads $$GetData^OV51(,idtable,restrictions,dims,sums) through "read" (the server
    // locals are set by the caller), sorts the axes and sizes the grid; returns the read's
    // value. A failing read leaves the grid as Clear left it and rethrows.
    std::string GetData(const ReadFn& read);

    // The group-read handler: takes one chunk of the result stream.
    void OnGroupReadEvent(const std::string& value, bool& cont);
    // Ends a read: sorts the axes and classifies the keys. Called by GetData.
    void FinishRead();

    GridLayout Layout() const;
    // Text and kind of grid cell ("col", "row"); "blankRepeats" blanks repeated row-header
    // values as the grid shows them (the HTML export and the report pass true).
    CellView ViewStringAt(int col, int row, bool blankRepeats) const;
    // The same with the text appended to "out": the exports write whole tables into one
    // buffer this way, with no string per cell.
    CellLook AppendViewString(std::string& out, int col, int row, bool blankRepeats) const;
    // The same along a row with "cursor" (see CellCursor): a whole table in grid order.
    CellLook AppendViewString(std::string& out, int col, int row, bool blankRepeats, CellCursor& cursor) const;
    // The text AppendViewString appends with "blankRepeats" false, the CSV and tab-delimited
    // exports' cells: a data cell holding one plain number is laid out straight.
    void AppendExportText(std::string& out, int col, int row, CellCursor& cursor) const;
    // Makes the caches that const reads fill on first use (the cells' index by column, the
    // number layout) now, so that afterwards the cell texts above may be read from several
    // threads at once, each with its own cursor, while nothing changes the cube.
    void PrepareConcurrentReads() const;
    // Whether header cell ("col", "row") is shown blank because it continues the span of the
    // header to its left (a column header) or above it (a row header, as "blankRepeats"
    // shows it): the span's label stands in its first cell. A report page that starts
    // inside a span repeats the label.
    bool HeaderContinuesLeft(int col, int row) const;
    bool HeaderContinuesAbove(int col, int row) const;
    // Cube text of ("col", "row") reduced to printable ASCII up to its first NUL byte.
    std::string GetAt(int col, int row) const;
    // Paints grid cell ("col", "row") into "rect": background of its kind and its text.
    void OnDrawCellEvent(QPainter& painter, int col, int row, const QRect& rect, const QPalette& palette) const;

    // Sizes every column of the bound grid to its widest text as painted (header and cell
    // texts in the grid's font, the 3-pixel margins and a little slack); columns whose width
    // the user dragged keep it. Up to kAutoSizeAllRows data rows every row is measured;
    // beyond that the header rows, the first and last kAutoSizeEdgeRows data rows and every
    // subtotal and total row, so that a huge result still opens at once.
    void AutoSizeColumns();
    static constexpr int kAutoSizeAllRows = 20000;
    static constexpr int kAutoSizeEdgeRows = 2000;
    static constexpr int kAutoSizeMinWidth = 32;

    int SkippedChunks() const { return m_skippedChunks; }

    // A number text as data cells show it: the style's decimals, grouping and decimal point.
    std::string formatNumber(std::string_view text) const;
    // The same appended to "out".
    void appendNumber(std::string& out, std::string_view text) const;

private:
    void sizeGrid();
    // Makes m_numbers for the style's locale unless it is current.
    void prepareNumbers() const;
    // The blanking rules behind HeaderContinuesLeft/Above, on cube coordinates: column header
    // ("c", "r") of grid column "aCol", row header ("c", "r"); "text" is the cell's own text.
    bool columnHeaderRepeats(int aCol, int c, int r, std::string_view text) const;
    bool rowHeaderRepeats(int c, int r, std::string_view text) const;

    CrosstabStyle m_style;
    DrawGrid* m_grid = nullptr;
    bool m_progressShown = false;
    bool m_reading = false; // a read is filling the cube: cells are not painted meanwhile
    // The data cells' number layout for m_style.locale, made again when the locale changes.
    mutable std::shared_ptr<const ovc::NumberWriter> m_numbers;
    mutable QLocale m_numbersLocale;
    int m_skippedChunks = 0;
    // KeyFlags of every row and column key. Filled by FinishRead.
    std::vector<std::uint8_t> m_rowFlags, m_colFlags;
};

} // namespace query
