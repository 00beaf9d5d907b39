// The cube definition file: type names, the object built from the window's rows, and the
// writer. Layout in ovexport.h; the reader is ovimport.cpp.
#include "meta/ovexport.h"

#include <array>

namespace meta {

namespace {

constexpr std::array<const char*, kFileDimensionTypeCount> kTypeNames = {
    "dtString", "dtNumber", "dtDate", "dtWeekDay", "dtWeek", "dtMonth", "dtQuarter", "dtYear", "dtCurrency",
};

constexpr int kLineBytes = 64;  // bytes of a value on one line before " +" breaks it

// Bytes of the UTF-8 character whose first byte is "lead" (1 for a stray byte).
int utf8Length(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

class Writer {
public:
    QByteArray out;

    void line(int level, const QByteArray& text)
    {
        out += QByteArray(level * 2, ' ');
        out += text;
        out += "\r\n";
    }
    // "Name = <value>" at "level", the value in pieces.
    void stringProperty(int level, const char* name, const std::string& value)
    {
        out += QByteArray(level * 2, ' ');
        out += name;
        out += " = ";
        stringValue(level + 1, value);
        out += "\r\n";
    }

private:
    void newLine(int level)
    {
        out += "\r\n";
        out += QByteArray(level * 2, ' ');
    }
    void stringValue(int level, const std::string& s)
    {
        if (s.empty()) {
            out += "''";
            return;
        }
        const size_t n = s.size();
        if (n > size_t(kLineBytes))
            newLine(level);
        size_t i = 0;
        size_t lineStart = 0;
        for (;;) {
            // A quoted run of whole characters.
            const size_t runStart = i;
            while (i < n && i - lineStart < size_t(kLineBytes)) {
                const auto c = static_cast<unsigned char>(s[i]);
                if (c < 32 || c == '\'')
                    break;
                i = std::min(n, i + size_t(utf8Length(c)));
            }
            if (i > runStart) {
                out += '\'';
                out.append(s.data() + runStart, qsizetype(i - runStart));
                out += '\'';
            }
            // Control characters and apostrophes by their codes.
            while (i < n && i - lineStart < size_t(kLineBytes)) {
                const auto c = static_cast<unsigned char>(s[i]);
                if (c >= 32 && c != '\'')
                    break;
                out += '#';
                out += QByteArray::number(int(c));
                ++i;
            }
            if (i >= n)
                break;
            if (i - lineStart >= size_t(kLineBytes)) {
                out += " +";
                newLine(level);
                lineStart = i;
            }
        }
    }
};

}  // namespace

QString dimensionTypeName(TDimensionType type)
{
    const int i = int(type);
    return i >= 0 && i < kFileDimensionTypeCount ? QString::fromLatin1(kTypeNames[size_t(i)]) : QString();
}

std::optional<TDimensionType> dimensionTypeFromCode(std::string_view code)
{
    if (code.size() != 1 || code[0] < '0' || code[0] > '8')
        return std::nullopt;
    return TDimensionType(code[0] - '0');
}

TOVMetaCube metaCubeFromRows(const std::string& cubeName, const std::vector<DimensionRow>& dimensions,
                             const std::vector<std::string>& measures)
{
    TOVMetaCube cube;
    cube.Name = cubeName;
    for (const DimensionRow& d : dimensions) {
        const auto type = dimensionTypeFromCode(d.Type);
        if (!type) {
            const std::string typeText = d.Type == "9" ? "Ten-days (9)" : "code " + d.Type;
            throw DefinitionError(0, "The dimension \"" + d.Name + "\" is of type " + typeText +
                                         ", which a cube definition file cannot hold.");
        }
        cube.Dimensions.push_back({d.Name, *type, {}});
    }
    for (const std::string& m : measures)
        cube.Measures.push_back({m});
    return cube;
}

QByteArray writeMetaCube(const TOVMetaCube& cube)
{
    Writer w;
    w.line(0, "object TOVMetaCube");
    if (!cube.Name.empty())
        w.stringProperty(1, "Name", cube.Name);

    w.line(1, cube.Measures.empty() ? "Measures = <>" : "Measures = <");
    for (size_t i = 0; i < cube.Measures.size(); ++i) {
        w.line(2, "item");
        if (!cube.Measures[i].Name.empty())
            w.stringProperty(3, "Name", cube.Measures[i].Name);
        w.line(2, i + 1 == cube.Measures.size() ? "end>" : "end");
    }

    w.line(1, cube.Dimensions.empty() ? "Dimensions = <>" : "Dimensions = <");
    for (size_t i = 0; i < cube.Dimensions.size(); ++i) {
        const TOVDimension& d = cube.Dimensions[i];
        w.line(2, "item");
        if (!d.Name.empty())
            w.stringProperty(3, "Name", d.Name);
        if (dimensionTypeName(d.Type).isEmpty())
            throw DefinitionError(0, "The dimension \"" + d.Name + "\" has no type a cube definition file can hold.");
        if (d.Type != TDimensionType::dtString)
            w.line(3, "Type = " + dimensionTypeName(d.Type).toLatin1());
        w.line(2, i + 1 == cube.Dimensions.size() ? "end>" : "end");
    }
    w.line(0, "end");
    return w.out;
}

}  // namespace meta
