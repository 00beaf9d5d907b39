// Numbers and dates in the user's locale (see localeformat.h).

#include "common/localeformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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
    m_groups.assign(kMaxDigits + 1, {});
    double power = 1;
    for (size_t nDigits = 1; nDigits <= kMaxDigits; ++nDigits, power *= 10) {
        const std::string written = text(power, 0);
        std::vector<unsigned char>& groups = m_groups[nDigits];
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
        for (unsigned char g : groups)
            total += g;
        if (total != nDigits || run == 0)
            return;
    }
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
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    const size_t intStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    std::string_view digits = text.substr(intStart, i - intStart);
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
        const size_t fracStart = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        fraction = text.substr(fracStart, i - fracStart);
    }
    if (i != text.size() || digits.size() + fraction.size() == 0 || fraction.size() > size_t(decimals))
        return false;
    while (!digits.empty() && digits[0] == '0')
        digits.remove_prefix(1);
    if (digits.empty())
        digits = "0";
    if (digits.size() + size_t(decimals) > kMaxDigits)
        return false;
    // A value that rounds to zero shows no sign.
    const bool sign = negative && (digits != "0" || fraction.find_first_not_of('0') != std::string_view::npos);
    if (sign)
        out += m_negativePrefix;
    size_t at = 0;
    for (unsigned char group : m_groups[digits.size()]) {
        out.append(digits.substr(at, group));
        out += m_separator;
        at += group;
    }
    out.append(digits.substr(at));
    if (decimals > 0) {
        out += m_point;
        out.append(fraction);
        out.append(size_t(decimals) - fraction.size(), '0');
    }
    if (sign)
        out += m_negativeSuffix;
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

} // namespace ovc
