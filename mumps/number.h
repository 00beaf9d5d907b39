// M numbers: decimal values with 18 significant digits (a 64-bit mantissa and a power of ten),
// M's string-to-number conversion, canonical printing and the arithmetic operators.
// Layer: the lowest of the engine; knows nothing of values, locals or the interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mumps {

// value = m * 10^e. Invariants: m == 0 implies e == 0; otherwise m has no trailing decimal
// zero and |m| < 10^18. So every number has exactly one representation and equality is
// member-wise.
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
    int64_t toInt() const;
    double toDouble() const;
    // Canonical M text: no leading zero before '.', no trailing zeros, no exponent.
    std::string text() const;
    void appendText(std::string& out) const;

    friend bool operator==(const Number& a, const Number& b) { return a.m == b.m && a.e == b.e; }
};

// Arithmetic keeping 18 significant digits (further digits dropped). Division by zero throws the
// M error <DIVIDE>; a result of 10^78 or more in magnitude throws <MAXNUMBER>, as does
// Number::parse of such a text.
Number numAdd(const Number& a, const Number& b);
Number numSub(const Number& a, const Number& b);
Number numMul(const Number& a, const Number& b);
Number numDiv(const Number& a, const Number& b);
Number numIntDiv(const Number& a, const Number& b);  // '\': quotient truncated toward zero
Number numMod(const Number& a, const Number& b);     // '#': result has the sign of b
Number numPow(const Number& a, const Number& b);     // '**'
Number numNeg(const Number& a);
Number numTrunc(const Number& a);                    // toward zero
int numCompare(const Number& a, const Number& b);   // -1, 0, 1
// $JUSTIFY's fixed form: 'x' rounded to 'dec' places (half away from zero, 'dec' clamped to
// 0..100), exactly 'dec' decimals and a zero before the point ("0.50", "-1.00").
std::string numFixed(const Number& x, int64_t dec);

}  // namespace mumps
