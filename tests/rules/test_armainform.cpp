// The rules window against a scripted session: the exact requests of New, Open, the saves,
// Delete and Run with names and ids quoted; the drag matrix of the five lists with the saves
// each drop sends; moves; the bound boxes' rule; a failing Open; the hints switch.

#include "rules/arform.h"
#include "rules/rulesstore.h"

#include "common/itemlistform.h"
#include "common/hints.h"
#include "common/recordlists.h"
#include "common/util.h"

#include "rulesfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <charconv>

using namespace rules;
using namespace rulestest;

namespace {

// The metadata reads of cube 1 "Baskets" with its four dimensions.
std::vector<std::string> cubeReads()
{
    std::vector<std::string> r{"R:$$GetNameFactsMD^OV5MD(,\"1\")", "R:$$GetDimsMD^OV5MD(,\"1\")"};
    for (const char* id : {"11", "12", "13", "14"}) {
        r.push_back(std::string("R:$$GetDimNameMD^OV5MD(,\"") + id + "\")");
        r.push_back(std::string("R:$lg($$GetDimAttrMD^OV5MD(,\"") + id + "\",1),2)");
    }
    return r;
}

// The attribute reads of a stored dimension pair (id, 1).
std::vector<std::string> attrReads(const char* id)
{
    return {std::string("R:$li($$GetDimAttrMD^OV5MD(,\"") + id + "\",\"1\"),1)",
            std::string("R:$li($$GetDimAttrMD^OV5MD(,\"") + id + "\",\"1\"),2)"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string pairs(std::initializer_list<int> dimIds)
{
    std::vector<ovc::TDimension> dims;
    for (int id : dimIds)
        dims.push_back({"", std::to_string(id), "1", "0", "1"});
    return ovc::DimensionPairsList(dims);
}

} // namespace

// Every request of New, Open, each save, Delete and Run, in order, as the store expects them.
TEST(RulesMainForm, RequestsOfEachAction)
{
    RulesWindow w;
    TMList m;
    w.server.replies["$$CreateNewAR^OV5AR(,\"My  new  rules\")"] = "9";
    w.server.replies["$$GetPercAR^OV5AR(\"9\")"] = "";

    // New: the cube and rules walks, create, bind, the cube's metadata, the default bounds.
    w.ui.dialogs.push_back([](QDialog& d) {
        static_cast<ovc::TNewItemForm&>(d).setItemName(QStringLiteral("  My \"new\" rules "));
        return int(QDialog::Accepted);
    });
    w.window->miNewRulesClick();
    EXPECT_EQ(w.ui.dialogTitles.back(), "Create New Orvanta Association Rules");
    const std::vector<std::string> newRequests =
        std::vector<std::string>{"R:$$OrderFactsMD^OV5MD(,\"\")", "R:$$GetNameFactsMD^OV5MD(,\"1\")",
                                 "R:$$OrderFactsMD^OV5MD(,\"1\")", "R:$$OrderAR^OV5AR(,\"\")", "R:$$GetNameAR^OV5AR(,\"5\")",
                                 "R:$$OrderAR^OV5AR(,\"5\")", "R:$$CreateNewAR^OV5AR(,\"My  new  rules\")",
                                 "X:d SetTableAR^OV5AR(,\"9\",\"1\")"} +
        cubeReads() + std::vector<std::string>{"R:$$GetPercAR^OV5AR(\"9\")", "W:tmp=" + m.lb(1, 80, 10, 80),
                                               "X:d SetPersAR^OV5AR(\"9\",tmp)"};
    EXPECT_EQ(w.server.log, newRequests);
    EXPECT_EQ(w.window->RulesId, "9");
    EXPECT_EQ(w.window->RulesName, "My  new  rules");
    EXPECT_EQ(w.window->Recent().names().front(), "My  new  rules");

    // Open by name: lookup, cube check, metadata, the five parts in the window's order.
    w.server.log.clear();
    w.window->OpenRules("Basket rules");
    const std::vector<std::string> openRequests =
        std::vector<std::string>{"R:$$GetRuleId^OV5AR(\"Basket rules\")", "R:$$GetTableAR^OV5AR(,\"5\")",
                                 "R:$$ExistFactsMD^OV5MD(,\"1\")"} +
        cubeReads() + std::vector<std::string>{"R:$$GetPremisesAR^OV5AR(\"5\")"} + attrReads("12") + attrReads("13") +
        attrReads("11") + attrReads("14") + std::vector<std::string>{"R:$$GetConseqAR^OV5AR(\"5\")"} + attrReads("12") +
        std::vector<std::string>{"R:$$GetRestrictionsAR^OV5AR(\"5\")", "R:$$GetDimNameMD^OV5MD(,\"13\")",
                                 "R:$lg($$GetDimAttrMD^OV5MD(,\"13\",\"1\"),2)", "R:$$GetJoinsAR^OV5AR(\"5\")"} +
        attrReads("11") + std::vector<std::string>{"R:$$GetPercAR^OV5AR(\"5\")"};
    EXPECT_EQ(w.server.log, openRequests);
    EXPECT_EQ(ids(w.window->Editor().Premises), "12,13,11,14");
    // The bound stored with a blank reads as its number.
    EXPECT_EQ(w.window->BoundBox(2)->currentText(), "15");

    // A name with a double quote goes into M text as a string literal.
    w.server.log.clear();
    w.server.replies["$$GetRuleId^OV5AR(\"a\"\"b\")"] = "";
    w.window->OpenRules("a\"b");
    EXPECT_EQ(w.server.log, std::vector<std::string>{"R:$$GetRuleId^OV5AR(\"a\"\"b\")"});
    EXPECT_EQ(w.ui.messages.back().text, "Orvanta rules \"a\"b\" does not exist in this Orvanta storage.");
    EXPECT_EQ(w.window->RulesId, "5");

    struct Save {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> requests;
    };
    const Save saves[] = {
        {"premise down", [&] { w.view(ListId::Premise)->selectIndex(0); w.window->sbMoveClick(ListId::Premise, false); },
         {"R:$$GetPremisesAR^OV5AR(\"5\")", "W:tmp=" + pairs({13, 12, 11, 14}), "X:d SetPremisesAR^OV5AR(\"5\",tmp)"}},
        {"consequence added", [&] { w.view(ListId::Dimensions)->selectIndex(2); w.window->sbAddClick(ListId::Consequence); },
         {"R:$$GetConseqAR^OV5AR(\"5\")", "W:tmp=" + pairs({12, 13}), "X:d SetConseqAR^OV5AR(\"5\",tmp)"}},
        {"join removed", [&] { w.view(ListId::Joins)->selectIndex(0); w.window->sbDelClick(ListId::Joins); },
         {"R:$$GetJoinsAR^OV5AR(\"5\")", "W:tmp=", "X:d SetJoinsAR^OV5AR(\"5\",tmp)"}},
        {"condition removed", [&] { w.view(ListId::Restrictions)->selectIndex(0); w.window->sbDelClick(ListId::Restrictions); },
         {"R:$$GetRestrictionsAR^OV5AR(\"5\")", "W:restrictions=", "X:d SetRestrictionsAR^OV5AR(\"5\",restrictions)"}},
        {"bound typed", [&] { w.window->BoundBox(1)->setEditText("90"); },
         {"R:$$GetPercAR^OV5AR(\"5\")", "W:tmp=" + m.lb(5, 90, 15, 100), "X:d SetPersAR^OV5AR(\"5\",tmp)"}},
    };
    for (const Save& s : saves) {
        SCOPED_TRACE(s.what);
        w.server.log.clear();
        s.act();
        EXPECT_EQ(w.server.log, s.requests);
    }

    // Run: the six locals in order, then the run of the result window's first show.
    w.server.log.clear();
    w.ui.dialogs.push_back([](QDialog& d) {
        static_cast<TARForm&>(d).FirstShow();
        return d.result();
    });
    w.window->sbRunRulesClick();
    EXPECT_EQ(w.ui.dialogTitles.back(), "Orvanta Rules Result of Basket rules");
    EXPECT_EQ(w.server.log, (std::vector<std::string>{"W:idtable=1", "W:premise=" + pairs({13, 12, 11, 14}),
                                                      "W:conseq=" + pairs({12, 13}), "W:joins=",
                                                      "W:perc=" + m.lb(5, 90, 15, 100), "W:restrictions=",
                                                      "X:d GetData^OV5AR(idtable,premise,conseq,restrictions,joins,perc)"}));
    EXPECT_EQ(ARForm, nullptr);

    // Delete after the question.
    w.server.log.clear();
    w.ui.answers.push_back(QMessageBox::Yes);
    w.window->miDeleteRulesClick();
    EXPECT_EQ(w.server.log, std::vector<std::string>{"X:d KillAR^OV5AR(\"WH\",\"5\")"});
    EXPECT_EQ(w.window->RulesId, "");
    EXPECT_FALSE(w.window->BoundBox(0)->isEnabled());
}

// The drag matrix: which list takes a drop from which, and what each drop sends.
TEST(RulesMainForm, DropTable)
{
    struct Row {
        ListId dest, source;
        int selected, target;
        bool accepted;
        std::vector<std::string> sent; // the Set commands executed
        ListId changed;
        const char* after; // ids of "changed" afterwards
    };
    const ListId D = ListId::Dimensions, P = ListId::Premise, C = ListId::Consequence, R = ListId::Restrictions,
                 J = ListId::Joins;
    const Row rows[] = {
        {P, D, 3, 1, true, {"X:d SetPremisesAR^OV5AR(\"5\",tmp)"}, P, "12,14,13,11,14"},
        {P, D, 3, -1, true, {"X:d SetPremisesAR^OV5AR(\"5\",tmp)"}, P, "12,13,11,14,14"},
        {P, P, 3, 0, true, std::vector<std::string>(3, "X:d SetPremisesAR^OV5AR(\"5\",tmp)"), P, "14,12,13,11"},
        {P, P, 0, 2, true, std::vector<std::string>(2, "X:d SetPremisesAR^OV5AR(\"5\",tmp)"), P, "13,11,12,14"},
        {P, P, 1, -1, true, {}, P, "12,13,11,14"},
        {P, C, 0, 0, false, {}, P, "12,13,11,14"},
        {C, D, 0, 0, true, {"X:d SetConseqAR^OV5AR(\"5\",tmp)"}, C, "11,12"},
        {C, C, 0, 0, true, {}, C, "12"},
        {C, P, 0, 0, false, {}, C, "12"},
        {J, D, 1, 0, true, {"X:d SetJoinsAR^OV5AR(\"5\",tmp)"}, J, "12,11"},
        {J, J, 0, 0, true, {}, J, "11"},
        {J, P, 0, 0, false, {}, J, "11"},
        {R, P, 0, 0, false, {}, P, "12,13,11,14"},
        {D, P, 1, -1, true, {"X:d SetPremisesAR^OV5AR(\"5\",tmp)"}, P, "12,11,14"},
        {D, C, 0, 0, true, {"X:d SetConseqAR^OV5AR(\"5\",tmp)"}, C, ""},
        {D, J, 0, 0, true, {"X:d SetJoinsAR^OV5AR(\"5\",tmp)"}, J, ""},
        {D, R, 0, 0, true, {"X:d SetRestrictionsAR^OV5AR(\"5\",restrictions)"}, R, ""},
        {D, D, 0, 0, false, {}, D, "11,12,13,14"},
    };
    RulesWindow w;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "drop " << int(r.source) << " on " << int(r.dest) << " at " << r.target);
        demoStore(w.server); // the rules as first stored
        w.open();
        ovc::DragListView* dest = w.view(r.dest);
        ASSERT_TRUE(dest->acceptsFrom);
        EXPECT_EQ(dest->acceptsFrom(int(r.source)), r.accepted);
        w.view(r.source)->selectIndex(r.selected);
        if (r.accepted)
            dest->onDrop(w.view(r.source), r.target);
        std::vector<std::string> sent;
        for (const auto& l : w.server.log)
            if (l.rfind("X:", 0) == 0)
                sent.push_back(l);
        EXPECT_EQ(sent, r.sent);
        if (r.changed == R)
            EXPECT_EQ(w.window->Editor().Restrictions.size(), 0u);
        else
            EXPECT_EQ(ids(w.window->Editor().Dimensions(r.changed)), r.after);
    }
}

