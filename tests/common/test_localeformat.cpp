// Tests of the display of numbers and dates in the user's locale: formatting, reading typed
// numbers, four-digit short dates. Locales come from QLocale's own data, so none needs to be
// installed on the machine.
#include "common/localeformat.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace ovc;

namespace {

QLocale loc(const char* name)
{
    return QLocale(QString::fromLatin1(name));
}

const QString nnbsp = QString(QChar(0x202F)); // fr_FR groups with a narrow no-break space

} // namespace

TEST(LocaleFormat, FormatNumberTable)
{
    struct Row {
        const char* locale;
        double value;
        int decimals;
        QString expected;
    };
    const Row rows[] = {
        {"de_DE", 5002.5, 2, QStringLiteral("5.002,50")},
        {"de_DE", 2340617.81, 2, QStringLiteral("2.340.617,81")},
        {"de_DE", 5002.5, 0, QStringLiteral("5.003")},
        {"de_DE", 6.25, 2, QStringLiteral("6,25")},
        {"de_DE", -1234.5, 1, QStringLiteral("-1.234,5")},
        {"en_US", 5002.5, 2, QStringLiteral("5,002.50")},
        {"en_US", 2340617.81, 2, QStringLiteral("2,340,617.81")},
        {"en_US", 999.994, 2, QStringLiteral("999.99")},
        {"en_US", -0.001, 2, QStringLiteral("0.00")},
        {"en_US", -0.004, 0, QStringLiteral("0")},
        {"en_US", -0.006, 2, QStringLiteral("-0.01")},
        {"fr_FR", 2340617.81, 2, QStringLiteral("2") + nnbsp + "340" + nnbsp + "617,81"},
        {"fr_FR", 12.5, 2, QStringLiteral("12,50")},
        {"C", 2340617.81, 2, QStringLiteral("2340617.81")},
        {"C", -5, 0, QStringLiteral("-5")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.locale) + " " + std::to_string(r.value));
        EXPECT_EQ(FormatNumber(r.value, r.decimals, loc(r.locale)), r.expected);
    }
    EXPECT_EQ(FormatNumber(std::numeric_limits<double>::infinity(), 2, loc("en_US")), "INF");
    EXPECT_EQ(FormatNumber(std::nan(""), 2, loc("en_US")), "NAN");
}

// The writer of many numbers lays out server texts as FormatNumber writes their values, in
// locales with other separators, minus signs and groupings (hi_IN groups by two above the
// thousands, es_ES leaves four digits ungrouped), and declines what it cannot lay out.
TEST(LocaleFormat, NumberWriterSameAsFormatNumber)
{
    std::mt19937 rng(11);
    for (const char* name : {"C", "en_US", "de_DE", "fr_FR", "hi_IN", "es_ES", "sv_SE", "de_CH"}) {
        SCOPED_TRACE(name);
        const QLocale locale = loc(name);
        const NumberWriter writer(locale);
        int laidOut = 0;
        for (int i = 0; i < 5000; ++i) {
            std::string text = rng() % 4 ? "" : "-";
            text += std::to_string((rng() % 1000000000000ull) >> (rng() % 40));
            if (const int nFraction = int(rng() % 5); nFraction > 0)
                text += "." + std::to_string(rng() % 100000).substr(0, size_t(nFraction));
            if (rng() % 8 == 0)
                text = "0" + text.substr(text[0] == '-' ? 1 : 0);
            const int decimals = int(rng() % 6);
            double value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            std::string out = "x";
            if (writer.AppendPlain(out, text, decimals)) {
                ++laidOut;
                ASSERT_EQ(out, "x" + FormatNumber(value, decimals, locale).toStdString()) << text << " " << decimals;
            } else {
                ASSERT_EQ(out, "x");
            }
        }
        EXPECT_GT(laidOut, 2000);
    }
    // Texts that are no plain number, or would need rounding, are left to FormatNumber.
    const NumberWriter writer(loc("en_US"));
    for (const char* text : {"1e3", " 12", "+5", "-", "", "0.125", "12a", "1234567890123456", "\x16" "5"}) {
        std::string out;
        EXPECT_FALSE(writer.AppendPlain(out, text, 2)) << text;
        EXPECT_TRUE(out.empty());
    }
    std::string arabic;
    EXPECT_FALSE(NumberWriter(loc("ar_EG")).AppendPlain(arabic, "12", 0));
}

