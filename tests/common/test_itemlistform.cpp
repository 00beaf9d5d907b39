// Tests of the stored-item list dialog (mask, lookup, history, errors) over a scripted store,
// the new-item dialogs and the hour-glass cursor.
#include "common/hourglass.h"
#include "common/itemlistform.h"
#include "common/scriptedui.h"
#include "fakesession.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace ovc;
using ovtest::FakeSession;

namespace {

// Each test gets a fresh store where `queries` maps id to name and `onRead` answers the two list
// routines from it; a test may edit `queries` or `failAfter` before the form first reads.
class ItemList : public ::testing::Test {
protected:
    // History written by one dialog is read back by the next within a test, as the
    // thirty-two-entry test shows; these settings hold it.
    ovtest::TempSettings settings;
    ScriptedUi ui;
    // While this scope lives, messages the form raises land in `ui.messages`, which the failure
    // test counts.
    ScriptedUi::Scope scope{ui};
    FakeSession server;
    // An ordered map, so the store walks ids ascending: 1, 2, 5, 12, 13.
    std::map<int, std::string> queries{{1, "Apple sales"}, {2, "apple costs"}, {5, "Berries"},
                                       {12, "A\"quoted\""}, {13, "Avocado"}};
    // -1 matches no id in `queries`, so by default no request fails.
    int failAfter = -1;  // the name request of this id fails

    void SetUp() override
    {
        server.onRead = [this](const std::string& e) -> std::string {
            const std::string arg = ovtest::quotedArgument(e);
            if (e.rfind("$$OrderSQ^OV5SQ(,", 0) == 0) {
                // An empty argument starts the walk at the lowest id; otherwise `upper_bound`
                // gives the next larger id, e.g. "2" gives 5, and after 13 the empty reply ends
                // the walk.
                auto it = arg.empty() ? queries.begin() : queries.upper_bound(std::stoi(arg));
                return it == queries.end() ? "" : std::to_string(it->first);
            }
            if (e.rfind("$$GetNameSQ^OV5SQ(,", 0) == 0) {
                // Throwing here leaves names already read in the list, e.g. `failAfter = 5` keeps
                // the rows for ids 1 and 2.
                if (std::stoi(arg) == failAfter)
                    throw std::runtime_error("<UNDEFINED>GetNameSQ+2^OV5SQ *id");
                return queries.at(std::stoi(arg));
            }
            // Any other request fails, so a routine the form should not call shows up as an error.
            throw std::runtime_error("<NOLINE>");
        };
    }
    // Texts of the list rows in display order.
    static QStringList rows(TItemListForm& f)
    {
        QStringList r;
        auto* list = f.findChild<QListWidget*>("lwNames");
        for (int i = 0; i < list->count(); ++i)
            r << list->item(i)->text();
        return r;
    }
    // Sets the edit text directly, without key events.
    static void typeName(TItemListForm& f, const QString& text)
    {
        f.findChild<QComboBox*>("cbName")->setEditText(text);
    }
    static void ok(TItemListForm& f) { QTest::mouseClick(f.findChild<QPushButton*>("btnOk"), Qt::LeftButton); }
};

// The log shows the walk interleaved: next id, then that id's name, then the next id after it.
TEST_F(ItemList, ListsAllNamesInIdOrderWithExactRequests)
{
    TQueryListForm form;
    form.SetConnect(&server);
    EXPECT_EQ(form.windowTitle(), "Open Orvanta Query");
    form.RefreshNames();
    EXPECT_EQ(rows(form), (QStringList{"Apple sales", "apple costs", "Berries", "A\"quoted\"", "Avocado"}));
    ASSERT_GE(server.log.size(), 3u);
    EXPECT_EQ(server.log[0], "R:$$OrderSQ^OV5SQ(,\"\")");
    EXPECT_EQ(server.log[1], "R:$$GetNameSQ^OV5SQ(,\"1\")");
    EXPECT_EQ(server.log[2], "R:$$OrderSQ^OV5SQ(,\"1\")");
    EXPECT_EQ(form.selectedId(), 0);
    EXPECT_FALSE(form.refreshing());
}

TEST_F(ItemList, MaskIsCaseSensitiveAndLookupIgnoresCase)
{
    TQueryListForm form;
    form.SetConnect(&server);
    form.RefreshNames();
    // Surrounding blanks are trimmed from the mask; "A*" is case-sensitive, so "apple costs" and
    // "Berries" drop out.
    typeName(form, "  A*  ");
    ok(form);  // a mask: refresh, stay open
    EXPECT_EQ(form.mask(), "A*");
    EXPECT_EQ(rows(form), (QStringList{"Apple sales", "A\"quoted\"", "Avocado"}));
    EXPECT_EQ(form.result(), 0);
    // Lookup searches only the listed rows, so a name filtered out by the mask is not found even
    // though the store holds it.
    typeName(form, "apple costs");  // exists on the server but not in the filtered list
    ok(form);
    EXPECT_EQ(form.selectedId(), 0);
    EXPECT_NE(form.result(), QDialog::Accepted);
    // Lookup ignores case and reports the listed spelling "Avocado" with its id 13.
    typeName(form, "AVOCADO");
    ok(form);
    EXPECT_EQ(form.selectedId(), 13);
    EXPECT_EQ(form.selectedName(), "Avocado");
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(ui.messages.empty());
    // Both typed names entered the history, newest first, with the listed spelling.
    EXPECT_EQ(form.history().mid(0, 2), (QStringList{"Avocado", "apple costs"}));
}

// The dialog starts in the name field: a mask typed there and Enter filter the list rather
// than open the first query; '?' stands for one letter of UTF-8 text.
TEST_F(ItemList, StartsInTheNameAndEnterFilters)
{
    // "ö" is two bytes in UTF-8, yet the '?' in the typed mask must match it as one letter.
    queries[20] = "Gr\xC3\xB6\xC3\x9F" "e Nord";
    TQueryListForm form;
    form.SetConnect(&server);
    form.show();
    // Showing the dialog starts the refresh itself; wait until all six names are listed.
    QTRY_COMPARE_WITH_TIMEOUT(rows(form).size(), 6, 5000);
    auto* name = form.findChild<QComboBox*>("cbName");
    ASSERT_NE(form.focusWidget(), nullptr);
    EXPECT_TRUE(form.focusWidget() == name || form.focusWidget()->parentWidget() == name)
        << form.focusWidget()->objectName().toStdString();
    // Typed into whatever holds focus, so this also checks that focus really is in the name field.
    QTest::keyClicks(form.focusWidget(), QString::fromUtf8("Gr?\xC3\x9F" "e*"));
    QTest::keyClick(form.focusWidget(), Qt::Key_Return);
    EXPECT_EQ(form.result(), 0);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(rows(form), (QStringList{QString::fromUtf8("Gr\xC3\xB6\xC3\x9F" "e Nord")}));
    form.hide();
}

TEST_F(ItemList, SelectingARowTakesItsNameAndIdAndDoubleClickOpens)
{
    TQueryListForm form;
    form.SetConnect(&server);
    form.RefreshNames();
    auto* list = form.findChild<QListWidget*>("lwNames");
    // Row 2 is "Berries", whose id is 5 in the id-ordered list.
    list->setCurrentRow(2);
    EXPECT_EQ(form.findChild<QComboBox*>("cbName")->currentText(), "Berries");
    EXPECT_EQ(form.selectedId(), 5);
    emit list->itemDoubleClicked(list->item(2));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.selectedId(), 5);
}

