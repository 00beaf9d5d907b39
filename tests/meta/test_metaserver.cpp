// ovmeta's main window against a real kestrumd with the demo store: typed names cleaned and
// compared ignoring case, an existing dimension reused, moves at the ends, an empty dimension
// list, the two deletions and their replies, and Reconnect.
#include "meta/ovmainform.h"
#include "support.h"

#include "common/connections.h"
#include "common/storerefusals.h"
#include "common/util.h"
#include "connection/mlist.h"
#include "tests/common/testsupport.h"
#include "tests/support/kestrumd_server.h"

#include <QAction>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace meta;
using namespace metatest;

namespace {

// USER with the store, Sales (50 facts), "Doomed" (one fact), and "Empty" and "Gone" without
// dimensions, measures or facts.
class Server : public ovtest::KestrumdServer {
public:
    static Server& instance()
    {
        // The function-local static starts one server on first use and shares it across all tests.
        // Cubes made by one test stay for the next, which is why each test creates its cube under
        // its own name.
        static Server s;
        return s;
    }

private:
    // Installs the routines in USER, runs the setup routine below, then starts the server. SetUp
    // checks ok() and shows log() when the start failed.
    Server() : KestrumdServer("ovmeta-window")
    {
        installRoutines("USER");
        // Sales(50) builds Sales with its facts. Doomed gets a Region dimension and an Amount
        // measure, then one fact. Empty and Gone are only created.
        runDemo("USER", "Setup",
                "Setup ; the test cubes\n"
                " n c d Sales(50)\n"
                " s c=$$Cube(\"Doomed\",$lb($lb(\"Region\",0)),$lb(\"Amount\"))\n"
                " d AddFactData^OV51(\"Doomed\",$lb(5),$lb(\"North\"))\n"
                " s c=$$CreateFactsMD^OV5MD(,\"Empty\"),c=$$CreateFactsMD^OV5MD(,\"Gone\")\n"
                " q\n");
        start();
    }
};

// Each test gets its own connection, logging session and window; only the server and its store are
// shared.
class MetaServer : public ::testing::Test {
protected:
    ovtest::TempSettings settings;
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope{ui};
    std::unique_ptr<Connection> c;
    std::unique_ptr<LoggingSession> s;
    std::unique_ptr<TOVMainForm> w;

