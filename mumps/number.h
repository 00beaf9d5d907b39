// M numbers: decimal values with 18 significant digits (a 64-bit mantissa and a power of ten),
// M's string-to-number conversion, canonical printing and the arithmetic operators.
// Layer: the lowest of the engine; knows nothing of values, locals or the interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mumps {

// value = m * 10^e, |m| < 10^18, in exactly one form, so equality is member-wise:
//   1. an integer below 10^18 in magnitude is {value, 0} (zero is {0, 0}), trailing zeros and
//      all: 10, 400 and 146097*4 take the operators' inline integer paths;
//   2. any other number has m without a trailing decimal zero: e < 0 for a fraction, e > 0 for
//      an integer of 10^18 or more.
// (Lists and keys are encoded from the value, so the form is no part of any stored data.)
struct Number {
    int64_t m = 0;
    int32_t e = 0;

    static Number fromInt(int64_t v);
    // m * 10^e for any m and e, normalized (the decimal elements of M lists).
    static Number fromScaled(int64_t m, int64_t e);
    static Number fromDouble(double d);
    // M conversion: leading signs, digits, '.', digits, 'E' exponent; stops at the first byte
    // that does not fit ("12abc" is 12, "abc" is 0, ".5e1" is 5).
    static Number parse(std::string_view s);
    // True when s is exactly the canonical text of a number ("12", "-1.5", ".3", not "012").
    static bool isCanonical(std::string_view s);

    bool isZero() const { return m == 0; }
    bool isNeg() const { return m < 0; }
    bool isInt() const { return e >= 0; }
    // Truncates toward zero; saturates outside the int64 range.
    int64_t toInt() const { return e == 0 ? m : toIntGeneral(); }
    int64_t toIntGeneral() const;
    double toDouble() const;
    // Canonical M text: no leading zero before '.', no trailing zeros, no exponent.
    std::string text() const;
    void appendText(std::string& out) const;

    friend bool operator==(const Number& a, const Number& b) { return a.m == b.m && a.e == b.e; }
};

// Arithmetic keeping 18 significant digits (further digits dropped). Division by zero throws the
// M error <DIVIDE>; a result of 10^78 or more in magnitude throws <MAXNUMBER>, as does
// Number::parse of such a text.
Number numAddGeneral(const Number& a, const Number& b);
Number numSubGeneral(const Number& a, const Number& b);
Number numMulGeneral(const Number& a, const Number& b);
Number numDiv(const Number& a, const Number& b);
Number numIntDivGeneral(const Number& a, const Number& b);
Number numModGeneral(const Number& a, const Number& b);
Number numPow(const Number& a, const Number& b);     // '**'
inline Number numNeg(const Number& a)
{
    Number r = a;
    r.m = -r.m;
    return r;
}
Number numTrunc(const Number& a);                    // toward zero
int numCompareGeneral(const Number& a, const Number& b);

// The operators, inline for integers below 10^18 (e == 0) whose result is one too; everything
// else goes to the general forms.
namespace numdetail {
constexpr int64_t kIntLimit = 1000000000000000000LL;  // 10^18
[[gnu::always_inline]] inline bool inRange(int64_t v) { return v < kIntLimit && v > -kIntLimit; }
// The integer value of 'n' when it is one below 10^18 in magnitude.
[[gnu::always_inline]] inline bool asInt(const Number& n, int64_t& v)
{
    v = n.m;
    return n.e == 0;
}
[[gnu::always_inline]] inline Number plainNumber(int64_t v)
{
    Number n;
    n.m = v;
    return n;
}
// The number of any integer 'v' (at 10^18 or more, trailing zeros moved to the exponent).
Number intNumberSlow(int64_t v);
// The number of the integer 'v' when |v| < 10^18; false when it is larger.
[[gnu::always_inline]] inline bool intNumber(int64_t v, Number& out)
{
    if (!inRange(v))
        return false;
    out = plainNumber(v);
    return true;
}
// The number of a count or position.
inline Number intValue(int64_t v)
{
    return inRange(v) ? plainNumber(v) : intNumberSlow(v);
}
}  // namespace numdetail

inline Number Number::fromInt(int64_t v)
{
    return numdetail::intValue(v);
}

inline Number numAdd(const Number& a, const Number& b)
{
    int64_t x, y;
    if (numdetail::asInt(a, x) && numdetail::asInt(b, y)) {
        const int64_t v = x + y;  // |x|, |y| < 10^18: no overflow
        if (numdetail::inRange(v)) [[likely]]
            return numdetail::plainNumber(v);
    }
    return numAddGeneral(a, b);
}
inline Number numSub(const Number& a, const Number& b)
{
    int64_t x, y;
    if (numdetail::asInt(a, x) && numdetail::asInt(b, y)) {
        const int64_t v = x - y;
        if (numdetail::inRange(v)) [[likely]]
            return numdetail::plainNumber(v);
    }
    return numSubGeneral(a, b);
}
inline Number numMul(const Number& a, const Number& b)
{
    int64_t x, y, v;
    if (numdetail::asInt(a, x) && numdetail::asInt(b, y) && !__builtin_mul_overflow(x, y, &v) &&
        numdetail::inRange(v)) [[likely]]
        return numdetail::plainNumber(v);
    return numMulGeneral(a, b);
}
// '\': the quotient truncated toward zero
inline Number numIntDiv(const Number& a, const Number& b)
{
    int64_t x, y;
    if (numdetail::asInt(a, x) && numdetail::asInt(b, y) && y != 0) [[likely]]
        return numdetail::plainNumber(x / y);  // |x / y| <= |x| < 10^18
    return numIntDivGeneral(a, b);
}
// '#': the result has the sign of b
inline Number numMod(const Number& a, const Number& b)
{
    int64_t x, y;
    if (numdetail::asInt(a, x) && numdetail::asInt(b, y) && y != 0) [[likely]] {
        int64_t v = x % y;
        if (v != 0 && ((v < 0) != (y < 0)))
            v += y;  // |v| < |y| < 10^18
        return numdetail::plainNumber(v);
    }
    return numModGeneral(a, b);
}
// -1, 0, 1 (one exponent: the mantissas compare as the values do)
inline int numCompare(const Number& a, const Number& b)
{
    if (a.e == b.e)
        return a.m < b.m ? -1 : (a.m > b.m ? 1 : 0);
    return numCompareGeneral(a, b);
}
// $JUSTIFY's fixed form: 'x' rounded to 'dec' places (half away from zero, 'dec' clamped to
// 0..100), exactly 'dec' decimals and a zero before the point ("0.50", "-1.00").
std::string numFixed(const Number& x, int64_t dec);
// The number of numFixed's text: 'x' rounded to 'dec' places (0..100) the same way.
Number numRound(const Number& x, int64_t dec);

}  // namespace mumps
