// Exports of the crosstable: comma-separated and tab-delimited text, HTML with a style
// sheet, and the header lines of reports. Every export walks the grid cell by cell through
// TR9Cube::AppendViewString, large grids in row ranges on several threads; the field rules,
// escaping and file writing are the shared ones of common/exports.h. No widgets.
#pragma once

#include "query/r9cube.h"

#include "common/exports.h"

#include <string>
#include <utility>
#include <vector>

namespace query {

using ovc::CsvField;
using ovc::HtmlEscape;
using ovc::SaveBytes;

// What the headings of an HTML export and a report say about the query.
struct ReportInfo {
    std::string queryName;
    std::string date;                  // today in the user's short date format
    strings rows;                      // captions of the rows dimensions
    strings columns;                   // captions of the columns dimensions
    std::vector<std::pair<std::string, std::string>> measures; // caption, operation name
};

// The exports below format the rows on "nThreads" threads, or when it is 0 on as many as
// ovc::ExportThreads gives for the grid's rows; the text is the same either way. The cube
// must not change meanwhile.
// Grid texts as comma-separated values: rows joined by CR LF, none after the last row.
std::string BuildCsv(const TR9Cube& cube, int nThreads = 0);
// Grid texts tab-delimited, rows joined by CR LF, none after the last row.
std::string BuildTab(const TR9Cube& cube, int nThreads = 0);
// CSS class of a cell kind in the HTML export.
const char* HtmlClass(CellKind kind);
// The HTML page: style sheet (colours of "style"; "windowColor" and "buttonFaceColor" are
// the resolved system colours as 0x00BBGGRR), headings from "info", one row per grid row.
std::string BuildHtml(const TR9Cube& cube, const ReportInfo& info, int windowColor, int buttonFaceColor,
                      int nThreads = 0);
// The header lines of a printed report: query, date, rows, columns, measures, one blank.
strings ReportHeaderLines(const ReportInfo& info);

} // namespace query
