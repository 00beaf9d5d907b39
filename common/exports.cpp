// Text exports: CSV and tab-delimited rows, HTML escaping, all-or-nothing file writing.

#include "common/exports.h"

#include <QDir>
#include <QSaveFile>

namespace ovc {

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

// Rows joined by CR LF, no line break after the last; "writeRow" appends one row.
template <typename RowWriter>
static std::string joinRows(int nRows, RowWriter writeRow)
{
    std::string out;
    for (int row = 0; row < nRows; ++row) {
        if (row > 0)
            out += "\r\n";
        writeRow(out, row);
    }
    return out;
}

std::string CsvText(int nRows, int nCols, const CellText& cell)
{
    return joinRows(nRows, [&](std::string& out, int row) {
        if (nCols == 1) {
            const std::string text = cell(0, row);
            out += text.empty() ? std::string("\"\"") : CsvField(text);
            return;
        }
        for (int col = 0; col < nCols; ++col) {
            if (col > 0)
                out += ',';
            out += CsvField(cell(col, row));
        }
    });
}

std::string TabText(int nRows, int nCols, const CellText& cell)
{
    return joinRows(nRows, [&](std::string& out, int row) {
        for (int col = 0; col < nCols; ++col) {
            if (col > 0)
                out += '\t';
            out += cell(col, row);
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
