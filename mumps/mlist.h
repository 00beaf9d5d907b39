// The M list codec ($LB values): the byte layout the client's list class reads and writes.
//
// Element layout (the list is its elements concatenated, nothing else):
//   OFFSET SIZE  MEANING (short form: type byte plus data take at most 254 bytes)
//   0      1     L = size of the whole element (1..255); L = 1 is the empty (undefined) element
//   1      1     type byte
//   2      L-2   data
//   Long form (type byte plus data take 255 bytes or more):
//   0      1     0
//   1      2     N = size of type byte plus data, little-endian (1..65535)
//   3      1     type byte, then N-1 data bytes
//   Extended form of this engine, for elements whose type and data exceed 65,535 bytes:
//   0      3     0, 0, 0, then a 4-byte little-endian N, the type byte and N-1 data bytes.
// Types: 1 string (the bytes); 4 integer >= 0 (little-endian, no bytes for 0); 5 integer < 0
// (255 minus each byte of -v-1, little-endian, no bytes for -1); 6/7 decimal: exponent byte E
// then the mantissa M as for 4/5, value M / 10^(256-E). Other types read as the empty text.
// Writing: canonical integers that fit 64 bits use 4/5; other canonical numbers 6/7 (E = 248,
// the client's scale of 8 places, when the number has at most 8 decimals, else the exact
// exponent); everything else type 1.
#pragma once

#include "mumps/value.h"

#include <string>
#include <string_view>

namespace mumps {

struct ListElem {
    bool defined = false;     // false for the empty element
    uint8_t type = 0;
    std::string_view data;
    size_t start = 0, end = 0;  // byte range of the whole element in the list
};

// Appends the element for 'v' to 'out'.
void listAppend(std::string& out, const Value& v);
// The same as listAppend(out, Value(std::string(text))), without making the value.
void listAppendText(std::string& out, std::string_view text);
// The same as listAppend of the number 'v', for |v| < 10^18.
void listAppendInt(std::string& out, int64_t v);
// Appends the number units / 10^8 for 0 < units < 10^18, units not a multiple of 10^8: the
// element listAppend writes for that number (a decimal scaled to 8 places).
void listAppendScaled(std::string& out, int64_t units);
// Appends the empty (undefined) element.
inline void listAppendEmpty(std::string& out) { out += '\x01'; }
// Reads the element at 'pos' and advances 'pos'; false at the end of the list. Raises <LIST>
// when the bytes are not a well-formed list.
bool listNext(std::string_view list, size_t& pos, ListElem& e);
// The element's value (a canonical number for types 4-7, the bytes for type 1).
Value listValue(const ListElem& e);
// The element's value as listValue gives it, without building a Value: its text appended to
// 'out', or its number (M's numeric interpretation of the text for a string element).
void listElemText(const ListElem& e, std::string& out);
Number listElemNumber(const ListElem& e);
// Number of elements; raises <LIST> for a malformed list.
size_t listLength(std::string_view list);
// 'list' with element 'index' (1-based; -1 the last) replaced by the encoded 'elem'; a list
// shorter than 'index' grows with empty elements.
std::string listReplace(std::string_view list, long index, std::string_view elem);
// Finds element 'index' (1-based); false when the list is shorter.
bool listFind(std::string_view list, long index, ListElem& e);

}  // namespace mumps
