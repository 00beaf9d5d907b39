// The table window on a scripted session: the exact requests of New, Open, the saves and Show
// Results (ids and names quoted), the editing handlers with the saves each one sends, the
// limit controls, the result window's reader, grid and exports, and the window commands.

#include "table/ovtabmainform.h"
#include "table/runtable.h"
#include "table/tabform.h"

#include "common/drawgrid.h"
#include "common/editrestrform.h"
#include "common/hints.h"
#include "common/itemlistform.h"
#include "common/progressform.h"
#include "common/scriptedui.h"
#include "common/settings.h"
#include "common/util.h"

#include "tablefixture.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QStatusTipEvent>
#include <QToolButton>
#include <QFile>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace table;

namespace {

class TableWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tablefixture::ensureApplication();
        ovc::setProgramApplication(QStringLiteral("OVT"));
    }
    void SetUp() override
    {
        ovc::programSettings()->clear();
        ovc::openSettings(QStringLiteral("OV"))->clear();
        tablefixture::demoStore(m_session);
    }
    // A window on the scripted store with table T1 open, as first stored, and the log cleared.
    std::unique_ptr<TOVTabMainForm> openT1()
    {
        tablefixture::demoStore(m_session);
        auto form = std::make_unique<TOVTabMainForm>(m_session);
        form->ConnectOnFirstShow = false;
        form->OpenTable("T1");
        m_session.log.clear();
        return form;
    }
    std::vector<std::string> requests(const char* prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : m_session.log)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    static std::vector<std::string> columnNames(const TOVTabMainForm& form)
    {
        std::vector<std::string> names;
        for (const TSelection& s : form.Editor().Columns)
            names.push_back(s.Name());
        return names;
    }

    ovc::ScriptedUi m_ui;
    ovc::ScriptedUi::Scope m_scope{m_ui};
    ovtest::FakeSession m_session;
    TMList m;
};

} // namespace

