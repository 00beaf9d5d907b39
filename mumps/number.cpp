// M decimal arithmetic: 18 significant digits, further digits dropped (toward zero), exact
// integer results while they fit. Intermediate results use 128-bit integers.
#include "mumps/number.h"

#include "mumps/errors.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace mumps {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr int64_t kMaxMant = 1000000000000000000LL;  // 10^18
// The one range of every number, whatever made it (a literal, a string converted, any
// operator): magnitudes below 10^kMaxDigits; larger ones are <MAXNUMBER>. Every mantissa fits
// with an exponent up to kMaxExp; a larger exponent needs a mantissa of fewer digits.
constexpr int kMaxDigits = 78;
constexpr int kMaxExp = kMaxDigits - 18;
constexpr int kMinExp = -130;    // smaller magnitudes underflow to 0

// 10^0 .. 10^38: every power of ten below 2^128.
constexpr int kPow10Wide = 39;
constexpr auto kPow10w = [] {
    std::array<u128, kPow10Wide> t{};
    u128 r = 1;
    for (int i = 0; i < kPow10Wide; ++i, r *= 10)
        t[size_t(i)] = r;
    return t;
}();

u128 pow10u(int n)
{
    return kPow10w[size_t(n)];  // (0 <= n <= 38 at every caller)
}

// The number of decimal digits of u (0 for 0): from its bit length (b * 1233 / 4096 is
// log10(2^b) rounded down, at most one below the count), then one look at the table.
int digitsOf(u128 u)
{
    if (u == 0)
        return 0;
    const uint64_t hi = uint64_t(u >> 64);
    const int bits = hi ? 128 - __builtin_clzll(hi) : 64 - __builtin_clzll(uint64_t(u));
    const int t = (bits * 1233) >> 12;
    return t + (u >= kPow10w[size_t(t)]);
}

constexpr int64_t kPow10[19] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                1000000000, 10000000000, 100000000000, 1000000000000,
                                10000000000000, 100000000000000, 1000000000000000,
                                10000000000000000, 100000000000000000, 1000000000000000000};

// The decimal digits of 'u' written right to left, two at a time, ending just before 'end';
// returns where they start (at most 20 before 'end'). (Written out here: std::to_chars is
// not inlined once it has two callers, and it counts the digits first.)
constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";
[[gnu::always_inline]] inline char* writeDigits(char* end, uint64_t u)
{
    char* p = end;
    while (u >= 100) {
        const uint64_t q = u / 100;
        const size_t k = size_t(u - q * 100) * 2;
        u = q;
        *--p = kDigitPairs[k + 1];
        *--p = kDigitPairs[k];
    }
    if (u >= 10) {
        *--p = kDigitPairs[u * 2 + 1];
        *--p = kDigitPairs[u * 2];
    } else {
        *--p = char('0' + u);
    }
    return p;
}

Number make(i128 mant, int64_t e);

// m * 10^d in 64 bits, false on overflow.
inline bool scale64(int64_t m, int d, int64_t& out)
{
    if (d > 18)
        return false;
    return !__builtin_mul_overflow(m, kPow10[d], &out);
}

// The common case of make(): a 64-bit mantissa below 10^18 and an exponent in range.
inline Number make64(int64_t m, int64_t e)
{
    if (m == 0)
        return {};
    if (m >= kMaxMant || m <= -kMaxMant || e > kMaxExp - 20 || e < kMinExp + 20)
        return make(i128(m), e);
    int64_t v;
    if (e > 0 && scale64(m, int(e), v) && numdetail::inRange(v))
        return numdetail::plainNumber(v);  // an integer below 10^18
    // A fraction (its trailing zeros into the exponent while it stays one, so that a whole
    // number ends at e == 0) or an integer of 10^18 or more.
    while (e != 0 && m % 10 == 0) {
        m /= 10;
        ++e;
    }
    Number n;
    n.m = m;
    n.e = int32_t(e);
    return n;
}

