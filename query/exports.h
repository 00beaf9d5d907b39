// Exports of the crosstable: comma-separated and tab-delimited text, HTML with a style
// sheet, the header lines of reports, and writing a file completely or not at all.
// Every export walks the grid cell by cell through TR9Cube::ViewStringAt. No widgets.
#pragma once

#include "query/r9cube.h"

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace query {

// What the headings of an HTML export and a report say about the query.
struct ReportInfo {
    std::string queryName;
    std::string date;                  // today in the user's short date format
    strings rows;                      // captions of the rows dimensions
    strings columns;                   // captions of the columns dimensions
    std::vector<std::pair<std::string, std::string>> measures; // caption, operation name
};

// The CSV field of "text": quoted (inner quotes doubled) when it holds a blank, a control
// byte, a double quote or a comma.
std::string CsvField(std::string_view text);

// Grid texts as comma-separated values: rows joined by CR LF, none after the last row.
std::string BuildCsv(const TR9Cube& cube);
// Grid texts tab-delimited, rows joined by CR LF, none after the last row.
std::string BuildTab(const TR9Cube& cube);
// "text" with <, >, & and " written as entities.
std::string HtmlEscape(std::string_view text);
// CSS class of a cell kind in the HTML export.
const char* HtmlClass(CellKind kind);
// The HTML page: style sheet (colours of "style"; "windowColor" and "buttonFaceColor" are
// the resolved system colours as 0x00BBGGRR), headings from "info", one row per grid row.
std::string BuildHtml(const TR9Cube& cube, const ReportInfo& info, int windowColor, int buttonFaceColor);
// The header lines of a printed report: query, date, rows, columns, measures, one blank.
strings ReportHeaderLines(const ReportInfo& info);

// Writes "bytes" to "path" through a QSaveFile: the file is complete or left untouched.
// Returns the error text on failure.
std::optional<QString> SaveBytes(const QString& path, const std::string& bytes);

} // namespace query
