// Rows of a table result: intake of the stream into one buffer, cell values decoded on demand,
// the shown texts and the two text exports.

#include "table/tablerows.h"

#include "common/exports.h"
#include "common/util.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace table {

// {====== M list elements

namespace {

// One element of an M list, read in place.
struct Element {
    bool defined = false; // false for the empty element (the byte 1)
    unsigned char type = 0;
    std::string_view data;
};

constexpr unsigned char kString = 1, kIntPos = 4, kIntNeg = 5, kDecPos = 6, kDecNeg = 7;

// Reads the element at "pos" of "list" and moves "pos" past it; false at the end of the list
// and for a header that is cut off or runs past the end. Reads the short form, the long form
// (0, two size bytes) and the server's extended form (0, 0, 0, four size bytes).
bool nextElement(std::string_view list, std::size_t& pos, Element& e)
{
    const auto* b = reinterpret_cast<const unsigned char*>(list.data());
    const std::size_t n = list.size();
    if (pos >= n)
        return false;
    const std::size_t len = b[pos];
    if (len == 1) {
        e = Element{};
        ++pos;
        return true;
    }
    std::size_t body, size; // where the type byte is; size of type byte and data
    if (len != 0) {
        body = pos + 1;
        size = len - 1;
    } else {
        if (pos + 3 > n)
            return false;
        size = std::size_t(b[pos + 1]) | std::size_t(b[pos + 2]) << 8;
        body = pos + 3;
        if (size == 0) {
            if (pos + 7 > n)
                return false;
            for (int k = 0; k < 4; ++k)
                size |= std::size_t(b[pos + 3 + k]) << (8 * k);
            body = pos + 7;
        }
        if (size == 0)
            return false;
    }
    if (body + size > n)
        return false;
    e.defined = true;
    e.type = b[body];
    e.data = list.substr(body + 1, size - 1);
    pos = body + size;
    return true;
}

// Whether "list" is a sequence of whole elements.
bool wellFormed(std::string_view list)
{
    std::size_t pos = 0;
    Element e;
    while (nextElement(list, pos, e)) {
    }
    return pos == list.size();
}

// The mantissa of a number element: little-endian bytes (at most eight count), the negative
// form storing 255 minus each byte of -v-1.
std::int64_t mantissa(std::string_view data, bool negative)
{
    std::uint64_t acc = 0;
    const std::size_t n = std::min<std::size_t>(data.size(), 8);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char byte = static_cast<unsigned char>(data[i]);
        acc |= std::uint64_t(negative ? 255 - byte : byte) << (8 * i);
    }
    return static_cast<std::int64_t>(negative ? ~acc : acc);
}

// Appends the decimal digits of |v|.
void appendDigits(std::string& out, std::int64_t v)
{
    const std::uint64_t u = v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, u);
    out.append(buf, r.ptr);
}

// Appends M's canonical text of mantissa "m" divided by 10^"scale": no leading zero before
// the point, no trailing zeros after it, no point for a whole number ("-.5", "12.25", "3").
void appendCanonicalDecimal(std::string& out, std::int64_t m, int scale)
{
    if (m == 0) {
        out += '0';
        return;
    }
    const std::uint64_t u = m < 0 ? std::uint64_t(0) - std::uint64_t(m) : std::uint64_t(m);
    char digits[24];
    const std::size_t n = std::size_t(std::to_chars(digits, digits + sizeof digits, u).ptr - digits);
    if (m < 0)
        out += '-';
    if (scale <= 0) {
        out.append(digits, n);
        out.append(std::size_t(-scale), '0');
        return;
    }
    // The digits before the point, then the fraction (zeros first when the mantissa has fewer
    // digits than the scale) without its trailing zeros; a nonzero mantissa keeps at least one
    // digit on one side.
    const std::size_t whole = n > std::size_t(scale) ? n - std::size_t(scale) : 0;
    std::size_t end = n;
    while (end > whole && digits[end - 1] == '0')
        --end;
    out.append(digits, whole);
    if (end > whole) {
        out += '.';
        if (n < std::size_t(scale))
            out.append(std::size_t(scale) - n, '0');
        out.append(digits + whole, end - whole);
    }
}