// What the user types is read in the locale; a text that is not a number there is refused.
TEST(LocaleFormat, ParseNumberTable)
{
    struct Row {
        const char* locale;
        QString text;
        std::optional<double> expected;
    };
    const Row rows[] = {
        {"de_DE", QStringLiteral("12,5"), 12.5},
        {"de_DE", QStringLiteral(" 1.234,5 "), 1234.5},
        {"de_DE", QStringLiteral("12.5"), std::nullopt},
        {"de_DE", QStringLiteral("-0,25"), -0.25},
        {"en_US", QStringLiteral("12.5"), 12.5},
        {"en_US", QStringLiteral("1,234.5"), 1234.5},
        {"en_US", QStringLiteral("12,5"), std::nullopt},
        {"en_US", QStringLiteral("1.2345E-05"), 1.2345e-5},
        {"en_US", QStringLiteral(""), std::nullopt},
        {"en_US", QStringLiteral("abc"), std::nullopt},
        {"en_US", QStringLiteral("12abc"), std::nullopt},
        {"fr_FR", QStringLiteral("12,5"), 12.5},
        {"C", QStringLiteral("12.5"), 12.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.locale) + " '" + r.text.toStdString() + "'");
        const auto got = ParseNumber(r.text, loc(r.locale));
        ASSERT_EQ(got.has_value(), r.expected.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *r.expected);
        }
    }
}

TEST(LocaleFormat, ShortDatesHaveFourDigitYears)
{
    const QDate date(2005, 4, 10);
    struct Row {
        const char* locale;
        QString expected;
    };
    const Row rows[] = {
        {"de_DE", QStringLiteral("10.04.2005")},
        {"en_US", QStringLiteral("4/10/2005")},
        {"fr_FR", QStringLiteral("10/04/2005")},
        {"hi_IN", QStringLiteral("10/4/2005")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.locale);
        EXPECT_EQ(FormatDate(date, loc(r.locale)), r.expected);
        // What is shown reads back as the same date, whatever the century.
        EXPECT_EQ(loc(r.locale).toDate(FormatDate(QDate(1805, 1, 2), loc(r.locale)), ShortDateFormat(loc(r.locale))),
                  QDate(1805, 1, 2));
    }
}

// A typed date is read in the locale's order of day, month and year, or not at all: never as
// another date. Rows named after texts that were once stored as other dates.
TEST(LocaleFormat, ParseDateTable)
{
    struct Row {
        const char* locale;
        QString text;
        std::optional<QDate> expected;
    };
    const QDate april15(2025, 4, 15);
    const Row rows[] = {
        {"de_DE", QStringLiteral("15.04.2025"), april15},        // once 15.12.0420
        {"de_DE", QStringLiteral("15.4.2025"), april15},
        {"de_DE", QStringLiteral(" 15. 4. 2025 "), april15},
        {"de_DE", QStringLiteral("15042025"), april15},
        {"de_DE", QStringLiteral("1542025"), april15},           // only 15.4. exists
        {"de_DE", QStringLiteral("1122025"), std::nullopt},      // 1.12. or 11.2.
        {"de_DE", QStringLiteral("2025-04-15"), april15},
        {"de_DE", QStringLiteral("15.04.25"), std::nullopt},     // the century is not guessed
        {"de_DE", QStringLiteral("31.04.2025"), std::nullopt},
        {"de_DE", QStringLiteral("15.04.2025x"), std::nullopt},
        {"de_DE", QStringLiteral("15.04"), std::nullopt},
        {"de_DE", QStringLiteral("15.04.2025.1"), std::nullopt},
        {"de_DE", QStringLiteral(""), std::nullopt},
        {"de_DE", QStringLiteral("04/15/2025"), std::nullopt},   // day 4 of month 15
        {"de_DE", QStringLiteral("31.12.1840"), QDate(1840, 12, 31)},
        {"de_DE", QStringLiteral("15.04.0420"), QDate(420, 4, 15)}, // a date; the editor's range refuses it
        {"en_US", QStringLiteral("04/15/2025"), april15},        // once 4/30/1520
        {"en_US", QStringLiteral("4/15/2025"), april15},
        {"en_US", QStringLiteral("04152025"), april15},
        {"en_US", QStringLiteral("4152025"), april15},
        {"en_US", QStringLiteral("15/04/2025"), std::nullopt},
        {"en_US", QStringLiteral("2025-04-15"), april15},
        {"en_US", QStringLiteral("4/15/25"), std::nullopt},
        {"en_US", QStringLiteral("Apr 15 2025"), std::nullopt},
        {"fr_FR", QStringLiteral("15/04/2025"), april15},
        {"ja_JP", QStringLiteral("2025/04/15"), april15},
        {"ja_JP", QStringLiteral("20250415"), april15},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.locale) + " '" + r.text.toStdString() + "'");
        EXPECT_EQ(ParseDate(r.text, loc(r.locale)), r.expected);
    }
    // Every date of a few centuries reads back from its own text, and from its digits alone.
    for (const char* name : {"de_DE", "en_US", "fr_FR", "hi_IN", "ja_JP"}) {
        SCOPED_TRACE(name);
        const QLocale locale = loc(name);
        for (QDate d(1840, 12, 31); d.year() < 2100; d = d.addDays(97)) {
            const QString shown = FormatDate(d, locale);
            ASSERT_EQ(ParseDate(shown, locale), d) << shown.toStdString();
            QString digits;
            for (const QChar c : shown)
                if (c.isDigit())
                    digits += c;
            if (digits.size() == 8) {
                ASSERT_EQ(ParseDate(digits, locale), d) << digits.toStdString();
            }
        }
    }
}
