// Exports of the crosstable: CSV, tab-delimited, HTML and the report header lines.

#include "query/exports.h"

#include "query/formatfloat.h"

namespace query {

namespace {

// The grid as CSV ("csv") or tab-delimited text. The rows are formatted in ranges on several
// threads (see ovc::AppendRowRanges): each range walks its rows with its own cursor; the cube
// is only read.
std::string gridText(const TR9Cube& cube, int nThreads, bool csv)
{
    const GridLayout g = cube.Layout();
    cube.PrepareConcurrentReads();
    std::string out;
    ovc::AppendRowRanges(out, g.rows, nThreads, [&](std::string& o, int first, int end) {
        CellCursor cursor;
        const ovc::AppendCell cell = [&](std::string& text, int col, int row) {
            cube.AppendExportText(text, col, row, cursor);
        };
        if (csv)
            ovc::AppendCsvRows(o, first, end, g.cols, cell);
        else
            ovc::AppendTabRows(o, first, end, g.cols, cell);
    });
    return out;
}

} // namespace

std::string BuildCsv(const TR9Cube& cube, int nThreads)
{
    return gridText(cube, nThreads, true);
}

std::string BuildTab(const TR9Cube& cube, int nThreads)
{
    return gridText(cube, nThreads, false);
}

const char* HtmlClass(CellKind kind)
{
    switch (kind) {
    case CellKind::Normal: return "ovnormal";
    case CellKind::Header: return "ovhead";
    case CellKind::MeasureName: return "ovmeas";
    case CellKind::Banded: return "oveven";
    case CellKind::Subtotal: return "ovsub";
    case CellKind::Total: return "ovtotal";
    }
    return "";
}

static std::string joined(const strings& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += items[i];
    }
    return out;
}

static std::string measuresText(const ReportInfo& info)
{
    std::string out;
    for (size_t i = 0; i < info.measures.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += info.measures[i].first + " (" + info.measures[i].second + ")";
    }
    return out;
}

std::string BuildHtml(const TR9Cube& cube, const ReportInfo& info, int windowColor, int buttonFaceColor, int nThreads)
{
    const CrosstabStyle& s = cube.Style();
    std::string out;
    out += ovc::kHtmlStart;
    out += "<STYLE type=\"text/css\">\r\n<!-- table {\r\nborder-collapse: collapse;\r\n"
           "border: 1px solid black; }\r\ntd {\r\ntext-align: right;\r\nwhite-space: nowrap;\r\n"
           "border-collapse: collapse;\r\nborder: 1px solid black;\r\n"
           "font-family: Verdana, Arial, Helvetica, sans-serif;\r\nfont-size: 80%;\r\npadding-left: 6px;\r\n"
           "padding-right: 6px;\r\nvertical-align: top; }\r\ntd.ovmeas {\r\n  background-color: ";
    out += ColorToHtml(s.ColorMeasures);
    out += "\r\n}\r\ntd.ovhead {\r\n  text-align: left;\r\n  background-color: ";
    out += ColorToHtml(buttonFaceColor);
    out += "\r\n}\r\ntd.ovnormal {\r\n  background-color: ";
    out += ColorToHtml(windowColor);
    out += "\r\n}\r\ntd.oveven {\r\n  background-color: ";
    out += ColorToHtml(s.ColorEvenOdd);
    out += "\r\n}\r\ntd.ovsub {\r\n  background-color: ";
    out += ColorToHtml(s.ColorSubtotals);
    out += "\r\n}\r\ntd.ovtotal {\r\n  background-color: ";
    out += ColorToHtml(s.ColorTotals);
    out += "\r\n}\r\n-->\r\n</STYLE>\r\n</head>\r\n";
    out += "<body bgcolor=white><H3>Orvanta Report</H3>\r\n";
    out += "<H4>Query: " + HtmlEscape(info.queryName) + "</H4>\r\n";
    out += "<H4>Date: " + HtmlEscape(info.date) + "</H4>\r\n";
    if (!info.rows.empty())
        out += "<H4>Rows: " + HtmlEscape(joined(info.rows)) + "</H4>\r\n";
    if (!info.columns.empty())
        out += "<H4>Columns: " + HtmlEscape(joined(info.columns)) + "</H4>\r\n";
    if (!info.measures.empty())
        out += "<H4>Measures: " + HtmlEscape(measuresText(info)) + "</H4>\r\n";
    out += "<table border=\"1\">\r\n";
    const GridLayout g = cube.Layout();
    cube.PrepareConcurrentReads();
    ovc::AppendRowRanges(out, g.rows, nThreads, [&](std::string& o, int first, int end) {
        std::string text;
        CellCursor cursor;
        for (int row = first; row < end; ++row) {
            o += "<tr>\r\n";
            for (int col = 0; col < g.cols; ++col) {
                text.clear();
                const CellLook look = cube.AppendViewString(text, col, row, true, cursor);
                o += "<td class=";
                o += HtmlClass(look.kind);
                o += '>';
                ovc::AppendHtmlEscaped(o, text);
                o += "</td>\r\n";
            }
            o += "</tr>\r\n";
        }
    });
    out += "</table>\r\n</body>\r\n</html>";
    return out;
}

strings ReportHeaderLines(const ReportInfo& info)
{
    strings lines;
    lines.push_back("Query: " + info.queryName);
    lines.push_back("Date: " + info.date);
    if (!info.rows.empty())
        lines.push_back("Rows: " + joined(info.rows));
    if (!info.columns.empty())
        lines.push_back("Columns: " + joined(info.columns));
    if (!info.measures.empty())
        lines.push_back("Measures: " + measuresText(info));
    lines.push_back(" ");
    return lines;
}

} // namespace query