// Every request of Open, the three saves, New and Show Results as sent; the table id and names
// always go in as M string literals.
TEST_F(TableWindow, RequestTexts)
{
    TOVTabMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    form.OpenTable("T1");
    const std::vector<std::string> open = {
        "R:$$GetTableId^OV5TAB(\"T1\")",
        "R:$$GetTableTAB^OV5TAB(,\"5\")",
        "R:$$ExistFactsMD^OV5MD(,\"1\")",
        // LoadCube
        "R:$$GetNameFactsMD^OV5MD(,\"1\")",
        "R:$$GetDimsMD^OV5MD(,\"1\")",
        "R:$$GetDimNameMD^OV5MD(,\"11\")",
        "R:$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)",
        "R:$$GetDimNameMD^OV5MD(,\"12\")",
        "R:$lg($$GetDimAttrMD^OV5MD(,\"12\",1),2)",
        "R:$$GetMeasuresMD^OV5MD(,\"1\")",
        // LoadRestrictions
        "R:$$GetRestrictionsTAB^OV5TAB(\"5\")",
        "R:$$GetDimNameMD^OV5MD(,\"11\")",
        "R:$lg($$GetDimAttrMD^OV5MD(,\"11\",\"1\"),2)",
        // LoadColumns
        "R:$$GetColsTAB^OV5TAB(\"5\")",
        "R:$$GetMeasuresMD^OV5MD(,\"1\")",
        "R:$$GetDimNameMD^OV5MD(,\"11\")",
        "R:$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)",
        "R:$$GetDimNameMD^OV5MD(,\"12\")",
        "R:$lg($$GetDimAttrMD^OV5MD(,\"12\",1),2)",
        "R:$$GetDimNameMD^OV5MD(,\"11\")",
        "R:$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)",
        // LoadLimits
        "R:$$GetLimitsTAB^OV5TAB(\"5\")",
    };
    EXPECT_EQ(m_session.log, open);
    EXPECT_EQ(form.TableId, "5");
    EXPECT_EQ(form.CubeId, "1");
    EXPECT_EQ(form.findChild<QLineEdit*>("edtTabName")->text(), "T1");
    EXPECT_EQ(form.findChild<QLineEdit*>("edtCubeName")->text(), "Sales");
    EXPECT_TRUE(form.findChild<QCheckBox*>("cbLimit")->isChecked());
    EXPECT_EQ(form.findChild<QSpinBox*>("edtLimit")->value(), 500);
    EXPECT_EQ(columnNames(form), (std::vector<std::string>{"Region", "Amount", "Date", "Quantity", "Region"}));
    auto* select = form.View(ListId::Select);
    EXPECT_EQ(select->topLevelItem(1)->text(1), "Measure");
    EXPECT_EQ(select->topLevelItem(1)->text(2), "Number");
    EXPECT_EQ(select->topLevelItem(2)->text(1), "Dimension");
    EXPECT_EQ(select->topLevelItem(2)->text(2), "Date");
    EXPECT_EQ(form.View(ListId::Restrictions)->topLevelItem(0)->text(0), "Region");

    // The three saves.
    m_session.log.clear();
    form.View(ListId::Select)->selectIndex(4);
    form.sbDelDimClick();
    form.View(ListId::Restrictions)->selectIndex(0);
    form.sbDelRestrictionClick();
    form.findChild<QCheckBox*>("cbLimit")->click();
    const std::string cols = m.lb(m.lb(11, 1), m.lb(1), m.lb(12, 1), m.lb(2));
    // Each save first reads the stored list: it must still be what the window read or wrote.
    EXPECT_EQ(m_session.log, (std::vector<std::string>{
                                 "R:$$GetColsTAB^OV5TAB(\"5\")",
                                 "W:cols=" + cols,
                                 "X:d SetColsTAB^OV5TAB(\"5\",cols)",
                                 "R:$$GetRestrictionsTAB^OV5TAB(\"5\")",
                                 "W:restrictions=",
                                 "X:d SetRestrictionsTAB^OV5TAB(\"5\",restrictions)",
                                 "R:$$GetLimitsTAB^OV5TAB(\"5\")",
                                 "W:tmp=" + m.lb(0, 500),
                                 "X:d SetLimitsTAB^OV5TAB(\"5\",tmp)",
                             }));

    // Show Results: the four locals in order, then the stream.
    m_session.log.clear();
    m_ui.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
    form.miShowResultsClick();
    EXPECT_EQ(m_session.log, (std::vector<std::string>{
                                 "W:idtable=1",
                                 "W:restrictions=",
                                 "W:selection=" + cols,
                                 "W:limit=" + m.lb(0, 500),
                             }));
    EXPECT_EQ(m_ui.dialogTitles.back(), "Orvanta Table Result of T1");

    // New: a typed name with quotes is stored with blanks in their place.
    m_session.log.clear();
    m_session.replies["$$CreateNewTAB^OV5TAB(,\"My  new  tab\")"] = "7";
    m_session.replies["$$GetNameTAB^OV5TAB(,\"7\")"] = "My  new  tab";
    m_session.replies["$$GetLimitsTAB^OV5TAB(\"7\")"] = "";
    m_ui.dialogs.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Create New Orvanta Table");
        static_cast<ovc::TNewItemForm&>(d).setItemName(" My \"new\" tab ");
        return int(QDialog::Accepted);
    });
    form.sbNewTabClick();
    const std::vector<std::string> created = {
        "R:$$OrderFactsMD^OV5MD(,\"\")",
        "R:$$GetNameFactsMD^OV5MD(,\"1\")",
        "R:$$OrderFactsMD^OV5MD(,\"1\")",
        "R:$$OrderTAB^OV5TAB(,\"\")",
        "R:$$GetNameTAB^OV5TAB(,\"5\")",
        "R:$$OrderTAB^OV5TAB(,\"5\")",
        "R:$$CreateNewTAB^OV5TAB(,\"My  new  tab\")",
        "X:d SetTableTAB^OV5TAB(,\"7\",\"1\")",
        "R:$$GetNameFactsMD^OV5MD(,\"1\")",
        "R:$$GetDimsMD^OV5MD(,\"1\")",
        "R:$$GetDimNameMD^OV5MD(,\"11\")",
        "R:$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)",
        "R:$$GetDimNameMD^OV5MD(,\"12\")",
        "R:$lg($$GetDimAttrMD^OV5MD(,\"12\",1),2)",
        "R:$$GetMeasuresMD^OV5MD(,\"1\")",
        "R:$$GetLimitsTAB^OV5TAB(\"7\")",
        "W:tmp=" + m.lb(0, 1000000),
        "X:d SetLimitsTAB^OV5TAB(\"7\",tmp)",
    };
    EXPECT_EQ(m_session.log, created);
    EXPECT_EQ(form.TableName, "My  new  tab");
    EXPECT_TRUE(form.Editor().Columns.empty());
    EXPECT_FALSE(form.findChild<QCheckBox*>("cbLimit")->isChecked());
    EXPECT_EQ(form.Recent().names().first(), "My  new  tab");

    // A name from the settings file with a quote in it is still one M string.
    m_session.log.clear();
    m_session.replies["$$GetTableId^OV5TAB(\"a\"\"b\")"] = "";
    form.OpenTable("a\"b");
    EXPECT_EQ(m_session.log, (std::vector<std::string>{"R:$$GetTableId^OV5TAB(\"a\"\"b\")"}));
    EXPECT_EQ(m_ui.messages.back().text, "Orvanta table \"a\"b\" does not exist in this Orvanta storage.");
    EXPECT_EQ(form.TableName, "My  new  tab"); // the open table stays open
}

