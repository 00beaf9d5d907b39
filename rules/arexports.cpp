// Exports of the rules result: CSV, tab-delimited, HTML and the header lines.

#include "rules/arexports.h"

#include "common/exports.h"

namespace rules {

namespace {

std::string joinNames(const std::vector<TDimension>& dims)
{
    std::string out;
    for (const TDimension& d : dims)
        out += (out.empty() ? "" : ", ") + d.Name;
    return out;
}

ovc::AppendCell cellsOf(const RuleListModel& list)
{
    return [&list](std::string& out, int col, int row) { list.appendCellText(out, row, col); };
}

} // namespace

std::vector<std::string> RulesHeaderLines(const RulesDefinition& def, const std::string& date)
{
    std::vector<std::string> lines{"Rules: " + def.RulesName, "Cube: " + def.CubeName, "Date: " + date};
    if (!def.Premises.empty())
        lines.push_back("Premises: " + joinNames(def.Premises));
    if (!def.Consequences.empty())
        lines.push_back("Consequences: " + joinNames(def.Consequences));
    if (!def.Joins.empty())
        lines.push_back("Joins: " + joinNames(def.Joins));
    const char* const bounds[] = {"Minimum Support: ", "Maximum Support: ", "Minimum Confidence: ", "Maximum Confidence: "};
    for (int k = 0; k < 4; ++k)
        lines.push_back(bounds[k] + BoundValueText(def.Percents[size_t(k)]) + "%");
    return lines;
}

// At most some hundred thousand rules: one thread, cells appended into one buffer.
std::string RulesCsv(const RuleListModel& list)
{
    std::string out;
    ovc::AppendCsvText(out, list.rowCount(), list.columnCount(), cellsOf(list));
    return out;
}

std::string RulesTab(const RuleListModel& list)
{
    std::string out;
    ovc::AppendTabText(out, list.rowCount(), list.columnCount(), cellsOf(list));
    return out;
}

std::string RulesHtml(const RuleListModel& list, const std::vector<std::string>& headerLines)
{
    std::string out = ovc::kHtmlStart;
    out +=
        "<STYLE type=\"text/css\">\r\n<!-- table {\r\nborder-collapse: collapse;\r\n"
        "border: 1px solid black; }\r\ntd {\r\ntext-align: right;\r\nwhite-space: nowrap;\r\nborder-collapse: collapse;\r\n"
        "border: 1px solid black;\r\nfont-family: Verdana, Arial, Helvetica, sans-serif;\r\nfont-size: 80%;\r\n"
        "padding-left: 6px;\r\npadding-right: 6px;\r\nvertical-align: top; }\r\n-->\r\n</STYLE>\r\n</head>\r\n"
        "<body bgcolor=white><H3>Orvanta Association Rules Report</H3>\r\n";
    for (const std::string& line : headerLines)
        out += "<H4>" + ovc::HtmlEscape(line) + "</H4>\r\n";
    out += "<table border=\"1\">\r\n<tr>\r\n";
    const int nCols = list.columnCount();
    for (int c = 0; c < nCols; ++c)
        out += "<td>" + ovc::HtmlEscape(list.headerData(c, Qt::Horizontal).toString().toStdString()) + "</td>\r\n";
    out += "</tr>\r\n";
    std::string cell;
    for (int r = 0; r < list.rowCount(); ++r) {
        out += "<tr>\r\n";
        for (int c = 0; c < nCols; ++c) {
            cell.clear();
            list.appendCellText(cell, r, c);
            out += "<td>";
            ovc::AppendHtmlEscaped(out, cell);
            out += "</td>\r\n";
        }
        out += "</tr>\r\n";
    }
    out += "</table>\r\n</body>\r\n</html>";
    return out;
}

} // namespace rules
