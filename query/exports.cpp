// Exports of the crosstable: CSV, tab-delimited, HTML and the report header lines.

#include "query/exports.h"

#include "query/formatfloat.h"

#include <QSaveFile>

namespace query {

std::string CsvField(std::string_view text)
{
    bool quote = false;
    for (char ch : text) {
        unsigned char b = static_cast<unsigned char>(ch);
        if ((b >= 1 && b <= 32) || ch == '"' || ch == ',') {
            quote = true;
            break;
        }
    }
    if (!quote)
        return std::string(text);
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

template <typename RowWriter>
static std::string walkRows(const TR9Cube& cube, RowWriter writeRow)
{
    const GridLayout g = cube.Layout();
    std::string out;
    for (int row = 0; row < g.rows; ++row) {
        if (row > 0)
            out += "\r\n";
        writeRow(out, row, g.cols);
    }
    return out;
}

std::string BuildCsv(const TR9Cube& cube)
{
    return walkRows(cube, [&](std::string& out, int row, int nCols) {
        if (nCols == 1) {
            std::string text = cube.ViewStringAt(0, row, false).text;
            out += text.empty() ? std::string("\"\"") : CsvField(text);
            return;
        }
        for (int col = 0; col < nCols; ++col) {
            if (col > 0)
                out += ',';
            out += CsvField(cube.ViewStringAt(col, row, false).text);
        }
    });
}

std::string BuildTab(const TR9Cube& cube)
{
    return walkRows(cube, [&](std::string& out, int row, int nCols) {
        for (int col = 0; col < nCols; ++col) {
            if (col > 0)
                out += '\t';
            out += cube.ViewStringAt(col, row, false).text;
        }
    });
}

std::string HtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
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

std::string BuildHtml(const TR9Cube& cube, const ReportInfo& info, int windowColor, int buttonFaceColor)
{
    const CrosstabStyle& s = cube.Style();
    std::string out;
    out += "<html>\r\n<head>\r\n<STYLE type=\"text/css\">\r\n<!-- table {\r\nborder-collapse: collapse;\r\n"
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
    for (int row = 0; row < g.rows; ++row) {
        out += "<tr>\r\n";
        for (int col = 0; col < g.cols; ++col) {
            CellView v = cube.ViewStringAt(col, row, true);
            out += "<td class=";
            out += HtmlClass(v.kind);
            out += '>';
            out += HtmlEscape(v.text);
            out += "</td>\r\n";
        }
        out += "</tr>\r\n";
    }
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

std::optional<QString> SaveBytes(const QString& path, const std::string& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const qint64 n = file.write(bytes.data(), qint64(bytes.size()));
    if (n != qint64(bytes.size())) {
        QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace query
