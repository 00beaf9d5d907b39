// The query window against a scripted session: the requests of New, Open and the saves, the
// quoting of names in M text, the missing-cube question, the recent list, and options.

#include "query/ovmainform.h"
#include "query/querydialogs.h"
#include "query/querystore.h"

#include "common/itemlistform.h"
#include "common/program.h"
#include "common/scriptedui.h"
#include "common/session.h"
#include "common/settings.h"
#include "common/storerefusals.h"
#include "common/util.h"
#include "connection/mlist.h"

#include <QAction>
#include "fixtures.h"
#include "tests/common/fakesession.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

using namespace query;

namespace {

// Answers reads from a table (unknown expressions answer ""), records every request; the
// requests in "failing" throw as a server error would. A part saved reads back as saved.
class TableSession : public ovc::Session {
public:
    // Expression text mapped to the string Read returns. Tests fill it before building a form and
    // may overwrite one entry to change what a later read answers.
    std::map<std::string, std::string> answers;
    // The last value written under each name. Execute hands it to ovtest::storedPart, so a save
    // command can turn a written local into the answer for a later read.
    std::map<std::string, std::string> locals;
    // Every request in order, tagged "r " for a read, "w " for a write, "x " for an execute and "k
    // " for a kill. Tests clear it just before the step they check, then compare exact sequences
    // or search it.
    std::vector<std::string> log;
    // Matched as the whole expression or command string. A near miss, such as a different id
    // inside the request, does not throw.
    std::set<std::string> failing;
    // Tests swap in a server-style error text when the message matters to ovc::ErrorText, and set
    // it back afterwards.
    std::string failure = "<UNDEFINED>"; // what a failing request raises, before the request
    // The request is logged before fail runs, so a request that throws still shows in the log.
    std::string Read(const std::string& e) override
    {
        log.push_back("r " + e);
        fail(e);
        auto it = answers.find(e);
        return it == answers.end() ? std::string() : it->second;
    }
    // A write never throws. Its value only matters if a later Execute turns it into an answer.
    void Write(const std::string& n, const std::string& v) override
    {
        log.push_back("w " + n + "=" + v);
        locals[n] = v;
    }
    // After a save command, the matching read answers what was saved. EditsSaveAtOnce relies on
    // this when its third read of the columns returns the list the first save wrote. The result is
    // always empty.
    std::string Execute(const std::string& c) override
    {
        log.push_back("x " + c);
        fail(c);
        if (auto part = ovtest::storedPart(c, locals))
            answers[part->first] = part->second;
        return {};
    }
    // Throws std::runtime_error whose message is failure followed by the request itself.
    void fail(const std::string& request) const
    {
        if (failing.count(request))
            throw std::runtime_error(failure + request);
    }
    // Kills are only logged. Nothing is removed from answers, so a killed query still reads as
    // before.
    void Kill(const std::string& n) override { log.push_back("k " + n); }
    // The remaining overrides have no effect. Active always reports true.
    void SetGroupRead(GroupReadHandler) override {}
    void SetActive(bool) override {}
    bool Active() const override { return true; }
    void SetHost(const std::string&) override {}
    void SetNameSpace(const std::string&) override {}
    void SetServerAddress(const std::string&) override {}
    void SetServerPort(int) override {}
    std::string Host() const override { return {}; }
    std::string ServerAddress() const override { return {}; }
    std::string NameSpace() const override { return {}; }
};

// A store with cube 1 "Sales" (dimensions 11 Region/String, 12 Month/Month; measures
// Amount, Qty) and query 5 "Q1" on it with one row, one measure and one condition.
void demoStore(TableSession& s)
{
    // TMList builds the list encodings that the store reads back, through lb.
    TMList m;
    auto& a = s.answers;
    // Cube order: after "" comes "1". The next id after "1" has no answer and so reads empty,
    // which leaves cube 1 as the only cube.
    a["$$OrderFactsMD^OV5MD(,\"\")"] = "1";
    a["$$GetNameFactsMD^OV5MD(,\"1\")"] = "Sales";
    a["$$GetDimsMD^OV5MD(,\"1\")"] = m.lb(11, 12);
    a["$$GetDimNameMD^OV5MD(,\"11\")"] = "Region";
    // The second attribute is the dimension's type code. OpenByNameFillsListsAndRecent shows that
    // "5" appears as "Month" in the Type column.
    a["$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)"] = "0";
    a["$$GetDimNameMD^OV5MD(,\"12\")"] = "Month";
    a["$lg($$GetDimAttrMD^OV5MD(,\"12\",1),2)"] = "5";
    // Two measures, in order. A view that names measure id 2 gets Qty, the second one.
    a["$$GetMeasuresMD^OV5MD(,\"1\")"] = m.lb(m.lb("Amount"), m.lb("Qty"));
    a["$$OrderSQ^OV5SQ(,\"\")"] = "5";
    a["$$GetNameSQ^OV5SQ(,\"5\")"] = "Q1";
    a["$$GetQueryId^OV5SQ(\"Q1\")"] = "5";
    a["$$GetTableSQ^OV5SQ(,\"5\")"] = "1";
    a["$$ExistFactsMD^OV5MD(,\"1\")"] = "1";
    // One row dimension, 11 (Region). Its entry's name and subtotal value come from the $li reads
    // on the next two lines.
    a["$$GetLeftDimsSQ^OV5SQ(,\"5\")"] = m.lb(m.lb(11, 1, 0));
    a["$li($$GetDimAttrMD^OV5MD(,\"11\",\"1\"),1)"] = "Region";
    a["$li($$GetDimAttrMD^OV5MD(,\"11\",\"1\"),2)"] = "0";
    // Views (2,4) and (9,1). LoadMeasures turns the first into Qty with operation "4", shown as
    // "Maximum". The second gives an empty name, because id 9 is past the cube's two measures.
    a["$$GetViewsSQ^OV5SQ(,\"5\")"] = m.lb(m.lb(2, 4), m.lb(9, 1));
    // One condition on dimension 12, kind 8, bounds 3 and 6. The window shows the kind as "First
    // <= @ <= Second" and the bounds as March and June.
    a["$$GetRestrictionsSQ^OV5SQ(,\"5\")"] = m.lb(m.lb(12, 1, 8, 3, 6));
    a["$lg($$GetDimAttrMD^OV5MD(,\"12\",\"1\"),2)"] = "5";
    // The key holds the typed name " My \"new\" q " trimmed, with each double quote turned into a
    // space. NewQueryChecksNamesThenCreates and FailedNewKeepsWindowAndIdTogether both expect that
    // text. The store answers with id 7.
    a["$$CreateNewSQ^OV5SQ(,\"My  new  q\")"] = "7";
    // Query 6 "Q2" on the same cube: columns Month, no measure, no condition.
    a["$$GetQueryId^OV5SQ(\"Q2\")"] = "6";
    // Q2 has no views or restrictions answers, so opening it gives no measure and no condition.
    a["$$GetTableSQ^OV5SQ(,\"6\")"] = "1";
    a["$$GetTopDimsSQ^OV5SQ(,\"6\")"] = m.lb(m.lb(12, 1, 1));
    a["$li($$GetDimAttrMD^OV5MD(,\"12\",\"1\"),1)"] = "Month";
    a["$li($$GetDimAttrMD^OV5MD(,\"12\",\"1\"),2)"] = "5";
}

// Each test gets a fresh TableSession, filled by demoStore, and a fresh ScriptedUi. The settings
// are shared and cleared in SetUp.
class QueryMainForm : public ::testing::Test {
protected:
    // Runs once per suite: settings are isolated and the application object and program name exist
    // before any form is built.
    static void SetUpTestSuite()
    {
        fixtures::isolateSettings();
        fixtures::ensureApplication();
        ovc::setProgramApplication(QStringLiteral("OV"));
    }
    // Clearing the settings keeps options written by one test, such as ShowHints or the colours,
    // from reaching the next.
    void SetUp() override
    {
        ovc::programSettings()->clear();
        demoStore(m_session);
    }
    // Tests queue dialog scripts in dialogs and message-box answers in answers, then read shown
    // messages back from messages. A Scope makes it the active UI while it lives.
    ovc::ScriptedUi m_ui;
    TableSession m_session;
};

} // namespace

