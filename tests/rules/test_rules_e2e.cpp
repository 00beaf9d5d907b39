// ovar end to end against a real kestrumd with the store routines and a small Baskets cube:
// rules made and edited in the window and read back through a second session; runs through
// GetData^OV5AR whose rules are compared with a brute-force count over the raw facts; and a
// run whose cube is gone. Skips when the server or the routine file has not been built.

#include "rules/arform.h"
#include "rules/armainform.h"
#include "rules/rulesstore.h"
#include "rules/runrules.h"

#include "common/editrestrform.h"
#include "common/itemlistform.h"
#include "common/ksmsession.h"
#include "common/recordlists.h"
#include "common/storerefusals.h"
#include "connection/ksmconnect.h"

#include "rulesfixture.h"
#include "tests/support/kestrumd_server.h"

#include <QAction>
#include <QLineEdit>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace rules;

namespace {

// The small demo store: Baskets with 300 receipts and its saved rules "Products bought
// together", and a one-fact cube "Gone" with rules "Gone rules" for the missing-cube run.
const char* const kSmallStore = R"(Small ; the stores of the rules tests
 n c,p
 d Baskets(300),Saved
 s c=$$Cube("Gone",$lb($lb("Receipt",1),$lb("Product",0)),$lb("Price"))
 d AddFactData^OV51("Gone",$lb(1),$lb(1,"Tea"))
 s p=$$DimOf(c,2),c=$$Item("AR","Gone rules",c)
 d SetPremisesAR^OV5AR(c,$lb($lb(p,1))),SetConseqAR^OV5AR(c,$lb($lb(p,1)))
 q
)";

class DemoServer : public ovtest::KestrumdServer {
public:
    DemoServer() : KestrumdServer("ovrules")
    {
        installRoutines("USER");
        runDemo("USER", "Small", kSmallStore);
        start();
    }
    std::string run(const std::string& line)
    {
        std::string out;
        exec("USER", line, &out);
        return out;
    }
};

// Percent text of num * 100 / den as the miner writes it: half up to two decimals, no trailing
// zeros.
std::string pct(long num, long den)
{
    const long long scaled = (num * 10000LL * 2 + den) / (2LL * den);
    std::string s = std::to_string(scaled / 100);
    if (const long long f = scaled % 100) {
        std::string d = (f < 10 ? "0" : "") + std::to_string(f);
        if (d.back() == '0')
            d.pop_back();
        s += "." + d;
    }
    return s;
}

// What a result window showed: All rows (premise, consequence, support, confidence) and What
// rows (premise, support).
struct Shown {
    std::vector<std::array<std::string, 4>> all;
    std::vector<std::array<std::string, 2>> what;
};

// A brute-force miner over facts (receipt, product, group): the rules and premise sets a run
// must show for premise and consequence dimensions (0, 1, 2 = receipt, product, group), joined
// by receipt or not at all, with "skip" the product no fact may have, and the bounds.
Shown bruteForce(const std::vector<std::array<std::string, 3>>& facts, int premiseDim, int consequenceDim, bool joinReceipts,
                 const std::string& skipProduct, const Bounds& b)
{
    std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> transactions;
    int i = 0;
    for (const auto& f : facts) {
        ++i;
        if (f[1] == skipProduct)
            continue;
        auto& t = transactions[joinReceipts ? f[0] : std::to_string(i)];
        t.first.insert(f[size_t(premiseDim)]);
        t.second.insert(f[size_t(consequenceDim)]);
    }
    const long nt = long(transactions.size());
    std::map<std::string, long> ps;
    std::map<std::pair<std::string, std::string>, long> rs;
    for (const auto& [key, t] : transactions)
        for (const auto& p : t.first) {
            ++ps[p];
            for (const auto& c : t.second)
                if (premiseDim != consequenceDim || c != p)
                    ++rs[{p, c}];
        }
    Shown out;
    for (const auto& [p, n] : ps) {
        if (double(n) * 100 < b[0] * double(nt))
            continue;
        out.what.push_back({p, pct(n, nt)});
        for (const auto& [pc, m] : rs) {
            if (pc.first != p)
                continue;
            // Bounds with decimals are halves here, exact in binary.
            const double hundred = double(m) * 100;
            const bool within = hundred >= b[0] * double(nt) && hundred <= b[1] * double(nt) && hundred >= b[2] * double(n) &&
                                hundred <= b[3] * double(n);
            if (within)
                out.all.push_back({p, pc.second, pct(m, nt), pct(m * 100, n * 100)});
        }
    }
    return out;
}

