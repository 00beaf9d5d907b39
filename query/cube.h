// Cube data of one query run: the distinct row and column keys the server sent, the value
// text of every cell and the descriptions of both axes. QWidget-free; the crosstab
// component fills it from the result stream and reads it for every cell it shows.
//
// Storage: keys and values stay the bytes the server sent. Each axis keeps its distinct keys
// in one buffer with their ends and a hash index (the key set); each cell is the ids of its
// two keys and the place of its values text in one more buffer. Nothing is decoded until a
// cell is painted or exported. After the sort the cells are put in key order, so a cell is
// found by its row's range and a binary search over that row's few columns.
//
// Thread rule: one thread fills and reads a cube. Finding a cell before SortAxes (or after
// keys were added) puts the cells in order first, so even reads then are not thread-safe;
// once sorted and no longer filled, a cube may be read from several threads.
#pragma once

#include "query/podbuffer.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Key layout
//
//   row key    = P1 \x05 P2 \x05 ... PL      (empty when the side has no dimensions)
//   column key = Q1 \x05 ... QT
//   cell key   = row key \x05 column key
//
// Every piece starts with one marker byte followed by the piece's text:
//
//   BYTE  KIND                     ORDER AMONG PIECES OF THE SAME BYTE
//   16    value                    by the text, compared by the dimension type; tie: next piece
//   17    integer-ordered value    by the leading integer; this piece decides, tie included
//   18    subtotal                 as 16
//   19    integer-ordered subtotal by the leading integer; tie: next piece
//   20    empty                    next piece
//   21    total                    next piece
//   22    integer-ordered total    as 19
//
// Pieces of different markers at one level order by marker byte. A missing or empty piece
// reads as marker 0, so it orders before every marked piece.
//
// Invariants after a read:
//   1. RowKeys holds each row key once, ColKeys each column key once.
//   2. Every cell of CellValues has a key of RowKeys and a key of ColKeys; a cell received
//      twice keeps its first values text.
//   3. After SortAxes, the key lists are ordered by CompareHeaderKeys; keys that compare
//      equal keep their arrival order (the sort is stable).

namespace query {

inline constexpr char kKeySep = '\x05';
inline constexpr unsigned char kMarkValue = 16;
inline constexpr unsigned char kMarkIntValue = 17;
inline constexpr unsigned char kMarkSubtotal = 18;
inline constexpr unsigned char kMarkIntSubtotal = 19;
inline constexpr unsigned char kMarkEmpty = 20;
inline constexpr unsigned char kMarkTotal = 21;
inline constexpr unsigned char kMarkIntTotal = 22;
inline constexpr unsigned char kMarkProgress = 23;

using strings = std::vector<std::string>;
using ints = std::vector<int>;

// Piece "index" (from 0) of "text" split at byte 5; empty when there is no such piece.
// The empty text has no pieces.
std::string_view KeyPiece(std::string_view text, int index);

// Kinds of key a grid row or column can stand for, from the markers of its pieces: a key with
// a piece marked 18 or 19 is a subtotal, one marked 21 or 22 a total (both bits can be set).
// Marker 20 alone (an empty value) and the markers of values leave a key plain (0). Grid and
// chart classify keys through this one function.
inline constexpr unsigned kKeySubtotal = 1;
inline constexpr unsigned kKeyTotal = 2;
unsigned KeyFlags(std::string_view key);

// Text of measure "index" in a cell's values text. With two or more measures the server sends
// each as byte 22 and the number, the pieces joined by byte 5: the result is piece "index"
// without its byte 22 (empty when there is no such piece). A values text that does not start
// with byte 22 holds one measure: index 0 is the whole text, any other index is empty.
std::string_view MeasureText(std::string_view values, int index);

// Leading decimal number of "text" the way C's strtod reads one, restricted to plain
// decimal syntax: optional blanks and sign, digits with an optional '.' fraction, an
// optional exponent. "nan", "inf" and hexadecimal forms are not numbers; no number is 0.
double LeadingNumber(std::string_view text);

// Leading integer of "text" the way atol reads one (blanks, sign, digits; 0 when none),
// saturating at the limits of int64 instead of overflowing.
std::int64_t LeadingInteger(std::string_view text);

// Locale-aware, case-sensitive three-way comparison of two UTF-8 texts (user locale).
int CompareStrings(std::string_view a, std::string_view b);

// Three-way comparison of two piece texts (markers removed) by dimension type "typeCode":
// 1 to 8 numerically, every other code (String, Ten-days, unknown) as text.
int CompareCellValues(std::string_view a, std::string_view b, int typeCode);

// True when key "a" orders before key "b" over the first "count" pieces, "types" giving
// the type code of each level (missing entries count as String).
bool CompareHeaderKeys(std::string_view a, std::string_view b, int count, const ints& types);

// Comparator handed to the sort: CompareHeaderKeys over its own count and types.
struct TLess {
    int Count = 0;
    ints Types;
    bool operator()(const std::string& a, const std::string& b) const
    {
        return CompareHeaderKeys(a, b, Count, Types);
    }
};

// Sorts "keys" by TLess{count, types}, stable (see HeaderKeyOrder in keyorder.h).
void SortHeaderKeys(strings& keys, int count, const ints& types);

// The distinct keys of one axis. Bytes of all keys in one buffer, in the order they were
// added; a key's id is its number in that order and never changes. Positions are the
// display order: the ids' order until SetOrder puts them in another. A hash index over the
// bytes tells whether a key is there already (the key set of the axis).
class KeyList {
public:
    using value_type = std::string_view;
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        const_iterator() = default;
        const_iterator(const KeyList* list, size_t pos) : m_list(list), m_pos(pos) {}
        std::string_view operator*() const { return (*m_list)[m_pos]; }
        std::string_view operator[](difference_type n) const { return (*m_list)[size_t(difference_type(m_pos) + n)]; }
        const_iterator& operator++() { ++m_pos; return *this; }
        const_iterator operator++(int) { auto t = *this; ++m_pos; return t; }
        const_iterator& operator--() { --m_pos; return *this; }
        const_iterator operator--(int) { auto t = *this; --m_pos; return t; }
        const_iterator& operator+=(difference_type n) { m_pos = size_t(difference_type(m_pos) + n); return *this; }
        const_iterator& operator-=(difference_type n) { m_pos = size_t(difference_type(m_pos) - n); return *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const_iterator a, const_iterator b) { return difference_type(a.m_pos) - difference_type(b.m_pos); }
        friend bool operator==(const_iterator a, const_iterator b) { return a.m_pos == b.m_pos; }
        friend auto operator<=>(const_iterator a, const_iterator b) { return a.m_pos <=> b.m_pos; }