TEST_F(QueryMainForm, StoreLoadsTheFourLists)
{
    // The store alone, with no window: each Load call reads only through the session.
    QueryStore store(m_session);
    auto rows = store.LoadLeftDimensions("5");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Name, "Region");
    EXPECT_EQ(rows[0].SubTotals, "0");
    // The query id is "5" and the cube id is "1". Measure names are looked up in cube 1's measure
    // list.
    auto measures = store.LoadMeasures("5", "1");
    ASSERT_EQ(measures.size(), 2u);
    EXPECT_EQ(measures[0].Name, "Qty");
    EXPECT_EQ(measures[0].Operation, "4");
    EXPECT_EQ(measures[1].Name, ""); // id beyond the cube's measures
    // The condition's dimension name and type come from the reads of dimension 12's attributes.
    auto restr = store.LoadRestrictions("5");
    ASSERT_EQ(restr.size(), 1u);
    EXPECT_EQ(restr[0].DimName, "Month");
    EXPECT_EQ(restr[0].DimType, "5");
    EXPECT_EQ(restr[0].First, "3");
    EXPECT_EQ(restr[0].Second, "6");
}

TEST_F(QueryMainForm, OpenByNameFillsListsAndRecent)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    TOVMainForm form(m_session);
    // Set in every test that builds a form and works on queries, so that no connection attempt
    // runs on the scripted session.
    form.ConnectOnFirstShow = false;
    // Run is disabled until a query is open.
    EXPECT_FALSE(form.findChild<QAction*>("miRunQuery")->isEnabled());
    form.OpenQueryByName("Q1");
    EXPECT_EQ(form.QueryId, "5");
    EXPECT_EQ(form.CubeName, "Sales");
    // Both of cube 1's dimensions are listed. Column 1 of the dimension list is the type text.
    EXPECT_EQ(form.View(ListId::Dimensions)->topLevelItemCount(), 2);
    EXPECT_EQ(form.View(ListId::Dimensions)->topLevelItem(1)->text(1), "Month");
    // The stored subtotal value "0" shows as an empty Subtotals cell.
    EXPECT_EQ(form.View(ListId::Rows)->topLevelItem(0)->text(1), "");
    EXPECT_EQ(form.View(ListId::SelectedMeasures)->topLevelItem(0)->text(1), "Maximum");
    EXPECT_EQ(form.View(ListId::Restrictions)->topLevelItem(0)->text(2), "First <= @ <= Second");
    EXPECT_TRUE(form.findChild<QAction*>("miRunQuery")->isEnabled());
    // Opening by name puts the name first in the recent list, and the same name fills the name
    // field.
    EXPECT_EQ(form.Recent().names(), QStringList{"Q1"});
    EXPECT_EQ(form.findChild<QLineEdit*>("edtQueryName")->text(), "Q1");
}

