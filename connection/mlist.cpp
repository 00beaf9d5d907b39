// M list values on the client: the element codec of TMList and the locale-free number text
// (exact general-format printing of long double, strict parsing). Byte layouts and cache
// invariants are described in mlist.h.
#include "connection/mlist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

// {====================================================== Number text

namespace {

using Limbs = std::vector<std::uint32_t>; // unsigned big integer, base 2^32, least significant first

void trim(Limbs& a)
{
    while (!a.empty() && a.back() == 0)
        a.pop_back();
}

void mulSmall(Limbs& a, std::uint32_t factor)
{
    std::uint64_t carry = 0;
    for (auto& limb : a) {
        const std::uint64_t v = std::uint64_t(limb) * factor + carry;
        limb = std::uint32_t(v);
        carry = v >> 32;
    }
    if (carry)
        a.push_back(std::uint32_t(carry));
}

void shiftLeft(Limbs& a, unsigned bits)
{
    if (const unsigned rest = bits % 32) {
        std::uint32_t carry = 0;
        for (auto& limb : a) {
            const std::uint32_t next = limb >> (32 - rest);
            limb = (limb << rest) | carry;
            carry = next;
        }
        if (carry)
            a.push_back(carry);
    }
    a.insert(a.begin(), bits / 32, 0);
}

// Divides "a" by "d" in place and returns the remainder.
std::uint32_t divSmall(Limbs& a, std::uint32_t d)
{
    std::uint64_t rem = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
        const std::uint64_t cur = (rem << 32) | a[i];
        a[i] = std::uint32_t(cur / d);
        rem = cur % d;
    }
    trim(a);
    return std::uint32_t(rem);
}

// Decimal digits of "a" (non-zero), most significant first.
std::string toDigits(Limbs a)
{
    std::string reversed;
    while (!a.empty()) {
        std::uint32_t chunk = divSmall(a, 1000000000u);
        for (int k = 0; k < 9; ++k) {
            reversed.push_back(char('0' + chunk % 10));
            chunk /= 10;
        }
    }
    while (reversed.size() > 1 && reversed.back() == '0')
        reversed.pop_back();
    return {reversed.rbegin(), reversed.rend()};
}

// The exact decimal value of a finite "x" > 0: digits × 10^exp10. A long double is
// m · 2^e2 with a 64-bit m, so it is m << e2 or (m · 5^-e2) / 10^-e2, both finite integers.
struct ExactDecimal {
    std::string digits;
    int exp10;
};

ExactDecimal exactDecimal(long double x)
{
    int e = 0;
    const long double f = std::frexp(x, &e); // x = f · 2^e, 0.5 <= f < 1
    const auto m = static_cast<std::uint64_t>(std::ldexp(f, 64));
    const int e2 = e - 64;
    Limbs a{std::uint32_t(m), std::uint32_t(m >> 32)};
    trim(a);
    if (e2 >= 0) {
        shiftLeft(a, unsigned(e2));
        return {toDigits(std::move(a)), 0};
    }
    int k = -e2;
    for (; k >= 13; k -= 13)
        mulSmall(a, 1220703125u); // 5^13
    std::uint32_t rest = 1;
    for (; k > 0; --k)
        rest *= 5;
    mulSmall(a, rest);
    return {toDigits(std::move(a)), e2};
}

std::string intText(std::int64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// 10^k as a long double; exact up to 10^27 (5^27 < 2^64).
long double pow10(int k)
{
    if (k <= 27) {
        long double r = 1;
        for (; k > 0; --k)
            r *= 10;
        return r;
    }
    return std::pow(10.0L, static_cast<long double>(k));
}

} // namespace