    void SetUp() override
    {
        // A missing server binary skips the test; a server that did not start fails it and shows
        // its log.
        if (!ovtest::KestrumdServer::built())
            GTEST_SKIP() << "kestrumd was not built";
        ASSERT_TRUE(Server::instance().ok()) << Server::instance().log();
        c = std::make_unique<Connection>(Server::instance().port(), "USER");
        // The window talks through the logging session, so s->log holds the window's requests.
        // read() and cubeId() go to the connection's session directly and stay out of that log.
        s = std::make_unique<LoggingSession>(c->session);
        w = std::make_unique<TOVMainForm>(*s);
        w->ConnectOnFirstShow = false;
        w->setWindowTitle("Orvanta Meta @ 127.0.0.1 : USER");
    }
    std::string read(const std::string& e) { return c->session.Read(e); }
    // Looks the cube up by name, the name passed as a quoted M string.
    std::string cubeId(const std::string& name) { return read("$$CubeByName^OV51(" + ovc::mString(name) + ")"); }
    void open(const std::string& name) { w->OpenCube(cubeId(name)); }
    // A new cube "name" through the New dialog.
    void newCube(const QString& name)
    {
        ui.dialogs.push_back(typeCubeName(name));
        const std::string before = w->CubeId;
        w->miNewClick();
        ASSERT_NE(w->CubeId, before);
    }
    QTreeWidget* list(const char* name) { return w->findChild<QTreeWidget*>(name); }
    // A row of -1 clears the selection, for the clicks made with nothing selected.
    void select(const char* name, int row) { list(name)->setCurrentItem(row < 0 ? nullptr : list(name)->topLevelItem(row)); }
    // Counts the dimensions of the whole store, not those of the open cube.
    size_t storeDimensions() { return MetaStore(c->session).StoreDimensions().size(); }
    bool enabled(const char* name)
    {
        if (auto* a = w->findChild<QAction*>(name))
            return a->isEnabled();
        return w->findChild<QWidget*>(name)->isEnabled();
    }
    std::vector<QString> messages()
    {
        std::vector<QString> out;
        for (const auto& m : ui.messages)
            out.push_back(m.text);
        return out;
    }
};

// Typed names lose their double quotes and outer blanks; a name equal to another ignoring
// case is refused and the dialog comes back with what was typed.
TEST_F(MetaServer, TypedNamesAreCleanedAndComparedIgnoringCase)
{
    // The quote becomes a blank and the outer blanks go; the store holds the same cleaned name.
    newCube("  Cl\"ean ");
    EXPECT_EQ(w->CubeName, "Cl ean");
    EXPECT_EQ(read("$$GetNameFactsMD^OV5MD(," + ovc::mString(w->CubeId) + ")"), "Cl ean");

    // Kept what was typed: the next showing checks the edit and cancels.
    auto keeps = [](const char* edit, QString typed) -> Handler {
        return [=](QDialog& d) {
            EXPECT_EQ(d.findChild<QLineEdit*>(edit)->text(), typed);
            return int(QDialog::Rejected);
        };
    };
    // A row with a warning must bring its dialog back, so it scripts a second showing. A row
    // without one is accepted at the first showing.
    const struct {
        const char* name;
        Handler first;
        Handler second;
        void (TOVMainForm::*click)();
        const char* warning;  // nullptr: accepted
    } rows[] = {
        {"dimension a\"b", newDimension("  a\"b ", 2), nullptr, &TOVMainForm::sbNewDimClick, nullptr},
        {"dimension REGION", newDimension("REGION"), keeps("edtDimName", "REGION"), &TOVMainForm::sbNewDimClick,
         "Dimension \"REGION\" already exist in the current Orvanta storage, enter another dimension name"},
        {"dimension of blanks and quotes", newDimension(" \"\" "), keeps("edtDimName", " \"\" "),
         &TOVMainForm::sbNewDimClick, "There must be entered valid name of the new dimension."},
        {"no dimension chosen", existingDimension("no such"), cancel(), &TOVMainForm::sbNewDimClick,
         "There must be selected existing or entered options of the new dimension."},
        {"measure Amount", newMeasure("Amount"), nullptr, &TOVMainForm::sbNewMeasClick, nullptr},
        {"measure amount", newMeasure("amount"), keeps("edtMeasName", "amount"), &TOVMainForm::sbNewMeasClick,
         "Measure \"amount\" already exist in the current Orvanta cube, enter another measure name"},
        {"measure  a\"b ", newMeasure("  a\"b "), nullptr, &TOVMainForm::sbNewMeasClick, nullptr},
        {"measure of blanks", newMeasure("   "), cancel(), &TOVMainForm::sbNewMeasClick,
         "There must be entered valid name of the new measure."},
        {"cube sales", typeCubeName("sales"), keeps("edtCubeName", "sales"), &TOVMainForm::miNewClick,
         "Cube name must be different from the any other existing cube name."},
        {"cube of quotes", typeCubeName(" \"\" "), cancel(), &TOVMainForm::miNewClick,
         "Cube name cannot be an empty string."},
    };
    // An empty dialog queue after the click shows the dialog appeared exactly as many times as the
    // row scripted.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ui.messages.clear();
        ui.dialogs.push_back(r.first);
        if (r.second)
            ui.dialogs.push_back(r.second);
        (w.get()->*r.click)();
        if (r.warning) {
            ASSERT_EQ(ui.messages.size(), 1u);
            EXPECT_EQ(ui.messages[0].icon, QMessageBox::Warning);
            EXPECT_EQ(ui.messages[0].text, r.warning);
        } else {
            EXPECT_TRUE(ui.messages.empty());
        }
        EXPECT_TRUE(ui.dialogs.empty());
    }
    EXPECT_EQ(w->CubeName, "Cl ean") << "refused cubes were not created";
    // What the store holds of the cube.
    ovc::CubeStore cubes(c->session);
    const auto stored = cubes.LoadCubeMetadata(w->CubeId);
    ASSERT_EQ(stored.Dimensions.size(), 1u);
    EXPECT_EQ(stored.Dimensions[0].Name, "a b");
    EXPECT_EQ(stored.Dimensions[0].Type, "2");
    EXPECT_EQ(stored.Measures, (std::vector<std::string>{"Amount", "a b"}));
}