// A long name shows its start in the read-only name field; Reopen items elide it in the middle
// and keep the whole name for opening.
TEST_F(QueryMainForm, LongNameShowsItsStartAndIsElidedInReopen)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    // About 210 characters with non-ASCII letters at the start, far wider than a menu item allows.
    const std::string name = "Größe " + std::string(200, 'x') + " Ende";
    m_session.answers["$$GetQueryId^OV5SQ(\"" + name + "\")"] = "5";
    m_session.answers["$$GetNameSQ^OV5SQ(,\"5\")"] = name;
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    // The form is shown at a fixed size so the name field and menus have real geometry and font
    // metrics.
    form.resize(900, 600);
    form.show();
    form.OpenQueryByName(name);
    auto* field = form.findChild<QLineEdit*>("edtQueryName");
    EXPECT_EQ(field->text().toStdString(), name);
    // Cursor at 0 means the read-only field shows the beginning of the name.
    EXPECT_EQ(field->cursorPosition(), 0);
    for (const char* menuName : {"miReopen", "pmReopen"}) {
        SCOPED_TRACE(menuName);
        auto* menu = form.findChild<QMenu*>(menuName);
        ASSERT_NE(menu, nullptr);
        ASSERT_FALSE(menu->actions().isEmpty());
        QAction* item = menu->actions().first();
        // miReopen items carry a numbered "&1 " prefix; pmReopen items carry the bare name.
        EXPECT_TRUE(item->text().startsWith(QString::fromUtf8(std::string_view(menuName) == "miReopen" ? "&1 Größe" : "Größe")))
            << item->text().toStdString();
        EXPECT_TRUE(item->text().endsWith(QStringLiteral("x Ende")));
        // U+2026, the horizontal ellipsis, marks where the middle of the name was cut.
        EXPECT_TRUE(item->text().contains(QChar(0x2026)));
        // Bound: kMenuNameChars average characters plus 4 for the prefix and ellipsis.
        EXPECT_LE(menu->fontMetrics().horizontalAdvance(item->text()),
                  menu->fontMetrics().averageCharWidth() * (ovc::kMenuNameChars + 4));
        EXPECT_EQ(item->toolTip().toStdString(), name);
    }
    form.hide();
}

// An '&' in a name is shown in both Reopen menus, not taken for an access key.
TEST_F(QueryMainForm, ReopenItemsShowAnAmpersandOfTheName)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    // The name holds an ampersand and text that looks like markup. Both must show as typed.
    const std::string name = "R&D <b>Q</b>";
    m_session.answers["$$GetQueryId^OV5SQ(\"" + name + "\")"] = "5";
    m_session.answers["$$GetNameSQ^OV5SQ(,\"5\")"] = name;
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    form.OpenQueryByName(name);
    // Each '&' of the name is doubled, so Qt draws it instead of taking it as a mnemonic. The
    // markup stays plain text. Only miReopen adds its own "&1 " access key.
    for (const auto& [menuName, caption] : {std::pair{"miReopen", "&1 R&&D <b>Q</b>"}, std::pair{"pmReopen", "R&&D <b>Q</b>"}}) {
        SCOPED_TRACE(menuName);
        auto* menu = form.findChild<QMenu*>(menuName);
        ASSERT_NE(menu, nullptr);
        ASSERT_FALSE(menu->actions().isEmpty());
        EXPECT_EQ(menu->actions().first()->text(), caption);
    }
}

