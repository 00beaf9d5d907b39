// Tests of TMPiece, MatchString and StrToCharStr. MatchString is compared with the plain
// greedy backtracking matcher (kept here as the reference) on every small text and mask.
#include "connection/ksmtext.h"
#include "connection/mpiece.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string> pieces(const TMPiece& p)
{
    std::vector<std::string> out;
    for (int i = 0; i < p.PieceCount(); ++i)
        out.push_back(p.GetPiece(i));
    return out;
}

using Pieces = std::vector<std::string>;

TEST(TMPiece, Splits)
{
    struct Row {
        std::string text;
        Pieces want;
    };
    const Row rows[] = {
        {"a,b", {"a", "b"}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {"abc", {"abc"}},
        {"", {}},
        {",,x,", {"", "", "x", ""}},
        {std::string("a\0b,c", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const TMPiece p(row.text, ',');
        EXPECT_EQ(pieces(p), row.want);
        EXPECT_EQ(p.GetPiece(p.PieceCount()), "");
        EXPECT_EQ(p.GetPiece(-1), "");
    }
    EXPECT_EQ(pieces(TMPiece("1~2", '~')), (Pieces{"1", "2"}));
}

TEST(TMPiece, SetPiece)
{
    struct Row {
        const char* name;
        std::string text;
        int index;
        std::string value;
        Pieces want;
    };
    const std::string longValue(300, 'v');
    const Row rows[] = {
        {"append after the end", "a,b", 2, "x", {"a", "b", "x"}},
        {"on no pieces", "", 2, "x", {"", "", "x"}},
        {"replace first", "a,b", 0, "y", {"y", "b"}},
        {"cut at NUL", "a", 0, std::string("ab\0cd", 5), {"ab"}},
        {"long value kept whole", "a", 1, longValue, {"a", longValue}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TMPiece p(row.text, ',');
        p.SetPiece(row.index, row.value);
        EXPECT_EQ(pieces(p), row.want);
    }
    TMPiece p("a", ',');
    EXPECT_THROW(p.SetPiece(-1, "x"), std::out_of_range);
}

// ---------------------------------------------------------------- MatchString

// The greedy matcher with backtracking, step by step; its inner attempts always use the
// standard wildcards. Exponential, so only for small inputs.
bool referenceMatch(std::string s, std::string m, bool caseSensitive, char one, char many)
{
    if (!caseSensitive) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z')
                c = char(c - 32);
        for (char& c : m)
            if (c >= 'a' && c <= 'z')
                c = char(c - 32);
    }
    while (!s.empty() && !m.empty()) {
        const char c = m[0];
        if (c == one) {
            s.erase(0, 1);
            m.erase(0, 1);
        } else if (c == many) {
            m.erase(0, 1);
            while (!referenceMatch(s, m, true, '?', '*') && !s.empty())
                s.erase(0, 1);
        } else if (c == s[0]) {
            s.erase(0, 1);
            m.erase(0, 1);
        } else {
            s.clear();
        }
    }
    return (s.empty() && m.empty()) || (s.empty() && m.size() == 1 && m[0] == many);
}

TEST(MatchString, EdgeCases)
{
    struct Row {
        const char* text;
        const char* mask;
        bool caseSensitive;
        bool want;
    };
    const Row rows[] = {
        {"", "*", true, true},     {"anything", "*", true, true}, {"", "", true, true},
        {"a", "", true, false},    {"", "a", true, false},        {"abc", "a?c", true, true},
        {"ac", "a?c", true, false}, {"ba", "*a", true, true},     {"bb", "*a", true, false},
        {"abcbc", "a*c", true, true}, {"ABC", "a*", false, true}, {"ABC", "a*", true, false},
        {"\xe4", "\xc4", false, false}, {"[", "{", false, false}, {"ab", "a**", true, true},
        {"a", "a**", true, false}, {"a", "a*", true, true},       {"", "**", true, false},
        {"", "?", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " ~ " + row.mask);
        EXPECT_EQ(MatchString(row.text, row.mask, row.caseSensitive), row.want);
        EXPECT_EQ(referenceMatch(row.text, row.mask, row.caseSensitive, '?', '*'), row.want);
    }
}

// '?' stands for one character of UTF-8 text, however many bytes it takes; a byte that is not
// part of a well-formed sequence is one character of its own.
TEST(MatchString, CharactersOfUtf8Text)
{
    struct Row {
        const char* text;
        const char* mask;
        bool want;
    };
    const Row rows[] = {
        {"Gr\xC3\xB6\xC3\x9F" "e Nord", "Gr?\xC3\x9F" "e*", true},   // Größe Nord ~ Gr?ße*
        {"Gr\xC3\xB6\xC3\x9F" "e Nord", "Gr??\xC3\x9F" "e*", false},  // Größe Nord ~ Gr??ße*
        {"Gr\xC3\xB6\xC3\x9F" "e", "Gr???", true},                    // Größe ~ Gr???
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "??", true},                     // 東京 ~ ??
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "?", false},
        {"\xF0\x9F\x98\x80!", "?!", true},                             // a four-byte character
        {"\xE4", "?", true},                                             // a Latin-1 byte alone
        {"a\xC3", "a?", true},                                           // a cut sequence: one stray byte
        {"\xC3\xA4", "\xC3?", false},                                   // a stray byte is not a character's first byte
        {"\xED\xA0\x80", "???", true},                                  // a surrogate's bytes are stray
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " ~ " + row.mask);
        EXPECT_EQ(MatchString(row.text, row.mask, true), row.want);
    }
}

