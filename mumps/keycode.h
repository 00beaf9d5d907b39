// Key encoding of global nodes: (global name, subscripts...) <-> LMDB key bytes, built so that
// LMDB's default memcmp order of keys is M collation. Part of the storage layer (globals over
// LMDB); knows nothing of the interpreter.
//
// KEY LAYOUT
//
//   OFFSET  SIZE  MEANING
//   0       n     global name bytes (without '^'; never NUL)
//   n       1     0x00 end of the name
//   n+1     ...   each subscript, encoded as below, one after the other
//
// SUBSCRIPT LAYOUT (the first byte is the type; every form is self-delimiting)
//
//   TYPE  FORM                               USED FOR
//   0x10  0x10 E' M'... 0xFF                 negative canonical number
//   0x20  0x20                               zero ("0")
//   0x30  0x30 E  M...  0x00                 positive canonical number
//   0x40  0x40 S...     0x00                 any other text (a string)
//
//   A number is 0.d1d2d3... x 10^X with d1 != 0 and no trailing zero digit; at most 18 digits,
//   -127 <= X <= 127. E = X + 128 (1..255). M = the digits in pairs, each pair one byte
//   1 + d1*10 + d2 (1..100; an odd last digit is paired with 0). For negatives everything is
//   complemented so larger magnitudes sort first: E' = 255 - E, each M' = 101 - M (1..100),
//   and the end byte is 0xFF, above any M'.
//   S = the string's bytes with 0x00 written 0x01 0x01 and 0x01 written 0x01 0x02; every other
//   byte (0xFF included) stands as it is. S never holds 0x00, so the end byte is below any
//   content byte.
//
// ORDERING INVARIANTS (checked by tests/mumps/test_keycode.cpp over many random mixed keys)
//   1. memcmp(key(A), key(B)) has the sign of M collation of A and B: globals by name bytes,
//      then subscript by subscript; a node before all its descendants.
//   2. No subscript's encoding is a proper prefix of another's (each ends in a terminator that
//      cannot occur inside its own form, or has a fixed size). So comparing two keys decides at
//      the first differing subscript, whatever follows it, and key(node) is a prefix of
//      key(descendant).
//   3. Every subscript encoding starts with a type byte in 0x10..0x40: a node's key followed by
//      0x00 sorts after the node and before all its descendants; followed by 0xFF it sorts after
//      all its descendants and before the next sibling. $ORDER and $QUERY seek with these.
//   4. Encoding is a bijection on valid subscripts: decode(encode(s)) == s byte for byte (numbers
//      are canonical, so their text is rebuilt exactly).
#pragma once

#include "mumps/storage.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mumps::keycode {

// LMDB's compiled-in key size limit (mdb_env_get_maxkeysize of the Debian build). Database::open
// refuses an LMDB whose limit is smaller.
inline constexpr std::size_t kMaxKeyBytes = 511;

// Subscript type bytes (see the table above).
inline constexpr unsigned char kNegative = 0x10;
inline constexpr unsigned char kZero = 0x20;
inline constexpr unsigned char kPositive = 0x30;
inline constexpr unsigned char kString = 0x40;

// True when 'text' is a canonical M number: optional '-', no leading or trailing zeros, no '+',
// no exponent, at most 18 significant digits, "0" but not "-0"; e.g. "12", "-1.5", ".3", "1000".
// "1E3", "012", "1.0", "-0", "." and "" are not. Such subscripts collate as numbers.
bool isCanonicalNumber(std::string_view text);

// M collation of two subscripts without encoding them (for local arrays): negative, zero or
// positive as 'a' sorts before, with or after 'b'. Agrees with the order of their encodings.
int compareSubscripts(std::string_view a, std::string_view b);

// Appends the encoding of global 'name' (a leading '^' is skipped) to 'out'. Throws
// SubscriptError when the name is empty or holds a NUL byte.
void appendGlobal(std::string& out, std::string_view name);

// Appends the encoding of subscript 'sub' to 'out'. Throws SubscriptError for "".
void appendSubscript(std::string& out, std::string_view sub);

// Replaces 'out' with the key of global(subs...). Throws SubscriptError for "" as a subscript,
// an invalid name, or a key longer than kMaxKeyBytes (the text names the reference and the limit).
void encodeKey(std::string& out, std::string_view global, Subscripts subs);
std::string encodeKey(std::string_view global, Subscripts subs);

// Throws SubscriptError when 'key' (built from global and subs) is longer than kMaxKeyBytes.
void checkKeySize(const std::string& key, std::string_view global, Subscripts subs);

// Decodes the subscript starting at key[pos] into 'out' (replaced) and returns the position after
// it. Throws StorageError (code MDB_CORRUPTED) when the bytes are not a valid encoding.
std::size_t decodeSubscript(std::string_view key, std::size_t pos, std::string& out);

// The position after the subscript starting at key[pos], without decoding it. Throws
// StorageError (code MDB_CORRUPTED) when no subscript form ends there.
std::size_t skipSubscript(std::string_view key, std::size_t pos);

// Length of the global-name part of 'key', its terminating 0x00 included. Throws StorageError
// when the key has no terminator.
std::size_t globalPartSize(std::string_view key);

// a == b for the short texts of names, subscripts and keys: a byte loop the compiler keeps
// inline, where a call of memcmp costs more than the comparison itself.
inline bool sameBytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A whole key decoded.
struct DecodedKey {
    std::string global;
    std::vector<std::string> subs;
};
DecodedKey decodeKey(std::string_view key);

// The reference as M text for messages: ^name(1,"a""b"); long references are cut with "...".
std::string referenceText(std::string_view global, Subscripts subs, std::size_t maxChars = 80);

}  // namespace mumps::keycode