TEST_F(QueryMainForm, OpenUnknownAndMissingCube)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    form.OpenQueryByName("Q1");
    // "Gone" has no GetQueryId answer, so it reads empty and counts as not found. Exactly one
    // message is shown.
    form.OpenQueryByName("Gone");
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].text, "Orvanta query \"Gone\" does not exist in this Orvanta storage.");
    EXPECT_EQ(form.QueryId, "5"); // the current query stays

    // The cube now reads as missing. The queued Yes answers the "Remove this query?" question.
    m_session.answers["$$ExistFactsMD^OV5MD(,\"1\")"] = "0";
    m_ui.answers.push_back(QMessageBox::Yes);
    // Cleared so the search below sees only the requests of this open.
    m_session.log.clear();
    form.OpenQueryByName("Q1");
    EXPECT_EQ(m_ui.messages.back().text,
              "Orvanta cube for query \"Q1\" does not exist in this Orvanta storage.\nRemove this query?");
    // Removing the query executes KillSQ for id 5. The window then closes it: empty id, the name
    // dropped from the recent list, Run disabled.
    EXPECT_NE(std::find(m_session.log.begin(), m_session.log.end(), "x d KillSQ^OV5SQ(\"WH\",\"5\")"), m_session.log.end());
    EXPECT_EQ(form.QueryId, "");
    EXPECT_TRUE(form.Recent().names().isEmpty());
    EXPECT_FALSE(form.findChild<QAction*>("miRunQuery")->isEnabled());
}

TEST_F(QueryMainForm, NewQueryChecksNamesThenCreates)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    // Builds a dialog script that types one name and accepts. After each refused name the dialog
    // is shown again, so the five scripts are used in order by a single miNewQueryClick.
    auto typeName = [](const char* name) {
        return [name](QDialog& d) {
            static_cast<ovc::TNewItemForm&>(d).setItemName(name);
            return int(QDialog::Accepted);
        };
    };
    // 170 times "Größe"-like letters: 340 bytes as the store counts them, refused before sending.
    std::string tooLong;
    // 170 two-byte sequences make 340 bytes, past the 200-byte limit, though only 170 characters.
    for (int i = 0; i < 170; ++i)
        tooLong += "\xC3\xB6";
    // Blank, then "q1" (the existing Q1 in another case), then too long, then holding a tab, then
    // valid. That makes four refusals before a create.
    m_ui.dialogs = {typeName("   "), typeName("q1"), typeName(tooLong.c_str()), typeName("a\tb"),
                    typeName(" My \"new\" q ")};
    form.miNewQueryClick();
    ASSERT_EQ(m_ui.messages.size(), 4u);
    EXPECT_EQ(m_ui.messages[0].text, "Query name cannot be an empty string.");
    // The comparison with existing names ignores case, as "q1" is refused while the store holds
    // "Q1".
    EXPECT_EQ(m_ui.messages[1].text, "Query name must be different from the any other existing query name.");
    EXPECT_EQ(m_ui.messages[2].text,
              "Query name cannot be longer than 200 bytes; this one has 340 (a letter such as \"\xC3\xB6\" takes two).");
    // The byte-length refusal is a warning; the message gives both the limit and the actual count.
    EXPECT_EQ(m_ui.messages[2].icon, QMessageBox::Warning);
    EXPECT_EQ(m_ui.messages[3].text, "Query name cannot hold control characters such as a tab.");
    // Only the valid name reached the store.
    EXPECT_EQ(std::count_if(m_session.log.begin(), m_session.log.end(),
                            [](const std::string& r) { return r.find("CreateNewSQ") != std::string::npos; }),
              1);
    // The id comes from the CreateNewSQ answer, and cube 1, the store's only cube, is taken as the
    // query's cube.
    EXPECT_EQ(form.QueryId, "7");
    EXPECT_EQ(form.QueryName, "My  new  q");
    EXPECT_EQ(form.CubeId, "1");
}

TEST_F(QueryMainForm, EditsSaveAtOnce)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    form.OpenQueryByName("Q1");
    m_session.log.clear();
    // Add Month to the columns with subtotals off, then drag it to the rows.
    form.View(ListId::Dimensions)->selectIndex(1);
    // Accepts the dimension dialog unchanged.
    m_ui.dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });
    form.sbAddDimClick(ListId::Columns);
    form.View(ListId::Columns)->selectIndex(0);
    // Source Columns, index 0, with no item under the pointer (-1): Month moves to the end of the
    // rows. Rows are saved first, then columns.
    form.DropOn(ListId::Rows, ListId::Columns, -1);
    TMList m;
    // Each save reads the stored list first: it must still be what the window read or wrote.
    EXPECT_EQ(m_session.log, (std::vector<std::string>{
                                 "r $$GetTopDimsSQ^OV5SQ(,\"5\")",
                                 "w dims=" + m.lb(m.lb(12, 1, 1)),
                                 "x d SetTopDimsSQ^OV5SQ(,\"5\",dims)",
                                 "r $$GetLeftDimsSQ^OV5SQ(,\"5\")",
                                 "w dims=" + m.lb(m.lb(11, 1, 0), m.lb(12, 1, 1)),
                                 "x d SetLeftDimsSQ^OV5SQ(,\"5\",dims)",
                                 "r $$GetTopDimsSQ^OV5SQ(,\"5\")",
                                 "w dims=",
                                 "x d SetTopDimsSQ^OV5SQ(,\"5\",dims)",
                             }));
    // Nothing selected: ">>" tells the user, "<<" does nothing.
    form.View(ListId::Measures)->clearSelection();
    form.View(ListId::Measures)->setCurrentItem(nullptr);
    m_session.log.clear();
    form.sbAddMeasureClick();
    EXPECT_EQ(m_ui.messages.back().text, "Select cube measure to use in the query.");
    form.View(ListId::Restrictions)->setCurrentItem(nullptr);
    // With no current condition, "<<" sends no request at all.
    form.sbDelClick(ListId::Restrictions);
    EXPECT_TRUE(m_session.log.empty());
}