// Choosing the existing Region adds it to the cube without adding a store dimension. The cube's
// dimension list and its meta dims node both hold Region's id, paired with 1, and the new row is
// selected.
TEST_F(MetaServer, AnExistingDimensionIsReusedWithoutCreatingOne)
{
    newCube("Reuse");
    const size_t before = storeDimensions();
    ui.dialogs.push_back(existingDimension("Region"));
    w->sbNewDimClick();
    EXPECT_EQ(storeDimensions(), before);
    ASSERT_EQ(w->Dimensions().size(), 1u);
    const std::string regionId = w->Dimensions()[0].Id;
    EXPECT_EQ(read("$$GetDimNameMD^OV5MD(," + ovc::mString(regionId) + ")"), "Region");
    const std::string id = ovc::mString(w->CubeId);
    EXPECT_EQ(read("$lg($$GetDimsMD^OV5MD(," + id + "),1)"), regionId);
    EXPECT_EQ(read("$lg($lg(^R9(\"WH\",\"MD\",\"F\"," + id + ",\"meta dims\"),1),1)"), regionId);
    EXPECT_EQ(read("$lg($lg(^R9(\"WH\",\"MD\",\"F\"," + id + ",\"meta dims\"),1),2)"), "1");
    EXPECT_EQ(list("lwDimensions")->currentItem(), list("lwDimensions")->topLevelItem(0));
}

// Up on the first row, Down on the last, and either with no selection must send nothing and leave
// the order as it was.
TEST_F(MetaServer, MovesAtTheEndsAndWithoutSelectionWriteNothing)
{
    open("Sales");
    s->log.clear();
    const std::vector<std::string> dims = {w->Dimensions()[0].Name, w->Dimensions()[1].Name};
    const struct {
        const char* list;
        int row;
        void (TOVMainForm::*click)();
    } rows[] = {
        {"lwDimensions", 0, &TOVMainForm::sbDimUpClick},
        {"lwDimensions", int(w->Dimensions().size()) - 1, &TOVMainForm::sbDimDownClick},
        {"lwDimensions", -1, &TOVMainForm::sbDimDownClick},
        {"lwMeasures", 0, &TOVMainForm::sbMeasUpClick},
        {"lwMeasures", int(w->Measures().size()) - 1, &TOVMainForm::sbMeasDownClick},
        {"lwMeasures", -1, &TOVMainForm::sbMeasUpClick},
    };
    for (const auto& r : rows) {
        select(r.list, r.row);
        (w.get()->*r.click)();
    }
    EXPECT_TRUE(s->log.empty());
    EXPECT_EQ(w->Dimensions()[0].Name, dims[0]);
    // The last measure up moves it and saves.
    select("lwMeasures", 1);
    w->sbMeasUpClick();
    EXPECT_EQ(w->Measures(), (std::vector<std::string>{"Quantity", "Amount"}));
    EXPECT_EQ(ovc::CubeStore(c->session).MeasureNames(w->CubeId), w->Measures());
    // Moves Quantity back, so Sales keeps its order for later tests on the shared store.
    select("lwMeasures", 0);
    w->sbMeasDownClick();
}

