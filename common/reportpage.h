// The page of the printed reports (ov's crosstab report, ovar's rules report): the page layout,
// the title and header lines at the top, and the run over the pages of any paged device (the
// preview's and the printer's QPrinter, a QPdfWriter). The report's body (cells, rows) is the
// caller's, painted in millimetres through "pxPerMm". No widgets.
//
// Page layout, in millimetres inside the page margins (A4 portrait, 10 mm margins by
// default: 190 x 277):
//
//   y 0      title, bold, centred, kReportTitleHeight high         (pages with the header)
//   y 12     header lines, kReportLineHeight each, bold, each wrapped at the header's line
//            width (170 mm by default)                            (pages with the header)
//   y ...    the body, kReportGap below the header lines; at y 0 on the other pages
#pragma once

#include <QPageLayout>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QPagedPaintDevice;
class QPainter;

namespace ovc {

constexpr double kReportTitleHeight = 10.0;
constexpr double kReportHeaderTop = 12.0;
constexpr double kReportLineHeight = 5.0;
constexpr double kReportGap = 3.0;

// The title and header lines of a report's first pages.
struct ReportHeader {
    QString title;                  // "Orvanta Report"
    std::vector<std::string> lines; // UTF-8, one printed line each
    double lineLeftMm = 10.0;       // left edge of the header lines
    double lineWidthMm = 170.0;     // width at which a header line wraps
};

// A4 portrait with 10 mm margins.
QPageLayout DefaultReportPageLayout();
// Top of the body in millimetres: under the title and "nLines" header lines on a page that
// shows the header, 0 on the others.
double ReportBodyTop(size_t nLines, bool withHeader);
// The same under the printed rows of "header".
double ReportBodyTop(const ReportHeader& header, bool withHeader);
// The header lines as printed: each line wrapped at the header's line width in the header
// font, at word boundaries where it has them; an empty line stays one empty row.
QStringList ReportHeaderRows(const ReportHeader& header);
// Paints the title centred over "pageWidthMm" and the header lines under it.
void PaintReportHeader(QPainter& painter, const ReportHeader& header, double pageWidthMm, double pxPerMm);

// Paints a report on "device": "countPages" gives the number of pages for the printable area
// (millimetres), "paintPage" paints page i on the painter (origin at the printable area's top
// left, "pxPerMm" device pixels a millimetre); a new page between pages. Returns false when
// the device could not be painted on.
bool RenderReportPages(QPagedPaintDevice& device, const std::function<int(QSizeF pageMm)>& countPages,
                       const std::function<void(QPainter&, int page, QSizeF pageMm, double pxPerMm)>& paintPage);

} // namespace ovc