// A condition dropped from the dimensions opens the rules' condition editor; Cancel sends nothing.
TEST(RulesMainForm, ConditionEditorAndMoves)
{
    RulesWindow w;
    w.open();
    w.view(ListId::Dimensions)->selectIndex(1);
    w.view(ListId::Restrictions)->onDrop(w.view(ListId::Dimensions), -1);
    EXPECT_EQ(w.ui.dialogTitles.back(), "Orvanta Rules Condition");
    EXPECT_TRUE(w.server.log.empty());

    // Up on the first row, Down on the last, a move with nothing selected: nothing sent.
    w.view(ListId::Premise)->selectIndex(0);
    w.window->sbMoveClick(ListId::Premise, true);
    w.view(ListId::Premise)->selectIndex(3);
    w.window->sbMoveClick(ListId::Premise, false);
    w.view(ListId::Consequence)->clearSelection();
    w.window->sbMoveClick(ListId::Consequence, true);
    EXPECT_TRUE(w.server.log.empty());

    // The fourth premise dragged onto the first: three saves, the moved premise selected on top.
    w.view(ListId::Premise)->selectIndex(3);
    w.view(ListId::Premise)->onDrop(w.view(ListId::Premise), 0);
    EXPECT_EQ(w.server.count("X:d SetPremisesAR"), 3);
    EXPECT_EQ(w.view(ListId::Premise)->selectedIndex(), 0);
    EXPECT_EQ(w.view(ListId::Premise)->topLevelItem(0)->text(0), "Day");

    // Adding without a selected dimension only tells the user.
    w.server.log.clear();
    w.view(ListId::Dimensions)->clearSelection();
    w.window->sbAddClick(ListId::Premise);
    w.window->sbAddRestrictionClick();
    EXPECT_TRUE(w.server.log.empty());
    ASSERT_GE(w.ui.messages.size(), 2u);
    EXPECT_EQ(w.ui.messages[w.ui.messages.size() - 2].text, "Select cube dimension to use in rules.");
    EXPECT_EQ(w.ui.messages.back().text, "Select cube dimension to create rules condition.");
}

