// Utility functions of the shared client units: vocabularies, $h dates, value display,
// program options, clipboard and grid appearance (see util.h).
#include "common/util.h"

#include "common/localeformat.h"
#include "common/settings.h"
#include "common/uiservices.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace ovc {

// ====== Text-to-number conversions

int atoiText(std::string_view text)
{
    // Blanks are what C's isspace accepts in the C locale: the space and the range from tab to
    // carriage return (tab, line feed, vertical tab, form feed, carriage return).
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    // Only one sign is taken: in "--5" the second '-' is not a digit, so no digits are read and
    // the result is 0.
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The sum is kept in long long so that a long run of digits cannot overflow it.
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Pinned at INT_MAX + 1 rather than INT_MAX so that "-2147483648" negates to exactly
        // INT_MIN, while "99999999999" stays at 2147483648 and the clamp below makes it INT_MAX.
        if (v > (long long)INT_MAX + 1)
            v = (long long)INT_MAX + 1;
    }
    if (negative)
        v = -v;
    return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

double strtodText(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // from_chars accepts no sign of its own after the one taken above.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        return 0;
    // from_chars in general format reads no "0x" prefix: "0x1p3" stops after the "0" and gives 0.
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    // With "1e-400" the character after 'e' is '-', so the result is 0. With "1e400" or "1e+400"
    // the result is HUGE_VAL. The sign taken above is applied afterwards.
    if (ec == std::errc::result_out_of_range) {
        // strtod gives +-HUGE_VAL or 0; the sign of the exponent tells which.
        const std::string_view rest(text.data() + i, text.size() - i);
        const auto e = rest.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] == '-';
        v = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        // No number at the start, as in "abc" or ".", gives 0, as strtod does.
        return 0;
    }
    (void)ptr;
    return negative ? -v : v;
}

std::string numberToText(double value)
{
    // -0.0 compares equal to 0, so it also gives "0" and never "-0".
    if (value == 0)
        return "0";
    // The fixed text of a double with shortest round-trip digits is a few hundred characters at
    // most (the top of the range has 309 integer digits), and 400 leaves room for it.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc())
        return formatG(value, 17);
    return std::string(buf, end);
}

std::string formatG(double value, int digits)
{
    char buf[64];
    // The general format with a precision gives printf's %g form. The loop below raises it to %G:
    // "1e+20" becomes "1E+20", and "inf" or "nan" become "INF" or "NAN".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    if (ec != std::errc())
        return "0";
    std::string s(buf, end);
    for (char& c : s)
        if (c == 'e')
            c = 'E';
        else if (c == 'i' || c == 'n' || c == 'f' || c == 'a')
            c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// ====== M text

std::string mString(std::string_view text)
{
    // The two extra characters are for the enclosing quotes. Example: a"b becomes "a""b".
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

bool hasWildcard(const QString& mask)
{
    return mask.contains(QLatin1Char('*')) || mask.contains(QLatin1Char('?'));
}

// ====== Vocabularies

namespace {

// ORDER OPERATIONS
const char* const kOperationNames[] = {"Count", "Summary", "Average", "Minimum", "Maximum"};
// These asserts keep each name array the same length as its count in util.h, so adding a name
// without raising the count does not compile.
static_assert(std::size(kOperationNames) == kOperationCount);
// ORDER TYPES
const char* const kTypeNames[] = {"String", "Number",  "Date", "WeekDay",  "Week",
                                  "Month",  "Quarter", "Year", "Currency", "Ten-days"};
static_assert(std::size(kTypeNames) == kDimensionTypeCount);
// ORDER KINDS
const char* const kKindNames[] = {"First = @",          "First < @",           "First <= @",
                                  "@ < First",          "@ <= First",          "First < @ < Second",
                                  "First <= @ < Second", "First < @ <= Second", "First <= @ <= Second",
                                  "First '= @"};
static_assert(std::size(kKindNames) == kConditionKindCount);

// A code given as text is a code only when it is exactly the decimal digits of one.
int codeOf(std::string_view code)
{
    // from_chars takes no leading blank or '+', and the whole text must be used up. "3x" and ""
    // give -1, "-1" stays -1, and "03" reads as 3. Callers reject any value below 0.
    int v = -1;
    auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), v);
    if (ec != std::errc() || ptr != code.data() + code.size())
        return -1;
    return v;
}

}  // namespace