// The open query as the window shows it: id, names, lists and enabled controls agree.
static void expectQ1Open(const TOVMainForm& form)
{
    EXPECT_EQ(form.QueryId, "5");
    EXPECT_EQ(form.QueryName, "Q1");
    EXPECT_EQ(form.CubeId, "1");
    EXPECT_EQ(form.findChild<QLineEdit*>("edtQueryName")->text(), "Q1");
    EXPECT_EQ(form.View(ListId::Rows)->topLevelItemCount(), 1);
    EXPECT_EQ(form.View(ListId::Columns)->topLevelItemCount(), 0);
    // Two measures, because the view with id 9 still loads, only with an empty name.
    EXPECT_EQ(form.Editor().Measures.size(), 2u);
    EXPECT_EQ(form.View(ListId::SelectedMeasures)->topLevelItemCount(), 2);
    EXPECT_TRUE(form.findChild<QAction*>("miRunQuery")->isEnabled());
}

// A read that fails while a query is open leaves that query, its id and its lists in place, so
// the next edit saves to the query on screen; a later open of the other query works.
TEST_F(QueryMainForm, FailedOpenKeepsTheOpenQuery)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    form.OpenQueryByName("Q1");
    // Six reads made while opening Q2, each made to fail on its own in turn. After every failure,
    // all of Q1's state must still be on screen.
    for (const char* request : {"$$GetTableSQ^OV5SQ(,\"6\")", "$$GetDimsMD^OV5MD(,\"1\")", "$$GetTopDimsSQ^OV5SQ(,\"6\")",
                                "$li($$GetDimAttrMD^OV5MD(,\"12\",\"1\"),2)", "$$GetViewsSQ^OV5SQ(,\"6\")",
                                "$$GetRestrictionsSQ^OV5SQ(,\"6\")"}) {
        SCOPED_TRACE(request);
        m_session.failing = {request};
        EXPECT_THROW(form.OpenQueryByName("Q2"), std::runtime_error);
        expectQ1Open(form);
    }
    m_session.failing.clear();
    m_session.log.clear();
    form.View(ListId::Rows)->selectIndex(0);
    // The save goes to query 5, so the failed opens never replaced the id.
    form.sbDelClick(ListId::Rows);
    EXPECT_EQ(m_session.log.back(), "x d SetLeftDimsSQ^OV5SQ(,\"5\",dims)");

    // With nothing failing, Q2 opens: Month in the columns, no rows and no measures.
    form.OpenQueryByName("Q2");
    EXPECT_EQ(form.QueryId, "6");
    EXPECT_EQ(form.View(ListId::Columns)->topLevelItemCount(), 1);
    EXPECT_EQ(form.View(ListId::Rows)->topLevelItemCount(), 0);
    EXPECT_TRUE(form.Editor().Measures.empty());
}

// New: a create the store refuses leaves the open query; a failure after the create leaves
// nothing open and every query control disabled.
TEST_F(QueryMainForm, FailedNewKeepsWindowAndIdTogether)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    form.OpenQueryByName("Q1");
    // Types the same name as demoStore's CreateNewSQ key, so a create that succeeds answers id 7.
    auto typeName = [](QDialog& d) {
        static_cast<ovc::TNewItemForm&>(d).setItemName("My  new  q");
        return int(QDialog::Accepted);
    };
    // Another user took the name a moment before: the store refuses the create, the user reads
    // why, and the window still shows Q1, which is what Delete then deletes.
    m_ui.dialogs = {typeName};
    m_session.failing = {"$$CreateNewSQ^OV5SQ(,\"My  new  q\")"};
    // ovc::ErrorText must turn this server-style text into the user message checked below. The
    // request itself is appended after it.
    m_session.failure = "Internal server error: '<U-OVNAMETAKEN>ObjNew+3^OV51_$C(0)_' while executing ";
    try {
        form.miNewQueryClick();
        // Reached only if miNewQueryClick returned without throwing.
        ADD_FAILURE() << "the refused create was not reported";
    } catch (const std::exception& e) {
        EXPECT_EQ(ovc::ErrorText(e), "The name is already taken: another user has just used it. Choose another name.");
    }
    expectQ1Open(form);
    m_session.failing.clear();
    m_session.log.clear();
    // Yes confirms the deletion. Only KillSQ for the still-open id 5 is sent.
    m_ui.answers.push_back(QMessageBox::Yes);
    form.miDeleteThisQueryClick();
    EXPECT_EQ(m_session.log, (std::vector<std::string>{"x d KillSQ^OV5SQ(\"WH\",\"5\")"}));
    EXPECT_EQ(form.QueryId, "");
    form.OpenQueryByName("Q1");
    // Restores the default failure text before the second case.
    m_session.failure = "<UNDEFINED>";

    m_ui.dialogs = {typeName};
    // This time the create succeeds with id 7, and the next step, setting cube 1 on query 7,
    // fails. The window then has no query open, and its query controls and lists are disabled.
    m_session.failing = {"d SetTableSQ^OV5SQ(,\"7\",\"1\")"};
    EXPECT_THROW(form.miNewQueryClick(), std::runtime_error);
    EXPECT_EQ(form.QueryId, "");
    EXPECT_EQ(form.findChild<QLineEdit*>("edtQueryName")->text(), "");
    EXPECT_EQ(form.View(ListId::Rows)->topLevelItemCount(), 0);
    EXPECT_FALSE(form.findChild<QAction*>("miRunQuery")->isEnabled());
    EXPECT_FALSE(form.findChild<QAction*>("miDeleteThisQuery")->isEnabled());
    EXPECT_FALSE(form.View(ListId::Dimensions)->isEnabled());
}