class RulesE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ovtest::app();
        if (!ovtest::KestrumdServer::demoBuilt())
            return;
        s_server = new DemoServer;
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << "kestrumd or the routine file is not built";
        ASSERT_TRUE(s_server->ok()) << s_server->log();
        ovc::setProgramApplication(QStringLiteral("OVAR"));
        for (TKsmConnect* c : {&m_connect, &m_second}) {
            c->SetServerAddress("127.0.0.1");
            c->SetServerPort(s_server->port());
            c->SetNameSpace("USER");
            c->SetActive(true);
            ASSERT_TRUE(c->Active());
        }
        m_cube = m_second.Read("$$CubeByName^OV51(\"Baskets\")");
        ASSERT_FALSE(m_cube.empty());
        TMList dims;
        dims.SetAllList(m_second.Read("$$GetDimsMD^OV5MD(,\"" + m_cube + "\")"));
        ASSERT_EQ(dims.GetLength(), 3);
        for (int i = 1; i <= 3; ++i)
            m_dims.push_back(dims.GetList(i));
        m_window = std::make_unique<TOVARMainForm>(m_session);
        m_window->ConnectOnFirstShow = false;
    }

    // The raw facts of Baskets: receipt, product, customer group.
    std::vector<std::array<std::string, 3>> facts()
    {
        const std::string out = s_server->run("s c=" + m_cube + ",id=\"\" f  s id=$o(^R9(\"F\",c,id)) q:id=\"\"  "
                                              "s d=$li(^R9(\"F\",c,id),1) w $lg(d,1),\"|\",$lg(d,2),\"|\",$lg(d,3),!");
        std::vector<std::array<std::string, 3>> rows;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t a = line.find('|'), b = line.rfind('|');
            if (a != std::string::npos && a != b)
                rows.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
        }
        return rows;
    }

    // Answers the next result window: runs it and keeps what it shows.
    void captureNextRun(Shown& shown)
    {
        m_ui.dialogs.push_back([&shown](QDialog& d) {
            auto& form = static_cast<TARForm&>(d);
            form.FirstShow();
            const RuleListModel* all = form.AllList();
            for (int r = 0; r < all->rowCount(); ++r)
                shown.all.push_back({all->cellText(r, 0).toStdString(), all->cellText(r, 1).toStdString(),
                                     all->cellText(r, 2).toStdString(), all->cellText(r, 3).toStdString()});
            const RuleListModel* what = form.WhatList();
            for (int r = 0; r < what->rowCount(); ++r)
                shown.what.push_back({what->cellText(r, 0).toStdString(), what->cellText(r, 1).toStdString()});
            return int(QDialog::Accepted);
        });
    }

    static void expectSame(Shown shown, Shown expected)
    {
        std::sort(shown.all.begin(), shown.all.end());
        std::sort(expected.all.begin(), expected.all.end());
        std::sort(shown.what.begin(), shown.what.end());
        std::sort(expected.what.begin(), expected.what.end());
        EXPECT_EQ(shown.all, expected.all);
        EXPECT_EQ(shown.what, expected.what);
    }

    static inline DemoServer* s_server = nullptr;
    ovtest::TempSettings m_settings;
    ovc::ScriptedUi m_ui;
    ovc::ScriptedUi::Scope m_scope{m_ui};
    TKsmConnect m_connect;
    TKsmConnect m_second;
    ovc::KsmSession m_session{m_connect};
    std::string m_cube;
    std::vector<std::string> m_dims; // Receipt, Product, Customer group
    std::unique_ptr<TOVARMainForm> m_window;
};

} // namespace