namespace kestrum {

std::string formatGeneral(long double x, int precision)
{
    if (std::isnan(x))
        return "NAN";
    if (std::isinf(x))
        return x < 0 ? "-INF" : "INF";
    if (x == 0)
        return "0";
    const std::size_t p = std::size_t(std::clamp(precision, 1, 40));
    const bool negative = x < 0;
    auto [d, exp10] = exactDecimal(std::fabs(x));
    int sciExp = int(d.size()) - 1 + exp10; // x = d[0].d[1..] × 10^sciExp

    // Round to p significant digits, half away from zero on the exact digits.
    if (d.size() > p) {
        const bool up = d[p] >= '5';
        d.resize(p);
        if (up) {
            std::size_t i = p;
            while (i > 0 && d[i - 1] == '9')
                d[--i] = '0';
            if (i == 0) {
                d.insert(d.begin(), '1');
                d.pop_back();
                ++sciExp;
            } else {
                ++d[i - 1];
            }
        }
    }
    while (d.size() > 1 && d.back() == '0')
        d.pop_back();

    std::string out = negative ? "-" : "";
    if (sciExp >= int(p) || sciExp < -4) {
        out += d[0];
        if (d.size() > 1)
            out.append(".").append(d, 1);
        out += 'E';
        out += intText(sciExp); // '-' only for negative exponents, no leading zeros
    } else if (sciExp < 0) {
        out.append("0.").append(std::size_t(-sciExp - 1), '0').append(d);
    } else {
        const std::size_t intDigits = std::size_t(sciExp) + 1;
        if (d.size() <= intDigits) {
            out.append(d).append(intDigits - d.size(), '0');
        } else {
            out.append(d, 0, intDigits).append(".").append(d, intDigits);
        }
    }
    return out;
}

std::optional<long double> parseFloat(std::string_view s)
{
    std::size_t i = 0, end = s.size();
    while (i < end && s[i] == ' ')
        ++i;
    while (end > i && s[end - 1] == ' ')
        --end;
    auto isDigit = [&](std::size_t at) { return at < end && s[at] >= '0' && s[at] <= '9'; };

    // Rebuild the text in the form from_chars takes: no '+', no spaces.
    std::string norm;
    if (i < end && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-')
            norm += '-';
        ++i;
    }
    std::size_t mantissaDigits = 0;
    for (; isDigit(i); ++i, ++mantissaDigits)
        norm += s[i];
    if (i < end && s[i] == '.') {
        norm += s[i++];
        for (; isDigit(i); ++i, ++mantissaDigits)
            norm += s[i];
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < end && (s[i] == 'E' || s[i] == 'e')) {
        norm += 'e';
        ++i;
        if (i < end && (s[i] == '+' || s[i] == '-')) {
            if (s[i] == '-')
                norm += '-';
            ++i;
        }
        if (!isDigit(i))
            return std::nullopt;
        for (; isDigit(i); ++i)
            norm += s[i];
    }
    if (i != end)
        return std::nullopt;
    long double v = 0;
    const auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v);
    if (r.ec != std::errc{} || r.ptr != norm.data() + norm.size())
        return std::nullopt;
    return v;
}

} // namespace kestrum

// }======================================================

// {====================================================== Element encoding