TEST_F(ItemList, EmptyNameDoesNothingAndEmptyStoreListsNothing)
{
    // With no ids the first order request returns empty and the list stays empty; a blank name is
    // neither looked up nor recorded.
    queries.clear();
    TQueryListForm form;
    form.SetConnect(&server);
    form.RefreshNames();
    EXPECT_TRUE(rows(form).isEmpty());
    typeName(form, "   ");
    ok(form);
    EXPECT_TRUE(form.history().isEmpty());
    EXPECT_EQ(form.result(), 0);
}

TEST_F(ItemList, FailingRequestKeepsRowsReadAndSaysWhy)
{
    // The name request for the third id fails after two rows were read.
    failAfter = 5;
    TQueryListForm form;
    form.SetConnect(&server);
    form.RefreshNames();
    EXPECT_EQ(rows(form), (QStringList{"Apple sales", "apple costs"}));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].title, "Open Orvanta Query");
    // The server's error text follows the form's own message after a CRLF.
    EXPECT_EQ(ui.messages[0].text,
              "Error occured while read Orvanta queries names.\r\n<UNDEFINED>GetNameSQ+2^OV5SQ *id");
    EXPECT_FALSE(form.refreshing());
}

TEST_F(ItemList, NonNumericIdIsListedButNeverChosen)
{
    // Ids here are not numbers; every name request answers "Odd".
    server.onRead = [](const std::string& e) -> std::string {
        if (e == "$$OrderSQ^OV5SQ(,\"\")") return "x1";
        if (e == "$$OrderSQ^OV5SQ(,\"x1\")") return "";
        return "Odd";
    };
    TQueryListForm form;
    form.SetConnect(&server);
    form.RefreshNames();
    typeName(form, "odd");
    ok(form);
    EXPECT_EQ(rows(form), QStringList{"Odd"});
    EXPECT_EQ(form.selectedId(), 0);
    EXPECT_NE(form.result(), QDialog::Accepted);
}

