// Numbers and dates in the user's locale (see localeformat.h).

#include "common/localeformat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace ovc {

QString FormatNumber(double value, int decimals, const QLocale& locale)
{
    if (!std::isfinite(value))
        return QString::fromLatin1(std::isnan(value) ? "NAN" : value > 0 ? "INF" : "-INF");
    decimals = std::clamp(decimals, 0, 100);
    if (value < 0) {
        // "-0.00" would read as a negative amount: a value that rounds to zero shows as zero.
        char buf[512];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
        bool zero = ec == std::errc();
        for (const char* p = buf; zero && p != end; ++p)
            zero = *p == '-' || *p == '0' || *p == '.';
        if (zero)
            value = 0.0;
    }
    return locale.toString(value, 'f', decimals);
}

NumberWriter::NumberWriter(const QLocale& locale)
{
    if (locale.zeroDigit() != QLatin1String("0"))
        return; // digits of another script
    const auto text = [&](double value, int decimals) { return FormatNumber(value, decimals, locale).toStdString(); };
    if (text(1, 0) != "1")
        return;
    // The sign around "1", the decimal point between "1" and "5".
    const std::string minusOne = text(-1, 0);
    const size_t one = minusOne.find('1');
    if (one == std::string::npos)
        return;
    m_negativePrefix = minusOne.substr(0, one);
    m_negativeSuffix = minusOne.substr(one + 1);
    const std::string oneAndHalf = text(1.5, 1);
    if (oneAndHalf.size() < 3 || oneAndHalf.front() != '1' || oneAndHalf.back() != '5')
        return;
    m_point = oneAndHalf.substr(1, oneAndHalf.size() - 2);
    // Where the separators go for each count of integer digits: 1, 10, 100, ... written out.
    std::vector<std::vector<unsigned char>> groupsOf(kMaxDigits + 1);
    double power = 1;
    for (size_t nDigits = 1; nDigits <= kMaxDigits; ++nDigits, power *= 10) {
        const std::string written = text(power, 0);
        std::vector<unsigned char>& groups = groupsOf[nDigits];
        size_t run = 0, i = 0;
        while (i < written.size()) {
            if (written[i] >= '0' && written[i] <= '9') {
                ++run;
                ++i;
                continue;
            }
            // A separator: the same text every time.
            size_t end = i;
            while (end < written.size() && (written[end] < '0' || written[end] > '9'))
                ++end;
            const std::string separator = written.substr(i, end - i);
            if (run == 0 || (!m_separator.empty() && separator != m_separator))
                return;
            m_separator = separator;
            groups.push_back((unsigned char)run);
            run = 0;
            i = end;
        }
        size_t total = run;
        for (unsigned char g : groups) {
            total += g;
            m_separatorAfter[nDigits] |= std::uint16_t(1u << (total - run - 1));
        }
        if (total != nDigits || run == 0)
            return;
    }
    // A number is laid out in a buffer of kLaidOutBytes: 15 digits, their separators, the
    // point and the sign's texts must fit.
    if (m_negativePrefix.size() + m_negativeSuffix.size() + m_point.size() + kMaxDigits * (m_separator.size() + 1) >
        kLaidOutBytes)
        return;
    m_usable = true;
    // The layout must give what FormatNumber gives; a locale it does not fit goes the slow way.
    const std::string_view probes[] = {"-1234567.5", "987654321012.25", "-0.001", "12", "100000", "-999999.999", "0.5"};
    for (const std::string_view probe : probes) {
        double value = 0;
        std::from_chars(probe.data(), probe.data() + probe.size(), value);
        for (int decimals : {0, 1, 2, 3}) {
            std::string laid;
            if (AppendPlain(laid, probe, decimals) && laid != text(value, decimals)) {
                m_usable = false;
                return;
            }
        }
    }
}

bool NumberWriter::AppendPlain(std::string& out, std::string_view text, int decimals) const
{
    if (!m_usable || decimals < 0)
        return false;
    // An export lays out a million numbers this way: the text is read once and the result
    // written into a small buffer a byte at a time, then appended in one piece.
    const auto isDigit = [](char ch) { return static_cast<unsigned char>(ch - '0') < 10; };
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    const char* digits = p;
    while (p != end && isDigit(*p))
        ++p;
    const char* digitsEnd = p;
    const char* fraction = p;
    if (p != end && *p == '.') {
        fraction = ++p;
        while (p != end && isDigit(*p))
            ++p;
    }
    const auto nFraction = size_t(p - fraction);
    if (p != end || (digitsEnd == digits && nFraction == 0) || nFraction > size_t(decimals))
        return false;
    while (digits != digitsEnd && *digits == '0')
        ++digits;
    static constexpr char kZero = '0';
    if (digits == digitsEnd) {
        digits = &kZero;
        digitsEnd = digits + 1;
    }
    const auto nDigits = size_t(digitsEnd - digits);
    if (nDigits + size_t(decimals) > kMaxDigits)
        return false;
    // A value that rounds to zero shows no sign.
    bool sign = negative && (nDigits != 1 || *digits != '0');
    for (size_t k = 0; negative && !sign && k < nFraction; ++k)
        sign = fraction[k] != '0';
    // Room for 15 digits, their separators, the point and the sign's texts (the constructor
    // made sure of it).
    char buf[kLaidOutBytes];
    char* q = buf;
    const auto put = [&q](const std::string& piece) {
        if (piece.size() == 1) {
            *q++ = piece[0]; // most separators, points and signs
        } else {
            std::memcpy(q, piece.data(), piece.size());
            q += piece.size();
        }
    };
    if (sign)
        put(m_negativePrefix);
    const unsigned separators = m_separatorAfter[nDigits];
    for (size_t k = 0; k < nDigits; ++k) {
        *q++ = digits[k];
        if ((separators >> k) & 1u)
            put(m_separator);
    }
    if (decimals > 0) {
        put(m_point);
        for (size_t k = 0; k < size_t(decimals); ++k)
            *q++ = k < nFraction ? fraction[k] : '0';
    }
    if (sign)
        put(m_negativeSuffix);
    out.append(buf, size_t(q - buf));
    return true;
}