TEST_F(QueryMainForm, GridFontIsKept)
{
    // Written before the form exists: the constructor reads these options into GridFont. A
    // FontStyle of 1 gives bold.
    ovc::WriteOptionString("FontName", "DejaVu Serif");
    ovc::WriteOptionInteger("FontSize", 13);
    ovc::WriteOptionInteger("FontStyle", 1);
    TOVMainForm form(m_session);
    EXPECT_EQ(ovc::GridFont().family(), "DejaVu Serif");
    EXPECT_EQ(ovc::GridFont().pointSize(), 13);
    EXPECT_TRUE(ovc::GridFont().bold());
}

TEST_F(QueryMainForm, OpenFromTheListOpensTheChosenId)
{
    // Two stored queries of one name: the one picked in the list is the one opened.
    m_session.answers["$$OrderSQ^OV5SQ(,\"5\")"] = "6";
    m_session.answers["$$GetNameSQ^OV5SQ(,\"6\")"] = "Q1";
    m_session.answers["$$GetTableSQ^OV5SQ(,\"6\")"] = "1";
    ovc::ScriptedUi::Scope scope(m_ui);
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    // The list dialog script refreshes the names, checks there are two, and picks the second row,
    // id 6.
    m_ui.dialogs.push_back([](QDialog& d) {
        auto& list = static_cast<ovc::TItemListForm&>(d);
        list.RefreshNames();
        auto* names = d.findChild<QListWidget*>();
        EXPECT_EQ(names->count(), 2);
        names->setCurrentRow(1);
        return int(QDialog::Accepted);
    });
    form.miOpenQueryClick();
    EXPECT_EQ(form.QueryId, "6");
    EXPECT_EQ(form.QueryName, "Q1");
    // Query 6 has no GetLeftDimsSQ answer, so its rows are empty. This tells it apart from query
    // 5.
    EXPECT_TRUE(form.Editor().Rows.empty());
}

TEST_F(QueryMainForm, OptionsAreWrittenOnOkOnly)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    const QColor before = ovc::ColorTotals;
    // Cancelling the options dialog must change neither the global colour nor the stored option.
    // -1 stands for the key being absent.
    m_ui.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
    form.miOptionsClick();
    EXPECT_EQ(ovc::ColorTotals, before);
    EXPECT_EQ(ovc::ReadOptionInteger("ColorTotals", -1), -1);

    // The script edits the dialog's current options and accepts, so every option is written.
    m_ui.dialogs.push_back([](QDialog& d) {
        auto& o = static_cast<TOVOptionsForm&>(d);
        AppearanceOptions opts = o.options();
        opts.totals = QColor(1, 2, 3);
        opts.decimals = 4;
        opts.gridFont = QFont("DejaVu Sans Mono", 11);
        o.setOptions(opts);
        return int(QDialog::Accepted);
    });
    form.miOptionsClick();
    EXPECT_EQ(ovc::ColorTotals, QColor(1, 2, 3));
    // The colour is stored with red in the low byte: QColor(1,2,3) gives 0x030201.
    EXPECT_EQ(ovc::ReadOptionInteger("ColorTotals", -1), 0x030201);
    // Unchanged options are written too, in the same byte order, through colorToWindows.
    EXPECT_EQ(ovc::ReadOptionInteger("ColorEvenOdd", -1), int(ovc::colorToWindows(ovc::ColorEvenOdd)));
    EXPECT_EQ(ovc::DecimalsCount, 4);
    EXPECT_EQ(ovc::ReadOptionInteger("DecimalsCount", -1), 4);
    // The font survives a restart.
    ovc::GridFont() = QFont();
    TOVMainForm restarted(m_session);
    EXPECT_EQ(ovc::GridFont().family(), "DejaVu Sans Mono");
    EXPECT_EQ(ovc::GridFont().pointSize(), 11);
    // DecimalsCount is process-wide and outlives this test, so it is set back to 2.
    ovc::DecimalsCount = 2;
}