TEST_F(ItemList, HistoryHoldsThirtyTwoAndSurvivesTheDialog)
{
    {
        TQueryListForm form;
        form.SetConnect(&server);
        // Thirty-three names into a thirty-two-entry history drop q1, leaving q33 to q2. "Q20"
        // then replaces q20 regardless of case, so the size stays 32 and q2 stays last.
        for (int i = 1; i <= 33; ++i) {
            typeName(form, QStringLiteral("q%1").arg(i));
            ok(form);
        }
        typeName(form, "Q20");
        ok(form);
        ASSERT_EQ(form.history().size(), 32);
        EXPECT_EQ(form.history().first(), "Q20");
        EXPECT_EQ(form.history().last(), "q2");
    }
    // A new dialog loads the stored history into its name box.
    TQueryListForm again;
    EXPECT_EQ(again.history().size(), 32);
    EXPECT_EQ(again.findChild<QComboBox*>("cbName")->count(), 32);
    EXPECT_EQ(again.findChild<QComboBox*>("cbName")->itemText(0), "Q20");
    // Each program keeps its own history; the variants share the class.
    ovc::setProgramApplication("OVTEST2");
    TTabListForm other;
    EXPECT_TRUE(other.history().isEmpty());
    EXPECT_EQ(other.windowTitle(), "Open Orvanta Table");
}

// A long name in the history does not widen the dialog: the name box asks for the dialog's
// width, not its longest entry's.
TEST_F(ItemList, LongNamesDoNotWidenTheDialog)
{
    // About 206 characters, far wider than the dialog should grow.
    const QString longName = QString::fromUtf8("Größe ") + QString(200, QLatin1Char('x'));
    queries[20] = longName.toStdString();
    {
        TQueryListForm form;
        form.SetConnect(&server);
        typeName(form, longName);
        ok(form);
    }
    TQueryListForm form;
    form.SetConnect(&server);
    ASSERT_EQ(form.history().first(), longName);
    form.show();
    QCoreApplication::processEvents();
    // Only upper bounds are checked, leaving the exact layout free.
    EXPECT_LE(form.findChild<QComboBox*>("cbName")->sizeHint().width(), 400);
    EXPECT_LE(form.width(), 600);
    form.hide();
}

TEST_F(ItemList, VariantsUseTheirRoutines)
{
    // One row per list variant: the routine of its first request and its label text.
    struct Row { const char* name; std::function<ItemListTexts()> texts; const char* first; const char* label; };
    const Row rows[] = {
        {"rules", ruleListTexts, "R:$$OrderAR^OV5AR(,\"\")", "Available Orvanta Rules:"},
        {"cubes", cubeListTexts, "R:$$OrderFactsMD^OV5MD(,\"\")", "Available Cubes:"},
        {"tables", tabListTexts, "R:$$OrderTAB^OV5TAB(,\"\")", "Available Orvanta Tables:"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeSession s;
        // An empty reply to the first order request ends the walk, so exactly one request is
        // logged.
        s.onRead = [](const std::string&) { return std::string(); };
        TItemListForm form(r.texts());
        form.SetConnect(&s);
        form.RefreshNames();
        ASSERT_EQ(s.log.size(), 1u);
        EXPECT_EQ(s.log[0], r.first);
        EXPECT_EQ(form.findChild<QLabel*>("lblNames")->text(), r.label);
    }
}

// The new-item dialogs share one form; each variant differs in title and child widgets.
TEST(NewItem, VariantsAndTypedData)
{
    ovtest::app();
    TNewQueryForm query;
    EXPECT_EQ(query.windowTitle(), "Create New Orvanta Query");
    ASSERT_NE(query.findChild<QComboBox*>("cbCubeList"), nullptr);
    ASSERT_NE(query.findChild<QLineEdit*>("edtQueryName"), nullptr);
    ASSERT_NE(query.findChild<QListWidget*>("lbQueriesList"), nullptr);
    std::vector<int> picked;
    // Changing the cube combo's index reports the new index through this callback.
    query.onCubeChanged = [&](int i) { picked.push_back(i); };
    query.setCubes({"Sales", "Stock"});
    query.findChild<QComboBox*>("cbCubeList")->setCurrentIndex(1);
    EXPECT_EQ(picked, std::vector<int>{1});
    EXPECT_EQ(query.cubeIndex(), 1);
    query.setExistingNames({"Q1", "Q2"});
    EXPECT_EQ(query.existingNames(), (QStringList{"Q1", "Q2"}));
    QTest::keyClicks(query.findChild<QLineEdit*>("edtQueryName"), "Monthly");
    EXPECT_EQ(query.itemName(), "Monthly");

    TNewCube cube;
    EXPECT_EQ(cube.windowTitle(), "New Orvanta Cube");
    // The cube dialog has no cube picker, only a name field and a list of existing cubes.
    EXPECT_EQ(cube.findChild<QComboBox*>("cbCubeList"), nullptr);
    EXPECT_NE(cube.findChild<QLineEdit*>("edtCubeName"), nullptr);
    EXPECT_NE(cube.findChild<QListWidget*>("lbCubes"), nullptr);
    TNewRuleForm rule;
    EXPECT_NE(rule.findChild<QListWidget*>("lbRulesList"), nullptr);
    TNewTabForm tab;
    EXPECT_NE(tab.findChild<QLineEdit*>("edtTabName"), nullptr);
}

// Two nested hour-glass objects unwind on the exception, and afterwards no override cursor
// remains.
TEST(HourGlass, RestoresOnException)
{
    ovtest::app();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    try {
        HourGlassCursor outer;
        HourGlassCursor inner;
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        throw std::runtime_error("x");
    } catch (const std::exception&) {
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