// Every short text against every short mask over alphabets that hold both wildcards, with
// the standard and with other wildcard characters.
TEST(MatchString, SameResultsAsReferenceOnAllSmallInputs)
{
    auto all = [](const std::string& alphabet, std::size_t maxLen) {
        std::vector<std::string> out{""};
        for (std::size_t begin = 0, len = 1; len <= maxLen; ++len) {
            const std::size_t end = out.size();
            for (std::size_t i = begin; i < end; ++i)
                for (char c : alphabet)
                    out.push_back(out[i] + c);
            begin = end;
        }
        return out;
    };
    struct Setup {
        const char* texts;
        const char* masks;
        bool caseSensitive;
        char one, many;
        std::size_t maxText, maxMask;
    };
    const Setup setups[] = {
        {"ab*", "ab?*", true, '?', '*', 5, 5},
        {"aAb", "aB?*", false, '?', '*', 4, 4},
        {"ab?", "ab?*#%", true, '#', '%', 4, 4},
        {"ab*", "ab?*", true, '*', '?', 4, 4},
        {"ab", "ab?*", true, 'a', 'b', 4, 4},
    };
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.masks);
        const auto texts = all(setup.texts, setup.maxText);
        const auto masks = all(setup.masks, setup.maxMask);
        int mismatches = 0;
        for (const auto& mask : masks)
            for (const auto& text : texts)
                if (MatchString(text, mask, setup.caseSensitive, setup.one, setup.many) !=
                    referenceMatch(text, mask, setup.caseSensitive, setup.one, setup.many)) {
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "text '" << text << "' mask '" << mask << "'";
                }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(MatchString, SameResultsAsReferenceOnRandomInputs)
{
    std::mt19937 rng(1214);
    const std::string alphabet = "ab?*";
    for (int i = 0; i < 20000; ++i) {
        std::string text, mask;
        for (unsigned k = rng() % 12; k > 0; --k)
            text += "ab"[rng() % 2];
        for (unsigned k = rng() % 9; k > 0; --k)
            mask += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(MatchString(text, mask, true), referenceMatch(text, mask, true, '?', '*'))
            << "text '" << text << "' mask '" << mask << "'";
    }
}

// Many wildcards over a long text: the backtracking reference would not finish.
TEST(MatchString, ManyWildcardsStayCheap)
{
    std::string mask;
    for (int i = 0; i < 40; ++i)
        mask += "*a";
    const std::string text(2000, 'a');
    EXPECT_FALSE(MatchString(text, mask + "*b", true));
    EXPECT_TRUE(MatchString(text, mask + "*", true));
    EXPECT_TRUE(MatchString(text + "b", mask + "*b", true));
}

TEST(StrToCharStr, WritesDollarC)
{
    EXPECT_EQ(StrToCharStr(""), "\"\"");
    EXPECT_EQ(StrToCharStr("AB"), "$C(65,66)");
    EXPECT_EQ(StrToCharStr(std::string(1, '\0')), "$C(0)");
    EXPECT_EQ(StrToCharStr("\xff\"\x01"), "$C(255,34,1)");
}

} // namespace
