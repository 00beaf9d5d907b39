// The rows of a table result as the table stream delivers them, and their texts as the grid
// and the exports show them. QWidget-free; the intake and the exports are plain functions a
// benchmark can drive.
//
// The table stream (GetData^OV5TAB, one M list per group-read value):
//
//   ELEMENT 1   FURTHER ELEMENTS                          MEANING
//   "D..."      2: the row, an M list, element c+1 for    a data row
//                  result column c (0-based)
//   "P..."      2: position, 3: maximum (integers)         progress of the scan
//   anything else, an empty element 1, bytes that are no M list: ignored
//
// Storage: every row's list bytes (element 2 as received) are appended to a buffer made of
// blocks of 1 MiB that are never moved or copied once written (a row longer than a block gets a
// block of its own), with the offset where each row ends inside its block; nothing is decoded
// until a cell is painted or exported, so a million rows cost their bytes plus four bytes each.
//
//   m_blocks[b]        bytes of the rows m_firstRow[b] .. m_firstRow[b + 1] - 1, back to back
//   m_ends[r]          end of row r in its block; it begins at 0 (the block's first row) or at
//                      the end of row r - 1
//
// Invariants:
//   1. m_firstRow is strictly increasing and starts at 0 when there is a block; every block
//      holds at least one row.
//   2. Every stored row is a well-formed M list (a row that is not one is stored empty), so
//      the cell reader never meets a broken header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace table {

// One column of a result: its header name and how its values are shown.
struct ResultColumn {
    std::string Name;
    bool Dimension = false; // dimension values are shown by type, measures as stored
    int Type = 0;           // the dimension's type code 0..9
};

// What one stream value was.
enum class StreamValue { Row, Progress, Ignored };

class TableRows {
public:
    // Takes one value of the stream: a data row is stored; a progress record leaves its two
    // numbers in "position" and "maximum" (0 when not integers).
    StreamValue Intake(std::string_view value, long long& position, long long& maximum);

    std::size_t Count() const { return m_ends.size(); }
    bool Empty() const { return m_ends.empty(); }
    // The stored list bytes of row "row" (0-based).
    std::string_view Row(std::size_t row) const;
    // Element "col" + 1 of row "row" exactly as the store holds it: a string's bytes, a
    // number in M's canonical form (".5", "-12", "3.25"); "" when the row has no such element.
    std::string Value(std::size_t row, int col) const;
    // Every element of row "row" as Value gives them, the first "nCols" of them ("" beyond the
    // row's end).
    void Values(std::size_t row, int nCols, std::vector<std::string>& out) const;

    // Bytes held: the blocks and the row ends, by capacity.
    std::size_t MemoryBytes() const;
    // Drops spare capacity of the row ends after the read.
    void Finish();
    void Clear();

    // Size of a block of rows.
    static constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;     // bytes allocated
        std::size_t used = 0;     // bytes written
    };
    void append(std::string_view row);

    std::vector<Block> m_blocks;
    std::vector<std::size_t> m_firstRow; // index of each block's first row
    std::vector<std::uint32_t> m_ends;   // end of each row inside its block
};

// The text of a stored value as a column shows it: dimension values by their type (dates,
// weekdays, months ... as FormatDimensionValue gives them), measures as stored.
std::string ShownText(const ResultColumn& column, std::string_view value);

// The whole result as comma-separated values or tab-delimited text: the texts as shown, no
// header line, rows joined by CR LF with none after the last; in CSV a one-column row whose
// text is empty is written as two double quotes. No rows give the empty text. The rows are
// formatted on "nThreads" threads, or when it is 0 on as many as ovc::ExportThreads gives for
// them; the text is the same either way.
std::string TableCsv(const TableRows& rows, const std::vector<ResultColumn>& columns, int nThreads = 0);
std::string TableTab(const TableRows& rows, const std::vector<ResultColumn>& columns, int nThreads = 0);

} // namespace table
