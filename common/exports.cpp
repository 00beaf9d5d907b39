// Text exports: CSV and tab-delimited rows, HTML escaping, all-or-nothing file writing.
// Every text is appended to one buffer: a table of a million rows is built in one piece
// and written once.

#include "common/exports.h"

#include <QDir>
#include <QSaveFile>

#include <algorithm>

namespace ovc {

namespace {

bool needsQuotes(char ch)
{
    const auto b = static_cast<unsigned char>(ch);
    return (b >= 1 && b <= 32) || ch == '"' || ch == ',';
}

// Turns the text from "start" to the end of "out" into its CSV field.
void quoteField(std::string& out, size_t start)
{
    const auto first = out.begin() + std::ptrdiff_t(start);
    if (std::none_of(first, out.end(), needsQuotes))
        return;
    if (std::find(first, out.end(), '"') == out.end()) {
        out.insert(first, '"');
        out += '"';
        return;
    }
    const std::string text = out.substr(start);
    out.resize(start);
    out += '"';
    for (char ch : text) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    out += '"';
}

// Rows joined by CR LF, no line break after the last; "writeRow" appends one row. Once a
// few rows are written, room for the whole text is taken at once.
template <typename RowWriter>
void joinRows(std::string& out, int nRows, RowWriter writeRow)
{
    const size_t begin = out.size();
    for (int row = 0; row < nRows; ++row) {
        if (row > 0)
            out += "\r\n";
        writeRow(row);
        if (row == 255 && nRows > 1024) {
            const size_t perRow = (out.size() - begin) / 256 + 1;
            out.reserve(out.size() + perRow * size_t(nRows - 256) * 9 / 8);
        }
    }
}

} // namespace

void AppendCsvField(std::string& out, std::string_view text)
{
    const size_t start = out.size();
    out += text;
    quoteField(out, start);
}

std::string CsvField(std::string_view text)
{
    std::string out;
    AppendCsvField(out, text);
    return out;
}

void AppendCsvText(std::string& out, int nRows, int nCols, const AppendCell& cell)
{
    joinRows(out, nRows, [&](int row) {
        for (int col = 0; col < nCols; ++col) {
            if (col > 0)
                out += ',';
            const size_t start = out.size();
            cell(out, col, row);
            if (nCols == 1 && out.size() == start)
                out += "\"\""; // a row of one empty cell
            else
                quoteField(out, start);
        }
    });
}

void AppendTabText(std::string& out, int nRows, int nCols, const AppendCell& cell)
{
    joinRows(out, nRows, [&](int row) {
        for (int col = 0; col < nCols; ++col) {
            if (col > 0)
                out += '\t';
            cell(out, col, row);
        }
    });
}

std::string CsvText(int nRows, int nCols, const CellText& cell)
{
    std::string out;
    AppendCsvText(out, nRows, nCols, [&](std::string& o, int col, int row) { o += cell(col, row); });
    return out;
}

std::string TabText(int nRows, int nCols, const CellText& cell)
{
    std::string out;
    AppendTabText(out, nRows, nCols, [&](std::string& o, int col, int row) { o += cell(col, row); });
    return out;
}

void AppendHtmlEscaped(std::string& out, std::string_view text)
{
    size_t done = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '&': entity = "&amp;"; break;
        case '"': entity = "&quot;"; break;
        default: continue;
        }
        out.append(text.substr(done, i - done));
        out += entity;
        done = i + 1;
    }
    out.append(text.substr(done));
}

std::string HtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendHtmlEscaped(out, text);
    return out;
}

const char* const kHtmlStart = "<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n";

QString FileErrorText(const QString& path, const QString& reason)
{
    return QStringLiteral("The file \"%1\" could not be written:\n%2")
        .arg(QDir::toNativeSeparators(path), reason.isEmpty() ? QStringLiteral("Unknown error.") : reason);
}

std::optional<QString> SaveBytes(const QString& path, const std::string& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return FileErrorText(path, file.errorString());
    const qint64 n = file.write(bytes.data(), qint64(bytes.size()));
    if (n != qint64(bytes.size())) {
        QString error = file.errorString();
        file.cancelWriting();
        return FileErrorText(path, error);
    }
    if (!file.commit())
        return FileErrorText(path, file.errorString());
    return std::nullopt;
}

} // namespace ovc