TEST_F(QueryMainForm, ShowHintsToggleIsWrittenEachTime)
{
    TOVMainForm form(m_session);
    QAction* hints = form.findChild<QAction*>("miShowHints");
    // Settings were cleared, so hints start on.
    ASSERT_TRUE(hints->isChecked());
    hints->trigger();
    // The default given here is true, so reading false proves a value was written.
    EXPECT_FALSE(ovc::ReadOptionBool("ShowHints", true));
    EXPECT_FALSE(TOVMainForm::HintsShown());
    hints->trigger();
    EXPECT_TRUE(TOVMainForm::HintsShown());
    EXPECT_TRUE(ovc::ReadOptionBool("ShowHints", false));
}

// Every control and menu of the window has its hint: the long part is the status tip, the
// short part (where there is one) the tooltip. The four menus carry theirs on their titles,
// and resting the pointer on a title in the menu bar shows it in the status bar.
TEST_F(QueryMainForm, EveryControlAndMenuHasItsHint)
{
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    // Each entry gives a control's object name, its expected tooltip (empty means not checked) and
    // its status tip.
    const struct {
        const char* name;
        const char* tip;
        const char* status;
    } hints[] = {
        {"sbLeftDimUp", "Move Up", "Move selected rows dimension up."},
        {"sbLeftDimDown", "Move Down", "Move selected rows dimension down."},
        {"sbTopDimUp", "Move Up", "Move selected columns dimension up."},
        {"sbTopDimDown", "Move Down", "Move selected columns dimension down."},
        {"sbMeasUp", "Move Up", "Move selected query measure up."},
        {"sbMeasDown", "Move Down", "Move selected query measure down."},
        {"sbAddLeft", "Add Row", "Add dimension to selected row or use drag-n-drop."},
        {"sbDelLeft", "Remove Row", "Remove selected row dimension of the query."},
        {"sbAddTop", "Add Column", "Add dimension to selected columns or use drag-n-drop."},
        {"sbDelTop", "Remove Column", "Remove selected column dimension of the query."},
        {"sbAddMeasure", "Add Query Measure", "Add measure and function to apply to selected measures or use drag-n-drop."},
        {"sbDelMeasure", "Remove Measure", "Remove selected measure of the query."},
        {"sbAddRestriction", "Add Condition", "Add query condition by dimension or use drag-n-drop."},
        {"sbDelRestriction", "Remove Condition", "Remove selected condition of the query."},
        {"sbLeftDimProp", "Edit Query Dimension", "Edit rows dimension, change subtotals calculation option."},
        {"sbTopDimProp", "Edit Query Dimension", "Edit columns dimension, change subtotals calculation option."},
        {"sbSelMeasProp", "Edit Query Measure", "Edit query measure, change the function to calculate."},
        {"sbRestrProp", "Edit Query Condition", "Edit query condition, change the type or values of the condition."},
        {"sbNewQuery", "New Query", "Create new empty Orvanta query."},
        {"sbRunQuery", "Run Query", "Run this query and show result as crosstable."},
        {"sbReopen", "Open Query", "Open an existing Orvanta query."},
        {"edtCubeName", "", "Currently viewed Orvanta cube of the query."},
        {"edtQueryName", "", "Currently viewed Orvanta query."},
        {"lvDimensions", "", "List of available to select Orvanta cube dimensions."},
        {"lvMeasures", "", "List of available to select Orvanta cube measures."},
        {"lvLeftDimensions", "", "List of rows dimensions of the query."},
        {"lvTopDimensions", "", "List of columns dimensions of the query."},
        {"lvSelectedMeasures", "", "List of query measures and functions to apply."},
        {"lvRestrictions", "", "List of query conditions of the query."},
        {"miFile", "", "Create new query, open existing or connect to other database."},
        {"miNewQuery", "", "Create new Orvanta query."},
        {"miOpenQuery", "", "Open an existing Orvanta query."},
        {"miReconnect", "", "Connect to other database."},
        {"miExit", "", "Exit Orvanta."},
        {"miQuery", "", "Important query actions - run or delete query definition."},
        {"miRunQuery", "", "Run this query. This may take a time."},
        {"miDeleteThisQuery", "", "Delete this query."},
        {"View1", "", "Appearance options."},
        {"miShowHints", "", "Show or hide control's hints."},
        {"miOptions", "", "Change Orvanta appearance options."},
        {"miHelp", "", "About Orvanta."},
        {"miAbout", "", "About Orvanta."},
    };
    for (const auto& h : hints) {
        SCOPED_TRACE(h.name);
        QString tip, status;
        // Menus are tried first, because a QMenu is also a QWidget. Its hint lives on its
        // menuAction, not on the menu widget. Actions come next, then plain widgets.
        if (auto* menu = form.findChild<QMenu*>(h.name)) {
            tip = menu->menuAction()->toolTip();
            status = menu->menuAction()->statusTip();
        } else if (auto* action = form.findChild<QAction*>(h.name)) {
            tip = action->toolTip();
            status = action->statusTip();
        } else if (auto* widget = form.findChild<QWidget*>(h.name)) {
            tip = widget->toolTip();
            status = widget->statusTip();
        } else {
            ADD_FAILURE() << "no control";
            continue;
        }
        EXPECT_EQ(status, h.status);
        if (*h.tip) {
            EXPECT_EQ(tip, h.tip);
        }
    }

    // The run button keeps its own hint when its action is enabled with the query controls.
    form.EnableQueryControls(true);
    EXPECT_EQ(form.findChild<QWidget*>("sbRunQuery")->statusTip(), "Run this query and show result as crosstable.");

    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QMenuBar* bar = form.menuBar();
    for (const char* name : {"miFile", "miQuery", "View1", "miHelp"}) {
        SCOPED_TRACE(name);
        QAction* title = form.findChild<QMenu*>(name)->menuAction();
        form.statusBar()->clearMessage();
        // The mouse move goes straight to the menu bar at the centre of each title, with the
        // status bar cleared beforehand. The status bar must then show that title's status tip.
        const QPointF at = bar->actionGeometry(title).center();
        QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        EXPECT_EQ(form.statusBar()->currentMessage(), title->statusTip());
    }
    form.hide();
}

