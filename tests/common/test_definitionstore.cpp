// The stores of definitions and the shared New/Open/Delete flow with the parameters ov does
// not use: the rules and table routine names with their part routines that take no leading
// empty argument, dimension pairs without a subtotals flag, the first saves of a new
// definition, and the rule that window and id never disagree when a request fails.

#include "common/cubestore.h"
#include "common/definitionflow.h"
#include "common/definitionstore.h"
#include "common/itemlistform.h"
#include "common/scriptedui.h"
#include "connection/mlist.h"
#include "fakesession.h"
#include "testsupport.h"

#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

using namespace ovc;
using ovtest::FakeSession;

namespace {

struct StoreRow {
    const char* name;
    StoreRoutines routines;
    const char* getter;
    const char* setter;
    std::vector<std::string> log; // ... the read of a part, then its save: read, write, run
};

} // namespace

// Every request of a store, names and ids quoted as M literals, for the three programs.
TEST(DefinitionStore, RequestsOfEachStore)
{
    const StoreRow rows[] = {
        {"query", queryStoreRoutines(), "$$GetViewsSQ^OV5SQ", "SetViewsSQ^OV5SQ",
         {"R:$$OrderSQ^OV5SQ(,\"\")", "R:$$GetQueryId^OV5SQ(\"a\"\"b\")", "R:$$CreateNewSQ^OV5SQ(,\"x\"\"y\")",
          "X:d SetTableSQ^OV5SQ(,\"7\",\"1\")", "R:$$GetTableSQ^OV5SQ(,\"3\")", "R:$$ExistFactsMD^OV5MD(,\"1\")",
          "X:d KillSQ^OV5SQ(\"WH\",\"3\")", "R:$$GetViewsSQ^OV5SQ(,\"3\")", "R:$$GetViewsSQ^OV5SQ(,\"3\")", "W:views=L",
          "X:d SetViewsSQ^OV5SQ(,\"3\",views)"}},
        {"rules", rulesStoreRoutines(), "$$GetPremisesAR^OV5AR", "SetPremisesAR^OV5AR",
         {"R:$$OrderAR^OV5AR(,\"\")", "R:$$GetRuleId^OV5AR(\"a\"\"b\")", "R:$$CreateNewAR^OV5AR(,\"x\"\"y\")",
          "X:d SetTableAR^OV5AR(,\"7\",\"1\")", "R:$$GetTableAR^OV5AR(,\"3\")", "R:$$ExistFactsMD^OV5MD(,\"1\")",
          "X:d KillAR^OV5AR(\"WH\",\"3\")", "R:$$GetPremisesAR^OV5AR(\"3\")", "R:$$GetPremisesAR^OV5AR(\"3\")", "W:tmp=L",
          "X:d SetPremisesAR^OV5AR(\"3\",tmp)"}},
        {"table", tableStoreRoutines(), "$$GetColsTAB^OV5TAB", "SetColsTAB^OV5TAB",
         {"R:$$OrderTAB^OV5TAB(,\"\")", "R:$$GetTableId^OV5TAB(\"a\"\"b\")", "R:$$CreateNewTAB^OV5TAB(,\"x\"\"y\")",
          "X:d SetTableTAB^OV5TAB(,\"7\",\"1\")", "R:$$GetTableTAB^OV5TAB(,\"3\")", "R:$$ExistFactsMD^OV5MD(,\"1\")",
          "X:d KillTAB^OV5TAB(\"WH\",\"3\")", "R:$$GetColsTAB^OV5TAB(\"3\")", "R:$$GetColsTAB^OV5TAB(\"3\")", "W:cols=L",
          "X:d SetColsTAB^OV5TAB(\"3\",cols)"}},
    };
    for (const StoreRow& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSession server;
        server.onRead = [](const std::string& e) -> std::string {
            if (e.find("CreateNew") != std::string::npos)
                return "7";
            if (e.find("GetTable") != std::string::npos && e.find("GetTableId") == std::string::npos)
                return "1";
            if (e.find("ExistFacts") != std::string::npos)
                return "1";
            return "";
        };
        DefinitionStore store(server, row.routines);
        const std::string local = row.log[9].substr(2, row.log[9].find('=') - 2);
        EXPECT_TRUE(store.Items().empty());
        EXPECT_EQ(store.IdByName("a\"b"), "");
        EXPECT_EQ(store.Create("x\"y", "1"), "7");
        EXPECT_EQ(store.ExistingCubeOf("3"), "1");
        store.Delete("3");
        store.ReadPart(row.getter, "3");
        store.SavePart({row.getter, row.setter, local}, "3", "L");
        EXPECT_EQ(server.log, row.log);
    }
}

