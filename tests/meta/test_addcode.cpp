// The fact-loading code: the generated lines for the shapes a cube can take, the code window's
// label and Copy All, and the code for a demo cube run by kestrumd adding one fact.
#include "meta/addcode.h"
#include "meta/addcodeform.h"

#include "common/util.h"
#include "tests/support/kestrumd_server.h"

#include "tests/common/testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace meta;
using Lines = std::vector<std::string>;

namespace {

TEST(AddCode, LinesForEachShape)
{
    const Lines head = {" ; begin insertion", " ; Note: save order of dimensions and measures in lists",
                        " ; create dimension values", " n dimvalues=\"\""};
    auto with = [&](Lines rest) {
        Lines all = head;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    const struct {
        const char* name;
        std::string cube;
        Lines dims, meas, expected;
    } rows[] = {
        {"dimensions and measures", "Sales", {"Region", "Day"}, {"Amount"},
         with({" ; TODO : get dimension value of Region", " s dimvalues=dimvalues_$lb(\" value of Region \")",
               " ; TODO : get dimension value of Day", " s dimvalues=dimvalues_$lb(\" value of Day \")",
               " ; create measures values", " n measvalues=\"\"", " ; TODO : get measure value of Amount",
               " s measvalues=measvalues_$lb(\" value of Amount \")",
               " d AddFactData^OV51(\"Sales\",measvalues,dimvalues)", " ; end insertion"})},
        {"no dimensions", "C", {}, {"M"},
         with({" ; create measures values", " n measvalues=\"\"", " ; TODO : get measure value of M",
               " s measvalues=measvalues_$lb(\" value of M \")", " d AddFactData^OV51(\"C\",measvalues,dimvalues)",
               " ; end insertion"})},
        {"no measures", "C", {"D"}, {},
         with({" ; TODO : get dimension value of D", " s dimvalues=dimvalues_$lb(\" value of D \")",
               " ; create measures values", " n measvalues=\"\"", " d AddFactData^OV51(\"C\",measvalues,dimvalues)",
               " ; end insertion"})},
        {"quotes doubled in literals, control characters blank in comments", "A\"B", {"Say \"hi\"\tnow"}, {},
         with({" ; TODO : get dimension value of Say \"hi\" now",
               " s dimvalues=dimvalues_$lb(\" value of Say \"\"hi\"\" now \")", " ; create measures values",
               " n measvalues=\"\"", " d AddFactData^OV51(\"A\"\"B\",measvalues,dimvalues)", " ; end insertion"})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(addOneRecordCode(r.cube, r.dims, r.meas), r.expected);
    }
}


TEST(AddCodeForm, LabelEditorAndCopyAllOfTheEditedText)
{
    ovtest::app();
    QString copied;
    ovc::setClipboardWriterForTest([&](const QString& t) {
        copied = t;
        return true;
    });
    TAddCodeForm form;
    form.setCode("Sales", addOneRecordCode("Sales", {"Region"}, {"Amount"}));
    EXPECT_EQ(form.windowTitle(), "Add One Record Code");
    EXPECT_EQ(form.Label1->text(), "Use this code to add one record into cube Sales:");
    // A cube name with markup is shown as it stands, not as bold and italic type.
    TAddCodeForm marked;
    marked.setCode("<b>Bold</b> & <i>it</i>", {});
    EXPECT_EQ(marked.Label1->textFormat(), Qt::PlainText);
    EXPECT_EQ(marked.Label1->text(), "Use this code to add one record into cube <b>Bold</b> & <i>it</i>:");
    EXPECT_EQ(form.SynEdit1->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(form.SynEdit1->isReadOnly());
    EXPECT_EQ(form.SynEdit1->font().pixelSize(), 13);
    EXPECT_EQ(form.SynEdit1->document()->blockCount(), 12);

    // The user edits the text, then copies it all.
    QTextCursor c(form.SynEdit1->document());
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral("\n q"));
    form.findChild<QPushButton*>(QStringLiteral("btnCopyAll"))->click();
    const QStringList lines = copied.split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.size(), 13);
    EXPECT_EQ(lines.first(), " ; begin insertion");
    EXPECT_EQ(lines.last(), " q") << "no line break after the last line";
    EXPECT_FALSE(copied.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
    ovc::setClipboardWriterForTest(nullptr);

    form.show();
    form.findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// The code for the demo Sales cube, its placeholders filled, is M that adds one fact.
TEST(AddCode, GeneratedCodeRunsAndAddsOneFact)
{
    ovtest::KestrumdServer server("ovmeta-code");
    ASSERT_TRUE(server.installRoutines("USER") && server.runDemo("USER", "Tiny", "Tiny ; Sales with 20 facts\n d Sales(20)\n q\n")) << server.why();

    Lines lines = addOneRecordCode("Sales", {"Region", "Product", "Date", "Month", "Year", "WeekDay"},
                                   {"Amount", "Quantity"});
    const std::map<std::string, std::string> values = {
        {"Region", "\"North\""}, {"Product", "\"Tea\""}, {"Date", "67000"}, {"Month", "6"},
        {"Year", "2024"},        {"WeekDay", "2"},       {"Amount", "12.5"}, {"Quantity", "3"},
    };
    std::string routine = "ADDONE ; the generated code with values\n";
    for (std::string l : lines) {
        for (const auto& [name, value] : values) {
            const std::string placeholder = "\" value of " + name + " \"";
            if (const auto at = l.find(placeholder); at != std::string::npos)
                l.replace(at, placeholder.size(), value);
        }
        routine += l + "\n";
    }
    routine += " q\n";
    const auto file = server.root() / "ADDONE.m";
    std::ofstream(file) << routine;

    auto facts = [&] {
        std::string out;
        server.exec("USER", "w $g(^R9(\"F\",$$CubeByName^OV51(\"Sales\")))", &out);
        return out;
    };
    EXPECT_EQ(facts(), "20");
    std::string output;
    ASSERT_EQ(server.run({"run", server.dir().string(), "-n", "USER", file.string()}, {}, &output), 0) << output;
    EXPECT_EQ(facts(), "21");
    std::string last;
    server.exec("USER", "s c=$$CubeByName^OV51(\"Sales\") w $lg($lg(^R9(\"F\",c,21),1),2),\"/\",$lg($lg(^R9(\"F\",c,21),2),1)",
                &last);
    EXPECT_EQ(last, "Tea/12.5");
}

}  // namespace