namespace {

constexpr unsigned char TypeString = 1;
constexpr unsigned char TypeIntPos = 4;
constexpr unsigned char TypeIntNeg = 5;
constexpr unsigned char TypeDecPos = 6;
constexpr unsigned char TypeDecNeg = 7;

// Little-endian bytes of "u", as few as needed; each byte stored as 255 - b when "negative".
void appendMagnitude(std::string& out, std::uint64_t u, bool negative)
{
    for (; u != 0; u >>= 8) {
        const auto b = static_cast<unsigned char>(u & 0xFF);
        out += static_cast<char>(negative ? 255 - b : b);
    }
}

// Appends the data of an integer "v": for v < 0 the magnitude of -v-1, i.e. ~v.
// Returns the type byte.
unsigned char appendInteger(std::string& out, std::int64_t v)
{
    if (v >= 0) {
        appendMagnitude(out, std::uint64_t(v), false);
        return TypeIntPos;
    }
    appendMagnitude(out, ~std::uint64_t(v), true);
    return TypeIntNeg;
}

std::string shortElement(unsigned char type, std::string_view data)
{
    std::string out;
    out += static_cast<char>(data.size() + 2);
    out += static_cast<char>(type);
    out.append(data);
    return out;
}

// "x" × 10^scale rounded half-even, when it fits a signed 64-bit mantissa.
std::optional<std::int64_t> scaledMantissa(long double x, int scale)
{
    const long double r = std::nearbyint(x * pow10(scale)); // default rounding: half-even
    if (!(r >= -0x1p63L && r < 0x1p63L))
        return std::nullopt;
    return static_cast<std::int64_t>(r);
}

std::string decimalElement(std::int64_t mantissa, int scale)
{
    std::string data(1, static_cast<char>(256 - scale));
    const unsigned char type = appendInteger(data, mantissa) == TypeIntPos ? TypeDecPos : TypeDecNeg;
    return shortElement(type, data);
}

// Size of the element at "pos", or 0 when its header is cut off or it runs past "n".
std::size_t elementSize(const unsigned char* b, std::size_t pos, std::size_t n)
{
    std::size_t size = b[pos];
    if (size == 0) {
        if (pos + 2 >= n)
            return 0;
        size = 3 + (std::size_t(b[pos + 1]) | std::size_t(b[pos + 2]) << 8);
    }
    return pos + size > n ? 0 : size;
}

// The text of a decimal element's data (exponent byte, then the mantissa bytes).
std::string decimalText(const unsigned char* data, std::size_t len, bool negative)
{
    if (len == 0)
        return {};
    const int exponent = data[0];
    long double m = 0;
    for (std::size_t i = len; i-- > 1;)
        m = m * 256 + (negative ? 255 - data[i] : data[i]);
    if (negative)
        m = -(m + 1);
    return kestrum::formatGeneral(m / pow10(256 - exponent), 15);
}

} // namespace

// }======================================================

// {====================================================== TMList

TMList::TMList(std::initializer_list<TMArg> values)
{
    SetAllList(lb(values));
}

TMList::~TMList()
{
    ClearList();
}

void TMList::SetAllList(std::string_view list)
{
    List.assign(list.data(), list.size());
    ClearList();
}

void TMList::ClearList()
{
    m_countValid = false;
    m_count = 0;
    m_offsets.clear();
}

std::string TMList::AsString() const
{
    std::string out;
    out.reserve(List.size());
    for (const char c : List) {
        out += c;
        if (c == '"')
            out += c;
    }
    return out;
}

bool TMList::cacheCurrent() const
{
    return m_countValid && m_cachedSize == List.size() && m_cachedData == List.data();
}

// Appends the offsets of the elements from "pos" to the end; false when that part is
// malformed (a cut-off long header or an element running past the end).
bool TMList::walkFrom(std::size_t pos) const
{
    const auto* b = reinterpret_cast<const unsigned char*>(List.data());
    const std::size_t n = List.size();
    while (pos < n) {
        const std::size_t size = elementSize(b, pos, n);
        if (size == 0)
            return false;
        m_offsets.push_back(pos);
        pos += size;
    }
    return true;
}

// Counts the elements of the whole list. A list of a single byte counts 0 whatever the
// byte, so a list holding only the empty element is empty; a malformed list counts 0.
void TMList::rebuildCache() const
{
    m_offsets.clear();
    if (List.size() != 1 && !walkFrom(0))
        m_offsets.clear();
    m_count = int(m_offsets.size());
    m_countValid = true;
    m_cachedSize = List.size();
    m_cachedData = List.data();
}

int TMList::GetLength() const
{
    if (!cacheCurrent())
        rebuildCache();
    return m_count;
}