// The bound boxes' rule on the user's texts; texts the program sets save nothing.
TEST(RulesMainForm, BoundTexts)
{
    struct Row {
        const char* typed;
        const char* shown;
        int stored;
    };
    const Row rows[] = {{"150", "100", 100}, {"", "0", 0}, {"12abc", "12", 12}, {"-5", "0", 0}, {" 15", " 15", 15},
                        {"+7", "7", 7},      {"42", "42", 42}};
    RulesWindow w;
    w.open();
    EXPECT_TRUE(w.server.log.empty()); // loading the boxes saved nothing
    QComboBox* box = w.window->BoundBox(0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        w.server.log.clear();
        box->setEditText(QString::fromLatin1(r.typed));
        EXPECT_EQ(box->currentText(), r.shown);
        TMList m;
        EXPECT_EQ(w.server.log, (std::vector<std::string>{"R:$$GetPercAR^OV5AR(\"5\")", "W:tmp=" + m.lb(r.stored, 100, 15, 100),
                                                          "X:d SetPersAR^OV5AR(\"5\",tmp)"}));
    }

    // Typing 1, 5, 0 over the whole text saves 1, 15 and 100 and ends showing 100.
    w.server.log.clear();
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), "150");
    std::vector<int> saved;
    for (const auto& l : w.server.log)
        if (l.rfind("W:tmp=", 0) == 0) {
            TMList list;
            list.SetAllList(l.substr(6));
            saved.push_back(list.GetIli(1));
        }
    EXPECT_EQ(saved, (std::vector<int>{1, 15, 100}));
    EXPECT_EQ(box->currentText(), "100");
}