// The columns of every list fill the view's width, in their captions' order, at any window
// size; once the user drags a border the view keeps the user's widths.
TEST_F(QueryMainForm, ListColumnsFillTheirViews)
{
    TOVMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    // Expected header captions for each of the six lists, in column order.
    const std::map<ListId, QStringList> captions = {
        {ListId::Dimensions, {"Name", "Type"}},
        {ListId::Measures, {"Name"}},
        {ListId::Rows, {"Name", "Subtotals"}},
        {ListId::Columns, {"Name", "Subtotals"}},
        {ListId::SelectedMeasures, {"Name", "Operation"}},
        {ListId::Restrictions, {"Name", "First", "Type", "Second"}},
    };
    form.show();
    // Growing and then shrinking the window. After each resize the columns must again fill exactly
    // the viewport width.
    for (QSize size : {QSize(900, 600), QSize(1300, 800), QSize(700, 500)}) {
        form.resize(size);
        QApplication::processEvents();
        for (const auto& [id, texts] : captions) {
            QueryListView* view = form.View(id);
            ASSERT_EQ(view->columnCount(), texts.size());
            for (int i = 0; i < texts.size(); ++i)
                EXPECT_EQ(view->headerItem()->text(i), texts[i]);
            EXPECT_EQ(view->header()->length(), view->viewport()->width())
                << view->objectName().toStdString() << " at " << size.width();
            // Proportional: no column squeezed to nothing while another takes the rest.
            for (int i = 0; i < texts.size(); ++i)
                EXPECT_GE(view->columnWidth(i), view->viewport()->width() / 8) << view->objectName().toStdString();
        }
        // The conditions' kind column shows its longest kind whole, in the list's font.
        QueryListView* conditions = form.View(ListId::Restrictions);
        // Column 2 of the conditions list holds the kind text, and its longest kind must fit
        // whole.
        EXPECT_GT(conditions->columnWidth(2),
                  conditions->fontMetrics().horizontalAdvance(QStringLiteral("First <= @ <= Second")))
            << "at " << size.width();
    }
    // A larger font widens the kind column with it.
    QueryListView* conditions = form.View(ListId::Restrictions);
    QFont big = conditions->font();
    // Doubles the font, so the kind column must widen to the larger metrics.
    big.setPointSizeF(big.pointSizeF() * 2);
    conditions->setFont(big);
    QApplication::processEvents();
    EXPECT_GT(conditions->columnWidth(2), QFontMetrics(big).horizontalAdvance(QStringLiteral("First <= @ <= Second")));
    QueryListView* rows = form.View(ListId::Rows);
    // resizeSection acts like a user drag. After it, a window resize keeps column 0 at 60.
    rows->header()->resizeSection(0, 60); // as a drag does
    form.resize(1100, 700);
    QApplication::processEvents();
    EXPECT_EQ(rows->columnWidth(0), 60);
    form.hide();
}

// The Second column shows the second bound only for the condition kinds that use one.
TEST_F(QueryMainForm, ConditionSecondShownOnlyForTwoBoundKinds)
{
    ovc::ScriptedUi::Scope scope(m_ui);
    TMList m;
    // Kind 8 uses both bounds, so Second shows June. Kinds 0, 2 and 9 use one bound, so Second
    // stays empty.
    const struct {
        const char* name;
        int kind;
        QString second;
    } cases[] = {
        {"between", 8, "June"},
        {"equal", 0, ""},
        {"at most", 2, ""},
        {"not equal", 9, ""},
    };
    for (const auto& c : cases) {
        // Bounds 3 and 6 stay the same and only the kind changes. Each case builds a new form on
        // the changed answer.
        m_session.answers["$$GetRestrictionsSQ^OV5SQ(,\"5\")"] = m.lb(m.lb(12, 1, c.kind, 3, 6));
        TOVMainForm form(m_session);
        form.ConnectOnFirstShow = false;
        form.OpenQueryByName("Q1");
        QTreeWidgetItem* item = form.View(ListId::Restrictions)->topLevelItem(0);
        ASSERT_NE(item, nullptr) << c.name;
        // The first bound, 3, is shown as March in every case.
        EXPECT_EQ(item->text(1), "March") << c.name;
        EXPECT_EQ(item->text(3), c.second) << c.name;
    }
}
