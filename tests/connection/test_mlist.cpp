// Tests of TMList: byte-exact encodings, the type chosen by SetList, decoding of every
// element form, malformed lists, the lb argument kinds and its size limit, the offset cache
// against a fresh walk, and the locale-free number text.
#include "connection/mlist.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Each int is truncated to a char, so the tables can spell headers and binary data as numbers from
// 0 to 255.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// Reads elements 1 through GetLength() with GetList, so a list that counts 0 yields an empty
// vector even when List holds bytes.
std::vector<std::string> elements(const TMList& list)
{
    std::vector<std::string> out;
    for (int i = 1; i <= list.GetLength(); ++i)
        out.push_back(list.GetList(i));
    return out;
}

// A type 6 element with exponent byte "e" and mantissa "m" (as the server may write it).
std::string decimalElement(int e, std::uint64_t m)
{
    // The exponent byte comes first, then the mantissa little-endian, using only as many bytes as
    // it needs (m = 0 adds none). The header's length byte adds 2 for itself and the type byte.
    // For example, e = 248 and m = 10000 give data 248,16,39 and the header 5,6.
    std::string data(1, char(e));
    for (; m != 0; m >>= 8)
        data += char(m & 0xFF);
    return std::string(1, char(data.size() + 2)) + char(6) + data;
}

// ---------------------------------------------------------------- edge cases, byte exact

struct EdgeRow {
    const char* name;
    std::string start;                             // List before the writes
    std::vector<std::pair<int, std::string>> sets; // SetList(index, value) in order
    std::string bytes;                             // List afterwards
    std::vector<std::string> reads;                // every element read back
};