// The bound rule on texts with decimals: both points read, decimals being typed are left
// alone, anything else is written plainly; stored lists read back the same.
TEST(RulesMainForm, BoundTextsWithDecimals)
{
    struct Row {
        const char* text;
        double value;
        bool rewrite;
    };
    const Row rows[] = {{"2,5", 2.5, false},   {"2.5", 2.5, false},  {"2,", 2, false},        {"2,0", 2, false},
                        {"0,05", 0.05, false}, {"100,0", 100, false}, {"100,5", 100, true},   {"99,999999", 99.999999, false},
                        {"1,2345678", 1.234567, true}, {"-0", 0, true}, {"-2,5", 0, true},    {"00005", 5, true},
                        {"1e3", 1, true},      {",5", 0, true},       {"2,5%", 2.5, true},    {"123456789012", 100, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const BoundText b = ReadBoundText(r.text);
        EXPECT_DOUBLE_EQ(b.value, r.value);
        EXPECT_EQ(b.rewrite, r.rewrite);
    }
    EXPECT_EQ(BoundValueText(0), "0");
    EXPECT_EQ(BoundValueText(-0.0), "-0"); // never a bound: the reader gives +0
    EXPECT_EQ(BoundValueText(2.5, ","), "2,5");
    EXPECT_EQ(BoundValueText(ReadBoundText("-0").value), "0");
    const Bounds mixed{2.5, 100, 0.05, 87.5};
    EXPECT_EQ(BoundsFromList(BoundsList(mixed)), mixed);
    TMList m;
    EXPECT_EQ(BoundsList({5, 100, 30, 100}), m.lb(5, 100, 30, 100)); // whole ones stay integers
}

// Typed key by key into the shown window, a bound box saves what is typed, in the user's
// locale, after each key: no completion from the drop-down's presets (once "5" saved 50, "150"
// saved 10, 15, 100 and "2,5" ended as 25); Tab keeps the text; a preset only when picked.
TEST(RulesMainForm, BoundBoxesSaveWhatIsTyped)
{
    struct Row {
        const char* locale;
        const char* typed;
        std::vector<std::string> saved; // the minimum support of each save, as stored
        const char* shown;
    };
    const Row rows[] = {
        {"en_US", "5", {"5"}, "5"},
        {"en_US", "150", {"1", "15", "100"}, "100"},
        {"en_US", "2.5", {"2", "2", "2.5"}, "2.5"},
        {"en_US", "0.05", {"0", "0", "0", "0.05"}, "0.05"},
        {"de_DE", "2,5", {"2", "2", "2.5"}, "2,5"},
        {"de_DE", "8", {"8"}, "8"},
        {"de_DE", "2.5", {"2", "2", "2.5"}, "2.5"}, // a percentage has no grouping: both points read
        {"en_US", "2,5", {"2", "2", "2.5"}, "2,5"},
        {"en_US", "07", {"0", "7"}, "7"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.locale) + " " + r.typed);
        QLocale::setDefault(QLocale(QString::fromLatin1(r.locale)));
        RulesWindow w;
        w.open();
        w.window->show();
        QApplication::setActiveWindow(w.window.get());
        QComboBox* box = w.window->BoundBox(0);
        box->setFocus();
        QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        w.server.log.clear();
        QTest::keyClicks(box->lineEdit(), QString::fromLatin1(r.typed));
        QTest::keyClick(box->lineEdit(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), box->lineEdit());
        std::vector<std::string> saved;
        for (const auto& l : w.server.log)
            if (l.rfind("W:tmp=", 0) == 0) {
                TMList list;
                list.SetAllList(l.substr(6));
                saved.push_back(list.GetList(1));
                EXPECT_EQ(list.GetList(2), "100");
            }
        EXPECT_EQ(saved, r.saved);
        EXPECT_EQ(box->currentText().toStdString(), r.shown);
        double last = 0;
        std::from_chars(r.saved.back().data(), r.saved.back().data() + r.saved.back().size(), last);
        EXPECT_EQ(w.window->Percents()[0], last);
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // A preset picked from the drop-down is saved as it reads.
    RulesWindow w;
    w.open();
    QComboBox* box = w.window->BoundBox(2);
    box->setCurrentIndex(box->findText("50"));
    TMList m;
    EXPECT_EQ(w.server.log.back(), "X:d SetPersAR^OV5AR(\"5\",tmp)");
    EXPECT_EQ(w.server.locals["tmp"], m.lb(5, 100, 50, 100));
}

// A failing read while other rules open leaves the open rules as they were; the error goes on.
TEST(RulesMainForm, FailedOpenKeepsTheOpenRules)
{
    RulesWindow w;
    w.open();
    TMList m;
    w.server.replies["$$GetRuleId^OV5AR(\"Other\")"] = "6";
    w.server.replies["$$GetTableAR^OV5AR(,\"6\")"] = "1";
    w.server.replies["$$GetPremisesAR^OV5AR(\"6\")"] = m.lb(m.lb(11, 1));
    // $$GetConseqAR^OV5AR("6") has no answer: the scripted server fails it.
    EXPECT_THROW(w.window->OpenRules("Other"), std::runtime_error);
    EXPECT_EQ(w.window->RulesId, "5");
    EXPECT_EQ(w.window->RulesName, "Basket rules");
    EXPECT_EQ(ids(w.window->Editor().Premises), "12,13,11,14");
    EXPECT_EQ(w.view(ListId::Premise)->topLevelItemCount(), 4);
    EXPECT_TRUE(w.view(ListId::Premise)->isEnabled());
    EXPECT_EQ(w.server.count("X:"), 0);
}

// Hints start off without a stored value; one click turns them on and stores it.
TEST(RulesMainForm, ShowHintsStartsOff)
{
    RulesWindow w;
    auto* action = w.window->findChild<QAction*>("miShowHints");
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(action->isChecked());
    EXPECT_FALSE(ovc::hintsShown());
    action->trigger();
    EXPECT_TRUE(ovc::hintsShown());
    EXPECT_TRUE(ovc::ReadOptionBool("ShowHints", false));
    w.window->LoadShowHints();
    EXPECT_TRUE(action->isChecked());
}

// Rules built by keyboard alone: Tab goes from each list to the buttons beside it in reading
// order; in the available dimensions Return, Insert, Space and Right open the menu of the four
// places a dimension can go, each reachable by its letter; the context-menu key opens a list's
// commands; the buttons take Space.
TEST(RulesMainForm, BuiltByKeyboard)
{
    RulesWindow w;
    w.open();
    w.window->show();
    QApplication::setActiveWindow(w.window.get());
    auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : ""; };
    auto* dims = w.view(ListId::Dimensions);
    dims->setFocus(Qt::TabFocusReason);
    std::vector<std::string> order{focused()};
    for (int i = 0; i < 21; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(focused());
    }
    EXPECT_EQ(order, (std::vector<std::string>{
                         "lvDimensions", "sbAddPremise", "sbDelPremise", "lvPremise", "sbPremiseUp", "sbPremiseDown",
                         "sbAddConseq", "sbDelConseq", "lvConsequence", "sbConseqUp", "sbConseqDown", "sbAddRestriction",
                         "sbDelRestriction", "lvRestrictions", "sbRestrProp", "sbAddJoin", "sbDelJoin", "lvJoins",
                         "cbMinSupport", "cbMaxSupport", "cbMinRel", "cbMaxRel"}));

    // Each key opens the menu of the four places; a letter picks one.
    struct Row {
        Qt::Key key;
        Qt::Key letter;
        ListId list;
    };
    const Row rows[] = {{Qt::Key_Return, Qt::Key_P, ListId::Premise},
                        {Qt::Key_Insert, Qt::Key_C, ListId::Consequence},
                        {Qt::Key_Space, Qt::Key_J, ListId::Joins},
                        {Qt::Key_Right, Qt::Key_P, ListId::Premise}};
    dims->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dims, Qt::Key_Down); // Product
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.key));
        const size_t before = w.window->Editor().Dimensions(r.list).size();
        QTest::keyClick(dims, r.key);
        QMenu* menu = dims->openMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->isVisible());
        QStringList items;
        for (QAction* a : menu->actions())
            items << a->text();
        EXPECT_EQ(items, (QStringList{"Add as &Premise", "Add as &Consequence", "Add as &Join", "Add Con&dition..."}));
        QTest::keyClick(menu, r.letter);
        EXPECT_FALSE(menu->isVisible());
        ASSERT_EQ(w.window->Editor().Dimensions(r.list).size(), before + 1);
        EXPECT_EQ(w.window->Editor().Dimensions(r.list).back().Name, "Product");
    }
    // The condition: its letter opens the rules' condition editor.
    QTest::keyClick(dims, Qt::Key_Return);
    w.ui.dialogs.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Orvanta Rules Condition");
        return int(QDialog::Accepted);
    });
    QTest::keyClick(dims->openMenu(), Qt::Key_D);
    ASSERT_EQ(w.window->Editor().Restrictions.size(), 2u);
    EXPECT_EQ(w.window->Editor().Restrictions.back().DimName, "Product");

    // The premises' commands by the context-menu key: the last premise moves up.
    auto* premises = w.view(ListId::Premise);
    premises->setFocus(Qt::TabFocusReason);
    premises->selectIndex(5);
    QContextMenuEvent byKey(QContextMenuEvent::Keyboard, QPoint(1, 1), premises->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(premises, &byKey);
    ASSERT_NE(premises->openMenu(), nullptr);
    QStringList items;
    for (QAction* a : premises->openMenu()->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"&Remove Premise\tDel", "Move &Up", "Move &Down"}));
    QTest::keyClick(premises->openMenu(), Qt::Key_U);
    EXPECT_EQ(w.window->Editor().Premises[4].Name, "Product");
    EXPECT_EQ(premises->selectedIndex(), 4);
    // Tab to the up button and Space: once more.
    QTest::keyClick(premises, Qt::Key_Tab);
    ASSERT_EQ(focused(), "sbPremiseUp");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(w.window->Editor().Premises[3].Name, "Product");
    // Every command reached the store.
    EXPECT_EQ(w.server.locals["tmp"], ovc::DimensionPairsList(w.window->Editor().Premises));
    w.window->hide();
}
