// Report of a query result: our own page renderer of the crosstable. It splits the grid
// into pages across and down, repeats the header rows and columns on every page, and
// paints framed cells with QPainter on any paged device (the preview's and the printer's
// QPrinter, or a QPdfWriter) under the shared report page's title "Orvanta Report" and header
// lines (common/reportpage.h). No widgets.
#pragma once

#include "query/r9cube.h"

#include "common/reportpage.h"

#include <QPageLayout>
#include <QPalette>

class QPagedPaintDevice;
class QPainter;

// The table, in millimetres inside the page margins: cells kCellWidth x kCellHeight, framed,
// from the body top of the shared page layout (under the title and header lines on the pages
// of the first row band, at the top on the others).
//
// Pages: the grid's data rows are split into row bands that fill each page's height and its
// data columns into column bands that fill the width; the fixed rows and columns of the
// grid are repeated at the top and left of every page (as many as leave room for one data
// row or column); a header spanning columns or rows that continues onto a page shows its
// label again there. Pages run across first: every column band of row band 0, then of row
// band 1, and so on.

namespace query {

struct ReportPage {
    int firstRow = 0, endRow = 0; // data rows [firstRow, endRow)
    int firstCol = 0, endCol = 0; // data columns [firstCol, endCol)
    bool withHeader = false;      // title and header lines on this page
};

class TDMReport {
public:
    static constexpr double kCellWidth = 28.0;
    static constexpr double kCellHeight = 5.0;

    explicit TDMReport(const TR9Cube& cube) : m_cube(cube) {}

    strings HeaderLines; // lines printed under the title, filled by the caller
    QPalette Palette;    // window and button-face colours of the cells

    // The default page layout: A4 portrait with 10 mm margins.
    static QPageLayout DefaultPageLayout() { return ovc::DefaultReportPageLayout(); }
    // Pages of the report on a printable area of "pageMm" (millimetres).
    std::vector<ReportPage> Pages(QSizeF pageMm) const;
    // Header rows and columns repeated on every page for "pageMm".
    int RepeatedRows(QSizeF pageMm) const;
    int RepeatedCols(QSizeF pageMm) const;
    // Text and kind of grid cell ("col", "row") as printed on "page": as the grid shows it,
    // except that a page starting inside a header's span repeats the span's label.
    CellView CellOnPage(const ReportPage& page, int col, int row, QSizeF pageMm) const;
    // Paints every page on "device" (a new page between pages). Returns false when the
    // device could not be painted on.
    bool Render(QPagedPaintDevice& device) const;

private:
    void paintPage(QPainter& painter, const ReportPage& page, QSizeF pageMm, double pxPerMm) const;
    double tableTop(bool withHeader) const;
    ovc::ReportHeader header() const; // title and header lines, 10 mm from the left, 170 mm wide

    const TR9Cube& m_cube;
};

} // namespace query