// Appends the text of an element as the store holds it (nothing for the empty element).
void appendElementText(std::string& out, const Element& e)
{
    if (!e.defined)
        return;
    switch (e.type) {
    case kString:
        out += e.data;
        return;
    case kIntPos:
    case kIntNeg: {
        const std::int64_t v = mantissa(e.data, e.type == kIntNeg);
        if (v < 0)
            out += '-';
        appendDigits(out, v);
        return;
    }
    case kDecPos:
    case kDecNeg:
        if (!e.data.empty())
            appendCanonicalDecimal(out, mantissa(e.data.substr(1), e.type == kDecNeg),
                                   256 - static_cast<unsigned char>(e.data[0]));
        return;
    default:
        return;
    }
}

std::string elementText(const Element& e)
{
    std::string text;
    appendElementText(text, e);
    return text;
}

// An element read as an integer: a number element's value (a decimal's whole part), a
// string's leading digits; 0 otherwise.
long long elementInteger(const Element& e)
{
    const std::string text = elementText(e);
    long long v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

} // namespace

// }======

// {====== TableRows

StreamValue TableRows::Intake(std::string_view value, long long& position, long long& maximum)
{
    // A value that is no M list reads as one with no elements, so it is ignored whole.
    if (!wellFormed(value))
        return StreamValue::Ignored;
    std::size_t pos = 0;
    Element first;
    // A number's text never begins with a letter: only a string element 1 can name a kind.
    if (!nextElement(value, pos, first) || !first.defined || first.type != kString || first.data.empty())
        return StreamValue::Ignored;
    Element second, third;
    const bool hasSecond = nextElement(value, pos, second);
    if (first.data[0] == 'D') {
        // Element 2 is the row list as a string element; anything else has no columns.
        std::string_view row;
        if (hasSecond && second.defined && second.type == kString && wellFormed(second.data))
            row = second.data;
        append(row);
        return StreamValue::Row;
    }
    if (first.data[0] == 'P') {
        position = hasSecond ? elementInteger(second) : 0;
        maximum = hasSecond && nextElement(value, pos, third) ? elementInteger(third) : 0;
        return StreamValue::Progress;
    }
    return StreamValue::Ignored;
}

void TableRows::append(std::string_view row)
{
    if (m_blocks.empty() || m_blocks.back().size - m_blocks.back().used < row.size()) {
        Block b;
        b.size = std::max(kBlockBytes, row.size());
        b.bytes.reset(new char[b.size]);
        m_blocks.push_back(std::move(b));
        m_firstRow.push_back(m_ends.size());
    }
    Block& b = m_blocks.back();
    std::copy(row.begin(), row.end(), b.bytes.get() + b.used);
    b.used += row.size();
    m_ends.push_back(std::uint32_t(b.used));
}

std::string_view TableRows::Row(std::size_t row) const
{
    if (row >= m_ends.size())
        return {};
    // The block whose first row is the last one not after "row".
    const auto it = std::upper_bound(m_firstRow.begin(), m_firstRow.end(), row);
    const std::size_t b = std::size_t(it - m_firstRow.begin()) - 1;
    const std::size_t begin = row == m_firstRow[b] ? 0 : m_ends[row - 1];
    return std::string_view(m_blocks[b].bytes.get() + begin, m_ends[row] - begin);
}

std::string TableRows::Value(std::size_t row, int col) const
{
    const std::string_view list = Row(row);
    std::size_t pos = 0;
    Element e;
    for (int i = 0; i <= col; ++i)
        if (!nextElement(list, pos, e))
            return {};
    return elementText(e);
}

void TableRows::Values(std::size_t row, int nCols, std::vector<std::string>& out) const
{
    out.resize(std::size_t(std::max(nCols, 0)));
    const std::string_view list = Row(row);
    std::size_t pos = 0;
    Element e;
    for (int i = 0; i < nCols; ++i)
        out[std::size_t(i)] = nextElement(list, pos, e) ? elementText(e) : std::string();
}