// A save first reads the stored part: it goes on when that is what this store last read or
// wrote (empty for a part never read), and writes nothing when another window changed it; a
// definition that is gone goes on to the save, which the store refuses.
TEST(DefinitionStore, SaveChecksThePartFirst)
{
    const DefinitionPart premises{"$$GetPremisesAR^OV5AR", "SetPremisesAR^OV5AR", "tmp"};
    FakeSession server;
    server.replies["$$GetNameAR^OV5AR(,\"3\")"] = "Basket";
    server.replies["$$GetPremisesAR^OV5AR(\"3\")"] = "A";
    DefinitionStore store(server, rulesStoreRoutines());
    store.ReadPart(premises.getter, "3");
    store.SavePart(premises, "3", "B");
    EXPECT_EQ(server.log, (std::vector<std::string>{"R:$$GetPremisesAR^OV5AR(\"3\")", "R:$$GetPremisesAR^OV5AR(\"3\")",
                                                    "W:tmp=B", "X:d SetPremisesAR^OV5AR(\"3\",tmp)"}));
    // What this store wrote is what it expects next.
    server.log.clear();
    store.SavePart(premises, "3", "C");
    EXPECT_EQ(server.count("X:"), 1);
    // Another window stored "D": refused before anything is written; again until read again.
    server.replies["$$GetPremisesAR^OV5AR(\"3\")"] = "D";
    server.log.clear();
    EXPECT_THROW(store.SavePart(premises, "3", "E"), DefinitionChanged);
    EXPECT_THROW(store.SavePart(premises, "3", "E"), DefinitionChanged);
    EXPECT_EQ(server.count("W:"), 0);
    EXPECT_EQ(server.count("X:"), 0);
    EXPECT_EQ(store.ReadPart(premises.getter, "3"), "D");
    store.SavePart(premises, "3", "E");
    EXPECT_EQ(server.locals["tmp"], "E");
    // A part never read is expected empty (a new definition's); another id is apart.
    server.replies["$$GetPremisesAR^OV5AR(\"4\")"] = "";
    store.SavePart(premises, "4", "F");
    EXPECT_EQ(server.log.back(), "X:d SetPremisesAR^OV5AR(\"4\",tmp)");
    // Gone: the name reads empty, the save goes on and the store's refusal comes back.
    server.replies["$$GetNameAR^OV5AR(,\"3\")"] = "";
    server.replies["$$GetPremisesAR^OV5AR(\"3\")"] = "";
    server.onExecute = [](const std::string&) -> std::string { throw std::runtime_error("<U-OVNOITEM>ObjId+2^OV51"); };
    EXPECT_THROW(
        try { store.SavePart(premises, "3", "G"); } catch (const DefinitionChanged&) { FAIL() << "not a change"; },
        std::runtime_error);
}

// A stored cube that no longer exists, or none at all, is no cube; an empty cube id is not asked.
TEST(DefinitionStore, ExistingCubeOf)
{
    FakeSession server;
    server.replies = {{"$$GetTableAR^OV5AR(,\"1\")", "4"}, {"$$ExistFactsMD^OV5MD(,\"4\")", "0"},
                      {"$$GetTableAR^OV5AR(,\"2\")", ""}};
    DefinitionStore store(server, rulesStoreRoutines());
    EXPECT_EQ(store.ExistingCubeOf("1"), "");
    EXPECT_EQ(store.ExistingCubeOf("2"), "");
    EXPECT_EQ(server.count("R:$$ExistFactsMD"), 1);
}

