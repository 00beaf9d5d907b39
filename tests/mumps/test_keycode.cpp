// Tests of the global key encoding: canonical-number recognition, the ordering invariant over
// many random mixed keys against an independent M-collation comparator, exact round trips, and
// the refusal of "" and over-long keys.
#include "mumps/keycode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;
using mumps::SubscriptError;
namespace kc = mumps::keycode;

namespace {

// ---- Reference M collation, written without the encoder's exponent/digit-pair model.

// Compares two canonical numbers as decimals: sign, then integer part by length and digits,
// then fraction digits padded with zeros.
int compareNumbers(const std::string& a, const std::string& b) {
    // The only canonical zero is "0" ("-0" is not canonical), so zero gets sign 0 and sorts
    // between negatives and positives.
    bool na = a[0] == '-', nb = b[0] == '-';
    bool za = a == "0", zb = b == "0";
    int sa = za ? 0 : (na ? -1 : 1), sb = zb ? 0 : (nb ? -1 : 1);
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    // Splits off the sign and the point: "-1.05" gives ip "1" and fp "05", while ".5" gives an
    // empty ip.
    auto split = [](const std::string& s, std::string& ip, std::string& fp) {
        std::string body = s[0] == '-' ? s.substr(1) : s;
        auto dot = body.find('.');
        ip = body.substr(0, dot);
        fp = dot == std::string::npos ? "" : body.substr(dot + 1);
    };
    std::string ia, fa, ib, fb;
    split(a, ia, fa);
    split(b, ib, fb);
    int mag;
    // Canonical numbers have no leading zeros, so a longer integer part means a larger magnitude,
    // and parts of equal length compare digit by digit.
    if (ia.size() != ib.size()) mag = ia.size() < ib.size() ? -1 : 1;
    else if (ia != ib) mag = ia < ib ? -1 : 1;
    else {
        // Pads the fractions to equal length so they compare as digits. For -1.5 vs -1.05, "50" >
        // "05" gives mag 1, and the negative sign flips it to -1.
        std::size_t n = std::max(fa.size(), fb.size());
        fa.resize(n, '0');
        fb.resize(n, '0');
        mag = fa == fb ? 0 : (fa < fb ? -1 : 1);
    }
    return sa > 0 ? mag : -mag;
}

// Reference M collation: every canonical number precedes every string, numbers compare by value
// and strings by unsigned bytes.
int compareSubscripts(const std::string& a, const std::string& b) {
    bool numA = kc::isCanonicalNumber(a), numB = kc::isCanonicalNumber(b);
    if (numA && numB) return compareNumbers(a, b);
    if (numA != numB) return numA ? -1 : 1;
    int c = a.compare(b);  // std::string compares bytes as unsigned char
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A global reference as the generator builds it: the name without a caret, and the subscripts in
// order.
struct Ref {
    std::string global;
    std::vector<std::string> subs;
};

// Global names compare bytewise first. With equal names the first differing subscript decides, and
// a reference that is a prefix of another (its parent) sorts first.
int compareRefs(const Ref& a, const Ref& b) {
    if (a.global != b.global) return a.global < b.global ? -1 : 1;
    std::size_t n = std::min(a.subs.size(), b.subs.size());
    for (std::size_t i = 0; i < n; ++i)
        if (int c = compareSubscripts(a.subs[i], b.subs[i])) return c;
    if (a.subs.size() == b.subs.size()) return 0;
    return a.subs.size() < b.subs.size() ? -1 : 1;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Orders encoded keys as raw unsigned bytes, with a shorter prefix first; this is the order the
// encoding must reproduce.
int compareKeys(const std::string& a, const std::string& b) {
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return sign(c);
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---- Random mixed subscripts

class Generator {
public:
    // The seed fixes the whole sequence, so each test sees the same values on every run and a
    // failure can be reproduced.
    explicit Generator(unsigned seed) : m_rng(seed) {}

    // Builds a canonical number from up to 18 significant digits, with a non-zero first digit and
    // no trailing zeros. An exponent then places the point: digits "12" give ".0012" at exponent
    // -2, "1.2" at 1 and "1200" at 4.
    std::string number() {
        int nDigits = pick(1, 18);
        std::string digits;
        for (int i = 0; i < nDigits; ++i) digits += char('0' + pick(i == 0 ? 1 : 0, 9));
        while (digits.back() == '0') digits.pop_back();
        int n = int(digits.size());
        // One time in ten the exponent spans -127 to 127, reaching the limits tested in
        // CanonicalNumbers; otherwise it spans -6 to 22.
        int exponent = pick(0, 9) == 0 ? pick(-127, 127) : pick(-6, 22);
        std::string text;
        if (exponent <= 0) text = "." + std::string(std::size_t(-exponent), '0') + digits;
        else if (exponent < n) text = digits.substr(0, std::size_t(exponent)) + "." + digits.substr(std::size_t(exponent));
        else text = digits + std::string(std::size_t(exponent - n), '0');
        return pick(0, 1) ? "-" + text : text;
    }

    // A quarter of the strings come from near-miss texts that look numeric but are not canonical,
    // or that hold NUL and 0xFF bytes. The rest are 1 to 6 bytes from an alphabet of boundary
    // bytes. These can also form canonical numbers such as "1", which exercises the number/string
    // split.
    std::string string() {
        static const std::vector<std::string> tricky = {
            "\0"s, "\0\0"s, "\x01"s, "\x01\x02"s, "\x02"s, "\xFF"s, "\xFF\xFF"s, "a\0b"s, "-", "-0", ".", "0.5",
            "012", "1.0", "1E3", "+1", "1.", "-.0", " 1", "A", "a", "Z", "1234567890123456789"};
        if (pick(0, 3) == 0) return tricky[std::size_t(pick(0, int(tricky.size()) - 1))];
        static const char alphabet[] = {'\0', '\x01', '\x02', '-', '.', '0', '1', '9', 'A', 'a', '"', '\x7F', '\x80', '\xFE', '\xFF'};
        std::string s;
        int len = pick(1, 6);
        for (int i = 0; i < len; ++i) s += alphabet[pick(0, int(sizeof alphabet) - 1)];
        return s;
    }

    // Two fifths are numbers, two fifths are strings, and one fifth are values around small
    // integers and decimals, where ordering mistakes are most likely.
    std::string subscript() {
        static const std::vector<std::string> near = {"0", "1", "10", "100", "1.5", "1.05", ".1", ".01", "-1", "-1.5",
                                                      "-10", "-.1", "-.01", "2", "99", "999999999999999999"};
        switch (pick(0, 4)) {
        case 0: return near[std::size_t(pick(0, int(near.size()) - 1))];
        case 1:
        case 2: return number();
        default: return string();
        }
    }

    // Depth runs from 0 to 4, so unsubscripted references and parent/child pairs both occur; the
    // names include lower case and % to exercise name ordering.
    Ref ref() {
        static const std::vector<std::string> globals = {"A", "AB", "B", "a", "%Z", "R9"};
        Ref r{globals[std::size_t(pick(0, int(globals.size()) - 1))], {}};
        int depth = pick(0, 4);
        for (int i = 0; i < depth; ++i) r.subs.push_back(subscript());
        return r;
    }

    // Both ends are inclusive, so pick(0, 9) == 0 holds one time in ten.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

private:
    std::mt19937 m_rng;
};

// ---- Tests

TEST(KeyCode, CanonicalNumbers) {
    struct Row {
        const char* text;
        bool canonical;
    } rows[] = {
        {"0", true},       {"1", true},         {"12", true},      {"-1.5", true},     {".3", true},
        {"-.3", true},     {"1000", true},      {"1.25", true},    {".000001", true},  {"999999999999999999", true},
        {"1000000000000000000000", true},       {"123456789012345678", true},          {".123456789012345678", true},
        {"1E3", false},    {"012", false},      {"1.0", false},    {"-0", false},      {".", false},
        {"", false},       {"-", false},        {"+1", false},     {"1.", false},      {"0.5", false},
        {"1234567890123456789", false},         {".1234567890123456789", false},       {" 1", false},
        {"1 ", false},     {"--1", false},      {"1-", false},     {"00", false},      {"-.0", false},
        {"1.2.3", false},  {"abc", false},     {"120", true},     {"9", true},        {"10a", false},
        {"100000000000000000", true},           {"1000000000000000000", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(kc::isCanonicalNumber(row.text), row.canonical);
    }
    // Exponent limits: 10^126 has 127 integer digits and is the largest magnitude kept as a number.
    EXPECT_TRUE(kc::isCanonicalNumber("1" + std::string(126, '0')));
    // 127 zeros make 128 integer digits, one past the limit.
    EXPECT_FALSE(kc::isCanonicalNumber("1" + std::string(127, '0')));
    // The smallest magnitude kept is 10^-128 (a point, 127 zeros, then a 1); one more zero is
    // refused.
    EXPECT_TRUE(kc::isCanonicalNumber("." + std::string(127, '0') + "1"));
    EXPECT_FALSE(kc::isCanonicalNumber("." + std::string(128, '0') + "1"));
}

// A hand-checked strictly increasing sequence: validates the reference comparator and the encoder.
TEST(KeyCode, KnownOrder) {
    const std::vector<std::string> ordered = {
        "-1000", "-999.5", "-10", "-1.5", "-1.05", "-1", "-.5", "-.05", "-.000001", "0", ".000001", ".05", ".5", "1",
        "1.05", "1.5", "2", "10", "100", "999999999999999999", "1000000000000000000000",
        "\0"s, "\0\0"s, "\0\x01"s, "\x01"s, "\x01\0"s, "\x02"s, " ", "\"", "-", "-0", ".", "0.5", "012", "1.0", "1E3", "A",
        "AB", "B", "a", "\x7F", "\x80", "\xFF"s, "\xFF\xFF"s};
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        SCOPED_TRACE("position " + std::to_string(i) + ": " + ordered[i] + " < " + ordered[i + 1]);
        std::vector<std::string> a{ordered[i]}, b{ordered[i + 1]};
        // Each adjacent pair is checked against the reference first, so an error in the list
        // itself shows up apart from an encoder error.
        EXPECT_EQ(compareSubscripts(ordered[i], ordered[i + 1]), -1);
        EXPECT_LT(compareKeys(kc::encodeKey("G", a), kc::encodeKey("G", b)), 0);
        // The order holds whatever follows: a's descendants stay below b.
        std::vector<std::string> aChild{ordered[i], "\xFF\xFF"s}, bChild{ordered[i + 1], "-999"};
        EXPECT_LT(compareKeys(kc::encodeKey("G", aChild), kc::encodeKey("G", b)), 0);
        EXPECT_LT(compareKeys(kc::encodeKey("G", a), kc::encodeKey("G", bChild)), 0);
    }
}

TEST(KeyCode, RandomMixedKeysFollowCollation) {
    Generator gen(20261214);
    std::vector<Ref> refs;
    std::vector<std::string> keys;
    // Each of the 6000 references is encoded once. Pairs are then drawn at random for up to 300000
    // comparisons, stopping after ten failures to keep the output short.
    for (int i = 0; i < 6000; ++i) {
        refs.push_back(gen.ref());
        keys.push_back(kc::encodeKey(refs.back().global, refs.back().subs));
    }
    int failures = 0;
    for (int n = 0; n < 300000 && failures < 10; ++n) {
        std::size_t i = std::size_t(gen.pick(0, int(refs.size()) - 1)), j = std::size_t(gen.pick(0, int(refs.size()) - 1));
        int want = compareRefs(refs[i], refs[j]), got = compareKeys(keys[i], keys[j]);
        if (want != got) {
            ++failures;
            ADD_FAILURE() << kc::referenceText(refs[i].global, refs[i].subs) << " vs "
                          << kc::referenceText(refs[j].global, refs[j].subs) << ": collation " << want << ", keys " << got;
        }
    }
    // Sorted by key, neighbours must be in collation order (catches a non-transitive encoding).
    std::vector<std::size_t> idx(refs.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    // The sort uses only the byte order of the keys, so adjacent entries must then be
    // non-decreasing under the reference collation.
    std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return compareKeys(keys[a], keys[b]) < 0; });
    for (std::size_t i = 0; i + 1 < idx.size(); ++i)
        ASSERT_LE(compareRefs(refs[idx[i]], refs[idx[i + 1]]), 0) << kc::referenceText(refs[idx[i]].global, refs[idx[i]].subs);
}

// The direct comparator (for local arrays) agrees with the reference and with the encodings.
TEST(KeyCode, CompareSubscriptsAgreesWithEncoding) {
    Generator gen(99);
    for (int i = 0; i < 100000; ++i) {
        // Every seventh pair compares a value with itself, so the equal result 0 is covered.
        std::string a = gen.subscript(), b = i % 7 == 0 ? a : gen.subscript();
        std::string ka, kb;
        // appendSubscript encodes one subscript alone, so single encodings are checked against
        // collation as well as whole keys.
        kc::appendSubscript(ka, a);
        kc::appendSubscript(kb, b);
        int want = compareSubscripts(a, b);
        ASSERT_EQ(kc::compareSubscripts(a, b), want) << a << " vs " << b;
        ASSERT_EQ(compareKeys(ka, kb), want) << a << " vs " << b;
    }
}

TEST(KeyCode, RoundTripIsExact) {
    Generator gen(7);
    for (int i = 0; i < 20000; ++i) {
        Ref r = gen.ref();
        std::string key = kc::encodeKey(r.global, r.subs);
        // Decoding must return the exact subscript texts, including strings that look like numbers
        // and strings holding NUL bytes.
        kc::DecodedKey d = kc::decodeKey(key);
        ASSERT_EQ(d.global, r.global);
        ASSERT_EQ(d.subs, r.subs) << kc::referenceText(r.global, r.subs);
    }
    // Integers up to the longest digit run (trailing zeros are not significant digits).
    for (const char* n : {"1", "10", "120", "7000", "100000000000000000", "999999999999999999", "1000000000000000000"}) {
        // The trailing "x" checks that the number's encoding ends exactly where the next subscript
        // begins.
        std::vector<std::string> subs{n, "x"};
        ASSERT_EQ(kc::decodeKey(kc::encodeKey("G", subs)).subs, subs) << n;
    }
    // Generated numbers are canonical by construction: the generator and the test agree.
    for (int i = 0; i < 2000; ++i) {
        // Guards the generator itself: a non-canonical number would be collated as a string by the
        // reference.
        std::string n = gen.number();
        ASSERT_TRUE(kc::isCanonicalNumber(n)) << n;
    }
}

TEST(KeyCode, GlobalNameAndCaret) {
    std::vector<std::string> subs{"1"};
    // A leading caret is stripped; an empty name, a bare caret and a name holding NUL are all
    // refused.
    EXPECT_EQ(kc::encodeKey("^G", subs), kc::encodeKey("G", subs));
    EXPECT_EQ(kc::decodeKey(kc::encodeKey("^G", subs)).global, "G");
    EXPECT_THROW(kc::encodeKey("", subs), SubscriptError);
    EXPECT_THROW(kc::encodeKey("^", subs), SubscriptError);
    EXPECT_THROW(kc::encodeKey("G\0x"s, subs), SubscriptError);
}

TEST(KeyCode, RefusedSubscripts) {
    struct Row {
        const char* name;
        std::vector<std::string> subs;
        std::string message;
    } rows[] = {
        {"empty only", {""}, "empty subscript in ^G(\"\")"},
        {"empty inside", {"1", "", "a"}, "empty subscript in ^G(1,\"\",\"a\")"},
        {"one byte over", {std::string(508, 'x')},
         "subscripts too long: ^G(\"" + std::string(73, 'x') + "... needs a key of 512 bytes (limit is 511)"},
        {"many levels", std::vector<std::string>(200, "12"),
         "subscripts too long: ^G(12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12,12..."
         " needs a key of 802 bytes (limit is 511)"},
    };
    // Each row must throw SubscriptError with the exact message. The message shows the reference
    // cut short with "..." and the key size it would need.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            kc::encodeKey("G", row.subs);
            ADD_FAILURE() << "no error";
        } catch (const SubscriptError& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
    // The largest key LMDB takes is accepted: name 'G' + 0x00 + 0x40 + 507 bytes + 0x00 = 511.
    std::vector<std::string> longest{std::string(507, 'x')};
    EXPECT_EQ(kc::encodeKey("G", longest).size(), kc::kMaxKeyBytes);
}

TEST(KeyCode, CorruptKeysAreStorageErrors) {
    // Each key is malformed in some way the decoder must report as StorageError instead of
    // returning a reference.
    const std::string bad[] = {"G"s, "G\0\x05"s, "G\0\x40" "abc"s, "G\0\x30\x81"s, "G\0\x30\x81\xF0\0"s,
                               "G\0\x40\x01\x07\0"s, "G\0\x40\0"s};
    for (const std::string& key : bad) {
        // referenceText quotes the binary key so the trace output stays printable.
        SCOPED_TRACE(kc::referenceText("key", std::vector<std::string>{key}));
        EXPECT_THROW(kc::decodeKey(key), mumps::StorageError);
    }
}

}  // namespace