// Each edit with the saves it sends: one row per case, each on T1 freshly opened
// (columns Region, Amount, Date, Quantity, Region; one condition; limit on at 500).
TEST_F(TableWindow, EditsAndTheirSaves)
{
    using Act = std::function<void(TOVTabMainForm&, ovc::ScriptedUi&)>;
    auto selectIn = [](ListId list, int i) {
        return [list, i](TOVTabMainForm& f) {
            f.View(list)->clearSelection();
            f.View(list)->setCurrentItem(nullptr);
            f.View(list)->selectIndex(i);
        };
    };
    auto key = [](ListId list, Qt::Key k) { return [list, k](TOVTabMainForm& f) { QTest::keyClick(f.View(list), k); }; };
    auto accept = [](ovc::ScriptedUi& ui) { ui.dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); }); };
    auto cancel = [](ovc::ScriptedUi& ui) { ui.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); }); };
    struct Case {
        const char* name;
        Act act;
        int cols, conds, limits;
        std::vector<std::string> columns; // empty: unchanged
        const char* message = nullptr;
    };
    const std::vector<std::string> t1 = {"Region", "Amount", "Date", "Quantity", "Region"};
    const Case cases[] = {
        {"third of five dragged onto the first", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Select, 2)(f); f.DropOn(ListId::Select, ListId::Select, 0); },
         2, 0, 0, {"Date", "Region", "Amount", "Quantity", "Region"}},
        {"first dragged onto the last", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Select, 0)(f); f.DropOn(ListId::Select, ListId::Select, 4); },
         4, 0, 0, {"Amount", "Date", "Quantity", "Region", "Region"}},
        {"drag within the list onto no row", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Select, 1)(f); f.DropOn(ListId::Select, ListId::Select, -1); },
         0, 0, 0, {}},
        {"up on the first", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Select, 0)(f); f.sbMoveUpClick(); }, 0, 0, 0, {}},
        {"down on the last", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Select, 4)(f); f.sbMoveDownClick(); }, 0, 0, 0, {}},
        {"down", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Select, 1)(f); f.sbMoveDownClick(); },
         1, 0, 0, {"Region", "Date", "Amount", "Quantity", "Region"}},
        {"same measure twice", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Measures, 0)(f); f.sbAddMeasClick(); f.sbAddMeasClick(); },
         2, 0, 0, {"Region", "Amount", "Date", "Quantity", "Region", "Amount", "Amount"}},
        {"dimension dropped on a row goes before it", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Dimensions, 1)(f); f.DropOn(ListId::Select, ListId::Dimensions, 1); },
         1, 0, 0, {"Region", "Date", "Amount", "Date", "Quantity", "Region"}},
        {"dimension dropped below the rows is appended", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Dimensions, 1)(f); f.DropOn(ListId::Select, ListId::Dimensions, -1); },
         1, 0, 0, {"Region", "Amount", "Date", "Quantity", "Region", "Date"}},
        {"Delete key in the columns", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Select, 1)(f); key(ListId::Select, Qt::Key_Delete)(f); },
         1, 0, 0, {"Region", "Date", "Quantity", "Region"}},
        {"remove measure button", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Select, 0)(f); f.findChild<QToolButton*>("sbDelMeas")->click(); },
         1, 0, 0, {"Amount", "Date", "Quantity", "Region"}},
        {"column dropped on the measures", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Select, 2)(f); f.DropOn(ListId::Measures, ListId::Select, -1); },
         1, 0, 0, {"Region", "Amount", "Quantity", "Region"}},
        {"column dropped on the conditions: refused", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Select, 2)(f); f.DropOn(ListId::Restrictions, ListId::Select, -1); },
         0, 0, 0, {}},
        {"add dimension with none selected", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Dimensions, -1)(f); f.sbAddDimClick(); },
         0, 0, 0, {}, "Select cube dimension to add as selection column."},
        {"add measure with none selected", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Measures, -1)(f); f.sbAddMeasClick(); },
         0, 0, 0, {}, "Select cube measure to use in the table."},
        {"add condition with none selected", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Dimensions, -1)(f); f.sbAddRestrictionClick(); },
         0, 0, 0, {}, "Select cube dimension to create table selection condition."},
        {"dimension dropped on the conditions", [&](TOVTabMainForm& f, ovc::ScriptedUi& ui) { accept(ui); selectIn(ListId::Dimensions, 0)(f); f.DropOn(ListId::Restrictions, ListId::Dimensions, -1); },
         0, 1, 0, {}},
        {"condition editor cancelled", [&](TOVTabMainForm& f, ovc::ScriptedUi& ui) { cancel(ui); selectIn(ListId::Dimensions, 0)(f); f.sbAddRestrictionClick(); },
         0, 0, 0, {}},
        {"Enter edits the condition", [&](TOVTabMainForm& f, ovc::ScriptedUi& ui) { accept(ui); selectIn(ListId::Restrictions, 0)(f); key(ListId::Restrictions, Qt::Key_Return)(f); },
         0, 1, 0, {}},
        {"Delete key in the conditions", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Restrictions, 0)(f); key(ListId::Restrictions, Qt::Key_Delete)(f); },
         0, 1, 0, {}},
        {"condition dropped on the dimensions", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { selectIn(ListId::Restrictions, 0)(f); f.DropOn(ListId::Dimensions, ListId::Restrictions, -1); },
         0, 1, 0, {}},
        {"limit box clicked", [&](TOVTabMainForm& f, ovc::ScriptedUi&) { f.findChild<QCheckBox*>("cbLimit")->click(); }, 0, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = openT1();
        m_ui.messages.clear();
        c.act(*form, m_ui);
        EXPECT_EQ(m_session.count("X:d SetColsTAB^OV5TAB(\"5\",cols)"), c.cols);
        EXPECT_EQ(m_session.count("X:d SetRestrictionsTAB^OV5TAB(\"5\",restrictions)"), c.conds);
        EXPECT_EQ(m_session.count("X:d SetLimitsTAB^OV5TAB(\"5\",tmp)"), c.limits);
        EXPECT_EQ(columnNames(*form), c.columns.empty() ? t1 : c.columns);
        if (c.message) {
            ASSERT_EQ(m_ui.messages.size(), 1u);
            EXPECT_EQ(m_ui.messages[0].text, c.message);
            EXPECT_EQ(m_ui.messages[0].icon, QMessageBox::Information);
        } else {
            EXPECT_TRUE(m_ui.messages.empty());
        }
        // What the view shows is what was saved last.
        if (c.cols) {
            EXPECT_EQ(requests("W:cols=").back(), "W:cols=" + ColumnsList(form->Editor().Columns));
            EXPECT_EQ(form->View(ListId::Select)->topLevelItemCount(), int(form->Editor().Columns.size()));
        }
        m_ui.dialogs.clear();
    }

    // The measure added twice is two columns of one number; a moved column stays selected.
    auto form = openT1();
    form->View(ListId::Measures)->selectIndex(1);
    form->sbAddMeasClick();
    form->sbAddMeasClick();
    EXPECT_EQ(requests("W:cols=").back(),
              "W:cols=" + m.lb(m.lb(11, 1), m.lb(1), m.lb(12, 1), m.lb(2), m.lb(11, 1), m.lb(2), m.lb(2)));
    form->View(ListId::Select)->selectIndex(3);
    form->DropOn(ListId::Select, ListId::Select, 0);
    EXPECT_EQ(form->View(ListId::Select)->selectedIndex(), 0);
    EXPECT_EQ(form->View(ListId::Select)->topLevelItem(0)->text(0), "Quantity");
}