// New rules made in the window, every part edited, each read back through a second session;
// reopened, the window shows them again, the bound typed with a blank as its number.
TEST_F(RulesE2E, StoredPartsEqualTheWindow)
{
    m_ui.dialogs.push_back([](QDialog& d) {
        auto& dialog = static_cast<ovc::TNewItemForm&>(d);
        dialog.setCubeIndex(0); // Baskets, the first cube
        dialog.setItemName(QStringLiteral("  Bread \"and\" butter "));
        return int(QDialog::Accepted);
    });
    m_window->miNewRulesClick();
    ASSERT_FALSE(m_window->RulesId.empty());
    EXPECT_EQ(m_window->RulesName, "Bread  and  butter");
    EXPECT_EQ(m_second.Read("$$GetNameAR^OV5AR(,\"" + m_window->RulesId + "\")"), "Bread  and  butter");
    EXPECT_EQ(m_second.Read("$$GetPercAR^OV5AR(\"" + m_window->RulesId + "\")"), BoundsList(kDefaultBounds));

    auto select = [&](ListId list, int i) { m_window->View(list)->selectIndex(i); };
    select(ListId::Dimensions, 1);
    m_window->sbAddClick(ListId::Premise);
    select(ListId::Dimensions, 2);
    m_window->sbAddClick(ListId::Premise);
    select(ListId::Dimensions, 1);
    m_window->sbAddClick(ListId::Consequence);
    select(ListId::Dimensions, 0);
    m_window->sbAddClick(ListId::Joins);
    select(ListId::Premise, 1);
    m_window->sbMoveClick(ListId::Premise, true);
    m_ui.dialogs.push_back([](QDialog& d) {
        auto& editor = static_cast<ovc::TEditRestrForm&>(d);
        editor.setKind(9);
        editor.findChild<QLineEdit*>("edtFirstString")->setText("Student");
        return int(QDialog::Accepted);
    });
    select(ListId::Dimensions, 2);
    m_window->sbAddRestrictionClick();
    m_window->BoundBox(0)->setEditText(" 15");
    m_window->BoundBox(1)->setEditText("90");
    m_window->BoundBox(2)->setEditText("20");
    m_window->BoundBox(3)->setEditText("100");

    const std::string id = "\"" + m_window->RulesId + "\"";
    const RulesEditor& e = m_window->Editor();
    EXPECT_EQ(rulestest::ids(e.Premises), m_dims[2] + "," + m_dims[1]);
    EXPECT_EQ(m_second.Read("$$GetPremisesAR^OV5AR(" + id + ")"), ovc::DimensionPairsList(e.Premises));
    EXPECT_EQ(m_second.Read("$$GetConseqAR^OV5AR(" + id + ")"), ovc::DimensionPairsList(e.Consequences));
    EXPECT_EQ(m_second.Read("$$GetJoinsAR^OV5AR(" + id + ")"), ovc::DimensionPairsList(e.Joins));
    ASSERT_EQ(e.Restrictions.size(), 1u);
    EXPECT_EQ(e.Restrictions[0].First, "Student");
    EXPECT_EQ(m_second.Read("$$GetRestrictionsAR^OV5AR(" + id + ")"), ovc::RestrictionsList(e.Restrictions));
    EXPECT_EQ(m_second.Read("$$GetPercAR^OV5AR(" + id + ")"), BoundsList({15, 90, 20, 100}));

    // Reopened in a new window: the same lists, the bounds as numbers.
    const std::vector<TDimension> premises = e.Premises;
    const std::vector<TRestriction> conditions = e.Restrictions;
    m_window = std::make_unique<TOVARMainForm>(m_session);
    m_window->OpenRules("Bread  and  butter");
    EXPECT_EQ(rulestest::ids(m_window->Editor().Premises), rulestest::ids(premises));
    EXPECT_EQ(m_window->Editor().Premises[0].Name, "Customer group");
    EXPECT_EQ(ovc::RestrictionsList(m_window->Editor().Restrictions), ovc::RestrictionsList(conditions));
    EXPECT_EQ(m_window->Editor().Restrictions[0].DimName, "Customer group");
    EXPECT_EQ(m_window->BoundBox(0)->currentText(), "15");
    EXPECT_EQ(m_window->Percents(), (Bounds{15, 90, 20, 100}));
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages.back().text.toStdString();
}