// Start of element "index", or npos beyond the end. The header at the cached offset is
// checked against the next offset so an edit of `List` in place cannot misread.
std::size_t TMList::elementStart(int index) const
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (index < 1 || index > GetLength())
            return std::string::npos;
        const std::size_t pos = m_offsets[std::size_t(index - 1)];
        const std::size_t next = index < m_count ? m_offsets[std::size_t(index)] : List.size();
        const auto* b = reinterpret_cast<const unsigned char*>(List.data());
        if (elementSize(b, pos, List.size()) == next - pos)
            return pos;
        rebuildCache();
    }
    return std::string::npos;
}

std::string TMList::GetList(int index) const
{
    const std::size_t pos = elementStart(index);
    if (pos == std::string::npos)
        return {};
    const auto* b = reinterpret_cast<const unsigned char*>(List.data());
    std::size_t typePos = 0, dataLen = 0;
    if (const std::size_t len = b[pos]; len != 0) {
        if (len == 1)
            return {}; // the empty element
        typePos = pos + 1;
        dataLen = len - 2;
    } else {
        const std::size_t n = std::size_t(b[pos + 1]) | std::size_t(b[pos + 2]) << 8;
        if (n == 0)
            return {}; // a long header with no type byte
        typePos = pos + 3;
        dataLen = n - 1;
    }
    const unsigned char* data = b + typePos + 1;
    switch (b[typePos]) {
    case TypeString:
        return std::string(reinterpret_cast<const char*>(data), dataLen);
    case TypeIntPos:
    case TypeIntNeg: {
        // A 64-bit accumulator: bytes past the eighth would shift out.
        const bool negative = b[typePos] == TypeIntNeg;
        std::uint64_t acc = 0;
        for (std::size_t i = 0; i < std::min<std::size_t>(dataLen, 8); ++i)
            acc |= std::uint64_t(negative ? 255 - data[i] : data[i]) << (8 * i);
        return intText(static_cast<std::int64_t>(negative ? ~acc : acc));
    }
    case TypeDecPos:
    case TypeDecNeg:
        return decimalText(data, dataLen, b[typePos] == TypeDecNeg);
    default:
        return {};
    }
}

std::int32_t TMList::GetIli(int index) const
{
    const std::string text = GetList(index);
    const char* first = text.data();
    const char* last = first + text.size();
    if (last - first > 1 && first[0] == '+' && first[1] >= '0' && first[1] <= '9')
        ++first;
    std::int32_t v = 0;
    const auto r = std::from_chars(first, last, v);
    return r.ec == std::errc{} && r.ptr == last && first != last ? v : 0;
}

bool TMList::IsEmpty(int index) const
{
    (void)GetList(index);
    return false;
}

void TMList::SetList(int index, std::string_view value)
{
    // 1. An integer when the text is exactly the decimal text of a 64-bit integer.
    std::int64_t iv = 0;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), iv);
    if (r.ec == std::errc{} && r.ptr == value.data() + value.size() && intText(iv) == value) {
        ReplaceList(index, MakeIntList(iv));
        return;
    }
    // 2. A decimal when the text is exactly how the number prints with one digit less than
    //    its length and it lies below 10^12. The parse always uses '.', never the locale's
    //    separator, as every number exchanged with the server does. A decimal too big for
    //    the 64-bit mantissa stays a string element so its text is kept unchanged.
    const long double x = kestrum::parseFloat(value).value_or(0);
    const int digits = int(std::clamp<std::size_t>(value.size(), 3, 19)) - 1;
    if (x < 1e12L && kestrum::formatGeneral(x, digits) == value) {
        if (const auto mantissa = scaledMantissa(x, m_scale)) {
            ReplaceList(index, decimalElement(*mantissa, m_scale));
            return;
        }
    }
    // 3. Otherwise a string element; the empty text is a string with no data.
    ReplaceList(index, MakeStringList(value));
}

