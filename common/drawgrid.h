// The shared owner-drawn grid of the result windows: a QAbstractScrollArea that paints
// only the cells in view through a cell-painting callback, with frozen header rows and
// columns, per-column widths the user may drag, and uniform row heights so that a million
// rows scroll as smoothly as ten. GUI thread only.
#pragma once

#include <QAbstractScrollArea>

#include <functional>
#include <vector>

// Geometry
//
//   +-----------+---------------------------+
//   | corner    | fixed rows x scrolled cols |   fixed rows: rows 0 .. fixedRows-1
//   +-----------+---------------------------+
//   | fixed     | body                       |   fixed columns: cols 0 .. fixedCols-1
//   | columns   | (scrolls both ways)        |
//   +-----------+---------------------------+
//
// The vertical scroll bar counts rows (value = scrollable rows hidden above the body);
// the horizontal one counts pixels of the scrollable columns. Every cell is its column's
// width by the row height; the cell rectangle handed to the painter leaves out the grid
// line at its right and bottom edges, which the grid draws itself.
//
// Invariants: rowCount >= 1, colCount >= 1, fixedRows < rowCount, fixedCols < colCount.

class DrawGrid : public QAbstractScrollArea {
public:
    // Paints cell ("col", "row") into "rect" (viewport coordinates, already clipped).
    using CellPainter = std::function<void(QPainter& painter, int col, int row, const QRect& rect)>;

    explicit DrawGrid(QWidget* parent = nullptr);

    void setCellPainter(CellPainter painter);

    int rowCount() const { return m_rowCount; }
    int colCount() const { return m_colCount; }
    int fixedRows() const { return m_fixedRows; }
    int fixedCols() const { return m_fixedCols; }
    // Each setter keeps the invariants: counts at least 1, fixed counts below the totals.
    void setRowCount(int n);
    void setColCount(int n);
    void setFixedRows(int n);
    void setFixedCols(int n);
    // Sets all four at once, clamped to the invariants.
    void setGridSize(int rows, int fixedRows, int cols, int fixedCols);

    int defaultColWidth() const { return m_defaultColWidth; }
    // Width of every column not sized one by one; resets the per-column widths.
    void setDefaultColWidth(int width);
    int colWidth(int col) const;
    void setColWidth(int col, int width);
    // Whether the user dragged this column's border since the widths were last reset; such
    // widths are kept when the program sizes columns to their contents.
    bool colUserSized(int col) const;
    int rowHeight() const { return m_rowHeight; }
    void setRowHeight(int height);
    // Whether the user may drag column borders in the fixed rows.
    void setColSizing(bool on) { m_colSizing = on; }
    bool colSizing() const { return m_colSizing; }

    // First scrollable row in view (fixedRows when not scrolled).
    int topRow() const;
    void setTopRow(int row);
    // Rows and columns at least partly in view (fixed ones included), as [first, last].
    int lastVisibleRow() const;
    int lastVisibleCol() const;
    int leftCol() const;
    // Rectangle of a cell in viewport coordinates (grid lines excluded); empty when the
    // cell is out of view.
    QRect cellRect(int col, int row) const;
    // Cell under viewport point "pos" as (col, row), or (-1, -1).
    std::pair<int, int> cellAt(const QPoint& pos) const;
    // Cells the last paint asked the painter for (a test and benchmark probe).
    long paintedCells() const { return m_paintedCells; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The focus frame comes and goes with the focus.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void clampCounts();
    void updateScrollBars();
    void ensureColumnX() const;
    long long colX(int col) const; // left edge of "col" in unscrolled content pixels
    int fixedWidth() const;
    int fixedHeight() const;
    int visibleBodyRows() const;
    int colBorderAt(const QPoint& pos) const; // column whose right border is under "pos", or -1

    CellPainter m_painter;
    int m_rowCount = 1, m_colCount = 1, m_fixedRows = 0, m_fixedCols = 0;
    int m_defaultColWidth = 68;
    int m_rowHeight = 0;
    bool m_rowHeightSet = false;
    bool m_colSizing = true;
    std::vector<int> m_widths;                    // per column; 0 = default width
    std::vector<char> m_userSized;                // per column; 1 = width dragged by the user
    mutable std::vector<long long> m_colX;        // prefix sums of widths, size colCount + 1
    mutable bool m_colXValid = false;
    long m_paintedCells = 0;
    int m_sizingCol = -1; // column being resized by a drag
    int m_sizingStartX = 0;
    int m_sizingStartWidth = 0;
};