// The miner's rules equal a brute-force count over the facts: every rule within the bounds
// once, with its support and confidence, none outside; every premise set at or above the
// minimum support in the What list.
TEST_F(RulesE2E, RulesEqualBruteForce)
{
    const auto all = facts();
    ASSERT_GT(all.size(), 300u);

    // "Products bought together": Product => Product by receipt, bounds 5, 100, 30, 100.
    m_window->OpenRules("Products bought together");
    ASSERT_EQ(m_window->Percents(), (Bounds{5, 100, 30, 100}));
    Shown together;
    captureNextRun(together);
    m_window->sbRunRulesClick();
    EXPECT_FALSE(together.all.empty());
    expectSame(together, bruteForce(all, 1, 1, true, "", {5, 100, 30, 100}));

    // Customer group => Product, each fact its own transaction, Water left out by a condition.
    RulesDefinition def;
    def.CubeId = m_cube;
    def.RulesName = "Groups";
    def.Premises = {{"Customer group", m_dims[2], "1", "0", "1"}};
    def.Consequences = {{"Product", m_dims[1], "1", "0", "1"}};
    def.Restrictions = {{m_dims[1], "1", "Product", "0", "9", "Water", ""}};
    def.Percents = {1, 100, 5, 100};
    Shown groups;
    captureNextRun(groups);
    ASSERT_TRUE(RunRules(m_window.get(), "t", m_session, def));
    EXPECT_FALSE(groups.all.empty());
    expectSame(groups, bruteForce(all, 2, 1, false, "Water", def.Percents));

    // Bounds with decimals, typed in a German locale into the window's boxes: stored with '.',
    // mined as typed.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Restore {
        ~Restore() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    } restore;
    m_window->OpenRules("Products bought together");
    m_window->show();
    for (const auto& [k, typed] : {std::pair{0, "2,5"}, std::pair{2, "37,5"}, std::pair{3, "87,5"}}) {
        QLineEdit* edit = m_window->BoundBox(k)->lineEdit();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QString::fromLatin1(typed));
    }
    const Bounds typed{2.5, 100, 37.5, 87.5};
    ASSERT_EQ(m_window->Percents(), typed);
    EXPECT_EQ(m_second.Read("$$GetPercAR^OV5AR(\"" + m_window->RulesId + "\")"), BoundsList(typed));
    TMList stored;
    stored.SetAllList(m_second.Read("$$GetPercAR^OV5AR(\"" + m_window->RulesId + "\")"));
    EXPECT_EQ(stored.GetList(1), "2.5");
    Shown halves;
    captureNextRun(halves);
    m_window->sbRunRulesClick();
    EXPECT_FALSE(halves.all.empty());
    expectSame(halves, bruteForce(all, 1, 1, true, "", typed));
    EXPECT_NE(halves.all.size(), together.all.size());
}

// A run whose cube is gone: the error reaches the user, the handler is detached and hints go
// to the main window again.
TEST_F(RulesE2E, RunWithTheCubeGone)
{
    m_window->OpenRules("Gone rules");
    ASSERT_EQ(m_window->RulesName, "Gone rules");
    const std::string cube = m_second.Read("$$CubeByName^OV51(\"Gone\")");
    m_second.Execute("s x=$$KillFactsData^OV51(," + cube + "),x=$$KillFactsMD^OV5MD(," + cube + ")");
    m_ui.dialogs.push_back([](QDialog& d) {
        static_cast<TARForm&>(d).FirstShow();
        return d.result();
    });
    m_window->findChild<QAction*>("miRun")->trigger();
    ASSERT_FALSE(m_ui.messages.empty());
    EXPECT_EQ(m_ui.messages.back().text, "The cube no longer exists in the store: another user has deleted it.");
    EXPECT_EQ(m_ui.messages.back().icon, QMessageBox::Critical);
    EXPECT_EQ(ARForm, nullptr);
    EXPECT_FALSE(m_connect.OnGroupRead);
    // The session is still usable, and status tips go to the main window's status bar.
    EXPECT_EQ(m_connect.Read("1+1"), "2");
    QStatusTipEvent tip(QStringLiteral("tip"));
    QApplication::sendEvent(m_window->View(ListId::Premise), &tip);
    EXPECT_EQ(m_window->statusBar()->currentMessage(), "tip");
}

