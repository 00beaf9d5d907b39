// Cube data of one query run: key pieces and numbers, the comparison of header keys, the
// key lists and cells as received bytes, and reading cell texts.

#include "query/cube.h"

#include "query/keyorder.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace query {

// {====== Pieces and numbers

std::string_view KeyPiece(std::string_view text, int index)
{
    // Pieces are separated by kKeySep; piece "index" (from 0) is found by skipping that many
    // separators. Empty text, a negative index or an index past the last piece give an empty view,
    // as does an empty piece.
    if (text.empty() || index < 0)
        return {};
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t sep = text.find(kKeySep, start);
        if (sep == std::string_view::npos)
            return {};
        start = sep + 1;
    }
    size_t end = text.find(kKeySep, start);
    if (end == std::string_view::npos)
        end = text.size();
    return text.substr(start, end - start);
}

unsigned KeyFlags(std::string_view key)
{
    unsigned flags = 0;
    if (key.empty())
        return flags;
    size_t pos = 0;
    // Each piece's first byte is its marker; an empty piece, such as one after a trailing
    // separator, reads as marker 0. Flags gather over all pieces, so a key may have both
    // kKeySubtotal and kKeyTotal.
    for (;;) {
        const unsigned char m = pos < key.size() ? static_cast<unsigned char>(key[pos]) : 0;
        if (m == kMarkSubtotal || m == kMarkIntSubtotal)
            flags |= kKeySubtotal;
        else if (m == kMarkTotal || m == kMarkIntTotal)
            flags |= kKeyTotal;
        const size_t sep = key.find(kKeySep, pos);
        if (sep == std::string_view::npos)
            break;
        pos = sep + 1;
    }
    return flags;
}

std::string_view MeasureText(std::string_view values, int index)
{
    // Values not starting with kMarkIntTotal hold a single measure: the whole text is measure 0
    // and any other index is empty.
    if (values.empty() || static_cast<unsigned char>(values[0]) != kMarkIntTotal)
        return index == 0 ? values : std::string_view();
    // Otherwise each piece carries a marker byte, which is stripped.
    const std::string_view piece = KeyPiece(values, index);
    return piece.empty() ? piece : piece.substr(1);
}

static bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

static bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