// Dimension pairs of the rules and tables carry no subtotals flag: SubTotals keeps "1", and
// a pair on attribute 2 shows that attribute's name and type.
TEST(CubeStore, DimensionPairsAndConditionsFromLists)
{
    TMList m;
    FakeSession server;
    server.replies = {
        {"$li($$GetDimAttrMD^OV5MD(,\"11\",\"2\"),1)", "Region code"},
        {"$li($$GetDimAttrMD^OV5MD(,\"11\",\"2\"),2)", "1"},
        {"$$GetDimNameMD^OV5MD(,\"12\")", "Month"},
        {"$lg($$GetDimAttrMD^OV5MD(,\"12\",\"1\"),2)", "5"},
    };
    CubeStore cubes(server);
    const auto pairs = cubes.DimensionsFromList(m.lb(m.lb(11, 2)), false);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].Id, "11");
    EXPECT_EQ(pairs[0].Attribute, "2");
    EXPECT_EQ(pairs[0].Name, "Region code");
    EXPECT_EQ(pairs[0].Type, "1");
    EXPECT_EQ(pairs[0].SubTotals, "1");
    EXPECT_EQ(cubes.DimensionsFromList(m.lb(m.lb(11, 2, 0)), true)[0].SubTotals, "0");

    const auto conditions = cubes.ConditionsFromList(m.lb(m.lb(12, 1, 8, 3, 6)));
    ASSERT_EQ(conditions.size(), 1u);
    EXPECT_EQ(conditions[0].DimName, "Month");
    EXPECT_EQ(conditions[0].DimType, "5");
    EXPECT_EQ(conditions[0].Kind, "8");
    EXPECT_EQ(conditions[0].Second, "6");
    EXPECT_TRUE(cubes.DimensionsFromList("", false).empty());
}

TEST(CubeStore, MetadataWithoutMeasures)
{
    TMList m;
    FakeSession server;
    server.replies = {{"$$GetNameFactsMD^OV5MD(,\"1\")", "Sales"},
                      {"$$GetDimsMD^OV5MD(,\"1\")", m.lb(11)},
                      {"$$GetDimNameMD^OV5MD(,\"11\")", "Region"},
                      {"$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)", "0"},
                      {"$$GetMeasuresMD^OV5MD(,\"1\")", m.lb(m.lb("Amount"), "not a list")}};
    CubeStore cubes(server);
    const CubeMetadata rules = cubes.LoadCubeMetadata("1", false);
    EXPECT_EQ(rules.CubeName, "Sales");
    ASSERT_EQ(rules.Dimensions.size(), 1u);
    EXPECT_EQ(rules.Dimensions[0].Attribute, "1");
    EXPECT_EQ(server.count("R:$$GetMeasuresMD"), 0);
    const CubeMetadata query = cubes.LoadCubeMetadata("1");
    EXPECT_EQ(query.Measures, (std::vector<std::string>{"Amount", ""}));
}

// {====== The flow with the rules program's parameters

namespace {

class RulesFlow : public ::testing::Test {
protected:
    ovtest::TempSettings settings;
    ScriptedUi ui;
    ScriptedUi::Scope scope{ui};
    FakeSession server;
    QWidget window;
    QMenu reopen;
    std::string RulesId, RulesName, CubeId, CubeName;
    // What the window shows.
    std::vector<TDimension> premises;
    QString shownName, shownCube;
    bool enabled = false;
    std::vector<std::string> failing; // reads and commands that fail
    std::unique_ptr<DefinitionFlow> flow;

