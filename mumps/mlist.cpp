// The M list codec: encoding and decoding of $LB elements (layout in mlist.h).
#include "mumps/mlist.h"

#include "mumps/errors.h"

#include <charconv>

namespace mumps {

namespace {

// Writes one element as a length prefix, a type byte and the data; the length counts the type byte
// plus the data. A short element takes one prefix byte holding that count plus one, so "abc" as
// type 1 becomes 05 01 61 62 63. Longer ones start with 0x00 and then give the count in 2
// little-endian bytes, or 0x00 0x00 0x00 and then 4 bytes; readElement reads these same three
// forms back.
void appendElement(std::string& out, uint8_t type, std::string_view data)
{
    size_t n = data.size() + 1;  // type byte plus data
    if (n <= 254) {
        // n is at least 1 here, so this byte is at least 2 and never 1, which readElement takes as
        // an undefined element.
        out += char(n + 1);
    } else if (n <= 65535) {
        out += '\0';
        out += char(n & 0xff);
        out += char(n >> 8);
    } else {
        out.append(3, '\0');
        for (int k = 0; k < 4; ++k)
            out += char((n >> (8 * k)) & 0xff);
    }
    out += char(type);
    out.append(data);
}

// Little-endian bytes of an integer: type 4 for v >= 0, type 5 (complemented) for v < 0.
size_t intBytes(int64_t v, char* buf)
{
    // Writes the fewest bytes, low byte first, and stops when the rest is zero: 300 gives 2C 01, 0
    // gives no bytes, -1 gives none, and -256 gives one byte 00. A negative value's bytes are the
    // complements of the bytes of -v-1.
    size_t n = 0;
    if (v >= 0) {
        uint64_t u = uint64_t(v);
        while (u) {
            buf[n++] = char(u & 0xff);
            u >>= 8;
        }
    } else {
        uint64_t w = ~uint64_t(v);  // -v-1
        while (w) {
            buf[n++] = char(255 - (w & 0xff));
            w >>= 8;
        }
    }
    return n;
}

// Reads at most 8 bytes. Empty data gives 0, or -1 when 'negative' is set, which matches intBytes
// writing no bytes for those two values.
int64_t readInt(std::string_view d, bool negative)
{
    uint64_t acc = 0;
    size_t n = std::min<size_t>(d.size(), 8);
    for (size_t k = 0; k < n; ++k) {
        uint8_t b = uint8_t(d[k]);
        acc |= uint64_t(negative ? 255 - b : b) << (8 * k);
    }
    return negative ? -int64_t(acc) - 1 : int64_t(acc);
}

}  // namespace

// A canonical number is stored as a number, taking its value to be m x 10^e. An integer with e
// from 0 to 18 becomes type 4/5, and a fraction with e from -255 to -1 becomes type 6/7. Anything
// else, including non-canonical text, is stored as text of type 1.
void listAppend(std::string& out, const Value& v)
{
    if (v.isCanonical()) {
        const Number& n = v.num();
        char buf[16];
        if (n.e >= 0) {
            if (n.e <= 18 && n.toInt() != INT64_MAX && n.toInt() != INT64_MIN) {
                listAppendInt(out, n.toInt());
                return;
            }
        } else if (n.e >= -255) {
            int64_t m = n.m;
            int e = n.e;
            // For example, 1.5 (m=15, e=-1) is multiplied by 10 seven times, giving m=150000000
            // and e=-8. The loop gives up when a multiplication would overflow int64, and the
            // number keeps its own exponent.
            if (e >= -8) {
                // Scale to 8 places when that fits: the client writes decimals that way.
                int64_t scaled = m;
                bool fits = true;
                for (int k = e; k > -8; --k) {
                    if (scaled > INT64_MAX / 10 || scaled < INT64_MIN / 10) {
                        fits = false;
                        break;
                    }
                    scaled *= 10;
                }
                if (fits) {
                    m = scaled;
                    e = -8;
                }
            }
            // The exponent is stored in one byte as 256+e, so -255..-1 becomes 1..255. Decoders
            // subtract 256.
            buf[0] = char(256 + e);
            size_t k = intBytes(m, buf + 1);
            appendElement(out, m >= 0 ? 6 : 7, std::string_view(buf, k + 1));
            return;
        }
    }
    appendElement(out, 1, v.str());
}

void listAppendText(std::string& out, std::string_view text)
{
    // A canonical number's text goes through listAppend, so text and number give the same bytes.
    if (Number::isCanonical(text)) {
        listAppend(out, Value(std::string(text)));  // a number's text is stored as the number
        return;
    }
    appendElement(out, 1, text);
}

void listAppendInt(std::string& out, int64_t v)
{
    char buf[16];
    const size_t k = intBytes(v, buf);
    appendElement(out, v >= 0 ? 4 : 5, std::string_view(buf, k));
}

void listAppendScaled(std::string& out, int64_t units)
{
    char buf[16];
    // The exponent byte for -8 is 248, so 'units' counts steps of 10^-8; for example 150000000
    // units is 1.5.
    buf[0] = char(256 - 8);
    const size_t k = intBytes(units, buf + 1);
    appendElement(out, 6, std::string_view(buf, k + 1));
}

// listNext's body, inline in listFind's walk as well.
[[gnu::always_inline]] inline bool readElement(std::string_view list, size_t& pos, ListElem& e)
{
    // Advances 'pos' past one element and records its start, end, type and data. Malformed or
    // truncated lengths raise LIST, and the end of the list returns false.
    size_t n = list.size();
    if (pos >= n)
        return false;
    e.start = pos;
    uint8_t len = uint8_t(list[pos]);
    if (len == 1) {
        e.defined = false;
        e.type = 0;
        e.data = {};
        e.end = ++pos;
        return true;
    }
    size_t body, size;  // offset of the type byte; size of type plus data
    if (len != 0) {
        if (len < 2 || pos + len > n)
            raise("LIST");
        body = pos + 1;
        size = size_t(len) - 1;
    } else {
        if (pos + 3 > n)
            raise("LIST");
        size = uint8_t(list[pos + 1]) | (size_t(uint8_t(list[pos + 2])) << 8);
        body = pos + 3;
        if (size == 0) {
            if (pos + 7 > n)
                raise("LIST");
            size = 0;
            for (int k = 0; k < 4; ++k)
                size |= size_t(uint8_t(list[pos + 3 + k])) << (8 * k);
            body = pos + 7;
        }
        // A long form whose size is zero, or that runs past the list, is rejected.
        if (size == 0 || body + size > n)
            raise("LIST");
    }
    e.defined = true;
    e.type = uint8_t(list[body]);
    // The data excludes the type byte, so it is size-1 bytes long.
    e.data = list.substr(body + 1, size - 1);
    e.end = pos = body + size;
    return true;
}

bool listNext(std::string_view list, size_t& pos, ListElem& e)
{
    return readElement(list, pos, e);
}

Value listValue(const ListElem& e)
{
    if (!e.defined)
        return Value();
    // Unknown types, and a number element with no exponent byte, give the empty value.
    switch (e.type) {
    case 1:
        return Value(e.data);
    case 4:
    case 5:
        return Value::fromInt(readInt(e.data, e.type == 5));
    case 6:
    case 7: {
        if (e.data.empty())
            return Value();
        int exp = int(uint8_t(e.data[0])) - 256;
        int64_t m = readInt(e.data.substr(1), e.type == 7);
        return Value(Number::fromScaled(m, exp));
    }
    default:
        return Value();
    }
}

void listElemText(const ListElem& e, std::string& out)
{
    if (!e.defined)
        return;
    if (e.type == 1) {
        out.append(e.data);
        return;
    }
    if (e.type == 4 || e.type == 5) {
        const int64_t v = readInt(e.data, e.type == 5);
        // Integers with fewer than 19 digits are written straight with to_chars. Larger ones go
        // through Number, which makes their canonical text.
        if (v > -1000000000000000000 && v < 1000000000000000000) {
            // an integer's text is its decimal digits
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, v);
            out.append(buf, size_t(r.ptr - buf));
            return;
        }
        Number::fromInt(v).appendText(out);
        return;
    }
    out.append(listValue(e).str());
}

