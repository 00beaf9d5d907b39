// The printed report of a rules result (TARReport): a column table of all rules (AllReport) or
// of the rules of the selected premise set (IfReport), painted with QPainter on any paged
// device (the preview's and the printer's QPrinter, or a QPdfWriter). The rows are those the
// result window's lists show, in their displayed order. No widgets.
//
// Page layout, in millimetres inside the page margins (A4 portrait, 10 mm margins: 190 x 277):
//
//   first page   title "Orvanta Association Rules Report" and the header lines (reportpage.h,
//                lines 2 mm from the left, wrapped at 158 mm), the table at ReportBodyTop
//   every page   the column titles, bold, centred, framed, kRowHeight high; then the rows
//   a row        kRowHeight high, one framed cell per column, numbers right-aligned; a text too
//                wide for its column wraps and the row grows by a line for each further line
//
//   AllReport    "Premises" 1/75, "Consequences" 76/59, "Support, %" 135/25, "Confidence, %" 160/25
//   IfReport     "Consequences" 2/133, "Support, %" 135/25, "Confidence, %" 160/25   (left/width)
//
// A page takes rows while they fit; a row taller than a whole page gets a page of its own and
// is cut at its bottom.
#pragma once

#include "rules/rulemodels.h"

#include "common/reportpage.h"

#include <QSizeF>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QPaintDevice;
class QPagedPaintDevice;

namespace rules {

class TARReport {
public:
    static constexpr double kRowHeight = 5.0;    // mm, a row of one line and the column titles
    static constexpr double kFontHeight = 3.44;  // mm, the texts' pixel height (13 px at 96 dpi)
    static constexpr double kCellGap = 0.8;      // mm between a cell's frame and its text

    enum class Kind { All, If };
    struct Column {
        const char* title;
        const char* field; // the value of the row it shows (FieldValue)
        double left;       // mm from the table's left edge
        double width;      // mm
        bool rightAligned;
    };
    // Rows [firstRow, endRow) of the list on one page; the first page carries the header.
    struct Page {
        int firstRow = 0;
        int endRow = 0;
        bool withHeader = false;
    };

    std::vector<std::string> HeaderLines; // printed under the title, in order
    const RuleListModel* AllList = nullptr; // the window's list of all rules
    const RuleListModel* IfList = nullptr;  // the window's list of the selected set's rules

    static const std::vector<Column>& Columns(Kind kind);
    // The value "field" of row "row": "Premise", "Consequence", "Support" and "Reliability"
    // (the confidence) of All, the last three of If; empty for any other name (compared
    // case-sensitively) or row.
    QString FieldValue(Kind kind, int row, std::string_view field) const;

    // The pages of the report on "device" for a printable area of "pageMm".
    std::vector<Page> Pages(Kind kind, QPaintDevice& device, QSizeF pageMm) const;
    // Paint the whole report on "device"; false when it could not be painted on.
    bool AllReport(QPagedPaintDevice& device) const;
    bool IfReport(QPagedPaintDevice& device) const;

private:
    const RuleListModel* list(Kind kind) const { return kind == Kind::All ? AllList : IfList; }
    int rowCount(Kind kind) const;
    // Height in mm of each row on "device".
    std::vector<double> rowHeights(Kind kind, QPaintDevice& device) const;
    // The pages of rows of "heights" on a printable area of "pageMm".
    std::vector<Page> paginate(const std::vector<double>& heights, QSizeF pageMm) const;
    ovc::ReportHeader header() const; // title and header lines, 2 mm from the left, 158 mm wide
    bool render(Kind kind, QPagedPaintDevice& device) const;
};

} // namespace rules