TEST_F(TableWindow, LimitControls)
{
    auto form = openT1();
    auto* box = form->findChild<QCheckBox*>("cbLimit");
    auto* limit = form->findChild<QSpinBox*>("edtLimit");
    ASSERT_TRUE(limit->isEnabled());
    // Typed digit by digit: each keystroke saves the limit as it stands.
    limit->setFocus();
    limit->selectAll();
    QTest::keyClicks(limit, "250");
    EXPECT_EQ(requests("W:tmp="), (std::vector<std::string>{"W:tmp=" + m.lb(1, 2), "W:tmp=" + m.lb(1, 25),
                                                            "W:tmp=" + m.lb(1, 250)}));
    EXPECT_EQ(m_session.count("X:d SetLimitsTAB^OV5TAB(\"5\",tmp)"), 3);
    // The box switches the edit; disabled controls keep the edit off whatever the box says.
    box->click();
    EXPECT_FALSE(limit->isEnabled());
    box->click();
    EXPECT_TRUE(limit->isEnabled());
    form->EnableControls(false);
    EXPECT_FALSE(limit->isEnabled());
    form->EnableControls(true);
    EXPECT_TRUE(limit->isEnabled());
    // Clearing the window resets the controls and sends nothing.
    m_session.log.clear();
    form->ClearTable();
    EXPECT_TRUE(m_session.log.empty());
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(limit->value(), 1000000);
    EXPECT_EQ(form->View(ListId::Select)->topLevelItemCount(), 0);
    EXPECT_EQ(form->findChild<QLineEdit*>("edtTabName")->text(), "");
}