// Type 1 text is parsed as a number, and other types follow listValue without building a Value.
Number listElemNumber(const ListElem& e)
{
    if (!e.defined)
        return {};
    switch (e.type) {
    case 1:
        return Number::parse(e.data);
    case 4:
    case 5:
        return Number::fromInt(readInt(e.data, e.type == 5));
    case 6:
    case 7:
        // (the number listValue makes, without the value around it)
        if (e.data.empty())
            return {};
        return Number::fromScaled(readInt(e.data.substr(1), e.type == 7), int(uint8_t(e.data[0])) - 256);
    default:
        return {};  // (listValue's empty value: 0)
    }
}

size_t listLength(std::string_view list)
{
    size_t pos = 0, count = 0;
    ListElem e;
    while (listNext(list, pos, e))
        ++count;
    return count;
}

// 'elem' is an already encoded element. Index -1 means the last element, or 1 for an empty list.
// Past the end, the gap is filled with empty elements: with a 2-element list and index 5, elements
// 3 and 4 are empty. Otherwise the bytes between the old element's start and end are replaced.
std::string listReplace(std::string_view list, long index, std::string_view elem)
{
    size_t count = listLength(list);
    if (index == -1)
        index = count ? long(count) : 1;
    if (index < 1)
        raise("LIST");
    std::string out;
    if (size_t(index) > count) {
        out.assign(list);
        for (size_t i = count + 1; i < size_t(index); ++i)
            listAppendEmpty(out);
        out.append(elem);
        return out;
    }
    ListElem e;
    listFind(list, index, e);
    out.assign(list.substr(0, e.start));
    out.append(elem);
    out.append(list.substr(e.end));
    return out;
}

// (the walk reads the elements inline, with no call for each, and starts on a cache line of
// its own: $LG(l,i) over a long list is this loop, and its speed moved by a fifth with where
// other code put it)
[[gnu::aligned(64)]] bool listFind(std::string_view list, long index, ListElem& e)
{
    // Indexes are 1-based. An index below 1, or past the end, returns false and leaves 'e'
    // meaningless.
    if (index < 1)
        return false;
    size_t pos = 0;
    long i = 0;
    while (readElement(list, pos, e))
        if (++i == index)
            return true;
    return false;
}

}  // namespace mumps