QString MeasureOperationName(std::string_view code)
{
    const int c = codeOf(code);
    return c >= 0 && c < kOperationCount ? QString::fromLatin1(kOperationNames[c]) : QString();
}

QString DimensionTypeName(std::string_view code)
{
    const int c = codeOf(code);
    // Any code that is not a known type falls back to index 0, "String", and never to an empty
    // name.
    return QString::fromLatin1(kTypeNames[c >= 0 && c < kDimensionTypeCount ? c : 0]);
}

QString ConditionKindName(int kind)
{
    return kind >= 0 && kind < kConditionKindCount ? QString::fromLatin1(kKindNames[kind]) : QString();
}

// Each name's position in the list is its kind number, so the list can stand for the kinds in
// order.
QStringList ConditionKindNames()
{
    QStringList names;
    for (const char* name : kKindNames)
        names << QString::fromLatin1(name);
    return names;
}

// ====== $h dates

namespace {
// Adding this to a day number gives the Julian day, so day 1 is Julian day 1721426.
constexpr int kJulianDayOfDayZero = 1721425;  // Julian day of day number 0 (31 December of year 0)
int clampInt(long long v) { return int(std::clamp<long long>(v, INT_MIN, INT_MAX)); }
}  // namespace

// Example: "67000,3600" gives Date 67000 + 672046 = 739046 and Time 3600000 ms. Without a comma
// the seconds part is empty and reads as 0.
TimeStamp HorologToTimeStamp(std::string_view horolog)
{
    const auto comma = horolog.find(',');
    const std::string_view days = horolog.substr(0, comma);
    const std::string_view seconds =
        comma == std::string_view::npos ? std::string_view() : horolog.substr(comma + 1);
    TimeStamp t;
    // The offset is added in long long and then clamped, so a day count near INT_MAX cannot
    // overflow the int.
    t.Date = clampInt((long long)atoiText(days) + kHorologDayOffset);
    // Any seconds count above 2147483 would overflow an int in milliseconds, so the product is
    // clamped.
    t.Time = clampInt((long long)atoiText(seconds) * 1000);
    return t;
}

std::string TimeStampToHorolog(const TimeStamp& stamp)
{
    // Milliseconds are dropped by the integer division: a Time of 3600999 gives 3600 seconds.
    return std::to_string((long long)stamp.Date - kHorologDayOffset) + "," +
           std::to_string(stamp.Time / 1000);
}

QDate TimeStampToDate(const TimeStamp& stamp)
{
    // The sum is widened to qint64 before the Julian day is formed, so no Date value can overflow
    // it.
    return QDate::fromJulianDay((qint64)stamp.Date + kJulianDayOfDayZero);
}

TimeStamp DateToTimeStamp(const QDate& date)
{
    return TimeStamp{clampInt(date.toJulianDay() - kJulianDayOfDayZero), 0};
}

// ====== Display of stored values

QString formatNumberG(double value)
{
    // Infinities and NaN are handled here, before to_chars, whose text would carry no 'e' to split
    // on.
    if (!std::isfinite(value))
        return QString::fromLatin1(std::isnan(value) ? "NAN" : value > 0 ? "INF" : "-INF");
    if (value == 0)
        return QStringLiteral("0");
    char buf[64];
    // Example: 1234.5 gives "1.2345e+03", so digits is "12345" and exponent is 3. atoiText reads
    // "+03" as 3.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    const std::string s(buf, end);  // [-]d[.ddd]e(+|-)XX, shortest that reads back
    const bool negative = s[0] == '-';
    const auto epos = s.find('e');
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < epos; ++i)
        if (s[i] != '.')
            digits += s[i];
    const int exponent = atoiText(std::string_view(s).substr(epos + 1));
    const QString point = QLocale().decimalPoint();
    QString out = negative ? QStringLiteral("-") : QString();
    // Example: 1.2345e-06 gives "1.2345E-6", and 1e20 gives "1E20". arg prints the exponent with
    // no plus sign and no padding.
    if (exponent < -5 || exponent >= 18) {
        out += QChar::fromLatin1(digits[0]);
        if (digits.size() > 1)
            out += point + QString::fromLatin1(digits.substr(1));
        out += QStringLiteral("E%1").arg(exponent);
        return out;
    }
    // Example: 0.0015 has exponent -3 and digits "15", which gives "0", the point, 3 - 1 = 2
    // zeros, then "15".
    if (exponent < 0) {
        out += QStringLiteral("0") + point + QString(-exponent - 1, QLatin1Char('0')) +
               QString::fromLatin1(digits);
        return out;
    }
    const size_t intDigits = size_t(exponent) + 1;
    // Example: 1e5 has digits "1" and 6 integer digits, so five zeros are appended to give
    // "100000". With 1234.5 the point goes after "1234".
    if (digits.size() <= intDigits) {
        out += QString::fromLatin1(digits) + QString(int(intDigits - digits.size()), QLatin1Char('0'));
    } else {
        out += QString::fromLatin1(digits.substr(0, intDigits)) + point +
               QString::fromLatin1(digits.substr(intDigits));
    }
    return out;
}