    private:
        const KeyList* m_list = nullptr;
        size_t m_pos = 0;
    };

    size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    // The key at position "pos" (< size()).
    std::string_view operator[](size_t pos) const { return Key(IdAt(pos)); }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Adds "key" at the last position unless it is there; returns its id either way.
    std::uint32_t Add(std::string_view key);
    // Id of "key", if it is there.
    std::optional<std::uint32_t> Find(std::string_view key) const;
    bool Contains(std::string_view key) const { return Find(key).has_value(); }
    // The key of id "id" (< size()).
    std::string_view Key(std::uint32_t id) const
    {
        const std::uint32_t start = id == 0 ? 0 : m_ends[id - 1];
        return {m_bytes.data() + start, size_t(m_ends[id] - start)};
    }
    std::uint32_t IdAt(size_t pos) const { return m_order.empty() ? std::uint32_t(pos) : m_order[pos]; }
    std::uint32_t PositionOf(std::uint32_t id) const { return m_positions.empty() ? id : m_positions[id]; }
    // Puts the keys in the display order "order": the id at each position, first to last;
    // "order" is a permutation of the ids.
    void SetOrder(PodBuffer<std::uint32_t> order);
    // Changes with every Add of a new key and every SetOrder: what was built on the
    // positions (the cells' order) is stale when it differs.
    std::uint64_t Generation() const { return m_generation; }
    void Clear();
    // Gives back spare room once no more keys come.
    void ShrinkToFit();
    // Bytes held, by capacity.
    size_t MemoryBytes() const;
    // Copies of the keys in display order.
    strings ToStrings() const;
    friend bool operator==(const KeyList& list, const strings& keys);

private:
    void grow();
    size_t slotOf(std::string_view key, std::uint32_t hash) const;
    PodBuffer<char> m_bytes;               // every key, by id (at most 4 GiB)
    PodBuffer<std::uint32_t> m_ends;       // end of each key's bytes, by id
    PodBuffer<std::uint32_t> m_order;     // id at each position; empty: position = id
    PodBuffer<std::uint32_t> m_positions; // position of each id; empty: position = id
    PodBuffer<std::uint64_t> m_slots;      // hash index: (32-bit hash << 32) | (id + 1); 0 is free
    std::uint32_t m_lastId = 0;            // the key found or added last: streams repeat it
    std::uint64_t m_generation = 0;
};

// The values texts of a result's cells as received, each with the id of its column key,
// grouped by row key. A stream sends the cells of one row key one after the other, so each
// row's cells are one run of the cell array (its span) as they arrive; a cell whose row key
// came before breaks that, and the next Index regroups the cells by row. Index also puts
// each row's cells in the order of the column keys' positions and marks a cell received a
// second time dead (the first one stays); dead cells go to the end of their row's span.
class CellStore {
public:
    struct Cell {
        std::uint32_t col;   // column key id, or kDead
        std::uint32_t start; // values text in the buffer: its length (7 bits a byte, low first), then the bytes
    };
    static constexpr std::uint32_t kDead = 0xFFFFFFFFu;