// Each row starts from SetAllList(start) and applies its SetList calls in order. It then checks
// the exact bytes, the values read back, that one past the end reads "", and that a fresh parse of
// the same bytes agrees with the written list.
TEST(TMList, EdgeCasesAreByteExact)
{
    const std::string s253(253, 'q'), s254(254, 'r'), s300(300, 's');
    // The rows show the short form: a length byte counting itself, the type byte and the data.
    // Type 4 (non-negative) and 5 (negative) integers are little-endian with high 0 or 255 bytes
    // dropped, so 0 and -1 carry no data, 256 is 0,1 and -257 is 255,254. Decimals store 1.5 as
    // 150000000 (128,209,240,8) after exponent byte 248. 253 text bytes still fit one length byte
    // (255). From 254 bytes on, the long form is 0, a two-byte count of type plus data, then the
    // type; 300 bytes gives 301 = 45 + 256.
    const std::vector<EdgeRow> rows = {
        {"new list", "", {}, "", {}},
        {"x at 3 grows with empties", "", {{3, "x"}}, bytes({1, 1, 3, 1, 'x'}), {"", "", "x"}},
        {"0", "", {{1, "0"}}, bytes({2, 4}), {"0"}},
        {"-1", "", {{1, "-1"}}, bytes({2, 5}), {"-1"}},
        {"255", "", {{1, "255"}}, bytes({3, 4, 255}), {"255"}},
        {"256", "", {{1, "256"}}, bytes({4, 4, 0, 1}), {"256"}},
        {"-256", "", {{1, "-256"}}, bytes({3, 5, 0}), {"-256"}},
        {"-257", "", {{1, "-257"}}, bytes({4, 5, 255, 254}), {"-257"}},
        {"1.5", "", {{1, "1.5"}}, bytes({7, 6, 248, 128, 209, 240, 8}), {"1.5"}},
        {"-1.5", "", {{1, "-1.5"}}, bytes({7, 7, 248, 128, 46, 15, 247}), {"-1.5"}},
        {"1E-5", "", {{1, "1E-5"}}, bytes({5, 6, 248, 232, 3}), {"1E-5"}},
        {"1.123456789 rounds to 8 places", "", {{1, "1.123456789"}},
         bytes({7, 6, 248, 79, 66, 178, 6}), {"1.12345679"}},
        {"empty text is a string", "", {{1, ""}}, bytes({2, 1}), {""}},
        {"253 bytes short", "", {{1, s253}}, bytes({255, 1}) + s253, {s253}},
        {"254 bytes long", "", {{1, s254}}, bytes({0, 255, 0, 1}) + s254, {s254}},
        {"300 bytes long", "", {{1, s300}}, bytes({0, 45, 1, 1}) + s300, {s300}},
        {"one byte counts 0", bytes({1}), {}, bytes({1}), {}},
        {"a after one byte", bytes({1}), {{1, "a"}}, bytes({1, 3, 1, 'a'}), {"", "a"}},
        {"abc counts 0", "abc", {}, "abc", {}},
        {"replace middle", "", {{1, "a"}, {2, "b"}, {3, "c"}, {2, "256"}},
         bytes({3, 1, 'a', 4, 4, 0, 1, 3, 1, 'c'}), {"a", "256", "c"}},
        {"replace last with long", "", {{1, "a"}, {2, "b"}, {2, s254}},
         bytes({3, 1, 'a', 0, 255, 0, 1}) + s254, {"a", s254}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TMList list;
        list.SetAllList(row.start);
        for (const auto& [index, value] : row.sets)
            list.SetList(index, value);
        EXPECT_EQ(list.List, row.bytes);
        EXPECT_EQ(elements(list), row.reads);
        EXPECT_EQ(list.GetList(list.GetLength() + 1), "");
        TMList fresh;
        fresh.SetAllList(list.List);
        EXPECT_EQ(elements(fresh), row.reads);
    }
}

// GetIli returns 0 for a decimal, for a value beyond 32 bits, for an empty element and past the
// end. Integer text stored as a string, such as "007", still gives 7.
TEST(TMList, IliIsEmptyAndAsString)
{
    TMList list;
    list.SetList(1, "1.5");
    list.SetList(2, "-2147483648");
    list.SetList(3, "2147483648");
    list.SetList(4, "007");
    // Element 5 does not exist yet, so writing 6 pads it with an empty element. -42 is stored as
    // its one low byte 214, since 256 - 42 = 214.
    list.SetIli(6, -42);
    EXPECT_EQ(list.GetIli(1), 0);                       // a decimal
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    EXPECT_EQ(list.GetIli(2), -2147483647 - 1);
    EXPECT_EQ(list.GetIli(3), 0);                       // beyond 32 bits
    EXPECT_EQ(list.GetIli(4), 7);                       // a string that is an integer text
    EXPECT_EQ(list.GetIli(5), 0);                       // the empty element
    EXPECT_EQ(list.GetIli(6), -42);
    EXPECT_EQ(list.GetIli(7), 0);                       // beyond the end
    EXPECT_EQ(list.List.substr(list.List.size() - 3), bytes({3, 5, 214}));
    EXPECT_FALSE(list.IsEmpty(5));
    EXPECT_FALSE(list.IsEmpty(1));

    // AsString doubles each quote but keeps the element's own header 7,1. That length 7 counts the
    // five undoubled bytes plus 2.
    TMList quoted;
    quoted.SetList(1, "a\"b\"\"");
    EXPECT_EQ(quoted.AsString(), bytes({7, 1}) + "a\"\"b\"\"\"\"");
}

// ---------------------------------------------------------------- type chosen by SetList

TEST(TMList, SetListChoosesTheType)
{
    // Integer types are only chosen for plain int64 text: 2^63 - 1 is type 4, while 2^63, leading
    // zeros, a sign, a space or "-0" stay strings. A decimal is chosen only when the text reads
    // back unchanged, so "1.0", "1.50", "2.5E3" and "-0.00000001" stay strings. The 64-bit limit
    // applies to the text times 10^8: 92233720368.5 gives 9.2233720368.5E18 and fits, while
    // 99999999999.5 gives about 1.0E19 and does not.
    struct Row {
        const char* value;
        int type; // type byte of the element written
        const char* read;
    };
    const Row rows[] = {
        {"12", 4, "12"},
        {"-7", 5, "-7"},
        {"9223372036854775807", 4, "9223372036854775807"},
        {"-9223372036854775808", 5, "-9223372036854775808"},
        {"9223372036854775808", 1, "9223372036854775808"},
        {"007", 1, "007"},
        {"+5", 1, "+5"},
        {" 5", 1, " 5"},
        {"1.0", 1, "1.0"},
        {"-0", 1, "-0"},
        {"1.50", 1, "1.50"},
        {"2.5E3", 1, "2.5E3"},
        {"1,5", 1, "1,5"},
        {"0.1", 6, "0.1"},
        {"-0.00000001", 1, "-0.00000001"},
        {"-1E-8", 7, "-1E-8"},
        {"123456.789", 6, "123456.789"},
        {"92233720368.5", 6, "92233720368.5"},
        // Values whose mantissa × 10^8 passes 64 bits stay strings, text unchanged.
        {"99999999999.5", 1, "99999999999.5"},
        {"-1E20", 1, "-1E20"},
        {"5E11", 1, "5E11"},
        {"1E12", 1, "1E12"},
        // Decimals keep 8 places: a smaller one rounds to 0.
        {"1E-20", 6, "0"},
        {"abc", 1, "abc"},
        {"INF", 1, "INF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        TMList list;
        list.SetList(1, row.value);
        ASSERT_GE(list.List.size(), 2u);
        // Every value here fits the short form, so byte 1 is the type byte. The ASSERT above
        // guards the index.
        EXPECT_EQ(int(static_cast<unsigned char>(list.List[1])), row.type);
        EXPECT_EQ(list.GetList(1), row.read);
    }
}

// Writes below index 1 throw out_of_range, while reads there simply return "".
TEST(TMList, WritesRejectIndexBelowOne)
{
    TMList list;
    EXPECT_THROW(list.SetList(0, "a"), std::out_of_range);
    EXPECT_THROW(list.ReplaceList(-1, TMList::MakeEmptyList()), std::out_of_range);
    EXPECT_EQ(list.GetList(0), "");
    EXPECT_EQ(list.GetList(-5), "");
}

// ---------------------------------------------------------------- decoding

TEST(TMList, DecodesEveryElementForm)
{
    struct Row {
        const char* name;
        std::string element;
        const char* read;
    };
    // Integer data longer than 8 bytes drops the bytes beyond the eighth. Once 8 bytes are
    // present, the top bit alone sets the sign, whatever the type byte says. Unknown types, and a
    // long header counting 0 with no type byte, read as "". A decimal with no mantissa bytes reads
    // 0 for type 6 and as mantissa -1 for type 7. The exponent byte e scales by 10^(e - 256): 255
    // gives 15 → 1.5 and 0 gives 25 → 2.5E-255. Text keeps 15 significant digits and switches to E
    // from 1E15 on, so 2^64 / 10 reads 1.84467440737096E18.
    const Row rows[] = {
        {"type 4, 8 bytes, high bit: signed", bytes({10, 4, 255, 255, 255, 255, 255, 255, 255, 255}), "-1"},
        {"type 4, ninth byte shifts out", bytes({11, 4, 1, 0, 0, 0, 0, 0, 0, 0, 7}), "1"},
        {"type 4 max", bytes({10, 4, 255, 255, 255, 255, 255, 255, 255, 127}), "9223372036854775807"},
        {"type 5 min", bytes({10, 5, 0, 0, 0, 0, 0, 0, 0, 128}), "-9223372036854775808"},
        {"type 5 eight bytes", bytes({10, 5, 255, 255, 255, 255, 255, 255, 255, 127}), "9223372036854775807"},
        {"integer in long form", bytes({0, 2, 0, 4, 5}), "5"},
        {"string in long form", bytes({0, 3, 0, 1, 'h', 'i'}), "hi"},
        {"long header without type", bytes({0, 0, 0}), ""},
        {"short type without data", bytes({2, 4}), "0"},
        {"unknown type 0", bytes({3, 0, 9}), ""},
        {"unknown type 2", bytes({3, 2, 9}), ""},
        {"unknown type 3", bytes({3, 3, 9}), ""},
        {"unknown type 8", bytes({3, 8, 9}), ""},
        {"decimal without exponent byte", bytes({2, 6}), ""},
        {"decimal zero", bytes({3, 6, 248}), "0"},
        {"decimal -1 mantissa", bytes({3, 7, 255}), "-0.1"},
        {"decimal E 255", bytes({4, 6, 255, 15}), "1.5"},
        {"decimal 10^15 switches to E", decimalElement(255, 10000000000000000ull), "1E15"},
        {"decimal 15 nines fixed", decimalElement(255, 9999999999999990ull), "999999999999999"},
        {"decimal rounds to 15 digits", decimalElement(248, 123456789012345678ull), "1234567890.12346"},
        {"decimal 0.0001 fixed", decimalElement(248, 10000), "0.0001"},
        {"decimal E 0 divides by 10^256", decimalElement(0, 25), "2.5E-255"},
        {"decimal over 8 mantissa bytes",
         bytes({12, 6, 255, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "1.84467440737096E18"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TMList list;
        // A trailing "z" element checks that the decoder found the end of the first element and
        // that the count is 2.
        list.SetAllList(row.element + bytes({3, 1, 'z'}));
        ASSERT_EQ(list.GetLength(), 2);
        EXPECT_EQ(list.GetList(1), row.read);
        EXPECT_EQ(list.GetList(2), "z");
    }
}

TEST(TMList, MalformedListsCountZero)
{
    struct Row {
        const char* name;
        std::string list;
    };
    // One bad element anywhere makes the whole list count 0 and every read give "" or 0. This
    // covers a length running past the end, a long header cut short, or a bad element after a good
    // one. Two empty elements 1,1 are well formed and count 2.
    const Row rows[] = {
        {"text", "abc"},
        {"element past the end", bytes({5, 1, 'a', 'b'})},
        {"long header cut", bytes({0, 5})},
        {"long header cut after one byte", bytes({0})},
        {"long element past the end", bytes({0, 9, 0, 1, 'a'})},
        {"good then cut header", bytes({3, 1, 'a', 0, 1})},
        {"good then past the end", bytes({3, 1, 'a', 4, 1, 'b'})},
        {"one byte", bytes({3})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TMList list;
        list.SetAllList(row.list);
        EXPECT_EQ(list.GetLength(), 0);
        EXPECT_EQ(list.GetList(1), "");
        EXPECT_EQ(list.GetIli(1), 0);
    }
    TMList twoEmpties;
    twoEmpties.SetAllList(bytes({1, 1}));
    EXPECT_EQ(twoEmpties.GetLength(), 2);
}

// ---------------------------------------------------------------- encoders and lb

TEST(TMList, Encoders)
{
    TMList list;
    EXPECT_EQ(TMList::MakeEmptyList(), bytes({1}));
    EXPECT_EQ(TMList::MakeIntList(INT64_MIN), bytes({10, 5, 0, 0, 0, 0, 0, 0, 0, 128}));
    // Decimals are rounded to 8 places. 0.000000004 becomes an empty mantissa of type 6 (0), and
    // -0.00000001 an empty mantissa of type 7 (-1).
    EXPECT_EQ(list.MakeFloatList(0), bytes({3, 6, 248}));
    EXPECT_EQ(list.MakeFloatList(-0.00000001L), bytes({3, 7, 248}));
    EXPECT_EQ(list.MakeFloatList(0.000000004L), bytes({3, 6, 248}));
    EXPECT_EQ(list.MakeFloatList(1.5L), bytes({7, 6, 248, 128, 209, 240, 8}));
    // 92233720368.5477 × 10^8 = 9223372036854770000 fits int64, giving 2 header bytes, 1 exponent
    // byte and 8 mantissa bytes = 11. 92233720368.55 × 10^8 = 9223372036855000000 exceeds
    // 9223372036854775807 and throws, as do -1e20 and NaN.
    EXPECT_EQ(list.MakeFloatList(92233720368.5477L).size(), 11u);
    EXPECT_THROW(list.MakeFloatList(92233720368.55L), std::out_of_range);
    EXPECT_THROW(list.MakeFloatList(-1e20L), std::out_of_range);
    EXPECT_THROW(list.MakeFloatList(NAN), std::out_of_range);

    const std::string max(TMList::MaxStringBytes, 'm');
    // The long count 255,255 is 65535: MaxStringBytes plus the type byte, the largest a two-byte
    // count can hold. One more text byte throws length_error.
    EXPECT_EQ(TMList::MakeStringList(max).substr(0, 4), bytes({0, 255, 255, 1}));
    try {
        TMList::MakeStringList(max + "m");
        ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "string of 65535 bytes does not fit one M list element (limit is 65534 bytes)");
    }
}

TEST(TMList, LbMapsArgumentKinds)
{
    const std::string str = "st";
    const char* nullText = nullptr;
    const char* text = "cp";
    int target = 0;
    const TMList list;
    // Each argument becomes elements according to its C++ type. int32 and int16 become integers,
    // the floating types go through MakeFloatList, and the text kinds become strings. nullptr, a
    // null char*, void* and int* each become one empty element 1. The kinds listed last add
    // nothing at all.
    const std::string got =
        list.lb(std::int32_t(-1), 1.5, 2.5L, 0.5f, str, std::string_view("sv"), "lit", text, nullptr,
                nullText, static_cast<void*>(&target), &target, std::int16_t(3),
                // kinds that add nothing
                true, 'c', std::int64_t(7), 7u, L'w', L"wide", std::wstring(L"ws"));
    const std::string want = bytes({2, 5}) + list.MakeFloatList(1.5L) + list.MakeFloatList(2.5L) +
                             list.MakeFloatList(0.5L) + bytes({4, 1, 's', 't', 4, 1, 's', 'v'}) +
                             bytes({5, 1, 'l', 'i', 't', 4, 1, 'c', 'p', 1, 1, 1, 1, 3, 4, 3});
    EXPECT_EQ(got, want);
    EXPECT_EQ(list.lb({std::int32_t(-1), 1.5, "st"}), bytes({2, 5}) + list.MakeFloatList(1.5L) + bytes({4, 1, 's', 't'}));
    // With no arguments lb gives "", not an empty element.
    EXPECT_EQ(list.lb(), "");

    // Brace construction builds List by the same mapping as lb.
    const TMList built{std::int32_t(256), "x", nullptr};
    EXPECT_EQ(built.List, bytes({4, 4, 0, 1, 3, 1, 'x', 1}));
    EXPECT_EQ(elements(built), (std::vector<std::string>{"256", "x", ""}));
    const TMList copy{built}; // a copy, not a one-argument list
    EXPECT_EQ(copy.List, built.List);
}

TEST(TMList, LbLimitIs32768Bytes)
{
    const TMList list;
    // The string plus its 4-byte long header fills exactly MaxLbLength. fill.substr(2) leaves room
    // for the 2-byte element of int32 0, and int64 and bool add nothing, so each call reaches the
    // limit exactly.
    const std::string fill(TMList::MaxLbLength - 4, 'f'); // long form: 4 header bytes
    EXPECT_EQ(list.lb(fill).size(), TMList::MaxLbLength);
    EXPECT_EQ(list.lb(fill.substr(2), std::int32_t(0)).size(), TMList::MaxLbLength);
    EXPECT_EQ(list.lb(fill, std::int64_t(1), true).size(), TMList::MaxLbLength);
    auto expectLimit = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "MAX LIST LENGTH (32768) EXCEEDED");
        }
    };
    // One more byte, or an extra empty element, exceeds the limit and throws runtime_error. A
    // string longer than MaxStringBytes hits this same lb message rather than length_error, and
    // brace construction is limited the same way.
    expectLimit([&] { (void)list.lb(fill + "f"); });
    expectLimit([&] { (void)list.lb(fill, nullptr); });
    expectLimit([&] { (void)list.lb(std::string(TMList::MaxStringBytes + 1, 'x')); });
    expectLimit([&] { TMList big{fill, std::int32_t(1)}; });

    // Element by element there is no such limit.
    TMList grown;
    // SetList is not bound by MaxLbLength: three fills make a List of about three times that size.
    for (int i = 1; i <= 3; ++i)
        grown.SetList(i, fill);
    EXPECT_EQ(grown.GetLength(), 3);
    EXPECT_EQ(grown.GetList(3), fill);
}

// ---------------------------------------------------------------- random round trips

// Exact decimal text of m / 10^8 in fixed notation.
std::string fixedText(std::int64_t m)
{
    // Pads the digits to at least 9 so at least one digit stands before the point, and puts the
    // point 8 places from the end. It then strips trailing zeros and a bare point. For example, m
    // = -150000000 gives "1.50000000", then "1.5", then "-1.5"; m = 5 gives "0.00000005".
    const bool negative = m < 0;
    std::string digits = std::to_string(negative ? -m : m);
    if (digits.size() < 9)
        digits.insert(0, 9 - digits.size(), '0');
    std::string text = digits.substr(0, digits.size() - 8) + "." + digits.substr(digits.size() - 8);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return negative ? "-" + text : text;
}

TEST(TMList, RandomValuesRoundTrip)
{
    std::mt19937_64 rng(20261214);
    TMList list;
    std::vector<std::string> want;
    std::vector<int> wantType;
    for (int i = 0; i < 3000; ++i) {
        std::string value;
        int type = 0; // expected type byte, 0 when either decimal or string may do
        switch (rng() % 4) {
        case 0: { // bytes of any value, lengths around the short/long border
            // Lengths are either 250 to 257, across the 253/254 switch to the long form, or
            // anything below 400.
            const std::size_t len = rng() % 3 == 0 ? 250 + rng() % 8 : rng() % 400;
            for (std::size_t k = 0; k < len; ++k)
                value += char(rng() & 0xFF);
            break;
        }
        case 1: { // integers of every byte length
            // Shifting a random 64-bit value right by 0 to 63 spreads the integers over every byte
            // length.
            const auto v = std::int64_t(rng()) >> (rng() % 64);
            value = std::to_string(v);
            type = v < 0 ? 5 : 4;
            break;
        }
        default: { // decimals with up to 8 places and 15 digits
            std::int64_t m = std::int64_t(rng() % 1000000000000000ull) >> (rng() % 50);
            if (rng() % 2)
                m = -m;
            value = fixedText(m);
            // A type is expected only for a fraction with |m| ≥ 10000, i.e. at least 0.0001, where
            // the number text is fixed and reads back unchanged. Whole values and smaller
            // fractions may be stored either way.
            if (m % 100000000 != 0 && std::llabs(m) >= 10000)
                type = m < 0 ? 7 : 6;
            break;
        }
        }
        list.SetList(i + 1, value);
        want.push_back(value);
        wantType.push_back(type);
    }
    TMList fresh;
    fresh.SetAllList(list.List);
    ASSERT_EQ(fresh.GetLength(), int(want.size()));
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i]);
        EXPECT_EQ(fresh.GetList(int(i + 1)), want[i]);
        EXPECT_EQ(list.GetList(int(i + 1)), want[i]);
    }
    // The type bytes, found by walking the encoding independently.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(fresh.List.data());
        // A non-zero first byte is a short header with the type next. A zero starts a long header,
        // whose type follows its two count bytes.
        const int type = b[pos] ? b[pos + 1] : b[pos + 3];
        if (wantType[i] != 0) {
            EXPECT_EQ(type, wantType[i]) << want[i];
        }
        // A short element's length byte counts the whole element. A long one adds its 3 header
        // bytes to the little-endian count, for example 3 + 45 + 256 = 304 for 300 text bytes.
        pos += b[pos] ? b[pos] : 3 + (b[pos + 1] | b[pos + 2] << 8);
    }
}