namespace {

QString upperFirst(QString s)
{
    // The locale's day and month names may begin in lower case. Only the first UTF-16 unit is
    // raised.
    if (!s.isEmpty())
        s = QLocale().toUpper(s.left(1)) + s.mid(1);
    return s;
}

QString undefined() { return QStringLiteral("Undefined"); }

}  // namespace

QString FormatDimensionValue(int dimType, std::string_view value)
{
    // The cases follow the codes of kTypeNames. String (0), Ten-days (9) and unknown codes reach
    // the default.
    switch (dimType) {
    case 1:
        return formatNumberG(strtodText(value));
    case 2:
        // An empty date gives empty text rather than $h day 0.
        if (value.empty())
            return {};
        return FormatDate(TimeStampToDate(HorologToTimeStamp(value)));
    case 3: {
        const int d = atoiText(value);
        if (d < 1 || d > 7)
            return undefined();
        return upperFirst(QLocale().dayName(d, QLocale::LongFormat));  // Qt: 1 Monday .. 7 Sunday
    }
    case 4: {
        const int w = atoiText(value);
        return w >= 1 && w <= 55 ? QString::number(w) : undefined();
    }
    case 5: {
        const int m = atoiText(value);
        if (m < 1 || m > 12)
            return undefined();
        return upperFirst(QLocale().standaloneMonthName(m, QLocale::LongFormat));
    }
    case 6: {
        static const char* const quarters[] = {"Q I", "Q II", "Q III", "Q IV"};
        const int q = atoiText(value);
        return q >= 1 && q <= 4 ? QString::fromLatin1(quarters[q - 1]) : undefined();
    }
    case 7:
        // Trailing non-digits are dropped, and text without digits shows as "0".
        return QString::number(atoiText(value));
    case 8: {
        // The value is rounded to four decimals. The zero test passes a value that rounds to zero,
        // such as -0.00001, as plain 0.0 rather than -0.0.
        const double v = std::round(strtodText(value) * 10000.0) / 10000.0;
        // Qt puts the locale's symbol (or ISO code) for an empty one: format with a marker
        // character as the symbol and take it out again, keeping the locale's negative form.
        const QChar marker(char16_t(0x0001));
        QString s = QLocale().toCurrencyString(v == 0 ? 0.0 : v, QString(marker));
        s.remove(marker);
        // Removing the marker can leave the space the locale puts between the amount and the
        // symbol, so the text is trimmed.
        return s.trimmed();
    }
    default:
        return QString::fromUtf8(value.data(), qsizetype(value.size()));
    }
}

bool IsValidUtf8(std::string_view text, bool* fourByte)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    bool four = false;
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        auto cont = [&](size_t j, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
            return j < n && p[j] >= lo && p[j] <= hi;
        };
        size_t len = 0;
        // C0 and C1 are not accepted as lead bytes because they only start overlong forms. Bytes
        // 80..BF as leads, and F5..FF, leave len at 0 and fail.
        if (b >= 0xC2 && b <= 0xDF) {
            len = cont(i + 1) ? 2 : 0;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // No overlong forms (E0 needs A0..), no surrogates (ED stops at 9F).
            const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
            len = cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
        } else if (b >= 0xF0 && b <= 0xF4) {
            // No overlong forms (F0 needs 90..), nothing past U+10FFFF (F4 stops at 8F).
            const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
            len = cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
            four = true;
        }
        if (len == 0)
            return false;
        i += len;
    }
    // "fourByte" is written only when the whole text is valid.
    if (fourByte)
        *fourByte = four;
    return true;
}