    void SetUp() override
    {
        TMList m;
        window.setWindowTitle("Orvanta Association Rules @ host : USER");
        server.replies = {
            {"$$OrderFactsMD^OV5MD(,\"\")", "1"},
            {"$$OrderFactsMD^OV5MD(,\"1\")", ""},
            {"$$GetNameFactsMD^OV5MD(,\"1\")", "Sales"},
            {"$$GetDimsMD^OV5MD(,\"1\")", ""},
            {"$$OrderAR^OV5AR(,\"\")", "3"},
            {"$$OrderAR^OV5AR(,\"3\")", "4"},
            {"$$OrderAR^OV5AR(,\"4\")", ""},
            {"$$GetNameAR^OV5AR(,\"3\")", "Basket"},
            {"$$GetNameAR^OV5AR(,\"4\")", "Other"},
            {"$$GetRuleId^OV5AR(\"Basket\")", "3"},
            {"$$GetRuleId^OV5AR(\"Other\")", "4"},
            {"$$GetTableAR^OV5AR(,\"3\")", "1"},
            {"$$GetTableAR^OV5AR(,\"4\")", "1"},
            {"$$ExistFactsMD^OV5MD(,\"1\")", "1"},
            {"$$GetPremisesAR^OV5AR(\"3\")", m.lb(m.lb(11, 2))},
            {"$$GetPremisesAR^OV5AR(\"4\")", m.lb(m.lb(11, 2), m.lb(11, 2))},
            {"$li($$GetDimAttrMD^OV5MD(,\"11\",\"2\"),1)", "Region code"},
            {"$li($$GetDimAttrMD^OV5MD(,\"11\",\"2\"),2)", "1"},
            {"$$CreateNewAR^OV5AR(,\"New rules\")", "9"},
            {"$$GetPercAR^OV5AR(\"9\")", ""},
        };
        server.onExecute = [this](const std::string& c) {
            fail(c);
            return std::string();
        };
        const auto answer = server.replies;
        server.replies.clear();
        server.onRead = [this, answer](const std::string& e) {
            fail(e);
            auto it = answer.find(e);
            if (it == answer.end())
                throw std::runtime_error("<UNDEFINED> " + e);
            return it->second;
        };

        DefinitionHooks hooks;
        hooks.load = [this](const std::string& id, const std::string& cube, bool created) {
            CubeStore cubes(server);
            const std::string name = cubes.LoadCubeMetadata(cube, false).CubeName;
            std::vector<TDimension> read;
            if (!created)
                read = cubes.DimensionsFromList(flow->Store().ReadPart("$$GetPremisesAR^OV5AR", id), false);
            return LoadedDefinition{name, [this, read] { premises = read; }};
        };
        hooks.saveNew = [this](const std::string& id) {
            TMList m;
            flow->Store().SavePart({"$$GetPercAR^OV5AR", "SetPersAR^OV5AR", "tmp"}, id, m.lb(1, 80, 10, 80));
        };
        hooks.clearView = [this] {
            premises.clear();
            shownName.clear();
            shownCube.clear();
        };
        hooks.showNames = [this](const QString& name, const QString& cube) {
            shownName = name;
            shownCube = cube;
        };
        hooks.enableControls = [this](bool on) { enabled = on; };
        flow = std::make_unique<DefinitionFlow>(&window, server, rulesFlowParams(),
                                                DefinitionMembers{RulesId, RulesName, CubeId, CubeName}, hooks);
        flow->attachMenus(&reopen, nullptr, nullptr);
    }

    void fail(const std::string& request)
    {
        if (std::find(failing.begin(), failing.end(), request) != failing.end())
            throw std::runtime_error("<U-OVTEST>" + request);
    }

    static ScriptedUi::DialogHandler typeName(const char* name)
    {
        return [name](QDialog& d) {
            static_cast<TNewItemForm&>(d).setItemName(name);
            return int(QDialog::Accepted);
        };
    }

    // The state the window shows agrees with the members.
    void expectOpen(const std::string& id, const char* name, size_t nPremises)
    {
        EXPECT_EQ(RulesId, id);
        EXPECT_EQ(RulesName, name);
        EXPECT_EQ(CubeId, "1");
        EXPECT_EQ(CubeName, "Sales");
        EXPECT_EQ(shownName, name);
        EXPECT_EQ(shownCube, "Sales");
        EXPECT_EQ(premises.size(), nPremises);
        EXPECT_TRUE(enabled);
    }
    void expectNothingOpen()
    {
        EXPECT_EQ(RulesId, "");
        EXPECT_EQ(RulesName, "");
        EXPECT_EQ(CubeId, "");
        EXPECT_EQ(CubeName, "");
        EXPECT_EQ(shownName, "");
        EXPECT_TRUE(premises.empty());
        EXPECT_FALSE(enabled);
    }
};

} // namespace

TEST_F(RulesFlow, OpenNewAndDeleteWithTheRulesRoutines)
{
    flow->OpenByName("Basket");
    expectOpen("3", "Basket", 1);
    EXPECT_EQ(premises[0].Name, "Region code");
    EXPECT_EQ(premises[0].SubTotals, "1");
    EXPECT_EQ(flow->Recent().names(), QStringList{"Basket"});
    EXPECT_EQ(reopen.actions().size(), 1);

    // New: rules texts, the create and binding, then the default bounds before the window shows it.
    ui.dialogs = {typeName("basket"), typeName(" New \"rules\" ")};
    server.replies["$$CreateNewAR^OV5AR(,\"New  rules\")"] = "9";
    server.log.clear();
    flow->New();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Rules name must be different from the any other existing rules name.");
    EXPECT_EQ(ui.messages[0].title, "Orvanta Association Rules @ host : USER");
    EXPECT_EQ(ui.dialogTitles[0], "Create New Orvanta Association Rules");
    expectOpen("9", "New  rules", 0);
    TMList m;
    const std::vector<std::string> tail(server.log.end() - 7, server.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"R:$$CreateNewAR^OV5AR(,\"New  rules\")",
                                              "X:d SetTableAR^OV5AR(,\"9\",\"1\")", "R:$$GetNameFactsMD^OV5MD(,\"1\")",
                                              "R:$$GetDimsMD^OV5MD(,\"1\")", "R:$$GetPercAR^OV5AR(\"9\")",
                                              "W:tmp=" + m.lb(1, 80, 10, 80),
                                              "X:d SetPersAR^OV5AR(\"9\",tmp)"}));
    EXPECT_EQ(flow->Recent().names(), (QStringList{"New  rules", "Basket"}));

    ui.answers.push_back(QMessageBox::Yes);
    flow->Delete();
    EXPECT_EQ(ui.messages.back().text, "Are you sure want to delete this Orvanta Association Rules?");
    EXPECT_EQ(server.log.back(), "X:d KillAR^OV5AR(\"WH\",\"9\")");
    expectNothingOpen();
    EXPECT_EQ(flow->Recent().names(), QStringList{"Basket"});
}