// The cached offsets against a fresh walk, across every kind of write.
TEST(TMList, CacheFollowsEveryWrite)
{
    std::mt19937 rng(7);
    TMList list;
    for (int step = 0; step < 3000; ++step) {
        const int count = list.GetLength();
        // Indexes run from 1 to count + 3, so writes also land past the end and pad.
        const int index = 1 + int(rng() % unsigned(count + 3));
        switch (rng() % 6) {
        case 0:
            list.SetList(index, std::to_string(int(rng() % 1000) - 500));
            break;
        case 1:
            list.SetList(index, std::string(rng() % 300, 'a'));
            break;
        case 2:
            list.ReplaceList(index, TMList::MakeEmptyList());
            break;
        case 3:
            // One element is replaced by two, so every later index shifts by one.
            list.ReplaceList(index, TMList::MakeIntList(index) + TMList::MakeStringList("two"));
            break;
        case 4:
            // This element claims 9 bytes, so the whole list then counts 0 until a later write or
            // truncation makes it parse again.
            list.ReplaceList(index, bytes({9, 1})); // malformed: runs past the end
            break;
        default:
            // Sometimes cuts List to a random prefix through SetAllList, which the cache must
            // follow as well.
            if (rng() % 4 == 0)
                list.SetAllList(list.List.substr(0, rng() % (list.List.size() + 1)));
            else if (count == 0)
                list.SetAllList({});
            break;
        }
        TMList fresh;
        fresh.SetAllList(list.List);
        ASSERT_EQ(list.GetLength(), fresh.GetLength()) << "step " << step;
        // The comparison also covers one past the end, which must read "" in both lists.
        for (int i = 1; i <= fresh.GetLength() + 1; ++i)
            ASSERT_EQ(list.GetList(i), fresh.GetList(i)) << "step " << step << " element " << i;
    }
}