bool Utf8RoundTrips(std::string_view text)
{
    return !text.starts_with("\xEF\xBB\xBF") && IsValidUtf8(text);
}

std::string FormatDimensionValueUtf8(int dimType, std::string_view value)
{
    // String, Ten-days and unknown codes are returned byte for byte when they round-trip.
    // Everything else is rebuilt through the QString display text.
    if ((dimType < 1 || dimType > 8) && Utf8RoundTrips(value))
        return std::string(value);
    return FormatDimensionValue(dimType, value).toStdString();
}

// ====== Program options

QString ReadOptionString(const QString& name, const QString& defaultValue)
{
    auto s = programSettings();
    // Testing with contains keeps a stored empty string instead of replacing it with the default.
    return s->contains(name) ? s->value(name).toString() : defaultValue;
}

int ReadOptionInteger(const QString& name, int defaultValue)
{
    auto s = programSettings();
    if (!s->contains(name))
        return defaultValue;
    bool ok = false;
    const int v = s->value(name).toInt(&ok);
    return ok ? v : defaultValue;
}

bool ReadOptionBool(const QString& name, bool defaultValue)
{
    auto s = programSettings();
    if (!s->contains(name))
        return defaultValue;
    bool ok = false;
    // Stored text that is not an integer, such as "yes", gives the default. Any nonzero integer
    // reads as true.
    const int v = s->value(name).toInt(&ok);
    return ok ? v != 0 : defaultValue;
}

bool WriteOptionString(const QString& name, const QString& value)
{
    auto s = programSettings();
    s->setValue(name, value);
    return syncSettings(*s);
}

bool WriteOptionInteger(const QString& name, int value)
{
    auto s = programSettings();
    s->setValue(name, value);
    return syncSettings(*s);
}

// The bool is stored as 1 or 0 so that ReadOptionBool reads it back with toInt.
bool WriteOptionBool(const QString& name, bool value) { return WriteOptionInteger(name, value ? 1 : 0); }

// ====== Clipboard

namespace {
bool qtClipboardWrite(const QString& text)
{
    // Without a QGuiApplication (for example under a QCoreApplication) there is no clipboard to
    // use, and the call fails.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    // The clipboard is read back to confirm that it took the text.
    return clipboard->text() == text;
}
std::function<bool(const QString&)>& clipboardWriter()
{
    // The writer is made on first use and starts as Qt's clipboard. The test hook swaps it.
    static std::function<bool(const QString&)> writer = qtClipboardWrite;
    return writer;
}
}  // namespace

void setClipboardWriterForTest(std::function<bool(const QString&)> writer)
{
    clipboardWriter() = writer ? std::move(writer) : qtClipboardWrite;
}

bool CopyTextToClipboard(const QString& text)
{
    if (clipboardWriter()(text))
        return true;
    // The box goes through ui(), so services a test installed receive it.
    errorBox(nullptr, QStringLiteral("Copy to Clipboard"),
             QStringLiteral("The text could not be copied to the clipboard."));
    return false;
}

bool CopyTextToClipboard(std::string_view utf8Text)
{
    return CopyTextToClipboard(QString::fromUtf8(utf8Text.data(), qsizetype(utf8Text.size())));
}

// ====== Appearance of the result grids

QFont& GridFont()
{
    static QFont font;
    return font;
}

QColor colorFromWindows(unsigned value)
{
    // 0x00BBGGRR: for 0xC6F0F0, red is F0, green is F0 and blue is C6.
    return QColor(int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff));
}

unsigned colorToWindows(const QColor& color)
{
    // Alpha is dropped and the top byte is always 0.
    return unsigned(color.red()) | (unsigned(color.green()) << 8) | (unsigned(color.blue()) << 16);
}

QColor ColorEvenOdd = colorFromWindows(0xE2E2E2);
QColor ColorSubtotals = colorFromWindows(0xC6F0F0);
QColor ColorTotals = colorFromWindows(0xBEF1DD);
QColor ColorMeasures = colorFromWindows(0xDDDDDD);
int DecimalsCount = 2;
const QString DecimalsCountValueName = QStringLiteral("DecimalsCount");

}  // namespace ovc
