// Delimited pieces on the client: TMPiece splits a text at one delimiter character into
// numbered pieces, the client-side counterpart of M's $piece. Connection layer, plain C++.
// Thread rule: an instance is used by one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TMPiece {
public:
    // Splits "s" at every "delimiter": k delimiters give k + 1 pieces, an empty "s" none.
    TMPiece(std::string_view s, char delimiter);
    virtual ~TMPiece() = default;

    // Piece "index" (from 0); "" at or beyond PieceCount() and below 0.
    std::string GetPiece(int index) const;
    // The number of pieces.
    int PieceCount() const;
    // Makes piece "index" equal to "value" cut at its first NUL (kept whole however long),
    // appending empty pieces before it when needed; throws std::out_of_range below 0.
    void SetPiece(int index, std::string_view value);

private:
    char m_delimiter;                  // separator given to the constructor
    std::string m_source;              // text given to the constructor, unchanged
    std::vector<std::string> m_pieces; // the pieces, index 0 first
};
