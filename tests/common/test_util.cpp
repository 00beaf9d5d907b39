// Tests of the utility functions: number readers, vocabularies, $h conversions, value display,
// option values, clipboard copy, the grid appearance defaults and the store refusals as sentences.
#include "common/scriptedui.h"
#include "common/storerefusals.h"
#include "common/uiservices.h"
#include "common/util.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <QClipboard>

#include <cmath>

using namespace ovc;

TEST(Numbers, AtoiText)
{
    struct Row { const char* name; const char* text; int expected; };
    const Row rows[] = {
        {"empty", "", 0},          {"blanks then digits", "  12x", 12}, {"negative", "-7", -7},
        {"plus", "+3", 3},          {"letters", "abc", 0},               {"blank zero", " 0", 0},
        {"too big", "99999999999", 2147483647}, {"too small", "-99999999999", -2147483647 - 1},
        {"sign only", "-", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(atoiText(r.text), r.expected);
    }
}

TEST(Numbers, StrtodText)
{
    struct Row { const char* name; const char* text; double expected; };
    const Row rows[] = {
        {"decimal", "1234.50", 1234.5}, {"exponent and junk", " -1.5e3x", -1500},
        {"leading point", ".5", 0.5},   {"letters", "abc", 0},      {"empty", "", 0},
        {"trailing point", "5.", 5},    {"plus", "+2.25", 2.25},    {"comma stops", "1,5", 1},
        {"double sign", "+-1", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_DOUBLE_EQ(strtodText(r.text), r.expected);
    }
    EXPECT_TRUE(std::isinf(strtodText("1e400")));
    EXPECT_EQ(strtodText("1e-400"), 0.0);
}

TEST(Numbers, FormatGAndServerText)
{
    EXPECT_EQ(formatG(1.2345e-5, 12), "1.2345E-05");
    EXPECT_EQ(formatG(1234.5, 12), "1234.5");
    EXPECT_EQ(formatG(1e12, 12), "1E+12");
    EXPECT_EQ(formatG(123456789012.0, 12), "123456789012");
    EXPECT_EQ(formatG(2.5, 0), "2");
    EXPECT_EQ(numberToText(0.1), "0.1");
    EXPECT_EQ(numberToText(-1234.5), "-1234.5");
    EXPECT_EQ(numberToText(1e-5), "0.00001");
    EXPECT_EQ(numberToText(1e20), "100000000000000000000");
    EXPECT_EQ(strtodText(numberToText(1.0 / 3)), 1.0 / 3);
}

TEST(MText, StringLiteralAndWildcards)
{
    EXPECT_EQ(mString(""), "\"\"");
    EXPECT_EQ(mString("SALES"), "\"SALES\"");
    EXPECT_EQ(mString("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(mString("\"\") d ^X"), "\"\"\"\"\") d ^X\"");
    EXPECT_TRUE(hasWildcard("A*"));
    EXPECT_TRUE(hasWildcard("?"));
    EXPECT_FALSE(hasWildcard("Apple"));
}

TEST(Vocabularies, Names)
{
    EXPECT_EQ(MeasureOperationName("0"), "Count");
    EXPECT_EQ(MeasureOperationName("4"), "Maximum");
    EXPECT_EQ(MeasureOperationName("5"), "");
    EXPECT_EQ(MeasureOperationName(""), "");
    EXPECT_EQ(MeasureOperationName("1x"), "");
    EXPECT_EQ(DimensionTypeName("9"), "Ten-days");
    EXPECT_EQ(DimensionTypeName("8"), "Currency");
    EXPECT_EQ(DimensionTypeName("10"), "String");
    EXPECT_EQ(DimensionTypeName(""), "String");
    EXPECT_EQ(ConditionKindName(0), "First = @");
    EXPECT_EQ(ConditionKindName(8), "First <= @ <= Second");
    EXPECT_EQ(ConditionKindName(9), "First '= @");
    EXPECT_EQ(ConditionKindName(10), "");
    EXPECT_EQ(ConditionKindName(-1), "");
}

TEST(Horolog, ConversionsAndBoundaries)
{
    struct Row { const char* name; const char* h; QDate date; int ms; };
    const Row rows[] = {
        {"day 1", "1,0", QDate(1841, 1, 1), 0},
        {"no comma", "0", QDate(1840, 12, 31), 0},
        {"empty", "", QDate(1840, 12, 31), 0},
        {"day 60000 one hour", "60000,3600", QDate(2005, 4, 10), 3600000},
        {"unix epoch", "47117,86399", QDate(1970, 1, 1), 86399000},
        {"leap day", "58133", QDate(2000, 2, 29), 0},
        {"junk seconds", "5,abc", QDate(1841, 1, 5), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TimeStamp t = HorologToTimeStamp(r.h);
        EXPECT_EQ(TimeStampToDate(t), r.date);
        EXPECT_EQ(t.Time, r.ms);
        EXPECT_EQ(DateToTimeStamp(r.date).Date, t.Date);
    }
    EXPECT_EQ(HorologToTimeStamp("1,0").Date, 672047);
    EXPECT_EQ(TimeStampToHorolog({672046 + 60000, 3600999}), "60000,3600");
    EXPECT_EQ(TimeStampToHorolog(HorologToTimeStamp("-5,17")), "-5,17");
    EXPECT_EQ(TimeStampToHorolog(DateToTimeStamp(QDate(2005, 4, 10))), "60000,0");
}

class ValueDisplay : public ::testing::Test {
protected:
    void SetUp() override { ovtest::app(); QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

TEST_F(ValueDisplay, FormatDimensionValueTable)
{
    struct Row { const char* name; int type; const char* value; const char* expected; };
    const Row rows[] = {
        {"string", 0, "abc", "abc"},
        {"ten-days", 9, " 1-10 ", " 1-10 "},
        {"unknown type", 42, "x", "x"},
        {"number trailing zero", 1, "1234.50", "1234.5"},
        {"number not a number", 1, "abc", "0"},
        {"number tenth", 1, "0.1", "0.1"},
        {"number small fixed", 1, "0.000012345", "0.000012345"},
        {"number tiny", 1, "0.000001", "1E-6"},
        {"number huge", 1, "1e20", "1E20"},
        {"number 18 digits", 1, "123456789012345678", "123456789012345680"},
        {"number negative", 1, "-42", "-42"},
        {"date empty", 2, "", ""},
        {"date", 2, "60000,0", "4/10/2005"},
        {"date before 1900", 2, "-13029,0", "4/30/1805"},
        {"weekday monday", 3, "1", "Monday"},
        {"weekday sunday", 3, "7", "Sunday"},
        {"weekday zero", 3, "0", "Undefined"},
        {"weekday letters", 3, "abc", "Undefined"},
        {"week 55", 4, "55", "55"},
        {"week 56", 4, "56", "Undefined"},
        {"month 1", 5, "1", "January"},
        {"month 13", 5, "13", "Undefined"},
        {"quarter 4", 6, "4", "Q IV"},
        {"quarter 0", 6, "0", "Undefined"},
        {"year with junk", 7, "2005x", "2005"},
        {"year letters", 7, "abc", "0"},
        {"currency negative", 8, "-1234.5", "(1,234.50)"},
        {"currency rounding", 8, "1234.56789", "1,234.57"},
        {"currency zero", 8, "", "0.00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FormatDimensionValue(r.type, r.value).toStdString(), r.expected);
        EXPECT_EQ(FormatDimensionValueUtf8(r.type, r.value), r.expected);
    }
    // Bytes shown as they are only when QString would keep them.
    for (const char* bytes : {"\xff" "a", "\xef\xbb\xbf" "x", "\xf0\x9f\x98\x80", "Z\xc3\xbcrich", "a\xed\xa0\x80"}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(FormatDimensionValueUtf8(0, bytes), FormatDimensionValue(0, bytes).toStdString());
    }
}

// Utf8RoundTrips against Qt itself, over texts built from the pieces UTF-8 goes wrong with:
// stray continuation bytes, overlong forms, surrogates, code points past U+10FFFF, cut
// sequences, a byte-order mark in front or inside.
TEST(Utf8, RoundTripsExactlyWhenQStringKeepsTheBytes)
{
    const std::vector<std::string> pieces = {
        "a", " ", std::string(1, '\0'), "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
        "\x80", "\xbf", "\xc0\x80", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xed\x9f\xbf", "\xef\xbf\xbf",
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8", "\xff", "\xc3", "\xe2\x82", "\xef\xbb\xbf", "12345678"};
    std::mt19937 rng(19);
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        const int n = int(rng() % 5);
        for (int j = 0; j < n; ++j)
            text += pieces[rng() % pieces.size()];
        const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
        const QByteArray back = q.toUtf8();
        SCOPED_TRACE(QByteArray::fromStdString(text).toHex().toStdString());
        ASSERT_EQ(Utf8RoundTrips(text), back == QByteArray::fromStdString(text));
    }
    bool fourByte = false;
    EXPECT_TRUE(IsValidUtf8("a\xc3\xa9", &fourByte));
    EXPECT_FALSE(fourByte);
    EXPECT_TRUE(IsValidUtf8("\xf0\x9f\x98\x80", &fourByte));
    EXPECT_TRUE(fourByte);
    EXPECT_TRUE(IsValidUtf8("\xef\xbb\xbf"));
    EXPECT_FALSE(Utf8RoundTrips("\xef\xbb\xbf" "a"));
}

TEST_F(ValueDisplay, LocaleDecimalSeparatorAndNames)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatDimensionValue(1, "1234.50"), "1234,5");
    EXPECT_EQ(FormatDimensionValue(5, "3"), QString::fromUtf8("März"));
    EXPECT_EQ(FormatDimensionValue(3, "2"), "Dienstag");
}

TEST(Options, ReadWriteDefaults)
{
    ovtest::TempSettings settings;
    EXPECT_EQ(ReadOptionInteger("DecimalsCount", 7), 7);
    EXPECT_TRUE(ReadOptionBool("ShowGrid", true));
    EXPECT_EQ(ReadOptionString("Font", "Arial"), "Arial");
    ASSERT_TRUE(WriteOptionInteger("DecimalsCount", 3));
    ASSERT_TRUE(WriteOptionBool("ShowGrid", false));
    ASSERT_TRUE(WriteOptionString("Font", "Sans"));
    EXPECT_EQ(ReadOptionInteger("DecimalsCount", 7), 3);
    EXPECT_FALSE(ReadOptionBool("ShowGrid", true));
    EXPECT_EQ(ReadOptionString("Font", "Arial"), "Sans");
    // A value of another kind reads as the default rather than failing.
    ASSERT_TRUE(WriteOptionString("Bad", "abc"));
    EXPECT_EQ(ReadOptionInteger("Bad", 9), 9);
    EXPECT_TRUE(ReadOptionBool("Bad", true));
    // The values live in the program's own application of the organisation.
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Kestrum Group", "OVTEST");
    EXPECT_EQ(raw.value("DecimalsCount").toInt(), 3);
}

TEST(Clipboard, CopyReadsBackAndFailureIsReported)
{
    ovtest::app();
    ScriptedUi ui;
    ScriptedUi::Scope scope(ui);
    const QString text = QString::fromUtf8("Sales\t1 234,5\nKöln");
    ASSERT_TRUE(CopyTextToClipboard(text));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    ASSERT_TRUE(CopyTextToClipboard(std::string_view("")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    EXPECT_TRUE(ui.messages.empty());

    setClipboardWriterForTest([](const QString&) { return false; });
    EXPECT_FALSE(CopyTextToClipboard(QStringLiteral("x")));
    setClipboardWriterForTest(nullptr);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(ui.messages[0].text, "The text could not be copied to the clipboard.");
}

TEST(Appearance, Defaults)
{
    EXPECT_EQ(ColorEvenOdd, QColor(0xE2, 0xE2, 0xE2));
    EXPECT_EQ(ColorSubtotals, QColor(0xF0, 0xF0, 0xC6));
    EXPECT_EQ(ColorTotals, QColor(0xDD, 0xF1, 0xBE));
    EXPECT_EQ(ColorMeasures, QColor(0xDD, 0xDD, 0xDD));
    EXPECT_EQ(DecimalsCount, 2);
    EXPECT_EQ(colorToWindows(ColorTotals), 0xBEF1DDu);
}

// A refusal of the store reaches the user as a sentence; any other error text as it is.
TEST(StoreRefusals, SentencesAndRawTexts)
{
    ovtest::app();
    setStoredItemNoun(QStringLiteral("query"));
    struct Row {
        const char* name;
        const char* message;
        const char* shown;
    };
    const Row rows[] = {
        {"bad name", "Internal server error: '<U-OVBADNAME>Fail+1^OV51_$C(0)_' while executing  Last Executed Command: x",
         "The store does not accept this name: a name may be at most 200 bytes long (a letter such as \"\xC3\xB6\" takes "
         "two) and may not hold a double quote or a control character such as a tab."},
        {"name taken", "<U-OVNAMETAKEN>ObjNew+3^OV51",
         "The name is already taken: another user has just used it. Choose another name."},
        {"deleted by another user", "Internal server error: '<U-OVNOITEM>ObjId+2^OV51_$C(0)_' while executing ",
         "The query no longer exists in the store: another user has deleted it."},
        {"cube gone", "<U-OVNOCUBE>Cube+2^OV51",
         "The cube no longer exists in the store: another user has deleted it."},
        {"a refusal without a sentence", "<U-OVNEWCODE>X^OV51", "The store refused the request (U-OVNEWCODE)."},
        {"other M error stays raw", "Internal server error: '<UNDEFINED>GetData+12^OV51 *idtable_$C(0)_'",
         "Internal server error: '<UNDEFINED>GetData+12^OV51 *idtable_$C(0)_'"},
        {"socket error stays raw", "Socket error. Code 104: Connection reset by peer.",
         "Socket error. Code 104: Connection reset by peer."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ErrorText(std::runtime_error(r.message)).toStdString(), r.shown);
    }
    // The exception box shows the sentence.
    ScriptedUi ui;
    ScriptedUi::Scope scope(ui);
    ShowException(std::runtime_error("<U-OVNOCUBE>Cube+2^OV51"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(ui.messages[0].text, "The cube no longer exists in the store: another user has deleted it.");
    // An error the user was told about in a box of its own shows no second box.
    ShowException(ErrorShown());
    EXPECT_FALSE(runGuarded([] { throw ErrorShown(); }));
    guarded([] { throw ErrorShown(); })();
    EXPECT_EQ(ui.messages.size(), 1u);
    setStoredItemNoun(QString());
}