// Builds a normalized number from a 128-bit mantissa and exponent, keeping 18 significant
// digits: further digits are dropped (truncation toward zero, as GT.M does).
Number make(i128 mant, int64_t e)
{
    if (mant == 0)
        return {};
    bool neg = mant < 0;
    u128 u = neg ? u128(-mant) : u128(mant);
    if (u >= u128(kMaxMant)) {
        // The digits past the 18th dropped in one division (dropping them one at a time,
        // each truncated, gives the same).
        int k = digitsOf(u) - 18;
        e += k;
        if (k > 19) {  // (in two steps, each by a divisor of 64 bits)
            u /= uint64_t(kPow10w[19]);
            k -= 19;
        }
        u /= uint64_t(kPow10w[size_t(k)]);
    }
    // (below 10^18 now: 64-bit divisions)
    uint64_t v = uint64_t(u);
    while (v % 10 == 0) {
        v /= 10;
        ++e;
    }
    u = v;
    if (e > kMaxExp && digitsOf(u) + e > kMaxDigits)
        raise("MAXNUMBER");
    if (e < kMinExp) {
        // Shift right with rounding until the exponent is representable, or underflow to 0.
        while (e < kMinExp && u) {
            u /= 10;
            ++e;
        }
        if (!u)
            return {};
        while (u % 10 == 0) {
            u /= 10;
            ++e;
        }
    }
    v = uint64_t(u);
    if (e > 0 && e < 18 && v < uint64_t(kPow10[18 - e])) {
        v *= uint64_t(kPow10[e]);  // an integer below 10^18: {value, 0}
        e = 0;
    }
    Number n;
    n.m = neg ? -int64_t(v) : int64_t(v);
    n.e = int32_t(e);
    return n;
}

// Brings a and b to one exponent when that fits 128 bits; false otherwise.
bool align(const Number& a, const Number& b, i128& ma, i128& mb, int& e)
{
    e = std::min(a.e, b.e);
    int da = a.e - e, db = b.e - e;
    if (da > 20 || db > 20)
        return false;
    ma = i128(a.m) * i128(pow10u(da));
    mb = i128(b.m) * i128(pow10u(db));
    return true;
}

// a scaled to 18 significant digits (same value, smaller exponent).
void widen(const Number& a, i128& m, int& e)
{
    u128 u = a.m < 0 ? u128(-i128(a.m)) : u128(a.m);
    int k = 18 - digitsOf(u);
    m = i128(a.m) * i128(pow10u(k));
    e = a.e - k;
}

}  // namespace

Number numdetail::intNumberSlow(int64_t v)
{
    return make64(v, 0);
}

Number Number::fromScaled(int64_t m, int64_t e)
{
    return make64(m, e);
}

Number Number::fromDouble(double d)
{
    if (!std::isfinite(d))
        raise("MAXNUMBER");
    if (d == 0)
        return {};
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 16);
    for (char* p = buf; p < r.ptr; ++p)
        if (*p == 'e')
            *p = 'E';  // M reads only an upper-case exponent mark
    return parse(std::string_view(buf, size_t(r.ptr - buf)));
}

namespace {

Number parseLong(std::string_view s);

// Number::parse of a text that is not 1 to 18 plain digits: an optional '-', then 1 to 18
// digits with at most one '.' among them but not last, and nothing after ("-12", "1.25",
// ".5") in one pass; 'i' digits of value 'v' were read already. Anything else: parseLong.
[[gnu::noinline]] Number parseDecimal(std::string_view s, size_t i, uint64_t v)
{
    const size_t n = s.size();
    const bool neg = i == 0 && n > 1 && s[0] == '-';
    if (neg) {
        for (i = 1; i < n; ++i) {
            const unsigned d = unsigned(uint8_t(s[i])) - '0';
            if (d > 9)
                break;
            v = v * 10 + d;  // (wraps past 19 digits: such a text goes the long way)
        }
    }
    size_t digits = i - neg;
    int64_t e = 0;
    if (i < n && s[i] == '.') {
        const size_t dot = i;
        for (++i; i < n; ++i) {
            const unsigned d = unsigned(uint8_t(s[i])) - '0';
            if (d > 9)
                break;
            v = v * 10 + d;
        }
        e = int64_t(dot) + 1 - int64_t(i);
        digits += size_t(-e);
        if (e == 0)
            digits = 0;  // "5." and "." go the long way
    }
    if (i == n && digits - 1 < 18) {
        const int64_t m = neg ? -int64_t(v) : int64_t(v);
        return e == 0 ? numdetail::plainNumber(m) : make64(m, e);
    }
    return parseLong(s);
}

}  // namespace