// File > Open Table opens the table chosen in the list by its id; the Reopen menu and the
// reopen pop-up open by name; Reconnect's reset closes it with all four members empty.
TEST_F(TableWindow, OpenTableAndReopen)
{
    TOVTabMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    m_ui.dialogs.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Open Orvanta Table");
        auto& list = static_cast<ovc::TItemListForm&>(d);
        list.RefreshNames();
        d.findChild<QListWidget*>()->setCurrentRow(0);
        return int(QDialog::Accepted);
    });
    QAction* open = form.findChild<QAction*>("miOpenTable");
    EXPECT_EQ(open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    open->trigger();
    EXPECT_EQ(form.TableId, "5");
    EXPECT_EQ(form.TableName, "T1");
    EXPECT_EQ(m_session.count("R:$$GetTableId^OV5TAB("), 0); // by the chosen id, not by name
    EXPECT_TRUE(form.findChild<QAction*>("miShowResults")->isEnabled());

    form.ClearTable();
    form.EnableControls(false);
    QMenu* reopen = form.findChild<QMenu*>("miReopen");
    ASSERT_TRUE(reopen->isEnabled());
    ASSERT_EQ(reopen->actions().size(), 1);
    reopen->actions().first()->trigger();
    EXPECT_EQ(form.View(ListId::Select)->topLevelItemCount(), 5);
    QMenu* popup = form.findChild<QMenu*>("pmReopen");
    ASSERT_EQ(popup->actions().size(), 1);
    EXPECT_EQ(popup->actions().first()->text(), "T1");

    // Delete after the question: nothing open.
    m_ui.answers.push_back(QMessageBox::Yes);
    form.miDelTabClick();
    EXPECT_EQ(m_session.log.back(), "X:d KillTAB^OV5TAB(\"WH\",\"5\")");
    EXPECT_TRUE(form.TableId.empty() && form.TableName.empty() && form.CubeId.empty() && form.CubeName.empty());
    EXPECT_FALSE(form.findChild<QAction*>("miShowResults")->isEnabled());
    EXPECT_FALSE(form.View(ListId::Select)->isEnabled());
}

