// Utility functions shared by the four programs: the store's vocabularies (operations, types,
// condition kinds), $h date texts, display of stored values by dimension type, the program's
// option values, clipboard copy and the appearance values of the result grids.
// GUI thread only. Server numbers are read and written with '.' whatever the locale.
#pragma once

#include <QColor>
#include <QDate>
#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <string_view>

namespace ovc {

// ====== Text-to-number conversions with fixed rules (never the C locale)

// Reads an integer as C's atoi does: leading blanks, an optional sign, decimal digits up to the
// first other character; no digits give 0. Values beyond int's range are clamped.
int atoiText(std::string_view text);
// Reads a decimal number as strtod does with '.' as the decimal point: leading blanks, optional
// sign, the longest prefix that is a number; no number gives 0.
double strtodText(std::string_view text);
// The shortest text that reads back as the same double, with '.' and an exponent only when
// never an exponent: the form numbers take when they go to the server ("1234.5", "0.00001").
std::string numberToText(double value);
// "%.<digits>G" as printf gives it, independent of the locale ('.' as decimal point).
std::string formatG(double value, int digits);

// ====== M text

// "text" as an M string literal: enclosed in double quotes, each quote inside doubled.
std::string mString(std::string_view text);
bool hasWildcard(const QString& mask);

// ====== Vocabularies

// Name of a measure operation code given as text: "Count" .. "Maximum", "" for other codes.
QString MeasureOperationName(std::string_view code);
// Name of a dimension type code given as text: "String" .. "Ten-days", "String" for others.
QString DimensionTypeName(std::string_view code);
// Name of a condition kind 0..9 ("First = @" .. "First '= @"), "" for other kinds.
QString ConditionKindName(int kind);
// The names of all condition kinds, in kind order (what a conditions list's kind column shows).
QStringList ConditionKindNames();

constexpr int kOperationCount = 5;   // ORDER OPERATIONS: codes 0..4
constexpr int kDimensionTypeCount = 10;  // ORDER TYPES: codes 0..9
constexpr int kConditionKindCount = 10;  // ORDER KINDS: kinds 0..9

// ====== $h dates

// A time stamp: day number counted from 1 January of year 1 (that day is 1) and milliseconds
// since midnight.
struct TimeStamp {
    int Date = 0;
    int Time = 0;
    bool operator==(const TimeStamp&) const = default;
};

constexpr int kHorologDayOffset = 672046;  // day number of 31 December 1840 ($h day 0)

// "days,seconds" (no comma: only days) to a time stamp; missing or bad parts read as 0.
TimeStamp HorologToTimeStamp(std::string_view horolog);
// The "%d,%d" $h text of a time stamp (seconds truncated).
std::string TimeStampToHorolog(const TimeStamp& stamp);
// Day number of a time stamp as a QDate and back.
QDate TimeStampToDate(const TimeStamp& stamp);
TimeStamp DateToTimeStamp(const QDate& date);

// ====== Display of stored values

// Display text of a stored value for a dimension type code (0 String .. 9 Ten-days).
QString FormatDimensionValue(int dimType, std::string_view value);
// The same as UTF-8. Values shown as they are stored (String, Ten-days) come back as their
// own bytes, without a QString, when those bytes are text QString keeps whole.
std::string FormatDimensionValueUtf8(int dimType, std::string_view value);
// True when "text" is valid UTF-8 (no stray or overlong bytes, no surrogates, nothing past
// U+10FFFF); "fourByte", when given, tells whether it holds characters past U+FFFF.
bool IsValidUtf8(std::string_view text, bool* fourByte = nullptr);
// True when QString::fromUtf8 and back gives "text" again: valid UTF-8 that does not start
// with a byte-order mark (fromUtf8 drops it).
bool Utf8RoundTrips(std::string_view text);
// The general number format: shortest text that reads back the same double, at most 18
// significant digits, the user's decimal separator, exponent form below 0.00001 or with more
// than 18 integer digits ("1.2345E-6", "1E20").
QString formatNumberG(double value);

// ====== Program options (QSettings of the program's own application, see settings.h)

QString ReadOptionString(const QString& name, const QString& defaultValue);
bool ReadOptionBool(const QString& name, bool defaultValue);
int ReadOptionInteger(const QString& name, int defaultValue);
// Writers report whether the value reached the settings store.
bool WriteOptionString(const QString& name, const QString& value);
bool WriteOptionBool(const QString& name, bool value);
bool WriteOptionInteger(const QString& name, int value);

// ====== Clipboard

// Puts text on the clipboard. When the clipboard does not take it, tells the user in an error
// box (title "Copy to Clipboard") and returns false.
bool CopyTextToClipboard(const QString& text);
bool CopyTextToClipboard(std::string_view utf8Text);
// Test seam: replaces the clipboard writer (null restores Qt's clipboard).
void setClipboardWriterForTest(std::function<bool(const QString&)> writer);

// ====== Appearance of the result grids (one set per program)

QFont& GridFont();  // created on first use, alive until the process ends
extern QColor ColorEvenOdd;
extern QColor ColorSubtotals;
extern QColor ColorTotals;
extern QColor ColorMeasures;
extern int DecimalsCount;
extern const QString DecimalsCountValueName;  // "DecimalsCount"

// Windows colour values (0x00BBGGRR) to QColor and back, for colours kept in the options.
QColor colorFromWindows(unsigned value);
unsigned colorToWindows(const QColor& color);

}  // namespace ovc
