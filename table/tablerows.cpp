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

// The decimal digits of |v|.
std::string digitsOf(std::int64_t v)
{
    std::uint64_t u = v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    return std::string(buf, r.ptr);
}

// M's canonical text of mantissa "m" divided by 10^"scale": no leading zero before the point,
// no trailing zeros after it, no point for a whole number ("-.5", "12.25", "3").
std::string canonicalDecimal(std::int64_t m, int scale)
{
    if (m == 0)
        return "0";
    std::string digits = digitsOf(m);
    std::string out = m < 0 ? "-" : "";
    if (scale <= 0)
        return out + digits + std::string(std::size_t(-scale), '0');
    std::string whole, fraction;
    if (digits.size() > std::size_t(scale)) {
        whole = digits.substr(0, digits.size() - std::size_t(scale));
        fraction = digits.substr(digits.size() - std::size_t(scale));
    } else {
        fraction = std::string(std::size_t(scale) - digits.size(), '0') + digits;
    }
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    out += whole;
    if (!fraction.empty())
        out += '.' + fraction;
    return out == "-" ? "0" : out;
}

// The text of an element as the store holds it.
std::string elementText(const Element& e)
{
    if (!e.defined)
        return {};
    switch (e.type) {
    case kString:
        return std::string(e.data);
    case kIntPos:
    case kIntNeg: {
        const std::int64_t v = mantissa(e.data, e.type == kIntNeg);
        return (v < 0 ? "-" : "") + digitsOf(v);
    }
    case kDecPos:
    case kDecNeg:
        if (e.data.empty())
            return {};
        return canonicalDecimal(mantissa(e.data.substr(1), e.type == kDecNeg),
                                256 - static_cast<unsigned char>(e.data[0]));
    default:
        return {};
    }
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

// Shown texts of the rows, a row at a time, in the order the export writers ask for them.
// Dimension columns of types with few distinct values (dates, months ...) keep what they
// showed, as the locale's formatting costs far more than a lookup.
class ShownCells {
public:
    ShownCells(const TableRows& rows, const std::vector<ResultColumn>& columns)
        : m_rows(rows), m_columns(columns), m_memo(columns.size())
    {
    }
    std::string cell(int col, int row)
    {
        if (row != m_row) {
            m_rows.Values(std::size_t(row), int(m_columns.size()), m_values);
            m_row = row;
        }
        const std::string& value = m_values[std::size_t(col)];
        const ResultColumn& c = m_columns[std::size_t(col)];
        if (!c.Dimension || c.Type < 1 || c.Type > 8)
            return value;
        auto& memo = m_memo[std::size_t(col)];
        if (auto it = memo.find(value); it != memo.end())
            return it->second;
        std::string shown = ShownText(c, value);
        if (memo.size() >= kMemoLimit)
            memo.clear();
        memo.emplace(value, shown);
        return shown;
    }

private:
    static constexpr std::size_t kMemoLimit = 4096;
    const TableRows& m_rows;
    const std::vector<ResultColumn>& m_columns;
    std::vector<std::unordered_map<std::string, std::string>> m_memo;
    std::vector<std::string> m_values;
    int m_row = -1;
};

} // namespace

std::string TableCsv(const TableRows& rows, const std::vector<ResultColumn>& columns)
{
    ShownCells cells(rows, columns);
    return ovc::CsvText(int(rows.Count()), int(columns.size()), [&](int col, int row) { return cells.cell(col, row); });
}

std::string TableTab(const TableRows& rows, const std::vector<ResultColumn>& columns)
{
    ShownCells cells(rows, columns);
    return ovc::TabText(int(rows.Count()), int(columns.size()), [&](int col, int row) { return cells.cell(col, row); });
}

// }======

} // namespace table