// A failure after the store changed (New created the table, its limits could not be saved)
// ends with no table open; a failing read of Open leaves the open table as it was.
TEST_F(TableWindow, FailuresOfNewAndOpen)
{
    auto form = openT1();
    m_session.replies["$$CreateNewTAB^OV5TAB(,\"T2\")"] = "8";
    m_session.onExecute = [](const std::string& c) -> std::string {
        if (c.find("SetLimitsTAB") != std::string::npos)
            throw std::runtime_error("<WRITE>SetLimitsTAB^OV5TAB");
        return {};
    };
    m_ui.dialogs.push_back([](QDialog& d) {
        static_cast<ovc::TNewItemForm&>(d).setItemName("T2");
        return int(QDialog::Accepted);
    });
    QAction* newTable = form->findChild<QAction*>("miNewTable");
    newTable->trigger(); // the guard shows the error
    EXPECT_EQ(m_ui.messages.back().icon, QMessageBox::Critical);
    EXPECT_TRUE(form->TableId.empty() && form->TableName.empty() && form->CubeId.empty() && form->CubeName.empty());
    EXPECT_FALSE(form->View(ListId::Select)->isEnabled());
    EXPECT_EQ(form->View(ListId::Select)->topLevelItemCount(), 0);

    m_session.onExecute = nullptr;
    form->OpenTable("T1");
    m_session.replies.erase("$$GetLimitsTAB^OV5TAB(\"5\")"); // the last read of Open fails
    form->View(ListId::Select)->selectIndex(0);
    QAction* reopen = form->findChild<QMenu*>("miReopen")->actions().first();
    reopen->trigger();
    EXPECT_EQ(form->TableId, "5");
    EXPECT_EQ(form->View(ListId::Select)->topLevelItemCount(), 5);
    EXPECT_TRUE(form->View(ListId::Select)->isEnabled());
}

// The result window: the reader with progress before, between and after the rows, the grid's
// texts, one progress window closed after the read, TabForm set only while shown.
TEST_F(TableWindow, ResultWindowReadsAndShows)
{
    auto form = openT1();
    bool progressSeen = false;
    long long barMaximum = 0;
    m_session.onExecute = [&](const std::string& c) -> std::string {
        EXPECT_EQ(c, kGetDataCommand);
        EXPECT_NE(TabForm, nullptr);
        m_session.push(m.lb("P", 0, 4));
        m_session.push(m.lb("D", m.lb("North", "1.5", 66840, 2)));
        m_session.push(m.lb("P", 2, 99)); // a later maximum is not taken
        progressSeen = ovc::ProgressForm && ovc::ProgressForm->isVisible();
        barMaximum = ovc::ProgressForm ? ovc::ProgressForm->progressBar()->maximum() : 0;
        m_session.push(m.lb("D", m.lb("South, \"x\"", ".5")));
        m_session.push(m.lb("Q", m.lb("skip")));
        m_session.push(m.lb("P", 4, 4));
        return {};
    };
    std::vector<QString> texts;
    m_ui.dialogs.push_back([&](QDialog& d) {
        d.show();
        auto& tab = static_cast<TTabForm&>(d);
        EXPECT_EQ(ovc::ProgressForm, nullptr);
        EXPECT_EQ(tab.Grid()->rowCount(), 3);
        EXPECT_EQ(tab.Grid()->colCount(), 5);
        EXPECT_EQ(tab.Grid()->fixedRows(), 1);
        EXPECT_EQ(tab.Grid()->fixedCols(), 0);
        EXPECT_EQ(tab.Grid()->defaultColWidth(), 100);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 5; ++c)
                texts.push_back(tab.CellText(c, r));
        // The main window's long hints go to this window's status bar while it is shown.
        QStatusTipEvent tip(QStringLiteral("Show data of currently defined table."));
        QApplication::sendEvent(d.parentWidget(), &tip);
        EXPECT_EQ(tab.StatusBar()->currentMessage(), "Show data of currently defined table.");
        return int(QDialog::Rejected);
    });
    form->miShowResultsClick();
    EXPECT_TRUE(progressSeen);
    EXPECT_EQ(barMaximum, 4);
    EXPECT_EQ(ovc::ProgressForm, nullptr);
    EXPECT_EQ(TabForm, nullptr);
    EXPECT_FALSE(m_session.groupRead);
    const std::vector<QString> expected = {
        "Region", "Amount", "Date", "Quantity", "Region",
        "North", "1.5", "1/1/2024", "2", "",
        "South, \"x\"", ".5", "", "", "",
    };
    EXPECT_EQ(texts, expected);
}

