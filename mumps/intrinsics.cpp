// The intrinsic functions ($A ... $ZSTRIP): one case each in Job::Impl::function, with the date
// and number-formatting helpers they share. Arguments are evaluated left to right; an omitted
// argument takes the function's default.
#include "mumps/interp.h"

#include "mumps/mlist.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>

namespace mumps {

namespace {

// {====== Dates: day numbers count from 1840-12-31 (day 0); 1970-01-01 is day 47117.

constexpr int64_t kUnixDay = 47117;

// Converts a proleptic Gregorian date to a day count relative to 1970-01-01 (negative before it).
// Months are renumbered from March, so a leap day is the last day of its year. Trace for
// 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 = 719468,
// so the result is 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the year before, so the year in use starts on March
    // 1.
    y -= m <= 2;
    // Floors the division for negative years; C++ division truncates toward zero, which would put
    // such years in the wrong 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the March-based year: (153*mp+2)/5 is the number of days in the months before month
    // mp. For example, April (mp 1) starts at (153+2)/5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 makes 1970-01-01 day 0, as the trace above shows.
    return era * 146097 + int64_t(doe) - 719468;
}

// Inverse of daysFromCivil: 'z' counts days from 1970-01-01, and y, m and d receive the calendar
// date.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Year within the 400-year era (0..399). The three corrections remove the leap days of the 4-,
    // 100- and 400-year rules before dividing by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March (0..11), found from the day of the year by the same 153/5
    // month-length rule that daysFromCivil uses.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Maps the March-based month back to 1..12. January and February (mp 10 and 11) belong to the
    // following calendar year, so the next line adds that year back.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Indexed by month minus 1. kDays and kDayNames are indexed by weekday, with 0 as Sunday.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthNames[] = {"January", "February", "March", "April", "May", "June", "July",
                                   "August", "September", "October", "November", "December"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Pads to at least two digits, and wider values stay whole. For example, 7 gives "07" and 123
// gives "123".
std::string two(unsigned v)
{
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// Left-pads with zeros to four characters. A year 0..999 would read "0999", and longer years are
// kept whole.
std::string year4(int64_t y)
{
    std::string s = std::to_string(y);
    while (s.size() < 4)
        s = "0" + s;
    return s;
}

// Formats day number 'h' (0 is 1840-12-31, 47117 is 1970-01-01) in format 'fmt'. Format 1 and any
// number without a case get MM/DD/YYYY. For example, h 47117 with fmt 3 gives "1970-01-01".
std::string zdate(int64_t h, int fmt)
{
    // Day numbers outside 0..2980013 are rejected before any conversion.
    if (h < 0 || h > 2980013)
        raise("ILLEGAL VALUE", "date out of range");
    int64_t y;
    unsigned m, d;
    civilFromDays(h - kUnixDay, y, m, d);
    // C++ % keeps the sign of a negative day offset, so adding 7 makes it non-negative before the
    // Thursday shift of 4. Trace: h 0 gives -47117 % 7 = 0, so wd is 4 (Thursday); h 47118 gives
    // wd 5 (Friday).
    int wd = int(((h - kUnixDay) % 7 + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    switch (fmt) {
    case 2: return two(d) + " " + kMonths[m - 1] + " " + year4(y);
    case 3: return year4(y) + "-" + two(m) + "-" + two(d);
    case 4: return two(d) + "/" + two(m) + "/" + year4(y);
    case 5: return std::string(kMonths[m - 1]) + " " + std::to_string(d) + ", " + year4(y);
    case 6: return std::string(kMonths[m - 1]) + " " + std::to_string(d) + " " + year4(y);
    case 7: return std::string(kMonths[m - 1]) + " " + two(d) + " " + year4(y);
    case 8: return year4(y) + two(m) + two(d);
    case 9: return std::string(kMonthNames[m - 1]) + " " + std::to_string(d) + ", " + year4(y);
    // Weekday as a number, 0 (Sunday) to 6.
    case 10: return std::to_string(wd);
    case 11: return kDays[wd];
    case 12: return kDayNames[wd];
    default: return two(m) + "/" + two(d) + "/" + year4(y);
    }
}

// Formats a second count as a time of day. Format 2 gives HH:MM, 3 and 4 give a 12-hour clock, and
// the rest give HH:MM:SS.
std::string ztime(int64_t secs, int fmt)
{
    // Reduces to one day, wrapping negatives: -1 becomes 86399, which is 23:59:59, and 90000
    // becomes 3600, which is 01:00:00.
    secs = ((secs % 86400) + 86400) % 86400;
    unsigned hh = unsigned(secs / 3600), mm = unsigned(secs / 60 % 60), ss = unsigned(secs % 60);
    switch (fmt) {
    case 2: return two(hh) + ":" + two(mm);
    // Format 3 keeps the seconds and format 4 drops them. The suffix follows with no blank:
    // 13:05:09 gives "01:05:09PM", and hour 0 shows as 12 ("12:00:00AM").
    case 3: case 4: {
        std::string ap = hh < 12 ? "AM" : "PM";
        unsigned h12 = hh % 12 == 0 ? 12 : hh % 12;
        return two(h12) + ":" + two(mm) + (fmt == 3 ? ":" + two(ss) : "") + ap;
    }
    default: return two(hh) + ":" + two(mm) + ":" + two(ss);
    }
}

// The empty text counts as not all digits, so an empty field of a date is rejected.
bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a date written in the layout of zdate's format 'fmt' and returns its day number. Formats
// 10..12 and any unknown number are read as slashed dates. Every field must be plain digits, which
// rules out signs and blanks.
int64_t zdateh(const std::string& text, int fmt)
{
    auto bad = [] { raise("ILLEGAL VALUE", "invalid date"); };
    int64_t y = 0;
    unsigned m = 0, d = 0;
    // At most six digits per field, so std::stoll cannot overflow.
    auto num = [&](std::string_view s) -> int64_t {
        if (!allDigits(s) || s.size() > 6)
            bad();
        return std::stoll(std::string(s));
    };
    std::string_view s = text;
    // YYYYMMDD: exactly 8 bytes, split at fixed places. For example, "19700101" gives day 47117.
    if (fmt == 8) {
        if (s.size() != 8)
            bad();
        y = num(s.substr(0, 4));
        m = unsigned(num(s.substr(4, 2)));
        d = unsigned(num(s.substr(6, 2)));
    } else if (fmt == 3) {
        // Y-M-D split at the first two '-'. Anything after a third '-' stays in the day text and
        // fails the digit test. When 'a' is missing, 'b' is searched from 0 only to reach the same
        // rejection.
        size_t a = s.find('-'), b = s.find('-', a == std::string_view::npos ? 0 : a + 1);
        if (a == std::string_view::npos || b == std::string_view::npos)
            bad();
        y = num(s.substr(0, a));
        m = unsigned(num(s.substr(a + 1, b - a - 1)));
        d = unsigned(num(s.substr(b + 1)));
    } else if (fmt == 2 || fmt == 5 || fmt == 6 || fmt == 7 || fmt == 9) {
        // Day and month name in any of the textual forms.
        std::string t;
        // Commas become blanks, then the text is split at runs of blanks, so "Jan 2, 1970", "02
        // Jan 1970" and "January 2,1970" all give three words.
        for (char c : s)
            t += (c == ',') ? ' ' : c;
        std::vector<std::string> parts;
        size_t p = 0;
        while (p < t.size()) {
            while (p < t.size() && t[p] == ' ')
                ++p;
            size_t q = t.find(' ', p);
            if (q == std::string::npos)
                q = t.size();
            if (q > p)
                parts.push_back(t.substr(p, q - p));
            p = q;
        }
        if (parts.size() != 3)
            bad();
        // A first word of all digits is the day (the "02 Jan 1970" order); otherwise the month
        // comes first. The year is always the third word.
        size_t mi = allDigits(parts[0]) ? 1 : 0;
        size_t di = mi == 1 ? 0 : 1;
        std::string mon = parts[mi].substr(0, 3);
        // The month matches on its first three letters in either case, so "SEPTEMBER" and "sep"
        // give 9. A word shorter than three letters, or one that names no month, leaves m at 0 and
        // fails the range check below.
        for (unsigned k = 0; k < 12; ++k) {
            std::string a = kMonths[k];
            bool eq = mon.size() == 3;
            for (size_t c = 0; eq && c < 3; ++c)
                eq = std::tolower(uint8_t(mon[c])) == std::tolower(uint8_t(a[c]));
            if (eq)
                m = k + 1;
        }
        d = unsigned(num(parts[di]));
        y = num(parts[2]);
    } else {
        // Slashed forms: format 4 is day/month/year, and every other format here is
        // month/day/year.
        size_t a = s.find('/'), b = s.find('/', a == std::string_view::npos ? 0 : a + 1);
        if (a == std::string_view::npos || b == std::string_view::npos)
            bad();
        int64_t p1 = num(s.substr(0, a)), p2 = num(s.substr(a + 1, b - a - 1));
        y = num(s.substr(b + 1));
        if (fmt == 4) {
            d = unsigned(p1);
            m = unsigned(p2);
        } else {
            m = unsigned(p1);
            d = unsigned(p2);
        }
        // A year written in one or two digits is taken as 19xx, so "01/02/24" gives 1924-01-02.
        if (s.substr(b + 1).size() <= 2)
            y += y < 100 ? 1900 : 0;
    }
    // February allows 29 here; the leap-year test below then rejects 29 February in common years
    // such as 1900.
    static const unsigned mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1 || d > mdays[m - 1])
        bad();
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && d == 29 && !leap)
        bad();
    // Dates before 1840-12-31 give a negative day number and are rejected. No upper bound is
    // checked here.
    int64_t h = daysFromCivil(y, m, d) + kUnixDay;
    if (h < 0)
        bad();
    return h;
}

// }======

// {====== Number formatting

std::string fnumber(const Value& v, const std::string& codes, const Value* dec)
{
    // With a decimal count, numFixed fixes the number to that many places; otherwise the number's
    // own text is used. The sign is taken off and added back according to the codes. Trace:
    // -1234.5 with ",", 2 gives "1234.50", then "1,234.50", then "-1,234.50".
    Number x = v.num();
    std::string s = dec ? numFixed(x, dec->num().toInt()) : x.text();
    bool neg = !s.empty() && s[0] == '-';
    if (neg)
        s.erase(0, 1);
    // The codes are + - , T P in either case; P shows the sign by parentheses and so goes with
    // none of + - T. Anything else is the standard's M2.
    std::string up;
    for (char c : codes) {
        char u = char(std::toupper(uint8_t(c)));
        // strchr also finds the string's terminating zero, so a zero byte in the codes would pass
        // it; the second test rejects that byte.
        if (!std::strchr("+-,TP", u) || u == '\0')
            raiseCode("M2", "FUNCTION", "$FNUMBER code " + quoteM(codes));
        up += u;
    }
    if (up.find('P') != std::string::npos && up.find_first_of("+-T") != std::string::npos)
        raiseCode("M2", "FUNCTION", "$FNUMBER code " + quoteM(codes));
    if (up.find(',') != std::string::npos) {
        size_t point = s.find('.');
        size_t intLen = point == std::string::npos ? s.size() : point;
        std::string grouped;
        for (size_t i = 0; i < intLen; ++i) {
            // A comma goes before each integer digit whose count of remaining digits is a multiple
            // of three. For example, "1234567" gives "1,234,567", and the fraction is appended
            // unchanged.
            if (i && (intLen - i) % 3 == 0)
                grouped += ',';
            grouped += s[i];
        }
        s = grouped + s.substr(intLen);
    }
    // With P, a negative shows in parentheses and any other value gets a blank on each side, so
    // both have the same width. For example, -5 gives "(5)" and 5 gives " 5 ".
    if (up.find('P') != std::string::npos)
        return neg ? "(" + s + ")" : " " + s + " ";
    bool trailing = up.find('T') != std::string::npos;
    std::string sign;
    // The '-' code drops the minus sign. '+' adds a plus only when some digit is not 0, so zero
    // never gets "+0".
    if (neg && up.find('-') == std::string::npos)
        sign = "-";
    else if (!neg && up.find('+') != std::string::npos && s.find_first_not_of("0.,") != std::string::npos)
        sign = "+";
    // T puts the sign after the number, or a blank when there is no sign. For example, -5 with "T"
    // gives "5-" and 5 gives "5 ".
    if (trailing)
        return s + (sign.empty() ? " " : sign);
    return sign + s;
}

// }======

// {====== One-byte scans eight bytes at a time: $LENGTH and $PIECE with a one-byte delimiter
// read a word of the text per step and find the delimiter's places in it by bit arithmetic
// (texts are mostly short: a call to memchr per delimiter costs more than the scan).

constexpr uint64_t kLowBytes = 0x0101010101010101ull;
// Adding kLow7 to a byte's low seven bits carries into that byte's high bit exactly when those
// seven bits are not all zero.
constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
// Word scans are used only on little-endian machines, where the lowest set bit of a mask belongs
// to the lowest-addressed byte; other machines take the byte loops.
constexpr bool kWordScan = std::endian::native == std::endian::little;

// memcpy reads the 8 bytes at any alignment.
inline uint64_t load8(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The high bit of each byte of 'w' that is 'pat''s byte, and no other bit (exact: no carry
// crosses a byte).
inline uint64_t byteMatches(uint64_t w, uint64_t pat)
{
    // x has a zero byte where w matches pat. For that byte, the added low bits, x itself and kLow7
    // leave the high bit clear, so the complement sets it. Trace: byte 0x00 gives 0x7f, then 0x80;
    // byte 0x01 gives 0xff, then 0; byte 0x80 sets the high bit through x, giving 0.
    const uint64_t x = w ^ pat;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The number of bytes marked in a byteMatches mask.
inline unsigned markedCount(uint64_t m)
{
    // Moves each mark to its byte's low bit. Multiplying by kLowBytes adds all eight bytes into
    // the top byte, which never exceeds 8, and the shift reads that sum.
    return unsigned(((m >> 7) * kLowBytes) >> 56);
}

// The place (0..7) of the 'k'-th (1..8) byte marked in 'm', which has at least 'k'.
inline size_t markedPlace(uint64_t m, uint64_t k)
{
    // Each step clears the lowest mark. The k-th mark is then the lowest, and its bit index
    // divided by 8 is its byte. For example, marks in bytes 1 and 5 with k 2 give bit 47, so place
    // 5.
    for (; k > 1; --k)
        m &= m - 1;
    return size_t(std::countr_zero(m)) >> 3;
}

// The number of bytes 'c' in 's'.
size_t countByte(std::string_view s, char c)
{
    const char* p = s.data();
    const size_t n = s.size();
    size_t count = 0, i = 0;
    // From 8 bytes up, the tail is counted by reading the text's last 8 bytes again rather than
    // past its end.
    if (kWordScan && n >= 8) {
        const uint64_t pat = kLowBytes * uint8_t(c);
        for (; i + 8 <= n; i += 8)
            count += markedCount(byteMatches(load8(p + i), pat));
        if (i < n)  // the last word again, less the bytes already counted
            count += markedCount(byteMatches(load8(p + n - 8), pat) >> (8 * (i + 8 - n)));
        return count;
    }
    for (; i < n; ++i)
        count += p[i] == c;
    return count;
}

// The bytes 'c' of a text of 8 bytes or more marked a word at a time (see byteMatches).
class ByteWords {
public:
    // Only for texts of 8 bytes or more: word() reads the last 8 bytes for the final partial word.
    ByteWords(std::string_view s, char c) : m_p(s.data()), m_n(s.size()), m_pat(kLowBytes * uint8_t(c)) {}
    // The marks of the 8 bytes from 'base' (< the size; the last word: the text's last 8
    // bytes, less those before 'base').
    uint64_t word(size_t base) const
    {
        if (base + 8 <= m_n)
            return byteMatches(load8(m_p + base), m_pat);
        // The lowest mark left after this shift is the byte at 'base', just as in a full word.
        return byteMatches(load8(m_p + m_n - 8), m_pat) >> (8 * (base + 8 - m_n));
    }

private:
    const char* m_p;
    size_t m_n;
    uint64_t m_pat;
};

// The place of the first byte 'c' of 's' at or after 'pos' (<= the size), or npos.
size_t findByte(std::string_view s, char c, size_t pos)
{
    const size_t n = s.size();
    if (kWordScan && n >= 8) {
        const ByteWords words(s, c);
        // Words are read from 'pos' onward in steps of 8, not from aligned places. The lowest mark
        // in a word is the first match, at offset countr_zero/8.
        for (; pos < n; pos += 8)
            if (const uint64_t m = words.word(pos))
                return pos + (size_t(std::countr_zero(m)) >> 3);
        return std::string_view::npos;
    }
    const char* p = s.data();
    for (; pos < n; ++pos)
        if (p[pos] == c)
            return pos;
    return std::string_view::npos;
}

// The mark of 'm' after its lowest 'k' (fewer than it has).
inline uint64_t dropMarks(uint64_t m, uint64_t k)
{
    // Clears the k lowest marks, so the lowest mark left is the (k+1)-th.
    for (; k > 0; --k)
        m &= m - 1;
    return m;
}

// Pieces 'from' to 'to' (1 <= from <= to) of 's' split at the byte 'c': from the byte after
// delimiter from-1 to the byte before delimiter 'to', or to the end. Whole words are passed
// by counting their delimiters.
std::string_view pieceByte(std::string_view s, char c, uint64_t from, uint64_t to)
{
    const size_t n = s.size();
    size_t start = 0;
    if (kWordScan && n >= 8) {
        const ByteWords words(s, c);
        size_t base = 0;
        uint64_t m = words.word(0);
        // Whole words holding fewer than 'want' delimiters are skipped by their counts. If the
        // text ends first, there is no such piece and the result is empty.
        uint64_t want = from - 1;  // delimiters before the piece
        if (want > 0) {
            for (unsigned cnt; (cnt = markedCount(m)) < want;) {
                want -= cnt;
                base += 8;
                if (base >= n)
                    return {};
                m = words.word(base);
            }
            // The lowest mark left is delimiter from-1. The piece starts after it, and that mark
            // is cleared so it is not counted again. Trace: "a,b,c,d,e,f,g,h" with from 2 and to 2
            // gives start 2, then the next mark at byte 3, so the piece is "b".
            m = dropMarks(m, want - 1);
            start = base + (size_t(std::countr_zero(m)) >> 3) + 1;
            m &= m - 1;
        }
        // Counts on from the same word: the piece ends at delimiter 'to'. Fewer delimiters than
        // that make the piece run to the text's end.
        want = to - from + 1;  // delimiters to the piece's end
        for (unsigned cnt; (cnt = markedCount(m)) < want;) {
            want -= cnt;
            base += 8;
            if (base >= n)
                return s.substr(start);
            m = words.word(base);
        }
        m = dropMarks(m, want - 1);
        return s.substr(start, base + (size_t(std::countr_zero(m)) >> 3) - start);
    }
    const char* p = s.data();
    uint64_t want = from - 1;  // delimiters before the piece, then those that end it
    size_t i = 0;
    // Short texts and other machines: i stops just past delimiter from-1. If the text ends before
    // that delimiter, the result is empty; a delimiter at the last byte gives an empty piece at
    // the end.
    for (; want > 0; ++i) {
        if (i == n)
            return {};
        want -= p[i] == c;
    }
    start = i;
    // i stops on the delimiter that ends piece 'to', or at the end of the text.
    for (want = to - from + 1; i < n; ++i)
        if (p[i] == c && --want == 0)
            break;
    return s.substr(start, i - start);
}

// }======

std::mt19937_64& rng()
{
    // One generator per thread, seeded once from std::random_device when the thread first calls
    // this.
    thread_local std::mt19937_64 g{std::random_device{}()};
    return g;
}

}  // namespace

// {====== $EXTRACT, $FIND, $LENGTH, $PIECE, $SELECT and $TRANSLATE: called straight from eval
// (each with a small frame of its own) as well as from function().

void Job::Impl::raiseFunction()
{
    raise("FUNCTION");
}

// (argRef, argText and argFirst are inline here, where they are used; copying an argument
// that a later one may change is out of line)
const Value& Job::Impl::argCopy(const Expr& e, size_t i, Value& tmp)
{
    // Evaluates into 'tmp', which owns the result, so a later argument that changes the variable
    // cannot change the text already read.
    tmp = eval(*e.kids[i]);
    return tmp;
}

[[gnu::always_inline]] inline const Value& Job::Impl::argRef(const Expr& e, size_t i, Value& tmp)
{
    // An omitted argument leaves 'tmp' as the caller passed it (its default), and argText gives
    // the empty text.
    if (!argHas(e, i))
        return tmp;
    if (i + 1 < e.pureFrom)  // a later argument may change it: a copy
        return argCopy(e, i, tmp);
    return evalRef(*e.kids[i], tmp);
}

[[gnu::always_inline]] inline std::string_view Job::Impl::argText(const Expr& e, size_t i, Value& tmp)
{
    if (!argHas(e, i))
        return {};
    if (i + 1 < e.pureFrom)  // a later argument may change it: a copy
        return argCopy(e, i, tmp).str();
    return textRef(*e.kids[i], tmp);
}

[[gnu::always_inline]] inline const Value& Job::Impl::argFirst(const Expr& e, Value& tmp)
{
    // The first argument is required. When the arguments after it can change nothing (tailPure),
    // it is read in place; otherwise it is copied.
    if (!argHas(e, 0))
        raiseFunction();
    if (e.tailPure)
        return evalRef(*e.kids[0], tmp);
    return argCopy(e, 0, tmp);
}

// The text from 'from' to 'to' (default: both 1, and 'to' defaults to 'from'), clamped to the
// text. For example, $E("hello",2,4) gives "ell", and $E("abc",0) gives "" because 'to' stays 0.
std::string_view Job::Impl::extractText(const Expr& e, Value& tmp)
{
    const std::string& s = argFirst(e, tmp).str();
    int64_t from = argInt(e, 1, 1);
    int64_t to = argHas(e, 2) ? argInt(e, 2, from) : from;
    if (from < 1)
        from = 1;
    if (to > int64_t(s.size()))
        to = int64_t(s.size());
    if (to < from)
        return {};
    // The view points into the argument's value ('tmp' or a variable's own text), so callers use
    // it before either changes.
    return std::string_view(s).substr(size_t(from - 1), size_t(to - from + 1));
}

void Job::Impl::fnExtract(const Expr& e, Value& out)
{
    // Only a concatenation as the first argument tries the path that avoids building the joined
    // text. A false result means nothing was evaluated, so the general path below starts over.
    if ((e.argsGiven & 1) && e.kids[0]->kind == Ex::Concat && extractOfConcat(e, out)) [[unlikely]]
        return;
    Value tmp0;
    out.setText(extractText(e, tmp0));  // (the text may be a part of out's own)
}

namespace {

// Whether 'e' is $J("",n): n blanks.
bool isBlankPad(const Expr& e)
{
    // argsGiven 3 means arguments 0 and 1 were both written, so the third form $J("",n,d) never
    // matches.
    return e.kind == Ex::Func && Fn(e.id) == Fn::Justify && e.kids.size() == 2 && e.argsGiven == 3 &&
           e.kids[0]->kind == Ex::Lit && e.kids[0]->lit.str().empty();
}

}  // namespace

bool Job::Impl::extractOfConcat(const Expr& e, Value& out)
{
    // $E(a_..._z,m,n) where every operand before the last is a literal, a defined plain local
    // or $J("",n) of a pure n, and the last changes nothing (so none of the others): the part
    // is taken from the operands' own texts and the joined text is never made
    // ($E(s_$J("",n),1,n) pads s; $E(a_$J("",n)_b,m,k) reads the blanks from a row of them).
    const auto& ops = e.kids[0]->kids;
    // Concatenations of more than four operands, or with an impure last operand, take the general
    // path.
    constexpr size_t kMaxParts = 4;
    const size_t nParts = ops.size();
    if (!e.tailPure || nParts > kMaxParts || !ops[nParts - 1]->pure)
        return false;
    // 64 blanks. A pad of up to 64 is read as a prefix of this row.
    constexpr std::string_view kBlankRow = "                                                                ";
    std::string_view parts[kMaxParts];
    for (size_t i = 0; i + 1 < nParts; ++i) {
        // Literals and defined plain locals are read from their own values without a copy.
        if (const Value* v = plainValue(*ops[i])) {
            parts[i] = v->str();
            continue;
        }
        // (what is evaluated before a return changes nothing: the general path starts over)
        if (!isBlankPad(*ops[i]) || !ops[i]->pure)
            return false;
        // A negative width gives no blanks; a width over 64 sends the whole call to the general
        // path.
        const int64_t width = argInt(*ops[i], 1, 0);
        if (width > int64_t(kBlankRow.size()))
            return false;
        parts[i] = kBlankRow.substr(0, size_t(std::max<int64_t>(width, 0)));
    }
    guardStack();
    Value tmp;
    const Expr& last = *ops[nParts - 1];
    if (isBlankPad(last)) {
        // $J("",n): n blanks, read from a row of them (no text made)
        const int64_t width = argInt(last, 1, 0);
        // A last pad wider than the row is evaluated into 'tmp' as its text.
        parts[nParts - 1] = width <= int64_t(kBlankRow.size())
                                ? kBlankRow.substr(0, size_t(std::max<int64_t>(width, 0)))
                                : textRef(last, tmp);
    } else {
        parts[nParts - 1] = textRef(last, tmp);
    }
    size_t total = 0;
    for (size_t i = 0; i < nParts; ++i)
        total += parts[i].size();
    checkLength(total);  // (as the join would, before the other arguments)
    // The positions are evaluated after the operands, keeping left-to-right order. Their defaults
    // and clamping are those of extractText.
    int64_t from = argInt(e, 1, 1);
    int64_t to = argHas(e, 2) ? argInt(e, 2, from) : from;
    if (from < 1)
        from = 1;
    if (to > int64_t(total))
        to = int64_t(total);
    // The part is built aside ('out' may be one of the operands): in a buffer on the stack
    // when it is short.
    size_t skip = size_t(from - 1), take = to < from ? 0 : size_t(to - from + 1);
    // Trace with parts "ab", three blanks and "xyz", and positions 2..6: total 8, skip 1, take 5.
    // The parts give "b", then "   ", then "x", so the result is "b   x". A part of 64 bytes or
    // less is written to 'small' and never overflows it, since at most 'take' bytes are copied.
    char small[64];
    std::string r;
    const bool inSmall = take <= sizeof small;
    size_t n = 0;
    for (size_t i = 0; i < nParts && take > 0; ++i) {
        if (skip >= parts[i].size()) {
            skip -= parts[i].size();
            continue;
        }
        const std::string_view piece = parts[i].substr(skip, take);
        if (inSmall)
            std::memcpy(small + n, piece.data(), piece.size());
        else
            r += piece;
        n += piece.size();
        take -= piece.size();
        skip = 0;
    }
    // Short results are copied. From 16 bytes up, the text is swapped into 'out', which hands over
    // r's buffer without copying.
    if (inSmall)
        out.setText(std::string_view(small, n));
    else if (r.size() < 16)
        out.setText(r);
    else
        out.swapText(r);
    return true;
}

namespace {

// $FIND's answer: the place after 'sub' found in 's' from place 'start' (>= 1), 0 when none.
int64_t findAfter(std::string_view s, std::string_view sub, int64_t start)
{
    // For example, $F("abcabc","c",4) searches from index 3, finds "c" at 5, and returns 5+1+1 =
    // 7.
    if (sub.empty())
        return start;  // "" is found at once: the result is the start
    // A start just past the end (size+1) is allowed and finds nothing; any later start returns 0
    // without a search.
    if (size_t(start - 1) > s.size())
        return 0;
    const size_t from = size_t(start - 1);
    const size_t p = sub.size() == 1 ? findByte(s, sub[0], from) : findText(s, sub, from);
    if (p == std::string::npos)
        return 0;
    return int64_t(p + sub.size() + 1);
}

}  // namespace

int64_t Job::Impl::fnFind(const Expr& e)
{
    // The common shape, read in place: $F(x,y[,n]) of literals or defined plain locals and a
    // pure start.
    if ((e.argsGiven & 3) == 3 && e.pureFrom <= 1) {
        // Both texts must be literals or defined plain locals; otherwise fnFindOther evaluates
        // them, with the start clamped to 1 there too.
        const Value* s = plainValue(*e.kids[0]);
        const Value* sub = s ? plainValue(*e.kids[1]) : nullptr;
        if (sub)
            return findAfter(s->str(), sub->str(), std::max<int64_t>(argInt(e, 2, 1), 1));
    }
    return fnFindOther(e);
}

int64_t Job::Impl::fnFindOther(const Expr& e)
{
    // Both the text and the searched text are required.
    argNeed(e, 2);
    Value t0, t1;
    const std::string_view s = argText(e, 0, t0);
    const std::string_view sub = argText(e, 1, t1);
    return findAfter(s, sub, std::max<int64_t>(argInt(e, 2, 1), 1));
}

int64_t Job::Impl::fnLength(const Expr& e)
{
    // $L(x,"c") of a literal or a defined plain local and a one-byte literal, read in place
    if (e.argsGiven == 3 && e.kids.size() == 2) {
        const Expr& d = *e.kids[1];
        // A one-byte literal delimiter is counted by the word scan. The answer is the count plus
        // 1: "a,b,c" has 2 commas, so 3 pieces.
        if (d.kind == Ex::Lit && d.lit.size() == 1)
            if (const Value* v = plainValue(*e.kids[0]))
                return int64_t(countByte(v->str(), d.lit.str()[0])) + 1;
    }
    return fnLengthOther(e);
}

int64_t Job::Impl::fnLengthOther(const Expr& e)
{
    Value tmp0;
    const Value& s = argFirst(e, tmp0);
    // With one argument, the answer is the length in bytes.
    if (!argHas(e, 1))
        return int64_t(s.size());
    Value t1;
    const Value& d = argRef(e, 1, t1);
    // An empty delimiter gives 0 pieces.
    if (d.str().empty())
        return 0;
    if (d.size() == 1)
        return int64_t(countByte(s.str(), d.str()[0])) + 1;
    // Longer delimiters are counted without overlap: "aaaa" split at "aa" finds places 0 and 2, so
    // 3 pieces.
    int64_t count = 1;
    size_t p = 0;
    while ((p = findText(s.str(), d.str(), p)) != std::string::npos) {
        ++count;
        p += d.size();
    }
    return count;
}

void Job::Impl::fnPiece(const Expr& e, Value& out)
{
    // The common shape, read in place with no value made: $P(x,"c"[,m[,n]]) of a literal or a
    // defined unsubscripted local, a one-byte literal delimiter and pure piece numbers.
    if ((e.argsGiven & 3) == 3 && e.tailPure) {
        // Fast path: a one-byte literal delimiter over a literal or a defined plain local, with
        // the piece numbers evaluated after the text is found.
        const Expr& d = *e.kids[1];
        if (d.kind == Ex::Lit && d.lit.size() == 1) {
            if (const Value* s = plainValue(*e.kids[0])) {
                const int64_t from = argInt(e, 2, 1);
                const int64_t to = argHas(e, 3) ? argInt(e, 3, from) : from;
                // A 'to' below 'from' or below 1 gives "". A 'from' below 1 counts as 1, so
                // $P("a,b,c",",",0,2) gives "a,b".
                if (to < from || to < 1)
                    return out.setText({});
                return out.setText(pieceByte(s->str(), d.lit.str()[0], uint64_t(std::max<int64_t>(from, 1)),
                                             uint64_t(to)));
            }
        }
    }
    fnPieceOther(e, out);
}

void Job::Impl::fnPieceOther(const Expr& e, Value& out)
{
    Value tmp0;
    argNeed(e, 2);
    std::string_view s = argFirst(e, tmp0).str();
    Value t1;
    const Value& dv = argRef(e, 1, t1);
    int64_t from = argInt(e, 2, 1);
    int64_t to = argHas(e, 3) ? argInt(e, 3, from) : from;
    std::string_view d = dv.str();
    // An empty delimiter gives "", as does an empty range.
    if (d.empty() || to < from || to < 1)
        return out.setText({});
    if (from < 1)
        from = 1;
    if (d.size() == 1)
        return out.setText(pieceByte(s, d[0], uint64_t(from), uint64_t(to)));
    // Longer delimiters: skips from-1 delimiters, then runs to delimiter 'to' or the end. Trace:
    // "a::b::c" split at "::", pieces 2 to 3, starts at 3 and gives "b::c".
    auto next = [&](size_t pos) { return findText(s, d, pos); };
    size_t pos = 0;
    int64_t piece = 1;
    while (piece < from) {
        size_t q = next(pos);
        if (q == std::string_view::npos)
            return out.setText({});
        pos = q + d.size();
        ++piece;
    }
    size_t start = pos;
    for (;;) {
        size_t q = next(pos);
        if (q == std::string_view::npos)
            return out.setText(s.substr(start));
        if (piece == to)
            return out.setText(s.substr(start, q - start));
        pos = q + d.size();
        ++piece;
    }
}

void Job::Impl::fnTranslate(const Expr& e, Value& out)
{
    // Literal maps (the table was built when the line was compiled) over a literal or a
    // defined plain local, read in place.
    if (e.tr) {
        // A literal or a defined plain local is mapped straight into out's buffer; any other first
        // argument goes through fnTranslateOther.
        if (const Value* v = plainValue(*e.kids[0])) {
            const std::string& s = v->str();  // (first: 'out' may be that very value)
            e.tr->apply(s, out.textBuffer());
            return;
        }
    }
    fnTranslateOther(e, out);
}

void Job::Impl::fnTranslateOther(const Expr& e, Value& out)
{
    argNeed(e, 2);
    Value t0;
    // With a prebuilt table, only the text needs evaluating.
    if (e.tr) {
        // Literal maps: the table was built when the line was compiled.
        const std::string& s = argFirst(e, t0).str();
        e.tr->apply(s, out.textBuffer());
        return;
    }
    Value t1, t2;
    const std::string& s = argRef(e, 0, t0).str();
    const std::string& from = argRef(e, 1, t1).str();
    const std::string& to = argRef(e, 2, t2).str();
    // With maps that are not both literals, a table is built on each call from the evaluated maps.
    TrTable(from, to).apply(s, out.textBuffer());
}

namespace {

// $JUSTIFY's fixed form of 'x' with 'dec' decimals; a value that rounds to zero has no sign
// ("0.00", not "-0.00").
std::string justifyFixed(const Number& x, int64_t dec)
{
    std::string s = numFixed(x, dec);
    // Applies only when the text is a '-' followed by nothing but zeros and points.
    if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

}  // namespace

void Job::Impl::fnJustify(const Expr& e, Value& out)
{
    argNeed(e, 2);
    Value t0;
    const Value& v = argFirst(e, t0);
    // The width defaults to 0, and the third argument switches to the fixed form through
    // justifyFixed.
    const int64_t width = argInt(e, 1, 0);
    std::string fixed;
    std::string_view s;
    if (argHas(e, 2)) {
        fixed = justifyFixed(v.num(), argInt(e, 2, 0));
        s = fixed;
    } else {
        s = v.str();
    }
    // The length check uses the width before any text is built; a negative width counts as 0.
    checkLength(size_t(std::max<int64_t>(width, 0)));
    // Pads on the left only and never cuts the text: $J(5,3) gives "  5", and $J(12345,3) gives
    // "12345".
    const size_t pad = width > int64_t(s.size()) ? size_t(width) - s.size() : 0;
    std::string& o = out.textBuffer();  // (not read by 'e': 's' is no part of it)
    o.assign(pad, ' ');
    if (!s.empty())
        o.append(s);
}

Number Job::Impl::justifyNumber(const Expr& e)
{
    // Gives $J's numeric value without building its text. With the three-argument form, a width of
    // 0 or 1 can hold no leading blank, so the value is the number rounded to 'dec' places.
    if (argHas(e, 2)) {
        // $J(x,w,d) with no room for padding: the rounded number, no text made
        argNeed(e, 2);
        Value t0;
        const Value& v = argFirst(e, t0);
        const int64_t width = argInt(e, 1, 0);
        const int64_t dec = argInt(e, 2, 0);
        if (width <= 1)
            return numRound(v.num(), dec);
        const std::string fixed = justifyFixed(v.num(), dec);
        checkLength(size_t(width));
        // A fixed text shorter than the width would start with blanks, and such text has the value
        // 0; otherwise the value is parsed from the fixed text.
        return width > int64_t(fixed.size()) ? Number() : Number::parse(fixed);  // " 1.5" counts as 0
    }
    Value out;
    fnJustify(e, out);
    return out.num();
}

const Expr& Job::Impl::selectChosen(const Expr& e)
{
    const auto& k = e.kids;
    // The arguments alternate truth value, then result. Only the result after the first true
    // condition is evaluated, and when none is true the SELECT error is raised.
    for (size_t i = 0; i + 1 < k.size(); i += 2)
        if (truth(*k[i]))
            return *k[i + 1];
    raise("SELECT");
}

Value Job::Impl::fnSelect(const Expr& e)
{
    return eval(selectChosen(e));
}

// }======

bool Job::Impl::orderInto(const Expr& e, Value& out)
{
    // The $O step for a walk, done without building a Ref. A false result leaves fnOrder to build
    // one; a true result means 'out' holds the answer.
    const auto& k = e.kids;
    if (!e.tailPure || k.empty() || !k[0])
        return false;
    // A walk's step: no Ref built, the subscripts evaluated in place (see globalTexts).
    const Expr* dirArg = k.size() > 1 ? k[1].get() : nullptr;
    if (orderLocal(*k[0], dirArg, out))
        return true;
    if (Database* d = globalTexts(*k[0])) {
        // The direction must be 1 or -1; any other value raises FUNCTION.
        int dir = dirArg ? int(evalNum(*dirArg).toInt()) : 1;
        if (dir != 1 && dir != -1)
            raise("FUNCTION");
        // The search runs through storageCall in a transaction requested with 'false', unlike $I's
        // writer transaction, which is requested with 'true'.
        auto v = storageCall([&] { return txnFor(d, false).order(k[0]->name, subScratch, dir); });
        // No next subscript clears 'out' to the empty value.
        if (v)
            out = Value(std::move(*v));
        else
            out.clear();
        return true;
    }
    return false;
}

Value Job::Impl::fnOrder(const Expr& e)
{
    const auto& k = e.kids;
    if (k.empty() || !k[0])
        raise("FUNCTION");
    Value out;
    if (orderInto(e, out))
        return out;
    const Expr* dirArg = k.size() > 1 ? k[1].get() : nullptr;
    // General path: the reference is built before the direction is evaluated.
    Ref r = makeRef(*k[0]);
    int dir = dirArg ? int(evalNum(*dirArg).toInt()) : 1;
    if (dir != 1 && dir != -1)
        raise("FUNCTION");
    auto v = order(r, dir);
    return v ? std::move(*v) : Value();
}

Value Job::Impl::function(const Expr& e)
{
    const auto& k = e.kids;
    const size_t n = k.size();
    // 'val' evaluates an argument only when called, so a default such as $G's second argument is
    // evaluated only if needed.
    auto has = [&](size_t i) { return argHas(e, i); };
    auto val = [&](size_t i) -> Value { return has(i) ? eval(*k[i]) : Value(); };
    auto intArg = [&](size_t i, int64_t def) { return argInt(e, i, def); };
    Value tmp0;
    auto first = [&]() -> const Value& { return argFirst(e, tmp0); };
    auto need = [&](size_t count) { argNeed(e, count); };
    switch (Fn(e.id)) {
    case Fn::Ascii: {
        need(1);
        Value s = val(0);
        int64_t i = intArg(1, 1);
        // A position outside the text gives -1; a byte gives 0..255.
        if (i < 1 || size_t(i) > s.size())
            return Value::fromInt(-1);
        return Value::fromInt(uint8_t(s.str()[size_t(i - 1)]));
    }
    case Fn::Char: {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            // An omitted argument defaults to -1, and, like any code outside 0..255, adds nothing:
            // $C(65,-1,66) gives "AB".
            int64_t c = intArg(i, -1);
            if (c >= 0 && c <= 255)
                out += char(c);
        }
        return Value(std::move(out));
    }
    case Fn::Data:
        need(1);
        return Value::fromInt(data(makeRef(*k[0])));
    case Fn::Extract:
        {
            Value out;
            fnExtract(e, out);
            return out;
        }
    case Fn::Find:
        return Value(numdetail::intValue(fnFind(e)));
    case Fn::FNumber: {
        need(1);
        Value v = val(0);
        // No codes gives the number's text with only a leading minus.
        std::string codes = has(1) ? val(1).str() : std::string();
        if (has(2)) {
            Value d = val(2);
            return Value(fnumber(v, codes, &d));
        }
        return Value(fnumber(v, codes, nullptr));
    }
    case Fn::Get: {
        need(1);
        if (k[0]->kind == Ex::Local && k[0]->kids.empty()) {
            // $G(x): x's node read straight from the symbol table, no reference made
            const LNode* node = k[0]->id < symtab.size() ? symtab[k[0]->id].get() : nullptr;
            // The node is found by the local's id and is used only when it holds a value. An
            // unknown or undefined local gives the second argument, or "".
            if (node && node->has)
                return node->val;
            return val(1);
        }
        // A global whose subscripts can be read as texts is looked up without building a Ref.
        if (Database* d = globalTexts(*k[0])) {
            auto v = storageCall([&] { return txnFor(d, false).get(k[0]->name, subScratch); });
            if (v)
                return Value(std::move(*v));
            return val(1);
        }
        auto v = get(makeRef(*k[0]));
        if (v)
            return std::move(*v);
        return val(1);
    }
    case Fn::Increment: {
        need(1);
        Ref r = makeRef(*k[0]);
        // The increment defaults to 1; a node with no value counts as 0.
        Number by = has(1) ? val(1).num() : Number::fromInt(1);
        if (r.global) {
            // Read and written in the writer's transaction, with one search: no update is lost.
            Database* d = dbFor(r);
            const auto& subs = subTexts(r);
            Number result;
            storageCall([&] {
                // Reads the old text and writes old+increment in one update inside the writer's
                // transaction. 'result' keeps the sum to return.
                return txnFor(d, true).update(r.gname, subs, [&](std::optional<std::string_view> old) {
                    result = numAdd(old ? Number::parse(*old) : Number(), by);
                    return result.text();
                });
            });
            // Called once the update has returned.
            afterUpdate(d, r.gname);
            return Value(result);
        }
        // Locals: a read followed by a set of the sum.
        auto v = get(r);
        Value nv(numAdd(v ? v->num() : Number(), by));
        set(r, nv);
        return nv;
    }
    case Fn::Justify: {
        Value out;
        fnJustify(e, out);
        return out;
    }
    case Fn::Length:
        return Value(numdetail::intValue(fnLength(e)));
    case Fn::Name: {
        need(1);
        Ref r = makeRef(*k[0]);
        if (has(1)) {
            int64_t keep = intArg(1, 0);
            if (keep < 0)
                raiseCode("M39", "FUNCTION", "$NAME needs a count of 0 or more");
            // A count at or above the number of subscripts keeps them all, and 0 leaves the bare
            // name.
            if (size_t(keep) < r.subs.size())
                r.subs.resize(size_t(keep));
        }
        return Value(refText(r));
    }
    case Fn::Order:
        return fnOrder(e);
    case Fn::Piece:
        {
            Value out;
            fnPiece(e, out);
            return out;
        }
    case Fn::Query: {
        need(1);
        Ref r = makeRef(*k[0]);
        // The direction defaults to 1, and only 1 and -1 are accepted.
        int dir = int(intArg(1, 1));
        if (dir != 1 && dir != -1)
            raise("FUNCTION");
        auto next = query(r, dir);
        return next ? Value(refText(*next)) : Value();
    }
    case Fn::QLength:
    case Fn::QSubscript: {
        need(1);
        std::string text = val(0).str();
        // The text is parsed as a name (parses are cached by text) and then made a reference. For
        // example, $QL("^a(1,2)") gives 2 and $QS("^a(1,2)",2) gives "2".
        const Expr& g = parseGlvnCached(text);
        Ref r = makeRef(g);
        if (Fn(e.id) == Fn::QLength)
            return Value::fromInt(int64_t(r.subs.size()));
        // Piece 0 is the name, with '^' for a global. A piece past the last subscript gives "",
        // and one below -1 raises FUNCTION.
        int64_t i = intArg(1, 0);
        if (i < -1)
            raise("FUNCTION");
        if (i == -1)
            return Value(r.env);  // the environment of an extended reference
        if (i == 0)
            return Value(r.global ? "^" + r.gname : nameOf(r.id));
        if (size_t(i) > r.subs.size())
            return Value();
        return r.subs[size_t(i - 1)];
    }
    case Fn::Random: {
        need(1);
        int64_t lim = intArg(0, 0);
        if (lim < 1)
            raiseCode("M3", "FUNCTION", "$RANDOM needs a limit of 1 or more");
        // A limit of 1 or more gives a result from 0 to limit-1.
        return Value::fromInt(int64_t(rng()() % uint64_t(lim)));
    }
    case Fn::Reverse: {
        need(1);
        // Takes the text out of the evaluated value, which is not used again, and reverses its
        // bytes.
        std::string s = val(0).takeStr();
        std::reverse(s.begin(), s.end());
        return Value(std::move(s));
    }
    case Fn::Select:
        return fnSelect(e);
    case Fn::Text: {
        // No entry reference gives "".
        if (!e.entry)
            return Value();
        if (const EntryRef& er = *e.entry; er.hasRoutine && !er.label.empty() && !er.labelInd && !er.routineInd && !er.offset) {
            // $T(label^routine) with both names written out: the line of the routine as
            // routine() finds it now (a routine replaced since is found anew), no names copied
            const std::shared_ptr<const Routine> rtn = routine(er.routine);
            // No such routine, or no such label, gives "".
            const long idx = rtn ? rtn->findLabel(er.label) : -1;
            return idx < 0 ? Value() : Value(rtn->lines[size_t(idx)].text);
        }
        std::string rname, label;
        long offset = 0;
        std::shared_ptr<const Routine> rtn;
        size_t line = 0;
        resolveEntry(*e.entry, rtn, line, &rname, &label, &offset);
        // With no label and no offset, the answer is the routine's name.
        if (label.empty() && offset == 0)
            return Value(rname);
        rtn = routine(rname);
        if (!rtn)
            return Value();
        // A label not found gives "". With no label, idx is -1, so the offset alone counts from
        // the first line.
        long idx = label.empty() ? -1 : rtn->findLabel(label);
        if (!label.empty() && idx < 0)
            return Value();
        if (label.empty())
            idx = -1;
        // For example, a label on line index 4 with offset +2 gives line index 6. An offset past
        // either end gives "".
        idx += offset;  // +n alone counts lines from 1
        if (idx < 0 || size_t(idx) >= rtn->lines.size())
            return Value();
        return Value(rtn->lines[size_t(idx)].text);
    }
    case Fn::Translate:
        {
            Value out;
            fnTranslate(e, out);
            return out;
        }
    case Fn::ZDate: {
        need(1);
        // The first argument is taken as a whole day number, and the format defaults to 1
        // (MM/DD/YYYY).
        return Value(zdate(val(0).num().toInt(), int(intArg(1, 1))));
    }
    case Fn::ZDateH: {
        need(1);
        return Value::fromInt(zdateh(val(0).str(), int(intArg(1, 1))));
    }
    case Fn::ZDateTime: {
        need(1);
        std::string h = val(0).str();
        int df = int(intArg(1, 1)), tf = int(intArg(2, 1));
        // Days come from the text as a number, and seconds from the text after the first comma (0
        // if there is none). Each part is formatted with its own format code.
        size_t comma = h.find(',');
        int64_t days = Number::parse(h).toInt();
        int64_t secs = comma == std::string::npos ? 0 : Number::parse(std::string_view(h).substr(comma + 1)).toInt();
        return Value(zdate(days, df) + " " + ztime(secs, tf));
    }
    case Fn::ZTime:
        need(1);
        return Value(ztime(val(0).num().toInt(), int(intArg(1, 1))));
    case Fn::ListBuild: {
        std::string out;
        // $LB() with no arguments is a list of one empty element, and each omitted argument adds
        // an empty element.
        if (n == 0) {
            listAppendEmpty(out);
            return Value(std::move(out));
        }
        for (size_t i = 0; i < n; ++i) {
            if (!k[i]) {
                listAppendEmpty(out);
                continue;
            }
            Value v = eval(*k[i]);
            // The length check allows 8 bytes beyond the list so far and the new value's text.
            checkLength(out.size() + v.size() + 8);
            listAppend(out, v);
        }
        return Value(std::move(out));
    }
    case Fn::List: {
        std::string_view list = first().str();
        int64_t pos = intArg(1, 1);
        // -1 names the last element, here and in 'end'.
        if (pos == -1)
            pos = int64_t(listLength(list));
        if (has(2)) {
            int64_t end = intArg(2, pos);
            if (end == -1)
                end = int64_t(listLength(list));
            if (pos < 1)
                pos = 1;
            if (end < pos)
                return Value();
            // The range form returns the encoded bytes from the start of element 'pos' through the
            // end of the last element not past 'end'. An 'end' beyond the list stops at its last
            // element, and a 'pos' past the list gives "".
            size_t p = 0, startByte = std::string::npos, endByte = 0;
            ListElem el;
            int64_t i = 0;
            while (listNext(list, p, el)) {
                ++i;
                if (i == pos)
                    startByte = el.start;
                if (i >= pos && i <= end)
                    endByte = el.end;
            }
            if (startByte == std::string::npos)
                return Value();
            return Value(list.substr(startByte, endByte - startByte));
        }
        ListElem el;
        if (pos < 1) {
            listLength(list);  // still reports a malformed list
            return Value();
        }
        // The single form returns element 'pos' decoded, or "" when there is no such element.
        if (!listFind(list, long(pos), el))
            return Value();
        return listValue(el);
    }
    case Fn::ListGet: {
        std::string_view list = first().str();
        int64_t pos = intArg(1, 1);
        if (pos == -1)
            pos = int64_t(listLength(list));
        ListElem el;
        // Positions out of range and undefined elements give the third argument, or "".
        if (pos >= 1 && listFind(list, long(pos), el) && el.defined)
            return listValue(el);
        return val(2);
    }
    case Fn::ListLength:
        return Value::fromInt(int64_t(listLength(first().str())));
    case Fn::ListData: {
        need(1);
        Value lv = val(0);
        int64_t pos = intArg(1, 1);
        if (pos == -1)
            pos = int64_t(listLength(lv.str()));
        ListElem el;
        // True only for an element that exists and is defined.
        return Value::boolean(pos >= 1 && listFind(lv.str(), long(pos), el) && el.defined);
    }
    case Fn::ListFind: {
        need(2);
        Value lv = val(0), target = val(1);
        // Elements up to 'after' are skipped. The answer is the 1-based place of the first later
        // defined element whose text equals the target, else 0.
        int64_t after = intArg(2, 0);
        size_t p = 0;
        ListElem el;
        int64_t i = 0;
        while (listNext(lv.str(), p, el)) {
            ++i;
            if (i > after && el.defined && listValue(el).str() == target.str())
                return Value::fromInt(i);
        }
        return Value::fromInt(0);
    }
    case Fn::ListSame: {
        need(2);
        Value a = val(0), b = val(1);
        size_t pa = 0, pb = 0;
        ListElem ea, eb;
        for (;;) {
            // The lists are the same only when they end together and each pair of elements agrees
            // in definedness and text.
            bool ma = listNext(a.str(), pa, ea), mb = listNext(b.str(), pb, eb);
            if (ma != mb)
                return Value::boolean(false);
            if (!ma)
                return Value::boolean(true);
            if (ea.defined != eb.defined || listValue(ea).str() != listValue(eb).str())
                return Value::boolean(false);
        }
    }
    case Fn::ListToString: {
        need(1);
        Value lv = val(0);
        // The delimiter defaults to ","; an empty list gives "".
        std::string d = has(1) ? val(1).str() : std::string(",");
        std::string out;
        size_t p = 0;
        ListElem el;
        bool first = true;
        while (listNext(lv.str(), p, el)) {
            if (!first)
                out += d;
            first = false;
            out += listValue(el).str();
            checkLength(out.size());
        }
        return Value(std::move(out));
    }
    case Fn::ListFromString: {
        need(1);
        std::string s = val(0).str();
        std::string d = has(1) ? val(1).str() : std::string(",");
        std::string out;
        // An empty text gives "", not a list of one empty element.
        if (s.empty())
            return Value();
        size_t p = 0;
        for (;;) {
            // An empty delimiter leaves the whole text as one element. "a,,b" gives three
            // elements: "a", "" and "b".
            size_t q = d.empty() ? std::string::npos : findText(s, d, p);
            listAppend(out, Value(s.substr(p, q == std::string::npos ? std::string::npos : q - p)));
            if (q == std::string::npos)
                break;
            p = q + d.size();
        }
        return Value(std::move(out));
    }
    case Fn::ZConvert: {
        need(2);
        std::string s = val(0).takeStr();
        std::string mode = val(1).str();
        // Only the mode's first letter counts, and an empty mode means 'U'. 'W' and 'T' capitalize
        // each word. Any other letter returns the text unchanged.
        char m = mode.empty() ? 'U' : char(std::toupper(uint8_t(mode[0])));
        if (m == 'U')
            for (char& c : s)
                c = char(std::toupper(uint8_t(c)));
        else if (m == 'L')
            for (char& c : s)
                c = char(std::tolower(uint8_t(c)));
        else if (m == 'W' || m == 'T') {
            // Each byte after a blank, and the first byte, is raised; all others are lowered. For
            // example, "hELLO wORLD" gives "Hello World".
            bool start = true;
            for (char& c : s) {
                c = start ? char(std::toupper(uint8_t(c))) : char(std::tolower(uint8_t(c)));
                start = c == ' ';
            }
        }
        return Value(std::move(s));
    }
    case Fn::Stack: {
        need(1);
        int64_t level = intArg(0, 0);
        int64_t top = int64_t(frames.size()) - 1;
        // -1 gives the top level's number. Levels outside 0..top give "".
        if (level == -1)
            return Value::fromInt(top);
        if (level < 0 || level > top)
            return Value();
        const Frame& f = *frames[size_t(level)];
        if (!has(1)) {
            // Level 0 has no kind: it gives "".
            if (level == 0)
                return Value();
            switch (f.kind) {
            case Frame::Xecute: return Value("XECUTE");
            case Frame::Call: return Value(f.extrinsic ? "$$" : "DO");
            case Frame::Block: return Value("DO");
            default: return Value();
            }
        }
        // The property name is matched in any case; an unknown name gives "".
        std::string what = val(1).str();
        for (char& c : what)
            c = char(std::toupper(uint8_t(c)));
        if (what == "PLACE")
            return Value(placeOf(f));
        if (what == "MCODE")
            return Value(f.rtn && f.lineIdx < f.rtn->lines.size() ? f.rtn->lines[f.lineIdx].text : std::string());
        // ECODE is answered only at the top level.
        if (what == "ECODE")
            return level == top ? ecode : Value();
        return Value();
    }
    case Fn::ZStrip: {
        need(2);
        std::string s = val(0).takeStr();
        std::string action = val(1).str();
        std::string extra = has(2) ? val(2).str() : std::string();
        bool lead = false, trail = false, all = false, collapse = false;
        uint8_t classes = 0;  // 1 W, 2 P, 4 A, 8 N, 16 C, 32 E
        // Action letters are matched in any case, and unknown letters are ignored.
        for (char c : action) {
            switch (std::toupper(uint8_t(c))) {
            case '<': lead = true; break;
            case '>': trail = true; break;
            case '*': all = true; break;
            case '=': collapse = true; break;
            case 'W': classes |= 1; break;
            case 'P': classes |= 2; break;
            case 'A': classes |= 4; break;
            case 'N': classes |= 8; break;
            case 'C': classes |= 16; break;
            case 'E': classes |= 32; break;
            default: break;
            }
        }
        // Bytes of the third argument are always stripped, and E strips every byte.
        auto strip = [&](unsigned char c) {
            if (extra.find(char(c)) != std::string::npos || (classes & 32))
                return true;
            if ((classes & 1) && (c == ' ' || c == '\t'))
                return true;
            if ((classes & 2) && std::ispunct(c))
                return true;
            if ((classes & 4) && std::isalpha(c))
                return true;
            if ((classes & 8) && std::isdigit(c))
                return true;
            if ((classes & 16) && (c < 32 || c == 127))
                return true;
            return false;
        };
        // '*' removes every strippable byte anywhere and takes precedence over '<', '>' and '='.
        if (all) {
            std::string out;
            for (char c : s)
                if (!strip(uint8_t(c)))
                    out += c;
            return Value(std::move(out));
        }
        // '<' and '>' trim strippable bytes from the ends. '=' then drops a strippable byte equal
        // to the one before it. Trace: "  a   b  " with "<>=W" trims to "a   b", then gives "a b".
        size_t b = 0, en = s.size();
        if (lead)
            while (b < en && strip(uint8_t(s[b])))
                ++b;
        if (trail)
            while (en > b && strip(uint8_t(s[en - 1])))
                --en;
        s = s.substr(b, en - b);
        if (collapse) {
            std::string out;
            for (size_t i = 0; i < s.size(); ++i)
                if (!(strip(uint8_t(s[i])) && i > 0 && s[i - 1] == s[i]))
                    out += s[i];
            s = out;
        }
        return Value(std::move(s));
    }
    case Fn::Count_:
        // Count_ leaves the switch and raises FUNCTION below, as does any id with no case above.
        break;
    }
    raise("FUNCTION");
}

}  // namespace mumps
