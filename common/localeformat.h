// Numbers and dates as the user reads and writes them: the one place where display texts take
// the user's locale (QLocale(), or the locale passed in). Numbers that go to the server or into
// stored value texts never pass through here: they use '.' whatever the locale (util.h).
// QtCore only; pure functions, GUI thread or any thread.
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovc {

// "value" rounded to "decimals" decimals (0..100) with the locale's digit grouping, decimal
// separator, minus sign and digits, all of them together: 1234.5 with 2 decimals is "1,234.50"
// in en_US, "1.234,50" in de_DE, "1 234,50" (narrow no-break space) in fr_FR, "1234.50" in C.
// A value that rounds to zero has no sign. Infinities and NaN give "INF", "-INF", "NAN".
QString FormatNumber(double value, int decimals, const QLocale& locale = QLocale());

// A number typed by the user, read with the locale's decimal separator and (correctly placed)
// digit grouping; blanks around it are ignored. Nothing when the text is not a number in that
// locale: in de_DE "12,5" is 12.5 and "1.234,5" is 1234.5, but "12.5" is refused rather than
// read as 125.
std::optional<double> ParseNumber(const QString& text, const QLocale& locale = QLocale());

// The locale's short date format with every year written with four digits ("dd.MM.yy" becomes
// "dd.MM.yyyy", "M/d/yy" "M/d/yyyy"), so that a date shown or typed always names its century.
QString ShortDateFormat(const QLocale& locale = QLocale());

// "date" in ShortDateFormat.
QString FormatDate(const QDate& date, const QLocale& locale = QLocale());

// A date typed by the user, read in the order of day, month and year of the locale's short date
// format: three groups of digits with any blanks or punctuation between them ("15.04.2025",
// "15. 4. 2025", "4/15/2025" in en_US), the year always with four digits; or the digits alone
// ("15042025"; with fewer digits only when they can be read one way alone); or a year-first text
// "2025-04-15". Blanks around it are ignored. Nothing for any other text, a two-digit year, a
// letter or a day that does not exist (31.04.2025): a date is never guessed at.
std::optional<QDate> ParseDate(const QString& text, const QLocale& locale = QLocale());

// FormatNumber for many numbers of one locale, appended to a buffer as UTF-8: a table's
// export formats each of its numbers this way. The locale's symbols and grouping are learnt
// once from FormatNumber itself and checked against it.
class NumberWriter {
public:
    explicit NumberWriter(const QLocale& locale = QLocale());
    // When "text" is a number as the server writes it, "-"? digits ("." digits)?, with at
    // most "decimals" fraction digits and at most 15 significant digits shown, appends
    // FormatNumber of its value with "decimals" decimals and returns true: rounding cannot
    // change such a number's digits, so they are laid out as they are. Returns false, and
    // appends nothing, for any other text or when the locale writes digits other than 0-9.
    bool AppendPlain(std::string& out, std::string_view text, int decimals) const;

private:
    static constexpr size_t kMaxDigits = 15;
    static constexpr size_t kLaidOutBytes = 256;
    bool m_usable = false;
    std::string m_negativePrefix, m_negativeSuffix, m_point, m_separator;
    // For each count of integer digits (1 to 15): bit i set when a separator follows digit i
    // (from the left).
    std::uint16_t m_separatorAfter[kMaxDigits + 1] = {};
};

} // namespace ovc
