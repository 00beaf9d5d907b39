// Text exports: CSV and tab-delimited rows, HTML escaping, all-or-nothing file writing.
// Every text is appended to one buffer: a table of a million rows is built in one piece
// and written once. Large tables are formatted in row ranges on several threads, each
// range into its own buffer, joined in order.

#include "common/exports.h"

#include <QDir>
#include <QSaveFile>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace ovc {

namespace {

// What a byte asks of a CSV field: kQuote for a blank, a control byte (not NUL) or a comma,
// kQuote | kDouble for a double quote, nothing for the rest.
constexpr unsigned char kQuote = 1, kDouble = 2;
constexpr auto kCsvByteClass = [] {
    std::array<unsigned char, 256> table{};
    for (int b = 1; b <= 32; ++b)
        table[size_t(b)] = kQuote;
    table[size_t(',')] = kQuote;
    table[size_t('"')] = kQuote | kDouble;
    return table;
}();

// Turns the text from "start" to the end of "out" into its CSV field. One scan of the bytes
// decides both whether it is quoted and whether quotes inside are doubled.
void quoteField(std::string& out, size_t start)
{
    unsigned char found = 0;
    for (size_t i = start; i < out.size(); ++i)
        found |= kCsvByteClass[static_cast<unsigned char>(out[i])];
    if (found == 0)
        return;
    if ((found & kDouble) == 0) {
        out.insert(start, 1, '"');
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

// Room for "bytes" in "text". A buffer of many megabytes is asked for in large pages: filling
// it then takes one page fault per 2 MiB rather than per 4 KiB, which on a virtual machine is
// most of the cost of writing it. Advice only: where the system declines, the pages are
// ordinary ones.
void reserveLarge(std::string& text, size_t bytes)
{
    text.reserve(bytes);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLargePage = std::uintptr_t(1) << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data() + text.size()); // not yet written
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(text.data() + bytes) & ~(kLargePage - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

// Rows "firstRow" to "endRow" - 1 of a table whose rows are joined by CR LF, with no line
// break after the last: every row but row 0 is preceded by one, so ranges written apart
// join by plain concatenation. "writeRow" appends one row. Once a few rows are written,
// room for the whole range is taken at once.
template <typename RowWriter>
void joinRows(std::string& out, int firstRow, int endRow, RowWriter writeRow)
{
    const size_t begin = out.size();
    for (int row = firstRow; row < endRow; ++row) {
        if (row > 0)
            out += "\r\n";
        writeRow(row);
        if (row - firstRow == 255 && endRow - firstRow > 1024) {
            const size_t perRow = (out.size() - begin) / 256 + 1;
            reserveLarge(out, out.size() + perRow * size_t(endRow - firstRow - 256) * 9 / 8);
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

int ExportThreads(int nRows)
{
    if (nRows < kParallelExportRows)
        return 1;
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, kMaxExportThreads);
}

void AppendRowRanges(std::string& out, int nRows, int nThreads, const AppendRows& appendRows)
{
    nThreads = std::clamp(nThreads > 0 ? nThreads : ExportThreads(nRows), 1, std::max(nRows, 1));
    if (nThreads == 1) {
        appendRows(out, 0, nRows);
        return;
    }
    // More ranges than threads, taken in turn by whichever thread is free: on a busy machine
    // a thread that gets less time does less of the work. Range i is rows [bound(i),
    // bound(i + 1)); this thread writes range 0 straight into "out".
    const int nRanges = std::min(nRows, nThreads * kRangesPerThread);
    auto bound = [&](int i) { return int(std::int64_t(nRows) * i / nRanges); };
    std::vector<std::string> parts(static_cast<size_t>(nRanges));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(nRanges));
    std::atomic<int> next{1};
    auto work = [&] {
        for (int i = next++; i < nRanges; i = next++) {
            try {
                appendRows(parts[size_t(i)], bound(i), bound(i + 1));
            } catch (...) {
                errors[size_t(i)] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(size_t(nThreads - 1));
    for (int i = 1; i < nThreads; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones running take every range
        }
    }
    try {
        appendRows(out, bound(0), bound(1));
    } catch (...) {
        errors[0] = std::current_exception();
    }
    work();
    for (std::thread& worker : workers)
        worker.join();
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    size_t total = out.size();
    for (const std::string& part : parts)
        total += part.size();
    std::string joined;
    reserveLarge(joined, total);
    joined += out;
    std::string().swap(out);
    for (std::string& part : parts) {
        joined += part;
        std::string().swap(part); // give each range's memory back as soon as it is copied
    }
    out.swap(joined);
}

void AppendCsvRows(std::string& out, int firstRow, int endRow, int nCols, const AppendCell& cell)
{
    joinRows(out, firstRow, endRow, [&](int row) {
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

void AppendTabRows(std::string& out, int firstRow, int endRow, int nCols, const AppendCell& cell)
{
    joinRows(out, firstRow, endRow, [&](int row) {
        for (int col = 0; col < nCols; ++col) {
            if (col > 0)
                out += '\t';
            cell(out, col, row);
        }
    });
}

void AppendCsvText(std::string& out, int nRows, int nCols, const AppendCell& cell)
{
    AppendCsvRows(out, 0, nRows, nCols, cell);
}

void AppendTabText(std::string& out, int nRows, int nCols, const AppendCell& cell)
{
    AppendTabRows(out, 0, nRows, nCols, cell);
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