TEST_F(TableWindow, ResultWindowEdges)
{
    auto form = openT1();
    // No column: the message and no window.
    for (int i = 0; i < 5; ++i) {
        form->View(ListId::Select)->selectIndex(0);
        form->sbDelDimClick();
    }
    form->miShowResultsClick();
    EXPECT_EQ(m_ui.messages.back().text, "Orvanta Table must contain at least one column.\nNow this table cannot be shown.");
    EXPECT_EQ(m_ui.messages.back().icon, QMessageBox::Information);
    EXPECT_TRUE(m_ui.dialogTitles.empty());

    // No rows: the header and one empty row; the exports are empty files; an unwritable path
    // gives the error box and no file.
    form->View(ListId::Measures)->selectIndex(0);
    form->sbAddMeasClick();
    QTemporaryDir dir;
    const QString csv = dir.filePath("empty.csv");
    const QString bad = dir.filePath("missing/x.csv");
    m_ui.dialogs.push_back([&](QDialog& d) {
        d.show();
        auto& tab = static_cast<TTabForm&>(d);
        EXPECT_EQ(tab.Grid()->rowCount(), 2);
        EXPECT_EQ(tab.CellText(0, 0), "Amount");
        EXPECT_EQ(tab.CellText(0, 1), "");
        m_ui.fileNames = {csv, bad};
        tab.miExportasCSVClick();
        tab.miExportasTABClick();
        return int(QDialog::Rejected);
    });
    form->miShowResultsClick();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), 0);
    EXPECT_FALSE(QFile::exists(bad));
    ASSERT_FALSE(m_ui.messages.empty());
    EXPECT_EQ(m_ui.messages.back().icon, QMessageBox::Critical);
    EXPECT_EQ(m_ui.messages.back().title, "Orvanta Table Result of T1");
}

// A read that fails half-way: the error is shown, the handler detached, the progress window
// closed, the result window closed and TabForm null.
TEST_F(TableWindow, FailedReadCleansUp)
{
    auto form = openT1();
    m_session.onExecute = [&](const std::string&) -> std::string {
        m_session.push(m.lb("P", 1, 10));
        m_session.push(m.lb("D", m.lb("North")));
        throw std::runtime_error("<LIST>Row+1^OV5TAB");
    };
    bool closed = false;
    m_ui.dialogs.push_back([&](QDialog& d) {
        d.show();
        EXPECT_EQ(ovc::ProgressForm, nullptr);
        EXPECT_FALSE(m_session.groupRead);
        EXPECT_EQ(m_ui.messages.back().text, "<LIST>Row+1^OV5TAB");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }, 2000));
        closed = true;
        return d.result();
    });
    form->miShowResultsClick();
    EXPECT_TRUE(closed);
    EXPECT_EQ(TabForm, nullptr);
    EXPECT_EQ(ovc::ProgressForm, nullptr);
}

// The program's window commands: hints off until switched on, About with the store version.
TEST_F(TableWindow, HintsAndAbout)
{
    TOVTabMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    QAction* hints = form.findChild<QAction*>("miShowHints");
    EXPECT_FALSE(hints->isChecked());
    EXPECT_FALSE(ovc::hintsShown());
    hints->trigger();
    EXPECT_TRUE(ovc::hintsShown());
    EXPECT_TRUE(ovc::ReadOptionBool("ShowHints", false));
    hints->trigger();
    EXPECT_FALSE(ovc::ReadOptionBool("ShowHints", true));
    EXPECT_EQ(form.findChild<QWidget*>("sbShowTable")->statusTip(), "Show data of currently defined table.");
    // Enabled with an open table, the button keeps its own hint, not its action's.
    form.EnableControls(true);
    EXPECT_EQ(form.findChild<QWidget*>("sbShowTable")->statusTip(), "Show data of currently defined table.");
    form.EnableControls(false);
    EXPECT_EQ(form.windowTitle(), "Orvanta Table");

    QString version;
    m_ui.dialogs.push_back([&](QDialog& d) {
        version = static_cast<ovc::TAboutForm&>(d).versionText();
        EXPECT_EQ(d.windowTitle(), "About Orvanta Table");
        return int(QDialog::Accepted);
    });
    form.findChild<QAction*>("miAbout")->trigger();
    EXPECT_EQ(version, "Version: 5.1");
}

