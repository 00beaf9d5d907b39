// Cube data of one query run: the distinct row and column keys the server sent, the value
// text of every cell and the descriptions of both axes. Plain data, QWidget-free; the
// crosstab component fills it from the result stream and reads it for every cell it shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
//   1. RowKeys and RowKeySet hold the same keys, each once; likewise ColKeys and ColKeySet.
//   2. Every cell key of CellValues is a key of RowKeys, byte 5, a key of ColKeys.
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

// Hash of texts that also takes string_views, so lookups need not build a std::string.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using strings = std::vector<std::string>;
using string2int = std::unordered_map<std::string, int, TextHash, std::equal_to<>>;
using string2string = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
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

// Sorts "keys" by TLess{count, types}, stable. Pre-splits every key once and precomputes
// numbers, integers and collation ranks, so the comparisons touch no text; the order is
// exactly that of std::stable_sort with TLess.
void SortHeaderKeys(strings& keys, int count, const ints& types);

class Cube {
public:
    int LeftSide = 1;        // rows dimensions = pieces of a row key = header columns
    int TopSide = 1;         // columns dimensions = pieces of a column key = header rows
    strings RowKeys;         // distinct row keys: arrival order, sorted after SortAxes
    string2int RowKeySet;    // the same keys, each mapped to 1
    strings ColKeys;
    string2int ColKeySet;
    strings LeftNames;
    strings TopNames;
    strings MeasureNames;
    unsigned MeasureCount = 0;
    string2string CellValues; // cell key -> values text
    ints LeftTypes;
    ints TopTypes;

    // Records one data row; an existing cell keeps its first value.
    void StoreCubeRow(std::string_view rowKey, std::string_view colKey, std::string_view valuesText);
    void AddRowKey(std::string_view key);
    void AddColKey(std::string_view key);
    // Empties the cells and keys; sides, names, types and MeasureCount stay.
    void ClearData();
    // Sorts both key lists (columns by TopSide/TopTypes, rows by LeftSide/LeftTypes).
    void SortAxes();
    int RowKeyCount() const { return static_cast<int>(RowKeys.size()); }
    int ColKeyCount() const { return static_cast<int>(ColKeys.size()); }
    bool IsEmpty() const { return CellValues.empty(); }
    // Raw text of cube cell ("col", "row") in cube coordinates: header pieces keep their
    // marker byte; data cells give the values text; anything out of range gives "".
    std::string CellText(int col, int row) const;
    // Values text of the cell at row key "iRow" and column key "iCol", or "".
    const std::string& CellValue(int iRow, int iCol) const;
};

} // namespace query
