// String helpers of the connection component: wildcard matching and $C(...) expressions.
// Connection layer, plain C++.
//
// MatchString's semantics are those of a greedy matcher that, at a many-wildcard, skips the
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

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace

bool MatchString(std::string_view text, std::string_view mask, bool caseSensitive,
                 char oneChar, char manyChar)
{
    std::string s(text), m(mask);
    if (!caseSensitive) {
        for (char& c : s)
            c = upperAscii(c);
        for (char& c : m)
            c = upperAscii(c);
    }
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
        const char c = m[j];
        const bool lastOfMask = j + 1 == mlen;
        stdCur[n] = lastOfMask && c == '*';
        outerCur[n] = lastOfMask && c == manyChar;
        for (std::size_t i = 0; i < n; ++i) {
            if (c == '?')
                stdCur[i] = stdNext[i + 1];
            else if (c == '*')
                stdCur[i] = anyFrom[i];
            else
                stdCur[i] = s[i] == c && stdNext[i + 1];

            if (c == oneChar)
                outerCur[i] = outerNext[i + 1];
            else if (c == manyChar)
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
