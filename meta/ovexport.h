// The cube definition file (*.ovm): a cube's name, its measures and its dimensions with their
// types, by name only so that it moves between stores. Plain value types with a writer and a
// reader of their own; QtCore only, no widgets. Names are UTF-8 text.
//
// The file, CR LF after every line, two blanks per level:
//
//   object TOVMetaCube
//     Name = 'Sales'              (left out when empty)
//     Measures = <                ("Measures = <>" when there is none)
//       item
//         Name = 'Amount'         (left out when empty)
//       end>                      ("end>" closes the last item)
//     Dimensions = <
//       item
//         Name = 'Day'
//         Type = dtDate           (left out for dtString)
//       end>
//   end
//
// A string value is written in pieces without separators: a run of characters from 32 up but
// for the apostrophe between apostrophes, any other character as "#" and its code; '' is the
// empty string. A value over 64 bytes starts on the next line one level deeper, and after
// every 64 bytes of a line's part the line ends with " +" and the value goes on at the same
// level; a break never falls inside a character.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace meta {

// ORDER TYPES: the type codes 0..8 of the store (9, Ten-days, has no name here).
enum class TDimensionType : int {
    dtString,
    dtNumber,
    dtDate,
    dtWeekDay,
    dtWeek,
    dtMonth,
    dtQuarter,
    dtYear,
    dtCurrency,
};
constexpr int kFileDimensionTypeCount = 9;

// "dtString" .. "dtCurrency".
QString dimensionTypeName(TDimensionType type);
// The type of a store type code given as text ("0" .. "8"); nothing for any other text.
std::optional<TDimensionType> dimensionTypeFromCode(std::string_view code);

struct TOVMeasure {
    std::string Name;
    bool operator==(const TOVMeasure&) const = default;
};

struct TOVDimension {
    std::string Name;
    TDimensionType Type = TDimensionType::dtString;
    std::string DimensionId;  // not written: the store dimension an import matched
    bool operator==(const TOVDimension& o) const { return Name == o.Name && Type == o.Type; }
};

struct TOVMetaCube {
    std::string Name;
    std::vector<TOVMeasure> Measures;
    std::vector<TOVDimension> Dimensions;
    bool operator==(const TOVMetaCube&) const = default;
};

// A definition that cannot be written or read; "line" is the line of the file at fault
// (0 when none). The text is "Line <n>: <message>", or the message alone without a line.
class DefinitionError : public std::runtime_error {
public:
    DefinitionError(int line, const std::string& message)
        : std::runtime_error(line > 0 ? "Line " + std::to_string(line) + ": " + message : message), m_line(line)
    {
    }
    int line() const { return m_line; }

private:
    int m_line;
};

// One dimension row of the main window as the export takes it: name and type code text.
struct DimensionRow {
    std::string Name;
    std::string Type;
};

// The file object of a cube's rows. Throws DefinitionError naming the first dimension whose
// type has no name in the file (type 9, Ten-days, or any code outside 0..8).
TOVMetaCube metaCubeFromRows(const std::string& cubeName, const std::vector<DimensionRow>& dimensions,
                             const std::vector<std::string>& measures);

// The file's bytes for "cube".
QByteArray writeMetaCube(const TOVMetaCube& cube);

// Reads a file's bytes. UTF-8 when the bytes are valid UTF-8 (a byte-order mark is skipped),
// otherwise the 8-bit code page named "legacyCodePage" (e.g. "windows-1252"). Throws
// DefinitionError naming the line at fault; a file that is not whole is an error.
TOVMetaCube readMetaCube(const QByteArray& bytes, const QByteArray& legacyCodePage);

}  // namespace meta
