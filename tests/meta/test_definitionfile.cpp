// The cube definition file: the writer's bytes (the Sales golden file and a table of other
// shapes), the reader on everything the writer writes and on the other forms it accepts, and
// its errors, each naming its line.
#include "meta/ovexport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace meta;
using DT = TDimensionType;

namespace {

QByteArray crlf(std::initializer_list<const char*> lines)
{
    QByteArray out;
    for (const char* l : lines)
        out += QByteArray(l) + "\r\n";
    return out;
}

QByteArray golden()
{
    QFile f(QStringLiteral(OV_META_TEST_DIR "/golden/sales.ovm"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

TOVMetaCube sales()
{
    return {"Sales", {{"Amount"}, {"Count"}}, {{"Region", DT::dtString, {}}, {"Day", DT::dtDate, {}}}};
}

TOVMetaCube readUtf8(const QByteArray& bytes) { return readMetaCube(bytes, "windows-1252"); }

std::string readError(const QByteArray& bytes)
{
    try {
        readUtf8(bytes);
    } catch (const DefinitionError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(DefinitionWriter, SalesExampleByteForByte)
{
    EXPECT_EQ(writeMetaCube(sales()), golden());
    EXPECT_EQ(writeMetaCube(metaCubeFromRows("Sales", {{"Region", "0"}, {"Day", "2"}}, {"Amount", "Count"})), golden());
}

struct Shape {
    const char* name;
    TOVMetaCube cube;
    QByteArray bytes;
};

std::vector<Shape> shapes()
{
    const std::string a64(64, 'a');
    const std::string a100(100, 'a');
    return {
        {"empty cube name", {"", {{"Amount"}}, {}},
         crlf({"object TOVMetaCube", "  Measures = <", "    item", "      Name = 'Amount'", "    end>",
               "  Dimensions = <>", "end"})},
        {"no measures, Number and String types", {"C", {}, {{"D", DT::dtNumber, {}}, {"", DT::dtString, {}}}},
         crlf({"object TOVMetaCube", "  Name = 'C'", "  Measures = <>", "  Dimensions = <", "    item",
               "      Name = 'D'", "      Type = dtNumber", "    end", "    item", "    end>", "end"})},
        {"every type name", {"T", {}, {{"a", DT::dtWeekDay, {}}, {"b", DT::dtQuarter, {}}, {"c", DT::dtCurrency, {}}}},
         crlf({"object TOVMetaCube", "  Name = 'T'", "  Measures = <>", "  Dimensions = <", "    item",
               "      Name = 'a'", "      Type = dtWeekDay", "    end", "    item", "      Name = 'b'",
               "      Type = dtQuarter", "    end", "    item", "      Name = 'c'", "      Type = dtCurrency",
               "    end>", "end"})},
        {"64 bytes stay on the line", {a64, {}, {}},
         crlf({"object TOVMetaCube", ("  Name = '" + a64 + "'").c_str(), "  Measures = <>", "  Dimensions = <>", "end"})},
        {"100-character name", {"C", {{a100}}, {}},
         crlf({"object TOVMetaCube", "  Name = 'C'", "  Measures = <", "    item", "      Name = ",
               ("        '" + a64 + "' +").c_str(), ("        '" + std::string(36, 'a') + "'").c_str(), "    end>",
               "  Dimensions = <>", "end"})},
        {"apostrophe and tab", {"O'Brien\tX", {}, {}},
         crlf({"object TOVMetaCube", "  Name = 'O'#39'Brien'#9'X'", "  Measures = <>", "  Dimensions = <>", "end"})},
        {"non-ASCII letters", {"R\xC3\xA9gion \xE5\x8C\x97", {}, {}},
         crlf({"object TOVMetaCube", "  Name = 'R\xC3\xA9gion \xE5\x8C\x97'", "  Measures = <>", "  Dimensions = <>",
               "end"})},
        {"a break after a whole character", {std::string(63, 'a') + "\xC3\xA9\xC3\xA9" + "b", {}, {}},
         crlf({"object TOVMetaCube", "  Name = ", ("    '" + std::string(63, 'a') + "\xC3\xA9' +").c_str(),
               "    '\xC3\xA9" "b'", "  Measures = <>", "  Dimensions = <>", "end"})},
        {"a code at the break", {a64 + "\t'", {}, {}},
         crlf({"object TOVMetaCube", "  Name = ", ("    '" + a64 + "' +").c_str(), "    #9#39", "  Measures = <>",
               "  Dimensions = <>", "end"})},
    };
}

TEST(DefinitionWriter, OtherShapes)
{
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(writeMetaCube(s.cube), s.bytes);
    }
}

TEST(DefinitionWriter, TenDaysTypeIsRefusedNamingTheDimension)
{
    try {
        metaCubeFromRows("Sales", {{"Region", "0"}, {"Decade", "9"}}, {});
        FAIL() << "type 9 was written";
    } catch (const DefinitionError& e) {
        EXPECT_STREQ(e.what(), "The dimension \"Decade\" is of type Ten-days (9), which a cube definition file "
                               "cannot hold.");
    }
}

TEST(DefinitionReader, EveryWrittenShapeReadsBack)
{
    EXPECT_EQ(readUtf8(golden()), sales());
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(readUtf8(s.bytes), s.cube);
    }
}

TEST(DefinitionReader, EveryProperPrefixOfTheGoldenFileIsAnError)
{
    const QByteArray file = golden();
    for (qsizetype n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_THROW(readUtf8(file.left(n)), DefinitionError);
    }
}

TEST(DefinitionReader, OtherFormsItAccepts)
{
    const TOVMetaCube region{"R\xC3\xA9gion", {{"it's"}}, {{"Day", DT::dtDate, {}}}};
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"UTF-8", "object TOVMetaCube\r\n  Name = 'R\xC3\xA9gion'\r\n  Measures = <\r\n    item\r\n      Name = 'it''s'\r\n"
                  "    end>\r\n  Dimensions = <\r\n    item\r\n      Name = 'Day'\r\n      Type = dtDate\r\n    end>\r\nend\r\n"},
        {"windows-1252", "object TOVMetaCube\r\n  Name = 'R\xE9gion'\r\n  Measures = <\r\n    item\r\n      Name = 'it'#39's'\r\n"
                         "    end>\r\n  Dimensions = <\r\n    item\r\n      Name = 'Day'\r\n      Type = dtDate\r\n    end>\r\nend\r\n"},
        {"byte-order mark, codes", "\xEF\xBB\xBFobject TOVMetaCube\n  Name = 'R'#233'gion'\n  Measures = <item Name = 'it' + "
                                   "\n #39's' end>\n  Dimensions = <item Name = 'Day' Type = dtDate end>\nend\n"},
        {"LF only, object name, any case", "OBJECT OVMetaCube1: TOVMetaCube\n\tname = 'R\xC3\xA9gion'\n  MEASURES = <\n"
                                           "ITEM\nName = 'it''s'\nEnd>\nDimensions = <\n  Item\n  Type = DTDATE\n"
                                           "  Name = 'Day'\n  END>\nEnd\n\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            EXPECT_EQ(readUtf8(r.bytes), region);
        } catch (const DefinitionError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // A code up to 255 is a character of the code page in a legacy file, a code point in UTF-8.
    EXPECT_EQ(readUtf8("object T\r\n  Name = #128'\xE9'\r\nend\r\n").Name, "\xE2\x82\xAC\xC3\xA9");
    EXPECT_EQ(readUtf8("object T\r\n  Name = #128'\xC3\xA9'\r\nend\r\n").Name, "\xC2\x80\xC3\xA9");
}

TEST(DefinitionReader, ErrorsNameTheirLine)
{
    const struct {
        const char* name;
        QByteArray bytes;
        const char* error;
    } rows[] = {
        {"unknown property", crlf({"object TOVMetaCube", "  Name = 'C'", "  Colour = 'red'", "end"}),
         "Line 3: unknown property \"Colour\""},
        {"unknown type", crlf({"object TOVMetaCube", "  Dimensions = <", "    item", "      Type = dtTenDays", "    end>", "end"}),
         "Line 4: unknown dimension type \"dtTenDays\""},
        {"property of the other list", crlf({"object TOVMetaCube", "  Measures = <", "    item", "      Type = dtDate",
                                             "    end>", "end"}),
         "Line 4: unknown property \"Type\""},
        {"ends inside the Dimensions list", golden().left(golden().indexOf("    item\r\n      Name = 'Day'")),
         "Line 13: the file ends inside the Dimensions list"},
        {"ends inside an item", golden().left(golden().indexOf("    end>\r\nend")),
         "Line 16: the file ends inside an item of the Dimensions list"},
        {"no line end after the last line", golden().chopped(2),
         "Line 18: the last line has no line end: the file is cut short"},
        {"stray token", crlf({"object TOVMetaCube", "  Name = 'C' 'D'", "end"}),
         "Line 2: a property name or \"end\" was expected before the end of the object, found a string"},
        {"string not closed", crlf({"object TOVMetaCube", "  Name = 'C", "end"}), "Line 2: a string is not closed on its line"},
        {"code out of range", crlf({"object TOVMetaCube", "  Name = #1114112", "end"}),
         "Line 2: a character code after \"#\" is missing or out of range"},
        {"something after the end", crlf({"object TOVMetaCube", "end", "object TOVMetaCube", "end"}),
         "Line 3: the file goes on after the end of the object"},
        {"not an object", crlf({"inherited TOVMetaCube", "end"}), "Line 1: the file does not begin with \"object\""},
        {"empty", QByteArray(), "the file is empty"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(readError(r.bytes), r.error);
    }
    EXPECT_THROW(readMetaCube("object T\n  Name = '\xE9'\nend\n", "no-such-code-page"), DefinitionError);
}

}  // namespace