// A measure the store refuses: the save is rolled back and leaves no transaction open.
TEST_F(MetaServer, ARefusedMeasureSaveLeavesNoTransactionOpen)
{
    // The save goes through MetaStore over the logging session with a 201-byte name. It throws,
    // the stored list keeps only First, and a $tl of 0 means no transaction was left open.
    newCube("Rollback");
    ui.dialogs.push_back(newMeasure("First"));
    w->sbNewMeasClick();
    // Longer than the store takes; the window's dialog would not let it through.
    EXPECT_THROW(MetaStore(*s).SaveCubeMeasures(w->CubeId, {"First", std::string(201, 'x')}), std::exception);
    EXPECT_EQ(ovc::CubeStore(c->session).MeasureNames(w->CubeId), std::vector<std::string>{"First"});
    EXPECT_EQ(read("$tl"), "0");
}

// Names the store would refuse (more than 200 bytes, a control character inside) are refused
// in the add dialogs as the store counts them, and the dialog comes back with what was typed;
// nothing is written. Names of exactly 200 bytes are taken. Afterwards window and store hold
// the same lists.
TEST_F(MetaServer, NamesTheStoreWouldRefuseBringTheDialogBack)
{
    // Byte counts are of UTF-8: ö takes two bytes, so 101 of them make 202 and are refused, while
    // 100 make exactly 200 and are taken.
    newCube("Limits");
    const size_t storeDims = storeDimensions();
    auto keeps = [](const char* edit, QString typed) -> Handler {
        return [=](QDialog& d) {
            EXPECT_EQ(d.findChild<QLineEdit*>(edit)->text(), typed);
            return int(QDialog::Rejected);
        };
    };
    const QString x250(250, 'x');
    const QString oe101 = QString(101, QChar(0xF6));  // 101 characters, 202 bytes
    const QString x200(200, 'y');
    const QString oe100 = QString(100, QChar(0xF6));  // 200 bytes
    const struct {
        const char* name;
        QString typed;
        bool dimension;
        const char* warning;  // nullptr: accepted
    } rows[] = {
        {"measure of 250 bytes", x250, false,
         "Measure name cannot be longer than 200 bytes; this one has 250 (a letter such as \"ö\" takes two)."},
        {"measure of 101 ö", oe101, false,
         "Measure name cannot be longer than 200 bytes; this one has 202 (a letter such as \"ö\" takes two)."},
        {"measure with a tab inside", QStringLiteral("a\tb"), false,
         "Measure name cannot hold control characters such as a tab."},
        {"dimension of 250 bytes", x250, true,
         "Dimension name cannot be longer than 200 bytes; this one has 250 (a letter such as \"ö\" takes two)."},
        {"dimension of 101 ö", oe101, true,
         "Dimension name cannot be longer than 200 bytes; this one has 202 (a letter such as \"ö\" takes two)."},
        {"dimension with a tab inside", QStringLiteral("a\tb"), true,
         "Dimension name cannot hold control characters such as a tab."},
        {"measure of 200 bytes", x200, false, nullptr},
        {"dimension of 100 ö", oe100, true, nullptr},
        {"measure Menge", QStringLiteral("Menge"), false, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ui.messages.clear();
        s->log.clear();
        ui.dialogs.push_back(r.dimension ? newDimension(r.typed) : newMeasure(r.typed));
        if (r.warning)
            ui.dialogs.push_back(keeps(r.dimension ? "edtDimName" : "edtMeasName", r.typed));
        (w.get()->*(r.dimension ? &TOVMainForm::sbNewDimClick : &TOVMainForm::sbNewMeasClick))();
        EXPECT_TRUE(ui.dialogs.empty()) << "the dialog came back";
        if (r.warning) {
            ASSERT_EQ(ui.messages.size(), 1u);
            EXPECT_EQ(ui.messages[0].icon, QMessageBox::Warning);
            EXPECT_EQ(ui.messages[0].text, r.warning);
            // A refused name may be read about but must write nothing: every logged request starts
            // with R:.
            for (const std::string& l : s->log)
                EXPECT_EQ(l.rfind("R:", 0), 0u) << "only reads: " << l;
        } else {
            EXPECT_TRUE(ui.messages.empty());
        }
    }
    // The 100 ö dimension is the only one added to the store; the refused names created none.
    EXPECT_EQ(storeDimensions(), storeDims + 1);
    const auto stored = ovc::CubeStore(c->session).LoadCubeMetadata(w->CubeId);
    EXPECT_EQ(stored.Measures, w->Measures());
    EXPECT_EQ(stored.Measures, (std::vector<std::string>{x200.toStdString(), "Menge"}));
    ASSERT_EQ(stored.Dimensions.size(), 1u);
    EXPECT_EQ(stored.Dimensions[0].Name, oe100.toStdString());
    EXPECT_EQ(w->Dimensions().size(), 1u);
}

// A save refused because another user deleted the cube: rolled back, no transaction left
// open, and the window shows no cube, as the store holds none.
TEST_F(MetaServer, ASaveRefusedForADeletedCubeLeavesNoCubeOpen)
{
    // The cube is killed behind the window's back. The next measure save must fail with the
    // deleted-cube text, leave no transaction, write no node for the cube, and close the cube in
    // the window.
    newCube("Vanishing");
    ui.dialogs.push_back(newMeasure("Kept"));
    w->sbNewMeasClick();
    const std::string id = ovc::mString(w->CubeId);
    ASSERT_EQ(read("$$KillFactsMD^OV5MD(," + id + ")"), "1");
    ui.dialogs.push_back(newMeasure("Late"));
    try {
        w->sbNewMeasClick();
        ADD_FAILURE() << "the save was not refused";
    } catch (const std::exception& e) {
        EXPECT_EQ(ovc::ErrorText(e), "The cube no longer exists in the store: another user has deleted it.");
    }
    EXPECT_EQ(read("$tl"), "0");
    EXPECT_EQ(read("$d(^R9(\"WH\",\"MD\",\"F\"," + id + "))"), "0");
    EXPECT_EQ(read("$d(^R9(\"WH\",\"MD\",\"meas\",1," + id + "))"), "0");
    EXPECT_EQ(w->CubeId, "");
    EXPECT_EQ(list("lwMeasures")->topLevelItemCount(), 0);
    EXPECT_FALSE(enabled("sbNewMeas"));
}

// Shrinking the measure list removes the copies of the measures it no longer holds, and only
// this cube's: the store then holds exactly the list, in its node format.
TEST_F(MetaServer, ShrinkingTheMeasureListLeavesNoCopiesBehind)
{
    // Copy 5 is compared with the stored form: the name, 1, and the additive list as the server
    // builds it.
    newCube("Shrinking");
    for (const char* m : {"M1", "M2", "M3", "M4", "M5"}) {
        ui.dialogs.push_back(newMeasure(m));
        w->sbNewMeasClick();
    }
    const std::string id = ovc::mString(w->CubeId);
    auto copy = [&](int n) { return read("$g(^R9(\"WH\",\"MD\",\"meas\"," + std::to_string(n) + "," + id + "))"); };
    ASSERT_EQ(copy(5), TMList().lb("M5", 1, read("$lb(\"FULL\",\"\",$LB(0,1,2,3,4))")));
    // Sales' copies 1 and 2 are kept, to check later that the shrink kills only this cube's
    // copies.
    open("Sales");
    const std::string sales = ovc::mString(w->CubeId);
    const std::string salesCopies = read("$g(^R9(\"WH\",\"MD\",\"meas\",1," + sales + "))") + "|" +
                                    read("$g(^R9(\"WH\",\"MD\",\"meas\",2," + sales + "))");
    open("Shrinking");
    // Deleting row 1 twice removes M2, then M3, leaving M1, M4 and M5.
    for (int i = 0; i < 2; ++i) {
        select("lwMeasures", 1);
        ui.answers.push_back(QMessageBox::Yes);
        w->sbDelMeasClick();
    }
    EXPECT_EQ(w->Measures(), (std::vector<std::string>{"M1", "M4", "M5"}));
    EXPECT_EQ(ovc::CubeStore(c->session).MeasureNames(w->CubeId), w->Measures());
    // Copies and order entries exist only at numbers 1 to 3, and number 3 now holds M5.
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(read("$d(^R9(\"WH\",\"MD\",\"meas\"," + std::to_string(n) + "," + id + "))"), n <= 3 ? "1" : "0");
        EXPECT_EQ(read("$d(^R9(\"WH\",\"MD\",\"F\"," + id + ",\"meas\"," + std::to_string(n) + "))"),
                  n <= 3 ? "1" : "0");
    }
    EXPECT_EQ(read("$lg(^R9(\"WH\",\"MD\",\"meas\",3," + id + "),1)"), "M5");
    EXPECT_EQ(read("$$ListOk^OV51(^R9(\"WH\",\"MD\",\"F\"," + id + ",\"meta meas\"))"), "1");
    EXPECT_EQ(read("$ll(^R9(\"WH\",\"MD\",\"F\"," + id + ",\"meta meas\"))"), "3");
    // Another cube's copies stay; no local is left behind but those the save is known to set.
    EXPECT_EQ(read("$g(^R9(\"WH\",\"MD\",\"meas\",1," + sales + "))") + "|" +
                  read("$g(^R9(\"WH\",\"MD\",\"meas\",2," + sales + "))"),
              salesCopies);
    // measn, the local the save's loop uses, must not outlive the save.
    EXPECT_EQ(read("$d(measn)"), "0");
    // Deleting the last measures removes every copy.
    for (int i = 0; i < 3; ++i) {
        select("lwMeasures", 0);
        ui.answers.push_back(QMessageBox::Yes);
        w->sbDelMeasClick();
    }
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(read("$d(^R9(\"WH\",\"MD\",\"meas\"," + std::to_string(n) + "," + id + "))"), "0") << n;
    EXPECT_EQ(read("^R9(\"WH\",\"MD\",\"F\"," + id + ",\"meta meas\")"), "");
}