Number Number::parse(std::string_view s)
{
    // The most common text first: 1 to 18 digits and nothing else.
    const size_t n = s.size();
    uint64_t v = 0;
    size_t i = 0;
    for (; i < n; ++i) {
        const unsigned d = unsigned(uint8_t(s[i])) - '0';
        if (d > 9)
            break;
        v = v * 10 + d;  // (wraps past 19 digits: such a text goes the long way)
    }
    if (i == n && n - 1 < 18)
        return numdetail::plainNumber(int64_t(v));
    return parseDecimal(s, i, v);
}

namespace {

// Number::parse of any other text: signs, more than 18 digits, an exponent, trailing bytes.
Number parseLong(std::string_view s)
{
    const size_t n = s.size();
    size_t i = 0;
    bool neg = false;
    while (i < n && (s[i] == '-' || s[i] == '+')) {
        if (s[i] == '-')
            neg = !neg;
        ++i;
    }
    int64_t mant = 0;
    int sig = 0;
    int64_t e = 0;
    unsigned roundDigit = 0;
    bool any = false;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        any = true;
        unsigned d = unsigned(s[i] - '0');
        if (sig < 18) {
            if (mant || d) {
                mant = mant * 10 + d;
                ++sig;
            }
        } else {
            if (sig == 18)
                roundDigit = d;
            ++sig;
            ++e;
        }
        ++i;
    }
    if (i < n && s[i] == '.' && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            any = true;
            unsigned d = unsigned(s[i] - '0');
            if (sig < 18) {
                if (mant || d) {
                    mant = mant * 10 + d;
                    ++sig;
                }
                --e;
            } else if (sig == 18) {
                roundDigit = d;
                ++sig;
            }
            ++i;
        }
    }
    if (!any)
        return {};
    if (i < n && s[i] == 'E') {
        size_t j = i + 1;
        bool eneg = false;
        if (j < n && (s[j] == '-' || s[j] == '+')) {
            eneg = s[j] == '-';
            ++j;
        }
        if (j < n && s[j] >= '0' && s[j] <= '9') {
            int64_t x = 0;
            while (j < n && s[j] >= '0' && s[j] <= '9') {
                if (x < 100000)
                    x = x * 10 + (s[j] - '0');
                ++j;
            }
            e += eneg ? -x : x;
        }
    }
    if (mant == 0)
        return {};
    (void)roundDigit;  // digits beyond the 18th are dropped
    if (e > kMaxDigits)
        raise("MAXNUMBER");
    if (e < kMinExp - 40)
        return {};
    return make64(neg ? -mant : mant, e);  // below 10^18: make64 is make's exact short way
}

}  // namespace

