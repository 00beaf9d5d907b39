// String helpers of the connection component: wildcard matching and $C(...) expressions.
// Connection layer, plain C++.
//
// MatchString works on characters: a well-formed UTF-8 sequence is one character (so '?' stands
// for one letter of "Größe"), any other byte is one character of its own.
// Its semantics are those of a greedy matcher that, at a many-wildcard, skips the
// fewest text characters after which the rest matches, testing "the rest" with the standard
// wildcards '?' and '*' whatever the caller's wildcards are. Done naively that search is
// exponential in the number of many-wildcards. Here both levels are tables over suffixes,
// filled one mask column at a time from the end of the mask:
//   std(i, j)   rest of text from i matches rest of mask from j with '?' and '*'
//   outer(i, j) the same with the caller's wildcards, where a many-wildcard continues at
//               the first k >= i with std(k, j + 1), or at the end of the text when none.
// Once the text is used up, a mask rest matches only when it is empty or exactly one
// many-wildcard.
#include "connection/ksmtext.h"

#include <utility>
#include <vector>

namespace {

// One character of a text: a code point of a well-formed UTF-8 sequence, or a byte that is not
// part of one (kept apart from the code points by an offset, so a stray byte matches only itself).
using Unit = char32_t;
constexpr Unit kStrayByte = 0x110000;

Unit upperAscii(Unit c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Length of the well-formed UTF-8 sequence at "s[i]", 0 when there is none.
std::size_t sequenceLength(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return n;
}

std::vector<Unit> characters(std::string_view s, bool caseSensitive)
{
    std::vector<Unit> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        Unit c;
        if (b < 0x80) {
            c = b;
            ++i;
        } else if (const std::size_t n = sequenceLength(s, i)) {
            c = b & (0x7F >> n);
            for (std::size_t k = 1; k < n; ++k)
                c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            i += n;
        } else {
            c = kStrayByte + b;
            ++i;
        }
        out.push_back(caseSensitive ? c : upperAscii(c));
    }
    return out;
}

} // namespace

bool MatchString(std::string_view text, std::string_view mask, bool caseSensitive,
                 char oneChar, char manyChar)
{
    const std::vector<Unit> s = characters(text, caseSensitive);
    const std::vector<Unit> m = characters(mask, caseSensitive);
    // A wildcard byte of 0x80 or above is never a character of UTF-8 text: it stands for itself
    // as a stray byte. Wildcards are compared as given, also without "caseSensitive".
    const auto unitOf = [](char w) {
        const unsigned char b = static_cast<unsigned char>(w);
        return b < 0x80 ? Unit(b) : kStrayByte + b;
    };
    const Unit one = unitOf(oneChar), many = unitOf(manyChar);
    const Unit stdOne = '?', stdMany = '*';
    const std::size_t n = s.size();
    const std::size_t mlen = m.size();

    // Column j + 1 of both tables (index i = 0..n), then column j built from it.
    std::vector<char> stdNext(n + 1, 0), outerNext(n + 1, 0);
    std::vector<char> stdCur(n + 1), outerCur(n + 1);
    std::vector<char> anyFrom(n + 1);          // anyFrom[i]: std(k, j + 1) for some k >= i
    std::vector<std::size_t> firstFrom(n + 1); // least k in [i, n) with std(k, j + 1), else n
    stdNext[n] = outerNext[n] = 1; // the empty mask matches only the used-up text

    for (std::size_t j = mlen; j-- > 0;) {
        anyFrom[n] = stdNext[n];
        firstFrom[n] = n;
        for (std::size_t i = n; i-- > 0;) {
            anyFrom[i] = stdNext[i] || anyFrom[i + 1];
            firstFrom[i] = stdNext[i] ? i : firstFrom[i + 1];
        }
        const Unit c = m[j];
        const bool lastOfMask = j + 1 == mlen;
        stdCur[n] = lastOfMask && c == stdMany;
        outerCur[n] = lastOfMask && c == many;
        for (std::size_t i = 0; i < n; ++i) {
            if (c == stdOne)
                stdCur[i] = stdNext[i + 1];
            else if (c == stdMany)
                stdCur[i] = anyFrom[i];
            else
                stdCur[i] = s[i] == c && stdNext[i + 1];

            if (c == one)
                outerCur[i] = outerNext[i + 1];
            else if (c == many)
                outerCur[i] = outerNext[firstFrom[i]];
            else
                outerCur[i] = s[i] == c && outerNext[i + 1];
        }
        std::swap(stdCur, stdNext);
        std::swap(outerCur, outerNext);
    }
    return outerNext[0] != 0;
}

std::string StrToCharStr(std::string_view s)
{
    if (s.empty())
        return "\"\"";
    std::string out = "$C(";
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i > 0)
            out += ',';
        out += std::to_string(static_cast<unsigned char>(s[i]));
    }
    out += ')';
    return out;
}