// Deleting the only dimension leaves GetDimsMD empty, while the meta dims node still exists with
// an empty value.
TEST_F(MetaServer, DeletingTheOnlyDimensionWritesEmptyLists)
{
    newCube("Single");
    ui.dialogs.push_back(existingDimension("Region"));
    w->sbNewDimClick();
    select("lwDimensions", 0);
    ui.answers.push_back(QMessageBox::Yes);
    w->sbDelDimClick();
    EXPECT_EQ(messages(), (std::vector<QString>{"Are you sure want to delete the dimension \"Region\" from this Orvanta cube?"}));
    const std::string id = ovc::mString(w->CubeId);
    EXPECT_EQ(read("$$GetDimsMD^OV5MD(," + id + ")"), "");
    EXPECT_EQ(read("$d(^R9(\"WH\",\"MD\",\"F\"," + id + ",\"meta dims\"))"), "1");
    EXPECT_EQ(read("^R9(\"WH\",\"MD\",\"F\"," + id + ",\"meta dims\")"), "");
    // With nothing selected, Delete says so and sends nothing.
    s->log.clear();
    ui.messages.clear();
    w->sbDelDimClick();
    w->sbDelMeasClick();
    EXPECT_EQ(messages(), (std::vector<QString>{"No any dimension was selected.", "No any measure was selected."}));
    EXPECT_TRUE(s->log.empty());

    // A cube without dimensions opens with no rows and every control enabled.
    w->ResetEditor();
    open("Empty");
    EXPECT_EQ(list("lwDimensions")->topLevelItemCount(), 0);
    EXPECT_EQ(w->CubeName, "Empty");
    for (const char* name : {"sbNewDim", "lwDimensions", "sbNewMeas", "miCode", "sbCodeAdd", "miDeleteMetadata",
                             "miDeleteData", "miExport"})
        EXPECT_TRUE(enabled(name)) << name;
}