bool Number::isCanonical(std::string_view s)
{
    // Quick shape test before the full round trip: -?(digits)?(.digits)?
    size_t n = s.size();
    if (n == 0 || n > 120)
        return false;
    size_t i = 0;
    if (s[0] == '-') {
        if (n == 1)
            return false;
        i = 1;
    }
    if (s[i] == '0')
        return n == 1;  // "0" alone; "01", "-0", "0.5" are not canonical
    bool dot = false;
    for (size_t j = i; j < n; ++j) {
        char c = s[j];
        if (c == '.') {
            if (dot || j + 1 == n)
                return false;
            dot = true;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    if (dot && s[n - 1] == '0')
        return false;
    // Up to 18 digits an integer is exact; past that, or with a fraction, compare with the
    // printed value (a 19th digit may be dropped: "1234567890123456789" is a text).
    if (n - i <= 18 && !dot)
        return true;
    return parse(s).text() == s;
}

int64_t Number::toIntGeneral() const
{
    if (m == 0)
        return 0;
    if (e >= 0) {
        i128 v = m;
        for (int k = 0; k < e; ++k) {
            v *= 10;
            if (v > INT64_MAX || v < INT64_MIN)
                return m < 0 ? INT64_MIN : INT64_MAX;
        }
        return int64_t(v);
    }
    if (e <= -19)
        return 0;
    return m / int64_t(pow10u(-e));
}

double Number::toDouble() const
{
    return double(m) * std::pow(10.0, e);
}

namespace {

// Number::appendText of a number with e != 0, made whole in 'buf' and appended at once.
// (Lengths: e lies in kMinExp..kMaxDigits, so at most a sign, a point, 130 zeros and 18 digits.)
[[gnu::noinline]] void appendScaledText(std::string& out, int64_t m, int e)
{
    char buf[160];
    char* p = buf;
    if (m < 0)
        *p++ = '-';
    char digitBuf[20];
    char* const digitsEnd = digitBuf + sizeof digitBuf;
    const char* const digits = writeDigits(digitsEnd, m < 0 ? uint64_t(0) - uint64_t(m) : uint64_t(m));
    const int len = int(digitsEnd - digits);
    if (e > 0) {
        std::memcpy(p, digits, size_t(len));
        p += len;
        std::memset(p, '0', size_t(e));
        p += e;
    } else if (const int pos = len + e; pos > 0) {  // (digits before the point)
        std::memcpy(p, digits, size_t(pos));
        p += pos;
        *p++ = '.';
        std::memcpy(p, digits + pos, size_t(len - pos));
        p += len - pos;
    } else {
        *p++ = '.';
        std::memset(p, '0', size_t(-pos));
        p += -pos;
        std::memcpy(p, digits, size_t(len));
        p += len;
    }
    out.append(buf, size_t(p - buf));
}

}  // namespace

void Number::appendText(std::string& out) const
{
    if (e != 0)
        return appendScaledText(out, m, e);
    // Zero and every integer below 10^18: a sign and the digits.
    char buf[20];
    char* const end = buf + sizeof buf;
    char* p = writeDigits(end, m < 0 ? uint64_t(0) - uint64_t(m) : uint64_t(m));
    if (m < 0)
        *--p = '-';
    out.append(p, size_t(end - p));
}

std::string Number::text() const
{
    std::string s;
    appendText(s);
    return s;
}

Number numAddGeneral(const Number& a, const Number& b)
{
    if (a.m == 0)
        return b;
    if (b.m == 0)
        return a;
    if (a.e == b.e)
        return make64(a.m + b.m, a.e);  // |m| < 10^18 each: the sum fits 64 bits
    {
        // Both aligned to the smaller exponent in 64 bits when that fits.
        int64_t x, y, sum;
        if (a.e > b.e ? scale64(a.m, a.e - b.e, x) : scale64(b.m, b.e - a.e, y)) {
            if (a.e > b.e)
                y = b.m;
            else
                x = a.m;
            if (!__builtin_add_overflow(x, y, &sum))
                return make64(sum, std::min(a.e, b.e));
        }
    }
    i128 ma, mb;
    int e;
    if (align(a, b, ma, mb, e))
        return make(ma + mb, e);
    // Far apart: widen the operand with the larger exponent and retry; if still too far the
    // other one lies below the rounding digit.
    const Number& big = a.e > b.e ? a : b;
    const Number& small = a.e > b.e ? b : a;
    i128 mBig;
    int eBig;
    widen(big, mBig, eBig);
    int d = eBig - small.e;
    if (d > 20)
        return big;
    return make(mBig * i128(pow10u(d)) + small.m, small.e);
}

Number numSubGeneral(const Number& a, const Number& b)
{
    return numAdd(a, numNeg(b));
}

Number numMulGeneral(const Number& a, const Number& b)
{
    if (a.m == 0 || b.m == 0)
        return {};
    int64_t p;
    if (!__builtin_mul_overflow(a.m, b.m, &p))
        return make64(p, int64_t(a.e) + b.e);
    return make(i128(a.m) * b.m, int64_t(a.e) + b.e);
}

Number numDiv(const Number& a, const Number& b)
{
    if (b.m == 0)
        raise("DIVIDE");
    if (a.m == 0)
        return {};
    if (a.e == 0 && b.e == 0 && a.m % b.m == 0)
        return numdetail::plainNumber(a.m / b.m);  // an exact integer quotient
    // a's 18 significant digits followed by 20 zeros, divided once: the quotient has at least
    // 20 digits, so the 18 that make() keeps are exact (further digits dropped).
    i128 ma;
    int ea;
    widen(a, ma, ea);
    const u128 num = u128(ma < 0 ? -ma : ma) * pow10u(20);
    const u128 q = num / (b.m < 0 ? uint64_t(0) - uint64_t(b.m) : uint64_t(b.m));
    return make((a.m < 0) != (b.m < 0) ? -i128(q) : i128(q), int64_t(ea) - 20 - b.e);
}

Number numTrunc(const Number& a)
{
    if (a.e >= 0 || a.m == 0)
        return a;
    if (a.e <= -19)
        return {};
    return make(a.m / int64_t(pow10u(-a.e)), 0);
}

// a and b as integers of one scale (a = x * 10^e, b = y * 10^e) in 64 bits, when that fits.
inline bool align64(const Number& a, const Number& b, int64_t& x, int64_t& y, int& e)
{
    e = std::min(a.e, b.e);
    return scale64(a.m, a.e - e, x) && scale64(b.m, b.e - e, y);
}

Number numIntDivGeneral(const Number& a, const Number& b)
{
    if (b.m == 0)
        raise("DIVIDE");
    {
        int64_t x, y;
        int e;
        if (align64(a, b, x, y, e))
            return make64(x / y, 0);
    }
    i128 ma, mb;
    int e;
    if (align(a, b, ma, mb, e))
        return make(ma / mb, 0);
    return numTrunc(numDiv(a, b));
}

Number numModGeneral(const Number& a, const Number& b)
{
    if (b.m == 0)
        raise("DIVIDE");
    if (a.m == 0)
        return {};
    {
        int64_t x, y;
        int e;
        if (align64(a, b, x, y, e)) {
            int64_t r = x % y;
            if (r != 0 && ((r < 0) != (y < 0)))
                r += y;
            return make64(r, e);
        }
    }
    // Exact on the aligned mantissas, however far apart the exponents: the result has the
    // sign of b and is smaller than b, so it always fits.
    int e = std::min(a.e, b.e);
    int da = a.e - e, db = b.e - e;
    i128 mb, r;
    if (db == 0) {
        mb = b.m;
        r = i128(a.m) % mb;
        for (int i = 0; i < da; ++i)  // a.m * 10^da mod b.m, one digit at a time
            r = (r * 10) % mb;
    } else {
        if (db > 19) {  // |b| > |a|: a itself, or a + b when the signs differ
            if ((a.m < 0) == (b.m < 0))
                return a;
            return numAdd(a, b);
        }
        mb = i128(b.m) * i128(pow10u(db));
        r = i128(a.m) % mb;
    }
    if (r != 0 && ((r < 0) != (mb < 0)))
        r += mb;
    return make(r, e);
}

namespace {

// The digits 'd' of an integer (negative when 'neg') with the point 'places' from the right
// and zeros before them for at least one digit in front of the point.
std::string fixedText(std::string_view d, bool neg, size_t places)
{
    const size_t pad = d.size() < places + 1 ? places + 1 - d.size() : 0;
    std::string out;
    out.reserve(size_t(neg) + pad + d.size() + 1);
    if (neg)
        out += '-';
    out.append(pad, '0');
    out.append(d);
    if (places > 0)
        out.insert(out.size() - places, 1, '.');
    return out;
}

// 'x' times 10^'dec' rounded half away from zero to an integer ('dec' already clamped).
Number roundScaled(const Number& x, int64_t dec)
{
    Number ten;  // 10^dec (built directly: 10^100 lies beyond what a result may reach)
    if (dec < 18) {
        ten.m = kPow10[dec];
    } else {
        ten.m = 1;
        ten.e = int32_t(dec);
    }
    Number scaled = numMul(x, ten);
    Number half;
    half.m = scaled.m < 0 ? -5 : 5;
    half.e = -1;
    return numTrunc(numAdd(scaled, half));
}

// roundScaled's magnitude in 64 bits, when the number allows: the same digits, since x * 10^dec
// there only moves the point, and cutting the sum with one half to 18 digits drops only
// digits after the point.
bool roundScaled64(const Number& x, int64_t dec, uint64_t& r)
{
    if (x.e > 0 || dec > 18)
        return false;
    const uint64_t u = x.m < 0 ? uint64_t(0) - uint64_t(x.m) : uint64_t(x.m);
    const int64_t k = -int64_t(x.e) - dec;  // digits dropped
    if (k <= 0)
        return !__builtin_mul_overflow(u, uint64_t(kPow10[-k]), &r);
    // (more than 18 dropped: below .1 before rounding, so 0)
    r = k <= 18 ? (u + 5 * uint64_t(kPow10[k - 1])) / uint64_t(kPow10[k]) : 0;  // < 1.5 * 10^18
    return true;
}

}  // namespace

Number numRound(const Number& x, int64_t dec)
{
    dec = std::clamp<int64_t>(dec, 0, 100);
    uint64_t u;
    if (roundScaled64(x, dec, u) && u <= uint64_t(INT64_MAX))
        return Number::fromScaled(x.m < 0 ? -int64_t(u) : int64_t(u), -dec);
    const Number r = roundScaled(x, dec);
    return Number::fromScaled(r.m, int64_t(r.e) - dec);
}

std::string numFixed(const Number& x, int64_t dec)
{
    dec = std::clamp<int64_t>(dec, 0, 100);
    uint64_t u;
    if (roundScaled64(x, dec, u)) {
        char buf[20];
        char* const end = buf + sizeof buf;
        const char* const p = writeDigits(end, u);
        return fixedText(std::string_view(p, size_t(end - p)), u != 0 && x.m < 0, size_t(dec));
    }
    const Number r = roundScaled(x, dec);
    std::string digits;
    r.appendText(digits);
    std::string_view d = digits;
    const bool neg = !d.empty() && d[0] == '-';
    if (neg)
        d.remove_prefix(1);
    return fixedText(d, neg, size_t(dec));
}

int numCompareGeneral(const Number& a, const Number& b)
{
    if (a == b)
        return 0;
    if (a.e == b.e)
        return a.m < b.m ? -1 : 1;
    {
        int64_t x, y;
        bool ok = a.e > b.e ? scale64(a.m, a.e - b.e, x) : scale64(b.m, b.e - a.e, y);
        if (ok) {
            if (a.e > b.e)
                y = b.m;
            else
                x = a.m;
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    }
    if ((a.m < 0) != (b.m < 0) || a.m == 0 || b.m == 0)
        return a.m < b.m ? -1 : (a.m > b.m ? 1 : (a.m == 0 ? (b.m > 0 ? -1 : 1) : (a.m > 0 ? 1 : -1)));
    Number d = numSub(a, b);
    return d.m < 0 ? -1 : 1;
}

Number numPow(const Number& a, const Number& b)
{
    if (b.m == 0)
        return Number::fromInt(1);
    if (a.m == 0) {
        if (b.m < 0)
            raise("DIVIDE");
        return {};
    }
    if (b.isInt() && b.toInt() > -100000 && b.toInt() < 100000) {
        int64_t n = b.toInt();
        bool inv = n < 0;
        if (inv)
            n = -n;
        Number result = Number::fromInt(1), base = a;
        try {
            while (n) {
                if (n & 1)
                    result = numMul(result, base);
                n >>= 1;
                if (n)
                    base = numMul(base, base);
            }
        } catch (const ErrorM& e) {
            // a**-n with a**n out of range is too small to hold: 0, as any underflow.
            if (inv && e.name == "MAXNUMBER")
                return {};
            throw;
        }
        if (!inv)
            return result;
        if (result.isZero())
            raise("MAXNUMBER");  // a**n underflowed: a**-n is out of range
        return numDiv(Number::fromInt(1), result);
    }
    // An integer exponent too large to multiply out: |a|**b, negative for a negative base and
    // an odd exponent. A fractional exponent of a negative base has no real result (M95).
    bool negate = false;
    if (a.m < 0) {
        if (!b.isInt())
            raiseCode("M95", "ILLEGAL VALUE", "negative base with fractional exponent");
        negate = b.e == 0 && (b.m & 1);
    }
    // Extended precision carries the 18 digits an M number holds.
    long double base = (long double)(a.m < 0 ? -a.m : a.m) * std::pow(10.0L, (long double)a.e);
    long double ex = (long double)b.m * std::pow(10.0L, (long double)b.e);
    long double r = std::pow(base, ex);
    if (!std::isfinite(r))
        raise("MAXNUMBER");
    if (r == 0)
        return {};
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::scientific, 17);
    for (char* p = buf; p < res.ptr; ++p)
        if (*p == 'e')
            *p = 'E';
    Number out = Number::parse(std::string_view(buf, size_t(res.ptr - buf)));
    return negate ? numNeg(out) : out;
}

}  // namespace mumps