std::optional<double> ParseNumber(const QString& text, const QLocale& locale)
{
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString ShortDateFormat(const QLocale& locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QString out;
    out.reserve(format.size() + 2);
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
            ++i;
        } else if (!quoted && c == QLatin1Char('y')) {
            qsizetype n = 0;
            while (i + n < format.size() && format.at(i + n) == QLatin1Char('y'))
                ++n;
            out += QStringLiteral("yyyy");
            i += n;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

QString FormatDate(const QDate& date, const QLocale& locale)
{
    return locale.toString(date, ShortDateFormat(locale));
}

namespace {

enum class DatePart { Day, Month, Year };

// The order of day, month and year in the locale's short date format (outside quoted text);
// day, month, year when the format names fewer than three of them.
std::array<DatePart, 3> dateOrder(const QLocale& locale)
{
    const QString format = ShortDateFormat(locale);
    std::array<DatePart, 3> order{};
    int n = 0;
    bool seen[3] = {false, false, false};
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted)
            continue;
        const int part = c == QLatin1Char('d') ? 0 : c == QLatin1Char('M') ? 1 : c == QLatin1Char('y') ? 2 : -1;
        if (part >= 0 && !seen[part] && n < 3) {
            seen[part] = true;
            order[size_t(n++)] = DatePart(part);
        }
    }
    if (n < 3)
        return {DatePart::Day, DatePart::Month, DatePart::Year};
    return order;
}

// The date of day, month and year texts of digits: the year exactly four digits, day and month
// one or two; nothing when there is no such day.
std::optional<QDate> dateOf(const QString& day, const QString& month, const QString& year)
{
    if (year.size() != 4 || day.isEmpty() || day.size() > 2 || month.isEmpty() || month.size() > 2)
        return std::nullopt;
    const auto number = [](const QString& digits) {
        int v = 0;
        for (const QChar c : digits)
            v = v * 10 + c.digitValue();
        return v;
    };
    const QDate date(number(year), number(month), number(day));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// The date of three digit groups in the locale's order.
std::optional<QDate> dateInOrder(const std::array<DatePart, 3>& order, const std::array<QString, 3>& groups)
{
    QString day, month, year;
    for (size_t i = 0; i < 3; ++i)
        (order[i] == DatePart::Day ? day : order[i] == DatePart::Month ? month : year) = groups[i];
    return dateOf(day, month, year);
}

} // namespace

std::optional<QDate> ParseDate(const QString& typed, const QLocale& locale)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (ShortDateFormat(locale).contains(QLatin1String("MMM"))) {
        // A format that names the month in words: the locale reads it.
        const QDate date = locale.toDate(text, ShortDateFormat(locale));
        if (date.isValid())
            return date;
    }
    // Groups of digits (of any script) between blanks and punctuation; a letter is no date.
    std::vector<QString> groups;
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit()) {
            digits += QChar(u'0' + c.digitValue());
            continue;
        }
        if (c.isLetter() || c.isMark())
            return std::nullopt;
        if (!digits.isEmpty())
            groups.push_back(std::exchange(digits, QString()));
    }
    if (!digits.isEmpty())
        groups.push_back(digits);
    const std::array<DatePart, 3> order = dateOrder(locale);
    if (groups.size() == 3) {
        // Year first ("2025-04-15") is read so in every locale: four digits cannot be a day.
        if (groups[0].size() == 4 && order[0] != DatePart::Year)
            return dateOf(groups[2], groups[1], groups[0]);
        return dateInOrder(order, {groups[0], groups[1], groups[2]});
    }
    if (groups.size() != 1)
        return std::nullopt;
    // The digits alone: the year takes four, day and month one or two each, in the locale's
    // order; a text that more than one split reads as a date is refused.
    const QString& all = groups[0];
    std::optional<QDate> found;
    for (int first = 1; first <= 2; ++first) {
        for (int second = 1; second <= 2; ++second) {
            std::array<int, 3> sizes{};
            int k = 0;
            for (size_t i = 0; i < 3; ++i)
                sizes[i] = order[i] == DatePart::Year ? 4 : (k++ == 0 ? first : second);
            if (sizes[0] + sizes[1] + sizes[2] != all.size())
                continue;
            const std::optional<QDate> date =
                dateInOrder(order, {all.left(sizes[0]), all.mid(sizes[0], sizes[1]), all.mid(sizes[0] + sizes[1])});
            if (!date)
                continue;
            if (found && *found != *date)
                return std::nullopt;
            found = date;
        }
    }
    return found;
}

} // namespace ovc