TEST(TMList, DirectWritesOfListAreSeenAfterClearList)
{
    TMList list;
    list.SetAllList(bytes({3, 1, 'a', 3, 1, 'b'}));
    EXPECT_EQ(list.GetLength(), 2);
    // The new bytes have the same length as the old ones, so only ClearList makes the reads below
    // see them.
    list.List = bytes({2, 1, 4, 1, 'x', 'y'}); // same size, buffer reused
    list.ClearList();
    EXPECT_EQ(elements(list), (std::vector<std::string>{"", "xy"}));
    // Element 2's length byte goes from 4 to 5, which now runs past the end. The read gives "" and
    // the count falls to 0 instead of keeping the cached value.
    list.List[2] = 5; // header edited in place: the element's own header is re-checked
    EXPECT_EQ(list.GetList(2), "");
    EXPECT_EQ(list.GetLength(), 0);
}

// ---------------------------------------------------------------- number text

TEST(TMList, FormatGeneral)
{
    struct Row {
        long double x;
        int precision;
        const char* text;
    };
    // precision is the number of significant digits, with trailing zeros dropped and -0 shown as
    // "0". Fixed notation is used from 1E-4 up to below 10^precision, and E notation with no plus
    // sign or padding otherwise. 2500 needs 4 digits, so at precision 2 it becomes 2.5E3. 1e4000
    // needs the long double range.
    const Row rows[] = {
        {0, 15, "0"},
        {-0.0L, 15, "0"},
        {1.5L, 15, "1.5"},
        {-1.5L, 15, "-1.5"},
        {0.1L, 15, "0.1"},
        {100, 15, "100"},
        {0.0001L, 15, "0.0001"},
        {0.00001L, 15, "1E-5"},
        {-0.00012345L, 15, "-0.00012345"},
        {1e15L, 15, "1E15"},
        {999999999999999.0L, 15, "999999999999999"},
        {9999999999999999.0L, 15, "1E16"},
        {123456789012345678.0L, 15, "1.23456789012346E17"},
        {1.0L / 3, 15, "0.333333333333333"},
        {2.0L / 3, 15, "0.666666666666667"},
        {0.99999999999999999L, 15, "1"},
        {1e300L, 15, "1E300"},
        {2.5e-300L, 15, "2.5E-300"},
        {1e4000L, 15, "1E4000"},
        {2500, 4, "2500"},
        {2500, 2, "2.5E3"},
        {1.25L, 2, "1.3"},
        {0.5L, 1, "0.5"},
        {INFINITY, 15, "INF"},
        {-INFINITY, 15, "-INF"},
        {NAN, 15, "NAN"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(kestrum::formatGeneral(row.x, row.precision), row.text);
    }
}

// Digits and exponent against the standard library's correctly rounded scientific form.
TEST(TMList, FormatGeneralDigitsAreCorrectlyRounded)
{
    std::mt19937_64 rng(99);
    for (int i = 0; i < 20000; ++i) {
        // A random 64-bit integer scaled by 2^-264 to 2^135 covers a wide range of magnitudes and
        // digit patterns.
        const long double x =
            std::ldexp(static_cast<long double>(rng()), int(rng() % 400) - 264);
        char buf[64];
        // 14 digits after the point make 15 significant digits, the precision passed to
        // formatGeneral below.
        const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
        std::string sci(buf, r.ptr); // d.dddddddddddddde[+-]xx
        const auto ePos = sci.find('e');
        std::string digits = sci.substr(0, 1) + sci.substr(2, ePos - 2);
        int exponent = 0;
        // The '+' of the exponent is skipped because std::from_chars does not accept a leading
        // plus.
        std::from_chars(sci.data() + ePos + (sci[ePos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
        while (digits.size() > 1 && digits.back() == '0')
            digits.pop_back();

        const std::string mine = kestrum::formatGeneral(x, 15);
        std::string mineDigits;
        int mineExponent = 0;
        if (const auto e = mine.find('E'); e != std::string::npos) {
            for (char c : mine.substr(0, e))
                if (c != '.')
                    mineDigits += c;
            std::from_chars(mine.data() + e + 1, mine.data() + mine.size(), mineExponent);
        } else {
            const auto point = mine.find('.');
            const std::string intPart = mine.substr(0, point);
            const std::string all = point == std::string::npos ? intPart : intPart + mine.substr(point + 1);
            const auto first = all.find_first_not_of('0');
            mineDigits = all.substr(first);
            // In fixed text, the exponent is the integer digit count minus 1. For "0.000…", it is
            // minus the index of the first non-zero digit, counting the leading "0": "0.0001"
            // gives "00001" and -4.
            mineExponent = intPart == "0" ? -int(first) : int(intPart.size()) - 1;
            while (mineDigits.size() > 1 && mineDigits.back() == '0')
                mineDigits.pop_back();
        }
        ASSERT_EQ(mineDigits, digits) << sci << " " << mine;
        ASSERT_EQ(mineExponent, exponent) << sci << " " << mine;
    }
}

TEST(TMList, StrToFloatDefUsesPointOnly)
{
    struct Row {
        const char* text;
        long double value; // -99 stands for the default
    };
    // Parsing accepts only '.' as the point, surrounding spaces, a leading sign, ".5", "7." and
    // exponents. A comma, empty text, a lone point, an incomplete exponent, inf, nan, hex, an
    // inner space or a value beyond the long double range all give the default.
    const Row rows[] = {
        {"1.5", 1.5L}, {" 2 ", 2}, {"+3", 3}, {"-.5", -0.5L}, {"1e3", 1000}, {"1E-2", 0.01L},
        {"7.", 7},     {"1,5", -99}, {"", -99}, {".", -99}, {"1E", -99}, {"1e+", -99},
        {"abc", -99},  {"inf", -99}, {"nan", -99}, {"0x10", -99}, {"1 2", -99}, {"1E99999", -99},
    };
    const TMList list;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(list.StrToFloatDef(row.text, -99), row.value);
        // The member and the free StrToFloatDef must agree on every row.
        EXPECT_EQ(StrToFloatDef(row.text, -99), row.value);
    }
}

} // namespace
