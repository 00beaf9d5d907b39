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
