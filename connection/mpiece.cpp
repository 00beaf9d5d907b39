// Delimited pieces on the client: splitting a text at one delimiter and replacing pieces.
// Connection layer, plain C++.
#include "connection/mpiece.h"

#include <stdexcept>

// Every delimiter ends a piece, so k delimiters give k + 1 pieces, but an empty text gives none at
// all: PieceCount() is 0 for "" and 1 for "a".
TMPiece::TMPiece(std::string_view s, char delimiter)
    : m_delimiter(delimiter), m_source(s)
{
    if (s.empty())
        return;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == m_delimiter) {
            m_pieces.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // The text after the last delimiter is always pushed, so "a,b," gives three pieces: "a", "b"
    // and "".
    m_pieces.emplace_back(s.substr(start));
}

std::string TMPiece::GetPiece(int index) const
{
    if (index < 0 || index >= PieceCount())
        return {};
    return m_pieces[std::size_t(index)];
}

int TMPiece::PieceCount() const
{
    return int(m_pieces.size());
}

void TMPiece::SetPiece(int index, std::string_view value)
{
    if (index < 0)
        throw std::out_of_range("piece index " + std::to_string(index) + " is below 0");
    std::string piece(value.substr(0, value.find('\0')));
    if (index < PieceCount()) {
        m_pieces[std::size_t(index)] = std::move(piece);
        return;
    }
    // To grow the list, resize fills the gap with empty pieces and the new piece lands at "index":
    // with 2 pieces, SetPiece(4, "x") leaves pieces 2 and 3 as "".
    m_pieces.resize(std::size_t(index));
    m_pieces.push_back(std::move(piece));
}
