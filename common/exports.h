// Text exports shared by the result windows: the CSV field rule, CSV and tab-delimited text
// over any table of cell texts, HTML escaping, and writing a file completely or not at all.
// No widgets. Texts are UTF-8 bytes as the cells give them.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovc {

// The text of cell ("col", "row") of the table being exported.
using CellText = std::function<std::string(int col, int row)>;
// Appends the text of cell ("col", "row") to "out". Exports of large tables give their cells
// this way: the whole text grows in one buffer, with no string per cell.
using AppendCell = std::function<void(std::string& out, int col, int row)>;

// The CSV field of "text": quoted (inner quotes doubled) when it holds a blank, a control
// byte, a double quote or a comma.
std::string CsvField(std::string_view text);
// "nRows" rows of "nCols" cells as comma-separated values: rows joined by CR LF, none after the
// last row; a row of one cell whose text is empty is written as two double quotes.
std::string CsvText(int nRows, int nCols, const CellText& cell);
// The same cells tab-delimited, written bare; rows joined by CR LF, none after the last row.
std::string TabText(int nRows, int nCols, const CellText& cell);
// "text" with <, >, & and " written as entities.
std::string HtmlEscape(std::string_view text);
// How every HTML export begins: the html and head tags and the declaration that the file is
// UTF-8, so that no browser reads "Größe" in a legacy encoding. The style sheet and the rest of
// the head follow.
extern const char* const kHtmlStart; // "<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n"

// The same texts appended to "out", for one buffer that holds the whole export.
void AppendCsvField(std::string& out, std::string_view text);
void AppendCsvText(std::string& out, int nRows, int nCols, const AppendCell& cell);
void AppendTabText(std::string& out, int nRows, int nCols, const AppendCell& cell);
void AppendHtmlEscaped(std::string& out, std::string_view text);

// Rows "firstRow" to "endRow" - 1 of the CSV or tab-delimited text of a table: each row but
// row 0 is preceded by CR LF, so consecutive ranges concatenate into the whole text.
void AppendCsvRows(std::string& out, int firstRow, int endRow, int nCols, const AppendCell& cell);
void AppendTabRows(std::string& out, int firstRow, int endRow, int nCols, const AppendCell& cell);

// Tables of fewer rows than this are exported on one thread: starting threads would cost
// more than it saves.
constexpr int kParallelExportRows = 20000;
constexpr int kMaxExportThreads = 8;
// Ranges of rows per thread in a parallel export: a thread slowed down by other work
// leaves its share to the others.
constexpr int kRangesPerThread = 4;
// How many threads format an export of "nRows" rows: 1 below kParallelExportRows, else the
// machine's cores, at most kMaxExportThreads.
int ExportThreads(int nRows);
// Appends the text of rows "firstRow" to "endRow" - 1 of a table to "out".
using AppendRows = std::function<void(std::string& out, int firstRow, int endRow)>;
// Appends the text of rows 0 to "nRows" - 1 to "out": "appendRows" is called for
// contiguous ranges (kRangesPerThread per thread) on "nThreads" threads at once (0: as many
// as ExportThreads gives for "nRows"), each range into its own buffer (the first into
// "out"), and the buffers are appended in row order. "appendRows" must be safe to run on
// several threads at once; an exception thrown by one range is thrown here once all have
// ended.
void AppendRowRanges(std::string& out, int nRows, int nThreads, const AppendRows& appendRows);

// Writes "bytes" to "path" through a QSaveFile: the file is complete or left untouched.
// Returns the error text on failure, naming the file and the reason (FileErrorText).
std::optional<QString> SaveBytes(const QString& path, const std::string& bytes);
// The message of a file that could not be written: 'The file "<path>" could not be written:'
// and the system's reason on the next line.
QString FileErrorText(const QString& path, const QString& reason);

} // namespace ovc