    void Add(std::uint32_t rowId, std::uint32_t colId, std::string_view values);
    bool empty() const { return m_cells.empty(); }
    // Cells received; after Index, without the repeated ones.
    size_t size() const { return m_cells.size() - m_dead; }
    std::string_view Values(const Cell& cell) const;
    // Groups the cells by row and orders each row by "cols" positions, unless nothing
    // changed since the last time.
    void Index(const KeyList& cols) const;
    // The cells of row id "rowId" in column order, dead ones at the end. Indexes first.
    std::pair<const Cell*, const Cell*> Row(const KeyList& cols, std::uint32_t rowId) const;
    // The cell of row id "rowId" at column position "colPos", or null. Indexes first.
    const Cell* Find(const KeyList& cols, std::uint32_t rowId, std::uint32_t colPos) const;
    void Clear();
    // Gives back spare room once no more cells come.
    void ShrinkToFit();
    size_t MemoryBytes() const;

private:
    struct Span {
        std::uint32_t first; // first cell of the row
        std::uint32_t count; // cells of the row, dead ones included
    };
    void regroup() const;

    PodBuffer<char> m_bytes; // at most 4 GiB of values texts
    // How the cells are grouped and ordered is not part of what the store holds: Index
    // changes it in const reads, as a cache of the key order.
    mutable PodBuffer<Cell> m_cells;
    mutable PodBuffer<Span> m_spans;          // by row id, while the cells are grouped
    mutable PodBuffer<std::uint32_t> m_cellRow; // row id of each cell, once they are not grouped
    mutable bool m_grouped = true;
    mutable size_t m_dead = 0;                // dead cells
    mutable size_t m_indexedCells = 0;        // cells when Index last ran
    mutable std::uint64_t m_colGeneration = ~std::uint64_t(0);
};

// Where a walk along one row of cells stands: with it, lookups of one row in column order
// (an export) take each cell in turn instead of searching the row. Valid while the cube is
// not changed.
struct CellCursor {
    int row = -1;
    const CellStore::Cell* next = nullptr;
    const CellStore::Cell* last = nullptr;
};

class Cube {
public:
    int LeftSide = 1;        // rows dimensions = pieces of a row key = header columns
    int TopSide = 1;         // columns dimensions = pieces of a column key = header rows
    KeyList RowKeys;         // distinct row keys: arrival order, sorted after SortAxes
    KeyList ColKeys;
    strings LeftNames;
    strings TopNames;
    strings MeasureNames;
    unsigned MeasureCount = 0;
    CellStore CellValues;    // values text of each cell
    ints LeftTypes;
    ints TopTypes;

    // Records one data row; an existing cell keeps its first value.
    void StoreCubeRow(std::string_view rowKey, std::string_view colKey, std::string_view valuesText);
    void AddRowKey(std::string_view key) { RowKeys.Add(key); }
    void AddColKey(std::string_view key) { ColKeys.Add(key); }
    // Empties the cells and keys; sides, names, types and MeasureCount stay.
    void ClearData();
    // Sorts both key lists (columns by TopSide/TopTypes, rows by LeftSide/LeftTypes) and
    // puts the cells in their order.
    void SortAxes();
    int RowKeyCount() const { return static_cast<int>(RowKeys.size()); }
    int ColKeyCount() const { return static_cast<int>(ColKeys.size()); }
    bool IsEmpty() const { return CellValues.empty(); }
    // Number of distinct cells.
    size_t CellCount() const;
    // Raw text of cube cell ("col", "row") in cube coordinates: header pieces keep their
    // marker byte; data cells give the values text; anything out of range gives "".
    std::string CellText(int col, int row) const { return std::string(CellBytes(col, row)); }
    // The same as a view into the cube's buffers, valid until the cube is changed.
    std::string_view CellBytes(int col, int row) const;
    std::string_view CellBytes(int col, int row, CellCursor& cursor) const;
    // Values text of the cell at row key "iRow" and column key "iCol", or "" (a view as above).
    std::string_view CellValue(int iRow, int iCol) const;
    std::string_view CellValue(int iRow, int iCol, CellCursor& cursor) const;
    // Values text of the cell with keys "rowKey" and "colKey", if one was received.
    std::optional<std::string_view> FindCell(std::string_view rowKey, std::string_view colKey) const;
    // Gives back the spare room of the buffers once the read has ended.
    void ShrinkToFit();
    // Bytes held by keys and cells, by capacity.
    size_t MemoryBytes() const;
};

} // namespace query