// The result window by keyboard: it opens with the rows in focus, Tab reaches Export Report,
// then Close Report, then the rows again; Shift+Tab goes the other way.
TEST_F(TableWindow, ResultWindowByKeyboard)
{
    auto form = openT1();
    m_session.onExecute = [&](const std::string&) -> std::string {
        m_session.push(m.lb("D", m.lb("North", "1.5", 66840, 2)));
        return {};
    };
    std::vector<std::string> forward, backward;
    m_ui.dialogs.push_back([&](QDialog& d) {
        d.show();
        QApplication::setActiveWindow(&d);
        auto name = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : ""; };
        forward.push_back(name());
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward.push_back(name());
        }
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            backward.push_back(name());
        }
        return int(QDialog::Rejected);
    });
    form->miShowResultsClick();
    EXPECT_EQ(forward, (std::vector<std::string>{"DrawGrid", "sbExport", "sbClose", "DrawGrid"}));
    EXPECT_EQ(backward, (std::vector<std::string>{"sbClose", "sbExport", "DrawGrid"}));
}

// A table built by keyboard alone: Tab from list to button in reading order; Return, Insert,
// Space and Right in the available lists add the selected entry (a measure at once, a dimension
// through the menu of its uses); the context-menu key opens a list's commands.
TEST_F(TableWindow, BuiltByKeyboard)
{
    auto form = openT1();
    form->show();
    QApplication::setActiveWindow(form.get());
    auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : ""; };
    // The Tab order.
    form->View(ListId::Dimensions)->setFocus(Qt::TabFocusReason);
    std::vector<std::string> order{focused()};
    for (int i = 0; i < 14; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(focused());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"lvDimensions", "sbAddRestriction", "sbDelRestriction", "sbRestrProp",
                                                "lvRestrictions", "sbAddDim", "sbDelDim", "lvSelect", "sbMoveUp", "sbMoveDown",
                                                "lvMeasures", "sbAddMeas", "sbDelMeas", "cbLimit", "edtLimit"}));

    // Tab into the measures selects the first; each of the four keys adds it as a column.
    form->View(ListId::Select)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(focused(), "lvMeasures");
    ASSERT_EQ(form->View(ListId::Measures)->selectedIndex(), 0);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Insert, Qt::Key_Space, Qt::Key_Right})
        QTest::keyClick(form->View(ListId::Measures), key);
    EXPECT_EQ(m_session.count("X:d SetColsTAB^OV5TAB(\"5\",cols)"), 4);
    EXPECT_EQ(columnNames(*form), (std::vector<std::string>{"Region", "Amount", "Date", "Quantity", "Region", "Amount",
                                                            "Amount", "Amount", "Amount"}));
    // Tab to ">>" and Space: the selected measure once more.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(focused(), "sbAddMeas");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(form->Editor().Columns.size(), 10u);

    // A dimension: Return offers "Add as Column" and "Add Condition..."; Return takes the first.
    auto* dims = form->View(ListId::Dimensions);
    dims->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dims, Qt::Key_Down); // Date
    QTest::keyClick(dims, Qt::Key_Return);
    QMenu* menu = dims->openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    QStringList items;
    for (QAction* a : menu->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"Add as &Column", "Add Con&dition..."}));
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(columnNames(*form).back(), "Date");
    // Right, then Down and Return in the menu: a condition through the editor.
    m_ui.dialogs.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Orvanta Table Selection Condition");
        return int(QDialog::Accepted);
    });
    QTest::keyClick(dims, Qt::Key_Right);
    ASSERT_TRUE(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_EQ(form->Editor().Restrictions.size(), 2u);
    EXPECT_EQ(form->Editor().Restrictions[1].DimName, "Date");

    // The columns' menu by the context-menu key: remove, move up, move down.
    auto* select = form->View(ListId::Select);
    select->setFocus(Qt::TabFocusReason);
    select->selectIndex(1);
    QContextMenuEvent byKey(QContextMenuEvent::Keyboard, QPoint(1, 1), select->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(select, &byKey);
    ASSERT_NE(select->openMenu(), nullptr);
    items.clear();
    for (QAction* a : select->openMenu()->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"&Remove Column\tDel", "Move &Up", "Move &Down"}));
    QTest::keyClick(select->openMenu(), Qt::Key_D); // Move Down
    EXPECT_EQ(columnNames(*form)[2], "Amount");
    EXPECT_EQ(select->selectedIndex(), 2);
    form->hide();
}