TEST_F(MetaServer, DeletionsOfDataAndDefinition)
{
    // Data only: the facts go, the definition and the window stay.
    open("Doomed");
    const std::string doomed = ovc::mString(w->CubeId);
    EXPECT_EQ(read("$d(^R9(\"F\"," + doomed + ",1))"), "1");
    ui.answers.push_back(QMessageBox::Yes);
    w->miDeleteDataClick();
    EXPECT_EQ(messages().back(), "Data of the cube \"Doomed\" was deleted.");
    EXPECT_EQ(read("$d(^R9(\"F\"," + doomed + ",1))"), "0");
    EXPECT_EQ(read("$$ExistFactsMD^OV5MD(," + doomed + ")"), "1");
    EXPECT_EQ(w->CubeName, "Doomed");
    EXPECT_EQ(list("lwDimensions")->topLevelItemCount(), 1);

    // Definition and data of a cube without facts (its data kill answers 1): gone, window empty.
    open("Empty");
    const std::string empty = ovc::mString(w->CubeId);
    ui.messages.clear();
    ui.answers.push_back(QMessageBox::Yes);
    w->miDeleteMetadataClick();
    EXPECT_EQ(messages().back(), "Data and definition of the cube \"Empty\" was deleted.");
    EXPECT_EQ(read("$$ExistFactsMD^OV5MD(," + empty + ")"), "0");
    EXPECT_EQ(w->CubeId, "");
    EXPECT_EQ(w->findChild<QLineEdit*>("edtCubeName")->text(), "");
    EXPECT_FALSE(enabled("sbNewDim"));
    EXPECT_FALSE(enabled("miExport"));
    EXPECT_TRUE(enabled("miImport"));

    // A cube deleted behind the window's back: the kill answers "0" and nothing is shown.
    open("Gone");
    const std::string gone = w->CubeId;
    ASSERT_EQ(read("$$KillFactsMD^OV5MD(," + ovc::mString(gone) + ")"), "1");
    for (void (TOVMainForm::*click)() : {&TOVMainForm::miDeleteDataClick, &TOVMainForm::miDeleteMetadataClick}) {
        ui.messages.clear();
        ui.answers.push_back(QMessageBox::Yes);
        (w.get()->*click)();
        EXPECT_EQ(ui.messages.size(), 1u) << "only the question";
        EXPECT_EQ(w->CubeId, gone);
    }
}