// A read that fails while other rules are open leaves them open, shown and under their id.
TEST_F(RulesFlow, FailedOpenKeepsTheOpenDefinition)
{
    flow->OpenByName("Basket");
    for (const char* request : {"$$GetTableAR^OV5AR(,\"4\")", "$$GetPremisesAR^OV5AR(\"4\")",
                                "$li($$GetDimAttrMD^OV5MD(,\"11\",\"2\"),2)"}) {
        SCOPED_TRACE(request);
        failing = {request};
        EXPECT_THROW(flow->OpenByName("Other"), std::runtime_error);
        expectOpen("3", "Basket", 1);
    }
    failing.clear();
    flow->OpenByName("Other");
    expectOpen("4", "Other", 2);
}

// New: a refused create changes nothing; a failure once the rules exist leaves nothing open.
TEST_F(RulesFlow, FailedNewKeepsWindowAndIdTogether)
{
    flow->OpenByName("Basket");
    ui.dialogs = {typeName("New rules")};
    failing = {"$$CreateNewAR^OV5AR(,\"New rules\")"};
    EXPECT_THROW(flow->New(), std::runtime_error);
    expectOpen("3", "Basket", 1);

    for (const char* request : {"d SetTableAR^OV5AR(,\"9\",\"1\")", "$$GetDimsMD^OV5MD(,\"1\")",
                                "d SetPersAR^OV5AR(\"9\",tmp)"}) {
        SCOPED_TRACE(request);
        failing.clear();
        flow->OpenByName("Basket");
        ui.dialogs = {typeName("New rules")};
        failing = {request};
        EXPECT_THROW(flow->New(), std::runtime_error);
        expectNothingOpen();
        EXPECT_EQ(flow->Recent().names(), QStringList{"Basket"});
    }
}

// Rules whose cube is gone: the question names them; Yes removes them even when the window
// then has nothing open, also when the removal fails.
TEST_F(RulesFlow, MissingCubeClosesEitherWay)
{
    flow->OpenByName("Basket");
    server.replies["$$GetTableAR^OV5AR(,\"4\")"] = "";
    server.replies["$$GetRuleId^OV5AR(\"Gone\")"] = "";
    ui.answers.push_back(QMessageBox::No);
    flow->OpenByName("Other");
    EXPECT_EQ(ui.messages.back().text,
              "Orvanta cube for rules \"Other\" does not exist in this Orvanta storage.\nRemove this rules?");
    EXPECT_EQ(ui.messages.back().icon, QMessageBox::Critical);
    expectNothingOpen();
    EXPECT_EQ(server.count("X:d KillAR"), 0);

    flow->OpenByName("Basket");
    ui.answers.push_back(QMessageBox::Yes);
    failing = {"d KillAR^OV5AR(\"WH\",\"4\")"};
    EXPECT_THROW(flow->OpenByName("Other"), std::runtime_error);
    expectNothingOpen();

    flow->OpenByName("Basket");
    failing.clear();
    ui.answers.push_back(QMessageBox::Yes);
    flow->OpenByName("Other");
    EXPECT_EQ(server.log.back(), "X:d KillAR^OV5AR(\"WH\",\"4\")");
    expectNothingOpen();

    // An unknown name: reported, dropped from the recent list, nothing else changes.
    flow->OpenByName("Basket");
    flow->OpenByName("Gone");
    EXPECT_EQ(ui.messages.back().text, "Orvanta rules \"Gone\" does not exist in this Orvanta storage.");
    expectOpen("3", "Basket", 1);
}

// }======