// Two windows on one rules definition, each with its own session as two copies of ovar have:
// a save never wipes what the other window stored. The window whose copy is out of date is
// told, shows the stored rules and saves on top of them afterwards; a change to another list
// is saved beside the other window's change. A definition the other window deleted closes on
// the next edit, as an Open that finds it gone would.
TEST_F(RulesE2E, TwoWindowsOnOneDefinition)
{
    ovc::setStoredItemNoun(QStringLiteral("rule set"));
    TKsmConnect otherConnect;
    otherConnect.SetServerAddress("127.0.0.1");
    otherConnect.SetServerPort(s_server->port());
    otherConnect.SetNameSpace("USER");
    otherConnect.SetActive(true);
    ovc::KsmSession otherSession{otherConnect};
    m_ui.dialogs.push_back([](QDialog& d) {
        static_cast<ovc::TNewItemForm&>(d).setItemName(QStringLiteral("Two windows"));
        return int(QDialog::Accepted);
    });
    TOVARMainForm& a = *m_window;
    a.miNewRulesClick();
    ASSERT_FALSE(a.RulesId.empty());
    const std::string id = "\"" + a.RulesId + "\"";
    TOVARMainForm b(otherSession);
    b.ConnectOnFirstShow = false;
    b.OpenRules("Two windows");
    ASSERT_EQ(b.RulesId, a.RulesId);
    const auto stored = [&](const char* getter) { return m_second.Read(std::string(getter) + "(" + id + ")"); };
    const auto premises = [](const std::vector<TDimension>& dims) { return rulestest::ids(dims); };
    // The user's click: errors end in a message box, as on screen.
    const auto click = [](TOVARMainForm& w, const char* button) { w.findChild<QToolButton*>(button)->click(); };

    // A adds Product; B, not knowing it, adds Customer group: refused, told, shown A's list.
    a.View(ListId::Dimensions)->selectIndex(1);
    click(a, "sbAddPremise");
    ASSERT_EQ(stored("$$GetPremisesAR^OV5AR"), ovc::DimensionPairsList(a.Editor().Premises));
    b.View(ListId::Dimensions)->selectIndex(2);
    click(b, "sbAddPremise");
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(m_ui.messages[0].text,
              "These rules were changed in another window after this window showed them, so your change was not "
              "saved. The rules are shown now as they are stored: make your change again if you still want it.");
    EXPECT_EQ(stored("$$GetPremisesAR^OV5AR"), ovc::DimensionPairsList(a.Editor().Premises));
    EXPECT_EQ(premises(b.Editor().Premises), m_dims[1]);
    EXPECT_EQ(b.View(ListId::Premise)->topLevelItemCount(), 1);
    EXPECT_EQ(b.RulesId, a.RulesId);
    // Made again, it is saved on top of A's.
    b.View(ListId::Dimensions)->selectIndex(2);
    click(b, "sbAddPremise");
    EXPECT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(premises(b.Editor().Premises), m_dims[1] + "," + m_dims[2]);
    EXPECT_EQ(stored("$$GetPremisesAR^OV5AR"), ovc::DimensionPairsList(b.Editor().Premises));

    // Other lists of A's out-of-date copy are A's alone: saved beside B's premises.
    a.View(ListId::Dimensions)->selectIndex(1);
    click(a, "sbAddConseq");
    a.BoundBox(0)->setEditText("3");
    EXPECT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(stored("$$GetConseqAR^OV5AR"), ovc::DimensionPairsList(a.Editor().Consequences));
    EXPECT_EQ(stored("$$GetPremisesAR^OV5AR"), ovc::DimensionPairsList(b.Editor().Premises));
    TMList perc;
    perc.SetAllList(stored("$$GetPercAR^OV5AR"));
    EXPECT_EQ(perc.GetList(1), "3");
    // A condition added in B while A adds one: A's is refused and A shows B's.
    m_ui.dialogs.push_back([](QDialog& d) {
        d.findChild<QLineEdit*>("edtFirstString")->setText("Student");
        return int(QDialog::Accepted);
    });
    b.View(ListId::Dimensions)->selectIndex(2);
    click(b, "sbAddRestriction");
    m_ui.dialogs.push_back([](QDialog& d) {
        d.findChild<QLineEdit*>("edtFirstString")->setText("Retail");
        return int(QDialog::Accepted);
    });
    a.View(ListId::Dimensions)->selectIndex(2);
    click(a, "sbAddRestriction");
    ASSERT_EQ(m_ui.messages.size(), 2u);
    ASSERT_EQ(a.Editor().Restrictions.size(), 1u);
    EXPECT_EQ(a.Editor().Restrictions[0].First, "Student");
    EXPECT_EQ(stored("$$GetRestrictionsAR^OV5AR"), ovc::RestrictionsList(b.Editor().Restrictions));
    EXPECT_EQ(premises(a.Editor().Premises), m_dims[1] + "," + m_dims[2]); // the whole stored rules shown

    // B deletes the rules; A's next edit says so and closes them.
    m_ui.answers.push_back(QMessageBox::Yes);
    b.miDeleteRulesClick();
    ASSERT_TRUE(b.RulesId.empty());
    ASSERT_TRUE(a.Recent().names().contains("Two windows"));
    a.View(ListId::Dimensions)->selectIndex(0);
    click(a, "sbAddJoin");
    EXPECT_EQ(m_ui.messages.back().text, "The rule set no longer exists in the store: another user has deleted it.");
    EXPECT_EQ(m_ui.messages.back().icon, QMessageBox::Critical);
    EXPECT_TRUE(a.RulesId.empty());
    EXPECT_TRUE(a.RulesName.empty());
    EXPECT_EQ(a.View(ListId::Premise)->topLevelItemCount(), 0);
    EXPECT_FALSE(a.View(ListId::Premise)->isEnabled());
    EXPECT_FALSE(a.BoundBox(0)->isEnabled());
    EXPECT_FALSE(a.Recent().names().contains("Two windows"));
    EXPECT_EQ(m_second.Read("$$GetRuleId^OV5AR(\"Two windows\")"), "");
    ovc::setStoredItemNoun(QString());
}