std::size_t TableRows::MemoryBytes() const
{
    std::size_t bytes = m_ends.capacity() * sizeof(std::uint32_t) + m_firstRow.capacity() * sizeof(std::size_t) +
                        m_blocks.capacity() * sizeof(Block);
    for (const Block& b : m_blocks)
        bytes += b.size;
    return bytes;
}

void TableRows::Finish()
{
    m_ends.shrink_to_fit();
}

void TableRows::Clear()
{
    m_blocks.clear();
    m_firstRow.clear();
    m_ends.clear();
}

// }======

// {====== Shown texts and exports

std::string ShownText(const ResultColumn& column, std::string_view value)
{
    // String and other non-typed values are shown as they are.
    if (!column.Dimension || column.Type < 1 || column.Type > 8)
        return std::string(value);
    return ovc::FormatDimensionValue(column.Type, value).toStdString();
}

namespace {

// Appends the shown texts of the cells to an export, a row at a time, in the order the export
// writers ask for them: each row's elements are read once, in place; strings and measures are
// copied straight from the row bytes. Dimension columns of types with few distinct values
// (dates, months ...) keep what they showed, as the locale's formatting costs far more than a
// lookup. One cursor per thread: the rows are only read.
class ShownCells {
public:
    ShownCells(const TableRows& rows, const std::vector<ResultColumn>& columns)
        : m_rows(rows), m_columns(columns), m_memo(columns.size()), m_elements(columns.size())
    {
    }
    void append(std::string& out, int col, int row)
    {
        if (row != m_row)
            read(row);
        const Element& e = m_elements[std::size_t(col)];
        const ResultColumn& c = m_columns[std::size_t(col)];
        if (!c.Dimension || c.Type < 1 || c.Type > 8) {
            appendElementText(out, e);
            return;
        }
        m_value.clear();
        appendElementText(m_value, e);
        auto& memo = m_memo[std::size_t(col)];
        auto it = memo.find(m_value);
        if (it == memo.end()) {
            if (memo.size() >= kMemoLimit)
                memo.clear();
            it = memo.emplace(m_value, ShownText(c, m_value)).first;
        }
        out += it->second;
    }

private:
    // The first elements of row "row", one per column; the empty element beyond its end.
    void read(int row)
    {
        const std::string_view list = m_rows.Row(std::size_t(row));
        std::size_t pos = 0;
        for (Element& e : m_elements)
            if (!nextElement(list, pos, e))
                e = Element{};
        m_row = row;
    }

    static constexpr std::size_t kMemoLimit = 4096;
    const TableRows& m_rows;
    const std::vector<ResultColumn>& m_columns;
    std::vector<std::unordered_map<std::string, std::string>> m_memo;
    std::vector<Element> m_elements;
    std::string m_value;
    int m_row = -1;
};

// The rows as CSV ("csv") or tab-delimited text, in row ranges on "nThreads" threads (0: as
// many as ovc::ExportThreads gives); each range has its own cursor.
std::string tableText(const TableRows& rows, const std::vector<ResultColumn>& columns, int nThreads, bool csv)
{
    std::string out;
    const int nCols = int(columns.size());
    ovc::AppendRowRanges(out, int(rows.Count()), nThreads, [&](std::string& o, int first, int end) {
        ShownCells cells(rows, columns);
        const ovc::AppendCell cell = [&cells](std::string& s, int col, int row) { cells.append(s, col, row); };
        if (csv)
            ovc::AppendCsvRows(o, first, end, nCols, cell);
        else
            ovc::AppendTabRows(o, first, end, nCols, cell);
    });
    return out;
}

} // namespace

std::string TableCsv(const TableRows& rows, const std::vector<ResultColumn>& columns, int nThreads)
{
    return tableText(rows, columns, nThreads, true);
}

std::string TableTab(const TableRows& rows, const std::vector<ResultColumn>& columns, int nThreads)
{
    return tableText(rows, columns, nThreads, false);
}

// }======

} // namespace table