double LeadingNumber(std::string_view text)
{
    // Reads blanks, an optional sign, digits with an optional fraction and an optional exponent;
    // anything after is ignored. Text without a digit before or after the point gives 0.
    size_t i = 0, n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    size_t start = i;
    size_t nDigits = 0;
    while (i < n && isDigit(text[i])) {
        ++i;
        ++nDigits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++nDigits;
        }
    }
    if (nDigits == 0)
        return 0.0;
    size_t end = i;
    // An exponent counts only when a digit follows it and its sign, so "12e+" stops before the e
    // and gives 12.
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j]))
                ++j;
            end = j;
        }
    }
    double value = 0.0;
    // The sign was consumed above; from_chars sees only the unsigned part and the sign is applied
    // at the end.
    auto res = std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large: the sign of the exponent tells overflow from underflow.
        bool tiny = text.substr(start, end - start).find("e-") != std::string_view::npos
            || text.substr(start, end - start).find("E-") != std::string_view::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::max();
    } else if (res.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

std::int64_t LeadingInteger(std::string_view text)
{
    size_t i = 0, n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    // Digits accumulate until the next would pass the int64 maximum; then the value sticks at the
    // maximum and the remaining digits are skipped, so twenty nines give 9223372036854775807,
    // negated after a minus.
    for (; i < n && isDigit(text[i]); ++i) {
        int d = text[i] - '0';
        if (value > (kMax - d) / 10) {
            value = kMax;
            while (i < n && isDigit(text[i]))
                ++i;
            break;
        }
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

// }======

// {====== Comparison

static bool isNumericType(int typeCode)
{
    // Type codes 1 to 8 compare as numbers, every other code as strings through CompareStrings.
    return typeCode >= 1 && typeCode <= 8;
}

int CompareCellValues(std::string_view a, std::string_view b, int typeCode)
{
    if (isNumericType(typeCode)) {
        // Texts without a leading number both read as 0 and compare equal.
        double x = LeadingNumber(a), y = LeadingNumber(b);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    return CompareStrings(a, b);
}

static unsigned char markerOf(std::string_view piece)
{
    return piece.empty() ? 0 : static_cast<unsigned char>(piece[0]);
}

static int typeAt(const ints& types, int i)
{
    return i >= 0 && size_t(i) < types.size() ? types[size_t(i)] : 0;
}

bool CompareHeaderKeys(std::string_view a, std::string_view b, int count, const ints& types)
{
    size_t posA = 0, posB = 0;
    // Walks both keys piece by piece without splitting them into new strings.
    auto next = [](std::string_view key, size_t& pos) -> std::string_view {
        // A position past the end means the key's pieces are used up; missing pieces read as empty
        // with marker 0, so they order before any piece whose marker is above 0.
        if (pos > key.size())
            return {};
        size_t end = key.find(kKeySep, pos);
        if (end == std::string_view::npos)
            end = key.size();
        std::string_view piece = key.substr(pos, end - pos);
        pos = end + 1;
        return piece;
    };
    if (a.empty())
        posA = 1; // the empty key has no pieces
    if (b.empty())
        posB = 1;
    // Only the first "count" pieces are compared: first by marker byte, then, within equal
    // markers, by the text after it.
    for (int i = 0; i < count; ++i) {
        std::string_view pa = next(a, posA), pb = next(b, posB);
        unsigned char ma = markerOf(pa), mb = markerOf(pb);
        if (ma != mb)
            return ma < mb;
        switch (ma) {
        case kMarkValue:
        case kMarkSubtotal: {
            int r = CompareCellValues(pa.substr(1), pb.substr(1), typeAt(types, i));
            if (r != 0)
                return r < 0;
            break;
        }
        case kMarkIntValue:
            return LeadingInteger(pa.substr(1)) < LeadingInteger(pb.substr(1));
        case kMarkIntSubtotal:
        // Integer subtotals and totals compare as integers; equal ones move on to the next piece.
        case kMarkIntTotal: {
            std::int64_t x = LeadingInteger(pa.substr(1)), y = LeadingInteger(pb.substr(1));
            if (x != y)
                return x < y;
            break;
        }
        // Pieces with any other marker, kMarkTotal among them, are equal once their markers match.
        default:
            break;
        }
    }
    // Equal in every compared piece: false, as a strict less-than needs.
    return false;
}

// }======

// {====== Key lists

namespace {

// 32 bits of the key's hash: they pick the slot and stay in it, so growing the index needs
// no key read again.
std::uint32_t hashOf(std::string_view key)
{
    const std::uint64_t h = std::hash<std::string_view>{}(key);
    return std::uint32_t(h ^ (h >> 32));
}

// Ids and offsets are 32-bit; the last value of each is kept free.
constexpr size_t kMaxCount = 0xFFFFFFFEu;
constexpr size_t kMaxBytes = 0xFFFFFFFEu;

} // namespace

// Slots hold (hash << 32) | (id + 1); 0 is a free slot.
void KeyList::grow()
{
    // Capacity starts at 64 and doubles, so it stays a power of two and "& mask" picks a slot.
    // Entries are placed again by the hash kept in their upper 32 bits, probing linearly.
    const size_t capacity = m_slots.empty() ? 64 : m_slots.size() * 2;
    PodBuffer<std::uint64_t> slots;
    slots.resize(capacity, 0);
    const size_t mask = capacity - 1;
    for (const std::uint64_t slot : m_slots) {
        if (slot == 0)
            continue;
        size_t i = size_t(slot >> 32) & mask;
        while (slots[i] != 0)
            i = (i + 1) & mask;
        slots[i] = slot;
    }
    m_slots.swap(slots);
}

// The slot of "key" (hash "h"): the one holding it, or the free one where it would go.
size_t KeyList::slotOf(std::string_view key, std::uint32_t h) const
{
    // Linear probing from the hash's slot; it ends because Add keeps at most half the slots used.
    // A matching stored hash is confirmed by comparing the key text, since keys can share 32 hash
    // bits.
    const size_t mask = m_slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = m_slots[i];
        if (slot == 0 || (std::uint32_t(slot >> 32) == h && Key(std::uint32_t(slot) - 1) == key))
            return i;
    }
}

std::optional<std::uint32_t> KeyList::Find(std::string_view key) const
{
    // No slots means nothing was added.
    if (m_slots.empty())
        return std::nullopt;
    const std::uint64_t slot = m_slots[slotOf(key, hashOf(key))];
    if (slot == 0)
        return std::nullopt;
    return std::uint32_t(slot) - 1;
}

std::uint32_t KeyList::Add(std::string_view key)
{
    // A stream sends the cells of one row key one after the other: try the last key first.
    if (!m_ends.empty() && Key(m_lastId) == key)
        return m_lastId;
    // Grows before the table would be more than half full. Example: with 32 keys in 64 slots, (32
    // + 1) * 2 = 66 > 64, so the 33rd key doubles the table to 128.
    if ((m_ends.size() + 1) * 2 > m_slots.size())
        grow();
    const std::uint32_t h = hashOf(key);
    const size_t i = slotOf(key, h);
    // Already present: its id is returned and remembered for the next call.
    if (m_slots[i] != 0) {
        m_lastId = std::uint32_t(m_slots[i]) - 1;
        return m_lastId;
    }
    // Ids and byte offsets are 32-bit, so going past kMaxCount keys or kMaxBytes bytes throws
    // std::length_error with no key added.
    if (m_ends.size() >= kMaxCount || m_bytes.size() + key.size() > kMaxBytes)
        throw std::length_error("the result has too many keys (the limit is 4 GiB of key bytes)");
    const std::uint32_t id = std::uint32_t(m_ends.size());
    // Keys lie back to back; m_ends holds each key's end offset, so key id k runs from the
    // previous end to m_ends[k].
    m_bytes.append(key.data(), key.size());
    m_ends.push_back(std::uint32_t(m_bytes.size()));
    // A non-empty order means the keys were sorted; a new key goes after all of them, at the
    // position equal to its id, so order and positions stay inverse.
    if (!m_order.empty()) {
        m_order.push_back(id);
        m_positions.push_back(id);
    }
    m_slots[i] = (std::uint64_t(h) << 32) | (std::uint64_t(id) + 1);
    m_lastId = id;
    // The generation tells CellStore::Index that column positions may have changed.
    ++m_generation;
    return id;
}

void KeyList::SetOrder(PodBuffer<std::uint32_t> order)
{
    // An order keeping every id at its own position is dropped, so an unsorted list holds no order
    // buffers. Otherwise positions become its inverse: order (2, 0, 1) gives positions (1, 2, 0).
    bool identity = true;
    for (size_t p = 0; p < order.size() && identity; ++p)
        identity = order[p] == p;
    if (identity) {
        m_order.release();
        m_positions.release();
    } else {
        m_positions.resize(order.size());
        for (size_t p = 0; p < order.size(); ++p)
            m_positions[order[p]] = std::uint32_t(p);
        m_order = std::move(order);
    }
    ++m_generation;
}

void KeyList::Clear()
{
    m_bytes.release();
    m_ends.release();
    m_order.release();
    m_positions.release();
    m_slots.release();
    m_lastId = 0;
    // The generation rises rather than resets, so an index built before the clear is not taken as
    // current.
    ++m_generation;
}

void KeyList::ShrinkToFit()
{
    // Only key bytes and ends are trimmed; order, positions and slots keep their capacity.
    m_bytes.shrinkToFit();
    m_ends.shrinkToFit();
}

size_t KeyList::MemoryBytes() const
{
    // Capacities, not sizes, counted in bytes.
    return m_bytes.capacity() + m_ends.capacity() * sizeof(std::uint32_t) +
           (m_order.capacity() + m_positions.capacity()) * sizeof(std::uint32_t) + m_slots.capacity() * sizeof(std::uint64_t);
}

strings KeyList::ToStrings() const
{
    return strings(begin(), end());
}

bool operator==(const KeyList& list, const strings& keys)
{
    return std::equal(list.begin(), list.end(), keys.begin(), keys.end());
}

// }======

// {====== Cells

void CellStore::Add(std::uint32_t rowId, std::uint32_t colId, std::string_view values)
{
    // Each cell's text follows its length as a varint: 7 bits per byte, low bits first, the high
    // bit set on all but the last byte; ten bytes hold any 64-bit length. Example: 300 is stored
    // as 0xAC 0x02.
    char length[10];
    size_t nLength = 0;
    for (std::uint64_t n = values.size();; n >>= 7) {
        length[nLength++] = char((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
        if (n < 0x80)
            break;
    }
    // Checked before anything is appended, so a failing Add leaves the store unchanged.
    if (m_cells.size() >= kMaxCount || m_bytes.size() + nLength + values.size() > kMaxBytes)
        throw std::length_error("the result is too large (the limit is 4 GiB of cell values)");
    const auto start = std::uint32_t(m_bytes.size());
    m_bytes.append(length, nLength);
    m_bytes.append(values.data(), values.size());
    const auto cell = std::uint32_t(m_cells.size());
    // While grouped, each row's cells form one contiguous run in m_cells, noted as a span (first
    // cell, count), and no per-cell row is stored.
    if (m_grouped) {
        if (rowId >= m_spans.size())
            m_spans.resize(size_t(rowId) + 1, Span{cell, 0});
        Span& span = m_spans[rowId];
        if (span.count == 0)
            span.first = cell;
        // A cell extends its row's span only when it directly follows that span's last cell.
        if (span.count == 0 || span.first + span.count == cell) {
            ++span.count;
        } else {
            // The row had cells before another row's: note every cell's row from now on.
            m_cellRow.resize(m_cells.size());
            // Every cell so far lies in a span, so this fills a row id for each of them; the new
            // cell's row is pushed below.
            for (std::uint32_t r = 0; r < m_spans.size(); ++r)
                for (std::uint32_t i = 0; i < m_spans[r].count; ++i)
                    m_cellRow[m_spans[r].first + i] = r;
            m_spans.clear();
            m_grouped = false;
        }
    }
    if (!m_grouped)
        m_cellRow.push_back(rowId);
    // A cell keeps its column id and the offset of its length prefix; Values reads the text back.
    m_cells.push_back({colId, start});
}

std::string_view CellStore::Values(const Cell& cell) const
{
    // Decodes the varint written by Add and returns the text that follows it.
    const char* p = m_bytes.data() + cell.start;
    std::uint64_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        length |= std::uint64_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0)
            break;
    }
    return {p, size_t(length)};
}

// Moves the cells into one run per row (rows by id, each row's cells in the order they
// were received) and notes the runs.
void CellStore::regroup() const
{
    // A counting sort by row: counts per row, prefix sums give each row's first cell, then each
    // cell goes to the next free place of its row. Example: rows (1, 0, 1) give spans (0, 1) and
    // (1, 2), cells ordered second, first, third.
    std::uint32_t nRows = 0;
    for (std::uint32_t r : m_cellRow)
        nRows = std::max(nRows, r + 1);
    PodBuffer<Span> spans;
    spans.resize(nRows, Span{0, 0});
    for (std::uint32_t r : m_cellRow)
        ++spans[r].count;
    std::uint32_t first = 0;
    for (Span& span : spans) {
        span.first = first;
        first += span.count;
    }
    PodBuffer<Cell> cells;
    cells.resize(m_cells.size());
    {
        std::vector<std::uint32_t> next(nRows);
        for (std::uint32_t r = 0; r < nRows; ++r)
            next[r] = spans[r].first;
        for (size_t i = 0; i < m_cells.size(); ++i)
            cells[next[m_cellRow[i]]++] = m_cells[i];
    }
    m_cells.swap(cells);
    m_spans.swap(spans);
    m_cellRow.release();
    m_grouped = true;
}

void CellStore::Index(const KeyList& cols) const
{
    // Skipped while no cell was added and the column order is unchanged since the last run.
    if (m_indexedCells == m_cells.size() && m_colGeneration == cols.Generation())
        return;
    // Sorting works inside row spans, so scattered rows are gathered first.
    if (!m_grouped)
        regroup();
    // Dead cells order after every live one.
    auto position = [&](const Cell& c) { return c.col == kDead ? kDead : cols.PositionOf(c.col); };
    auto byCol = [&](const Cell& a, const Cell& b) { return position(a) < position(b); };
    size_t dead = 0;
    for (const Span& span : m_spans) {
        Cell* first = m_cells.data() + span.first;
        Cell* last = first + span.count;
        // Streams mostly send a row's cells in column order already.
        bool ordered = true, repeated = false;
        // One pass checks whether the row is already in column order and whether two live cells
        // share a column.
        std::uint32_t q = first < last ? position(*first) : 0; // the previous cell's
        for (Cell* c = first + 1; c < last && ordered; ++c) {
            const std::uint32_t p = position(*c);
            ordered = q <= p;
            repeated = repeated || (p == q && p != kDead);
            q = p;
        }
        if (!ordered) {
            // Short rows are sorted by insertion, longer ones by std::stable_sort; both keep equal
            // columns in arrival order.
            if (last - first <= 16) {
                for (Cell* i = first + 1; i < last; ++i)
                    for (Cell* j = i; j > first && byCol(*j, *(j - 1)); --j)
                        std::swap(*j, *(j - 1));
            } else {
                std::stable_sort(first, last, byCol);
            }
            repeated = false;
            for (Cell* c = first + 1; c < last && !repeated; ++c)
                repeated = position(*c) == position(*(c - 1)) && c->col != kDead;
        }
        if (repeated) {
            // The first of equal cells came first (the sorts are stable): the others die.
            for (Cell* c = last - 1; c > first; --c)
                if (c->col != kDead && position(*c) == position(*(c - 1)))
                    c->col = kDead;
            // Dead cells move to the row's end with live cells still in column order. Example:
            // positions (0, 2, 2, 5) become 0, 2, 5 and one dead cell.
            std::stable_partition(first, last, [](const Cell& c) { return c.col != kDead; });
        }
        // Dead cells stay at the ends of their spans; only these trailing ones are counted into
        // m_dead.
        for (Cell* c = last; c > first && (c - 1)->col == kDead; --c)
            ++dead;
    }
    m_dead = dead;
    m_indexedCells = m_cells.size();
    m_colGeneration = cols.Generation();
}

std::pair<const CellStore::Cell*, const CellStore::Cell*> CellStore::Row(const KeyList& cols, std::uint32_t rowId) const
{
    Index(cols);
    // Rows past the last span have no cells.
    if (rowId >= m_spans.size())
        return {nullptr, nullptr};
    const Cell* first = m_cells.data() + m_spans[rowId].first;
    return {first, first + m_spans[rowId].count};
}

const CellStore::Cell* CellStore::Find(const KeyList& cols, std::uint32_t rowId, std::uint32_t colPos) const
{
    auto [first, last] = Row(cols, rowId);
    if (!first)
        return nullptr;
    // Binary search over the live cells by column position; dead cells never compare as less,
    // matching their place at the row's end.
    const Cell* it = std::lower_bound(first, last, colPos, [&](const Cell& c, std::uint32_t pos) {
        return c.col != kDead && cols.PositionOf(c.col) < pos;
    });
    return it != last && it->col != kDead && cols.PositionOf(it->col) == colPos ? it : nullptr;
}

void CellStore::Clear()
{
    m_bytes.release();
    m_cells.release();
    m_spans.release();
    m_cellRow.release();
    // An empty store counts as grouped; Index compares m_colGeneration with the column list's
    // generation to decide whether to run again.
    m_grouped = true;
    m_dead = 0;
    m_indexedCells = 0;
    m_colGeneration = ~std::uint64_t(0);
}

void CellStore::ShrinkToFit()
{
    m_bytes.shrinkToFit();
    m_cells.shrinkToFit();
    m_spans.shrinkToFit();
}

size_t CellStore::MemoryBytes() const
{
    return m_bytes.capacity() + m_cells.capacity() * sizeof(Cell) + m_spans.capacity() * sizeof(Span) +
           m_cellRow.capacity() * sizeof(std::uint32_t);
}

// }======

// {====== Cube

void Cube::StoreCubeRow(std::string_view rowKey, std::string_view colKey, std::string_view valuesText)
{
    // Keys are added first to get ids; a cell sent twice for one row and column is stored twice,
    // and Index keeps the first.
    const std::uint32_t row = RowKeys.Add(rowKey);
    const std::uint32_t col = ColKeys.Add(colKey);
    CellValues.Add(row, col, valuesText);
}

void Cube::ClearData()
{
    CellValues.Clear();
    RowKeys.Clear();
    ColKeys.Clear();
}

namespace {

void sortKeys(KeyList& keys, int count, const ints& types)
{
    PodBuffer<std::string_view> views;
    views.resize(keys.size());
    // Views into the list in position order, for HeaderKeyOrder to compare by their first "count"
    // pieces with "types".
    for (size_t p = 0; p < keys.size(); ++p)
        views[p] = keys[p];
    const PodBuffer<std::uint32_t> order = HeaderKeyOrder(std::span(views.data(), views.size()), count, types);
    // "order" holds positions; the list takes ids.
    PodBuffer<std::uint32_t> ids;
    ids.resize(order.size());
    for (size_t p = 0; p < order.size(); ++p)
        ids[p] = keys.IdAt(order[p]);
    keys.SetOrder(std::move(ids));
}

} // namespace

void Cube::SortAxes()
{
    // Columns are sorted before the cells are indexed, because Index orders each row's cells by
    // column position.
    sortKeys(ColKeys, TopSide, TopTypes);
    sortKeys(RowKeys, LeftSide, LeftTypes);
    CellValues.Index(ColKeys);
}

size_t Cube::CellCount() const
{
    // Index runs first, marking repeated cells dead, before the store's count is taken.
    CellValues.Index(ColKeys);
    return CellValues.size();
}

std::string_view Cube::CellValue(int iRow, int iCol) const
{
    CellCursor cursor;
    return CellValue(iRow, iCol, cursor);
}

std::string_view Cube::CellValue(int iRow, int iCol, CellCursor& cursor) const
{
    // Positions out of range give empty text, as do cells never received.
    if (iRow < 0 || iRow >= RowKeyCount() || iCol < 0 || iCol >= ColKeyCount())
        return {};
    // The cursor keeps one row's cell run, so reading a row left to right finds each cell as the
    // cursor's next one. Example: cells at columns 0 and 2: column 0 is next, column 1 misses
    // through Find, column 2 is next.
    if (cursor.row != iRow) {
        auto [first, last] = CellValues.Row(ColKeys, RowKeys.IdAt(size_t(iRow)));
        cursor = {iRow, first, last};
    }
    const auto pos = std::uint32_t(iCol);
    const CellStore::Cell* cell = nullptr;
    if (cursor.next != cursor.last && cursor.next->col != CellStore::kDead && ColKeys.PositionOf(cursor.next->col) == pos) {
        cell = cursor.next++;
    } else {
        cell = CellValues.Find(ColKeys, RowKeys.IdAt(size_t(iRow)), pos);
        if (cell)
            cursor.next = cell + 1;
    }
    return cell ? CellValues.Values(*cell) : std::string_view();
}

std::optional<std::string_view> Cube::FindCell(std::string_view rowKey, std::string_view colKey) const
{
    // Either key unknown means no such cell.
    const auto row = RowKeys.Find(rowKey), col = ColKeys.Find(colKey);
    if (!row || !col)
        return std::nullopt;
    const CellStore::Cell* cell = CellValues.Find(ColKeys, *row, ColKeys.PositionOf(*col));
    if (!cell)
        return std::nullopt;
    return CellValues.Values(*cell);
}

std::string_view Cube::CellBytes(int col, int row) const
{
    CellCursor cursor;
    return CellBytes(col, row, cursor);
}

std::string_view Cube::CellBytes(int col, int row, CellCursor& cursor) const
{
    if (col < 0 || row < 0)
        return {};
    // The grid holds header keys in its first LeftSide columns and TopSide rows and data after
    // them; a header cell is a key piece and the corner is empty. Example: LeftSide 2, TopSide 1,
    // col 3, row 0 gives piece 0 of column key 1.
    const bool dataCol = col >= LeftSide, dataRow = row >= TopSide;
    if (dataCol && dataRow)
        return CellValue(row - TopSide, col - LeftSide, cursor);
    if (dataCol) {
        int i = col - LeftSide;
        if (i >= ColKeyCount())
            return {};
        return KeyPiece(ColKeys[size_t(i)], row);
    }
    if (dataRow) {
        int i = row - TopSide;
        if (i >= RowKeyCount())
            return {};
        return KeyPiece(RowKeys[size_t(i)], col);
    }
    return {};
}

void Cube::ShrinkToFit()
{
    RowKeys.ShrinkToFit();
    ColKeys.ShrinkToFit();
    CellValues.ShrinkToFit();
}

size_t Cube::MemoryBytes() const
{
    return RowKeys.MemoryBytes() + ColKeys.MemoryBytes() + CellValues.MemoryBytes();
}

// }======

} // namespace query