void TMList::SetIli(int index, std::int32_t value)
{
    SetList(index, intText(value));
}

void TMList::ReplaceList(int index, std::string_view element)
{
    if (index < 1)
        throw std::out_of_range("M list index " + intText(index) + " is below 1");
    const int count = GetLength();
    if (index > count) {
        // Append; the cache follows by walking only the new bytes when the old list was
        // well formed (a full walk would reach its end exactly where the new part begins).
        const bool extend = count > 0 || List.empty();
        const std::size_t oldSize = List.size();
        std::string tail(std::size_t(index - count - 1), '\x01'); // "element" may view `List`
        tail.append(element);
        List += tail;
        if (!extend) {
            ClearList();
            return;
        }
        if (List.size() == 1 || !walkFrom(oldSize))
            m_offsets.clear();
        m_count = int(m_offsets.size());
        m_countValid = true;
        m_cachedSize = List.size();
        m_cachedData = List.data();
        return;
    }
    const std::size_t pos = m_offsets[std::size_t(index - 1)];
    const std::size_t next = index < count ? m_offsets[std::size_t(index)] : List.size();
    List.replace(pos, next - pos, element);
    ClearList();
}

std::string TMList::MakeEmptyList()
{
    return std::string(1, '\x01');
}

std::string TMList::MakeIntList(std::int64_t value)
{
    std::string data;
    const unsigned char type = appendInteger(data, value);
    return shortElement(type, data);
}

std::string TMList::MakeFloatList(long double value) const
{
    const auto mantissa = scaledMantissa(value, m_scale);
    if (!mantissa)
        throw std::out_of_range("decimal " + kestrum::formatGeneral(value, 18) +
                                " does not fit an M list element (limit is about 9.22E10)");
    return decimalElement(*mantissa, m_scale);
}

std::string TMList::MakeStringList(std::string_view value)
{
    const std::size_t n = value.size();
    if (n <= 253)
        return shortElement(TypeString, value);
    if (n > MaxStringBytes)
        throw std::length_error("string of " + intText(std::int64_t(n)) +
                                " bytes does not fit one M list element (limit is 65534 bytes)");
    std::string out;
    out.reserve(n + 4);
    out += '\0';
    out += static_cast<char>((n + 1) & 0xFF);
    out += static_cast<char>((n + 1) >> 8);
    out += static_cast<char>(TypeString);
    out.append(value);
    return out;
}

std::string TMList::lb(std::initializer_list<TMArg> values) const
{
    return lbArgs(values.begin(), values.size());
}

std::string TMList::lbArgs(const TMArg* args, std::size_t count) const
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const TMArg& a = args[i];
        switch (a.kind()) {
        case TMArg::Kind::Integer:
            out += MakeIntList(a.integer());
            break;
        case TMArg::Kind::Decimal:
            out += MakeFloatList(a.decimal());
            break;
        case TMArg::Kind::String:
            // A string too long for one element is also too long for the list: report the
            // list limit callers of lb expect rather than the element limit.
            if (a.text().size() > MaxStringBytes)
                throw std::runtime_error("MAX LIST LENGTH (32768) EXCEEDED");
            out += MakeStringList(a.text());
            break;
        case TMArg::Kind::Empty:
            out += MakeEmptyList();
            break;
        case TMArg::Kind::Nothing:
            break;
        }
        if (out.size() > MaxLbLength)
            throw std::runtime_error("MAX LIST LENGTH (32768) EXCEEDED");
    }
    return out;
}

// Numbers in list values always use '.', so this reads '.' whatever the user's locale (the
// same as the free StrToFloatDef); nothing process-wide is switched for the parse.
long double TMList::StrToFloatDef(std::string_view s, long double def) const
{
    return kestrum::parseFloat(s).value_or(def);
}

long double StrToFloatDef(std::string_view s, long double def)
{
    return kestrum::parseFloat(s).value_or(def);
}

// }======================================================