// The stored connection Local points at the test server and is chosen in the Reconnect dialog.
// Reconnecting empties the editor and disables editing, while the file and help entries stay on.
TEST_F(MetaServer, ReconnectEmptiesAndDisablesTheEditor)
{
    ASSERT_TRUE(ovc::SaveStoredConnection(
        {"Local", "", "127.0.0.1", QString::number(Server::instance().port()), "USER"}));
    open("Sales");
    ui.dialogs.push_back([](QDialog& d) {
        auto* list = d.findChild<QTreeWidget*>("lwConnections");
        list->setCurrentItem(list->findItems("Local", Qt::MatchFixedString).value(0));
        return int(QDialog::Accepted);
    });
    w->miReconnectClick();
    // The streamed message is evaluated only when the check fails, that is, when a message exists.
    EXPECT_TRUE(ui.messages.empty()) << ui.messages[0].text.toStdString();
    EXPECT_EQ(w->windowTitle(), "Orvanta Meta @ 127.0.0.1 : USER");
    EXPECT_EQ(w->CubeId, "");
    EXPECT_EQ(w->CubeName, "");
    EXPECT_EQ(w->findChild<QLineEdit*>("edtCubeName")->text(), "");
    EXPECT_EQ(list("lwDimensions")->topLevelItemCount(), 0);
    EXPECT_EQ(list("lwMeasures")->topLevelItemCount(), 0);
    for (const char* name : {"sbNewDim", "sbDelDim", "lwDimensions", "sbDimUp", "sbDimDown", "sbNewMeas", "sbDelMeas",
                             "lwMeasures", "sbMeasUp", "sbMeasDown", "miCode", "sbCodeAdd", "miDeleteMetadata",
                             "miDeleteData", "miExport"})
        EXPECT_FALSE(enabled(name)) << name;
    for (const char* name : {"miNew", "miOpen", "miReconnect", "miExit", "miImport", "miAbout", "sbNew", "sbOpen"})
        EXPECT_TRUE(enabled(name)) << name;
    EXPECT_TRUE(c->connect.Active());
}

}  // namespace
