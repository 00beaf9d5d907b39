// ovmeta's main window and installer against a scripted session: the exact requests of the
// saves, New, Open, the deletions and the installer, names and ids with quotes doubled, and a
// failure at each read of Open leaving the window as it was.
#include "meta/installer.h"
#include "meta/ovmainform.h"

#include "common/itemlistform.h"
#include "common/login.h"
#include "common/util.h"
#include "common/scriptedui.h"
#include "connection/ksmconnect.h"
#include "connection/mlist.h"
#include "tests/common/fakesession.h"
#include "tests/common/testsupport.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

using namespace meta;
using Log = std::vector<std::string>;

namespace {

// Cube "5" Sales: dimensions 11 Region (String) and 12 Day (Date); measures Amount, Count, Price.
void salesReplies(ovtest::FakeSession& s, const std::string& id = "5", const std::string& name = "Sales")
{
    // Each reply is keyed by the exact expression the window is expected to read, so a read worded
    // any other way finds no reply. The id goes in through ovc::mString, which the quote test
    // expects to double an embedded quote, so keys and commands agree for ids such as 7"x.
    TMList m;
    const std::string q = ovc::mString(id);
    s.replies["$$GetNameFactsMD^OV5MD(," + q + ")"] = name;
    // The dimension ids 11 and 12 and their name and type replies do not depend on the cube id, so
    // a second call for another cube only adds that cube's name, dimension list and measures.
    s.replies["$$GetDimsMD^OV5MD(," + q + ")"] = m.lb(11, 12);
    s.replies["$$GetDimNameMD^OV5MD(,\"11\")"] = "Region";
    // The second element of a dimension's attribute list is read as its type. Here 0 and, below, 2
    // give Region and Day; the Open test expects Day's second column to read Date.
    s.replies["$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)"] = "0";
    s.replies["$$GetDimNameMD^OV5MD(,\"12\")"] = "Day";
    s.replies["$lg($$GetDimAttrMD^OV5MD(,\"12\",1),2)"] = "2";
    // Measures come back as a list of one-element lists, one per measure, in the order the window
    // is expected to show them.
    s.replies["$$GetMeasuresMD^OV5MD(," + q + ")"] = m.lb(m.lb("Amount"), m.lb("Count"), m.lb("Price"));
}

// Members are built in declaration order: the scripted UI and its scope exist before the window,
// and the fake session exists before the window built from it.
class MetaRequests : public ::testing::Test {
protected:
    ovtest::TempSettings settings;
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope{ui};
    ovtest::FakeSession s;
    TOVMainForm w{s};

    // Opening cube 5 and then clearing the log gives every test the Sales cube on screen and an
    // empty log. Each expected log therefore holds only the requests of the test's own actions.
    void SetUp() override
    {
        w.ConnectOnFirstShow = false;
        salesReplies(s);
        w.OpenCube("5");
        s.log.clear();
    }
    // The name must be the object name of a child tree. findChild returns null otherwise, and the
    // helpers below dereference the result.
    QTreeWidget* list(const char* name) { return w.findChild<QTreeWidget*>(name); }
    // Only the first column of the top-level items is read, since the trees are used as flat
    // lists.
    QStringList rows(const char* name)
    {
        QStringList r;
        for (int i = 0; i < list(name)->topLevelItemCount(); ++i)
            r << list(name)->topLevelItem(i)->text(0);
        return r;
    }
    // The move and delete tests select a row this way before clicking, and expect the click to act
    // on the current item.
    void select(const char* name, int row) { list(name)->setCurrentItem(list(name)->topLevelItem(row)); }
    // Menu entries are looked up as actions first, then as widgets. A name that is neither makes
    // the widget lookup return null.
    bool enabled(const char* name)
    {
        if (auto* a = w.findChild<QAction*>(name))
            return a->isEnabled();
        return w.findChild<QWidget*>(name)->isEnabled();
    }
    // Builds the two-dimension order list the move test expects in the meta dims node, each id
    // paired with 1. For example, lb2("12","11") gives the list of (12,1) and (11,1). std::stoi
    // throws on an id that is not a number.
    static std::string lb2(const std::string& a, const std::string& b)
    {
        TMList m;
        return m.lb(m.lb(std::stoi(a), 1), m.lb(std::stoi(b), 1));
    }
};

// Re-opening the cube already on screen repeats the full read sequence. The expected order is
// name, dimension list, each dimension's name and type in list order, then the measures.
TEST_F(MetaRequests, OpenReadsNameDimensionsAndMeasuresThenShowsThem)
{
    s.log.clear();
    w.OpenCube("5");
    EXPECT_EQ(s.log, (Log{"R:$$GetNameFactsMD^OV5MD(,\"5\")", "R:$$GetDimsMD^OV5MD(,\"5\")",
                          "R:$$GetDimNameMD^OV5MD(,\"11\")", "R:$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)",
                          "R:$$GetDimNameMD^OV5MD(,\"12\")", "R:$lg($$GetDimAttrMD^OV5MD(,\"12\",1),2)",
                          "R:$$GetMeasuresMD^OV5MD(,\"5\")"}));
    EXPECT_EQ(w.CubeId, "5");
    EXPECT_EQ(w.findChild<QLineEdit*>("edtCubeName")->text(), "Sales");
    EXPECT_EQ(rows("lwDimensions"), (QStringList{"Region", "Day"}));
    EXPECT_EQ(list("lwDimensions")->topLevelItem(1)->text(1), "Date");
    EXPECT_EQ(rows("lwMeasures"), (QStringList{"Amount", "Count", "Price"}));
    // Once a cube is open, every editing control is expected enabled, menu entries included.
    for (const char* c : {"sbNewDim", "sbDelDim", "lwDimensions", "sbDimUp", "sbDimDown", "sbNewMeas", "sbDelMeas",
                          "lwMeasures", "sbMeasUp", "sbMeasDown", "miCode", "sbCodeAdd", "miDeleteMetadata",
                          "miDeleteData", "miExport"})
        EXPECT_TRUE(enabled(c)) << c;
}

// The open dialog's choice goes through OpenCube; each of its reads failing in turn leaves
// the open cube, its id and its rows as they were.
TEST_F(MetaRequests, AFailureAtEachReadOfOpenLeavesTheWindowAsItWas)
{
    // Cube 6 replies are added beside cube 5's. Its dimensions reuse ids 11 and 12, so dimension
    // 11's reads appear in the failing list with no cube-6 form.
    salesReplies(s, "6", "Other");
    const Log reads = {"$$GetNameFactsMD^OV5MD(,\"6\")", "$$GetDimsMD^OV5MD(,\"6\")", "$$GetDimNameMD^OV5MD(,\"11\")",
                       "$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)", "$$GetMeasuresMD^OV5MD(,\"6\")"};
    // Each pass removes one reply so that read is expected to throw, then puts it back before the
    // checks. Later passes and the dialog part below then start from full replies.
    for (const std::string& failing : reads) {
        SCOPED_TRACE(failing);
        const std::string saved = s.replies.at(failing);
        s.replies.erase(failing);
        EXPECT_THROW(w.OpenCube("6"), std::runtime_error);
        s.replies[failing] = saved;
        // Whether the failure comes first (the name) or last (the measures), the window must still
        // show cube 5. Nothing read for cube 6 may reach the id, name or lists.
        EXPECT_EQ(w.CubeId, "5");
        EXPECT_EQ(w.CubeName, "Sales");
        EXPECT_EQ(w.findChild<QLineEdit*>("edtCubeName")->text(), "Sales");
        EXPECT_EQ(rows("lwDimensions"), (QStringList{"Region", "Day"}));
        EXPECT_EQ(rows("lwMeasures"), (QStringList{"Amount", "Count", "Price"}));
    }
    // The open dialog: the chosen cube's id reaches OpenCube.
    s.onRead = [](const std::string& e) -> std::string {
        if (e == "$$OrderFactsMD^OV5MD(,\"\")")
            return "6";
        if (e == "$$OrderFactsMD^OV5MD(,\"6\")")
            return "";
        throw std::runtime_error("<NOLINE>");
    };
    // The handler refreshes the list, types "other" in lower case and presses OK. The test then
    // expects cube 6, named Other, to be open, so the typed name matches ignoring case.
    ui.dialogs.push_back([](QDialog& d) {
        auto& f = static_cast<ovc::TItemListForm&>(d);
        f.RefreshNames();
        f.findChild<QComboBox*>("cbName")->setEditText("other");
        f.btnOkClick();
        return d.result();
    });
    w.miOpenClick();
    // Exactly one dialog was shown, and it carried this title.
    EXPECT_EQ(ui.dialogTitles, (std::vector<QString>{"Open Orvanta Cube"}));
    EXPECT_EQ(w.CubeId, "6");
    EXPECT_EQ(w.CubeName, "Other");
}

// Moving the first dimension down sends three requests. The new id order goes into a local, the
// store routine runs with it, and the meta dims node is written with each id paired with 1.
TEST_F(MetaRequests, SaveCubeDimensionsAfterAMove)
{
    select("lwDimensions", 0);
    w.sbDimDownClick();
    TMList m;
    EXPECT_EQ(s.log, (Log{"W:dims=" + m.lb(12, 11), "X:d SetDimsMD^OV5MD(,\"5\",dims)",
                          "W:^R9(\"WH\",\"MD\",\"F\",\"5\",\"meta dims\")=" + lb2("12", "11")}));
    EXPECT_EQ(rows("lwDimensions"), (QStringList{"Day", "Region"}));
    EXPECT_EQ(list("lwDimensions")->currentItem(), list("lwDimensions")->topLevelItem(1)) << "the moved row stays selected";
}

// The former third measure is written as number 2, and the copy left at number 3 is killed
// with every other copy after the last measure.
TEST_F(MetaRequests, DeletingTheSecondOfThreeMeasuresRenumbersTheThird)
{
    // Row 1 is Count, and the single Yes answers the one question the delete asks.
    select("lwMeasures", 1);
    ui.answers.push_back(QMessageBox::Yes);
    w.sbDelMeasClick();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Are you sure want to delete the measure \"Count\" from this Orvanta cube?");
    TMList m;
    // Everything runs between ts and tc. The cube's meas node is killed and additive is set once.
    // Then each remaining measure's numbered copy is killed and rewritten at its new number, so
    // Price goes from 3 to 2. The loop then kills this cube's copies at every number after 2,
    // measn is killed, and the order list (1,2) is written last.
    EXPECT_EQ(s.log, (Log{"X:ts", "X:k ^R9(\"WH\",\"MD\",\"F\",\"5\",\"meas\")",
                          "X:s additive=$lb(\"FULL\",\"\",$LB(0,1,2,3,4))",
                          "X:k ^R9(\"WH\",\"MD\",\"meas\",\"1\",\"5\")",
                          "X:d SetMeasureMD^OV5MD(,\"5\",1,$lb(\"Amount\",1,additive))",
                          "X:k ^R9(\"WH\",\"MD\",\"meas\",\"2\",\"5\")",
                          "X:d SetMeasureMD^OV5MD(,\"5\",2,$lb(\"Price\",1,additive))",
                          "X:s measn=2 f  s measn=$o(^R9(\"WH\",\"MD\",\"meas\",measn)) q:measn=\"\"  "
                          "k ^R9(\"WH\",\"MD\",\"meas\",measn,\"5\")",
                          "X:k measn",
                          "W:^R9(\"WH\",\"MD\",\"F\",\"5\",\"meta meas\")=" + m.lb(1, 2), "X:tc"}));
}

// A save the store refuses is rolled back, and the window then shows the lists the store
// holds, so that window and store agree again; the cube's lists are read anew after the
// rollback and nothing more is written.
TEST_F(MetaRequests, AFailedSaveIsRolledBackAndTheStoresListsShown)
{
    // With existence answering 1, the window is expected to reload cube 5 after the rollback
    // rather than close it.
    s.replies["$$ExistFactsMD^OV5MD(,\"5\")"] = "1";
    // A SetMeasureMD at number 2 throws; moving measure 0 down reaches it when rewriting the
    // second slot. Every SetDimsMD throws, for the dimension part below.
    s.onExecute = [](const std::string& c) -> std::string {
        if (c.find("SetMeasureMD") != std::string::npos && c.find(",2,") != std::string::npos)
            throw std::runtime_error("<U-OVBADNAME>");
        if (c.find("SetDimsMD") != std::string::npos)
            throw std::runtime_error("<U-OVNODIM>SetDimsMD+4^OV5MD");
        return {};
    };
    select("lwMeasures", 0);
    EXPECT_THROW(w.sbMeasDownClick(), std::runtime_error);
    // The log must start with the transaction and contain its rollback. With no W: entries,
    // nothing was written. After the rollback come only the existence read and a full reload of
    // the cube.
    ASSERT_GE(s.log.size(), 2u);
    EXPECT_EQ(s.log.front(), "X:ts");
    const auto rollback = std::find(s.log.begin(), s.log.end(), "X:tro");
    ASSERT_NE(rollback, s.log.end());
    EXPECT_EQ(s.count("W:"), 0);
    EXPECT_EQ(Log(rollback + 1, s.log.end()),
              (Log{"R:$$ExistFactsMD^OV5MD(,\"5\")", "R:$$GetNameFactsMD^OV5MD(,\"5\")", "R:$$GetDimsMD^OV5MD(,\"5\")",
                   "R:$$GetDimNameMD^OV5MD(,\"11\")", "R:$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)",
                   "R:$$GetDimNameMD^OV5MD(,\"12\")", "R:$lg($$GetDimAttrMD^OV5MD(,\"12\",1),2)",
                   "R:$$GetMeasuresMD^OV5MD(,\"5\")"}));
    EXPECT_EQ(rows("lwMeasures"), (QStringList{"Amount", "Count", "Price"})) << "the store's order, not the move";
    EXPECT_EQ(w.Measures(), (std::vector<std::string>{"Amount", "Count", "Price"}));

    // The same for the dimensions; a cube another user deleted leaves no cube open.
    select("lwDimensions", 0);
    EXPECT_THROW(w.sbDimDownClick(), std::runtime_error);
    EXPECT_EQ(rows("lwDimensions"), (QStringList{"Region", "Day"}));
    s.replies["$$ExistFactsMD^OV5MD(,\"5\")"] = "0";
    select("lwDimensions", 0);
    EXPECT_THROW(w.sbDimDownClick(), std::runtime_error);
    EXPECT_EQ(w.CubeId, "");
    EXPECT_TRUE(rows("lwDimensions").isEmpty());
    EXPECT_TRUE(rows("lwMeasures").isEmpty());
    EXPECT_FALSE(enabled("sbNewDim"));
}

TEST_F(MetaRequests, NewCreatesAfterTheStoreAnswersAndThenEnables)
{
    // ResetEditor leaves the window with no cube, so only a successful create can give it one.
    w.ResetEditor();
    // The cube list holds only 5. Its name, Sales, is what the New dialog is expected to offer as
    // an existing name.
    s.replies["$$OrderFactsMD^OV5MD(,\"\")"] = "5";
    s.replies["$$OrderFactsMD^OV5MD(,\"5\")"] = "";
    ui.dialogs.push_back([](QDialog& d) {
        // The typed name has outer blanks and a double quote. The create request expects it
        // trimmed, with the quote turned into a blank: Sa les 2.
        static_cast<ovc::TNewItemForm&>(d).setItemName("  Sa\"les 2 ");
        return int(QDialog::Accepted);
    });
    // The store refuses the create: the window stays closed.
    EXPECT_THROW(w.miNewClick(), std::runtime_error);
    EXPECT_EQ(w.CubeId, "");
    EXPECT_FALSE(enabled("sbNewDim"));
    EXPECT_EQ(s.log.back(), "R:$$CreateFactsMD^OV5MD(,\"Sa les 2\")");

    s.log.clear();
    s.replies["$$CreateFactsMD^OV5MD(,\"Sa les 2\")"] = "9";
    ui.dialogs.push_back([](QDialog& d) {
        auto& f = static_cast<ovc::TNewItemForm&>(d);
        EXPECT_EQ(f.existingNames(), QStringList{"Sales"});
        f.setItemName("  Sa\"les 2 ");
        return int(QDialog::Accepted);
    });
    w.miNewClick();
    // The window first walks the cube list, reading each name for the dialog's duplicate check,
    // and then creates. The reply 9 becomes the cube id, and the new cube opens empty with editing
    // enabled.
    EXPECT_EQ(s.log, (Log{"R:$$OrderFactsMD^OV5MD(,\"\")", "R:$$GetNameFactsMD^OV5MD(,\"5\")",
                          "R:$$OrderFactsMD^OV5MD(,\"5\")", "R:$$CreateFactsMD^OV5MD(,\"Sa les 2\")"}));
    EXPECT_EQ(w.CubeId, "9");
    EXPECT_EQ(w.CubeName, "Sa les 2");
    EXPECT_TRUE(rows("lwDimensions").isEmpty());
    EXPECT_TRUE(enabled("sbNewDim"));
}

TEST_F(MetaRequests, DeletionsAndTheirReplies)
{
    // A data reply of 0 brings no message. A missing reply makes the data kill fail, shown as a
    // Critical message. For the definition deletion the data kill goes first, and a 0 there stops
    // it before the definition kill is sent. Only both answering 1 closes the cube.
    const struct {
        const char* name;
        bool metadata;
        const char* dataReply;  // nullptr: the request fails
        const char* mdReply;
        Log requests;
        const char* message;  // "": none after the question
        bool closed;
    } cases[] = {
        {"data only", false, "1", nullptr, {"R:$$KillFactsData^OV51(,\"5\")"}, "Data of the cube \"Sales\" was deleted.", false},
        {"data only, nothing done", false, "0", nullptr, {"R:$$KillFactsData^OV51(,\"5\")"}, "", false},
        {"data only, error", false, nullptr, nullptr, {"R:$$KillFactsData^OV51(,\"5\")"},
         "There was an error while deleting data:\n<SYNTAX>", false},
        {"definition and data", true, "1", "1", {"R:$$KillFactsData^OV51(,\"5\")", "R:$$KillFactsMD^OV5MD(,\"5\")"},
         "Data and definition of the cube \"Sales\" was deleted.", true},
        {"definition and data, data kill answers 0", true, "0", "1", {"R:$$KillFactsData^OV51(,\"5\")"}, "", false},
        {"definition and data, definition kill answers 0", true, "1", "0",
         {"R:$$KillFactsData^OV51(,\"5\")", "R:$$KillFactsMD^OV5MD(,\"5\")"}, "", false},
    };
    // Every case reopens cube 5 and clears the log and messages, so no case sees what the previous
    // one left.
    for (const auto& r : cases) {
        SCOPED_TRACE(r.name);
        w.OpenCube("5");
        s.log.clear();
        ui.messages.clear();
        // The data reply is erased on each pass, so a case without one does not inherit the
        // previous case's reply. The definition reply is always set, empty when the case gives
        // none.
        s.replies.erase("$$KillFactsData^OV51(,\"5\")");
        if (r.dataReply)
            s.replies["$$KillFactsData^OV51(,\"5\")"] = r.dataReply;
        s.replies["$$KillFactsMD^OV5MD(,\"5\")"] = r.mdReply ? r.mdReply : "";
        ui.answers.push_back(QMessageBox::Yes);
        if (r.metadata)
            w.miDeleteMetadataClick();
        else
            w.miDeleteDataClick();
        EXPECT_EQ(s.log, r.requests);
        // One message means only the question. Two mean the question, then the case's result,
        // whose icon is Information when the data kill answered and Critical when it failed.
        ASSERT_EQ(ui.messages.size(), std::string(r.message).empty() ? 1u : 2u);
        EXPECT_EQ(ui.messages[0].icon, QMessageBox::Question);
        EXPECT_EQ(ui.messages[0].text,
                  r.metadata ? "Are you sure want to delete the cube \"Sales\"?\nThis action can take a time and all data "
                               "and the cube definition will be deleted."
                             : "Are you sure want to delete all data of the cube \"Sales\"?\nThis action can take a time "
                               "and all data will be deleted except the cube definition.");
        if (ui.messages.size() == 2) {
            EXPECT_EQ(ui.messages[1].text, r.message);
            EXPECT_EQ(ui.messages[1].icon, r.dataReply ? QMessageBox::Information : QMessageBox::Critical);
        }
        // Only the full successful deletion closes the cube. Every other case keeps cube 5 with
        // its three measures and enabled controls.
        EXPECT_EQ(w.CubeId, r.closed ? "" : "5");
        EXPECT_EQ(enabled("sbNewDim"), !r.closed);
        EXPECT_EQ(rows("lwMeasures").size(), r.closed ? 0 : 3);
    }
    // No answers Yes: nothing is sent.
    w.OpenCube("5");
    s.log.clear();
    // Answering No to the question must send no request at all.
    ui.answers.push_back(QMessageBox::No);
    w.miDeleteMetadataClick();
    EXPECT_TRUE(s.log.empty());
}

// Ids and names that hold a double quote, read back from the server, go into commands as
// M string literals with the quote doubled.
TEST_F(MetaRequests, NamesAndIdsWithQuotesArriveDoubled)
{
    TMList m;
    // Both the id 7"x and the name Q"ube hold a quote. The measures key is set by hand in doubled
    // form, and its names hold quotes too.
    salesReplies(s, "7\"x", "Q\"ube");
    s.replies["$$GetMeasuresMD^OV5MD(,\"7\"\"x\")"] = m.lb(m.lb("Say \"hi\""), m.lb("B"));
    w.OpenCube("7\"x");
    s.log.clear();
    select("lwMeasures", 0);
    // Log entry 1 is the meas node kill and entry 6 the SetMeasureMD for number 2. Both carry the
    // id with its quote doubled, and the measure name's quotes are doubled inside the list
    // literal.
    w.sbMeasDownClick();
    EXPECT_EQ(s.log[1], "X:k ^R9(\"WH\",\"MD\",\"F\",\"7\"\"x\",\"meas\")");
    EXPECT_EQ(s.log[6], "X:d SetMeasureMD^OV5MD(,\"7\"\"x\",2,$lb(\"Say \"\"hi\"\"\",1,additive))");
    s.log.clear();
    ui.answers.push_back(QMessageBox::Yes);
    s.replies["$$KillFactsData^OV51(,\"7\"\"x\")"] = "0";
    // The data kill answers 0, so after the question nothing more is expected; only the request
    // with the doubled id is checked.
    w.miDeleteDataClick();
    EXPECT_EQ(s.log, (Log{"R:$$KillFactsData^OV51(,\"7\"\"x\")"}));
}

// A routine file of "routines" (name, source) after a header, ended by an empty name.
std::string routineFile(const std::vector<std::pair<std::string, std::string>>& routines)
{
    // Each record is a two-byte length, low byte first, followed by the bytes. For example, "q"
    // becomes the bytes 1, 0, 'q'. A header record comes first and an empty name (bytes 0, 0) ends
    // the file. Lengths above 65535 lose their high bits.
    std::string out;
    auto record = [&](const std::string& r) {
        out += char(r.size() & 0xff);
        out += char(r.size() >> 8);
        out += r;
    };
    record("Orvanta 5.1");
    for (const auto& [name, source] : routines) {
        record(name);
        record(source);
    }
    record("");
    return out;
}

// The eight store routines, each with a one-line source, in test order.
std::vector<std::pair<std::string, std::string>> storeRoutines()
{
    // Each source begins with the routine's name and then quits. For example, OV51 gets "OV51 ;",
    // a newline, and " q".
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* r : ovc::kStoreRoutines)
        out.emplace_back(r, std::string(r) + " ;\n q");
    return out;
}

// The requests that stage "routines" in the job's locals and switch them in.
Log stageAndSwitch(const std::vector<std::pair<std::string, std::string>>& routines)
{
    // The staging local is killed first. Then each routine is written into %ovInstall under its
    // name as a quoted string. One command then starts a transaction and copies every staged
    // routine into ^rOBJ. The commit or rollback follows later in the installer's log.
    Log log{"K:%ovInstall"};
    for (const auto& [name, source] : routines)
        log.push_back("W:%ovInstall(" + ovc::mString(name) + ")=" + source);
    log.push_back("X:tstart  s %ovName=\"\" f  s %ovName=$o(%ovInstall(%ovName)) q:%ovName=\"\"  s ^rOBJ(%ovName)=%ovInstall(%ovName)");
    return log;
}

// There is one presence test per store routine, in list order, stopping after lastPresent. Only a
// pass that reaches OV5TAB goes on to read the server version. For example, storeTest("OV5AF")
// gives the tests for OV51, OV52 and OV5AF and no version read.
Log storeTest(const std::string& lastPresent = "OV5TAB")
{
    Log log;
    for (const char* r : ovc::kStoreRoutines) {
        log.push_back(std::string("R:''$d(^rOBJ(\"") + r + "\"))");
        if (r == lastPresent)
            break;
    }
    if (lastPresent == "OV5TAB")
        log.push_back("R:$$GetR9ServerVersion^OV51()");
    return log;
}

// Joins expected logs. The left side is taken by value, so neither operand changes.
Log operator+(Log a, const Log& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A session whose store routines are present once the switch has run ("before" answers the
// presence tests until then), at version "version".
void storeAfterSwitch(ovtest::FakeSession& s, const std::map<std::string, std::string>& before, const std::string& version)
{
    // Routines named in before get that presence reply and the rest get 1, until a command
    // starting with tstart runs. From then on, every routine reports present and the version read
    // answers version.
    for (const char* r : ovc::kStoreRoutines)
        s.replies[std::string("''$d(^rOBJ(\"") + r + "\"))"] = before.count(r) ? before.at(r) : "1";
    // The handler refers to s, so the session must outlive it; version is captured by copy.
    s.onExecute = [&s, version](const std::string& c) {
        if (c.rfind("tstart", 0) == 0) {
            for (const char* r : ovc::kStoreRoutines)
                s.replies[std::string("''$d(^rOBJ(\"") + r + "\"))"] = "1";
            s.replies["$$GetR9ServerVersion^OV51()"] = version;
        }
        return std::string();
    };
}

TEST(Installer, RequestsOfTestsInstallationAndStoreCreation)
{
    ovtest::TempSettings settings;
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope{ui};
    QTemporaryDir dir;
    const QString file = dir.filePath("OV.ALL.mmo");
    auto routines = storeRoutines();
    // %ZX is not a store routine, but the expected staging lists it too, so every routine in the
    // file is staged.
    routines.emplace_back("%ZX", "%ZX ;\n q");
    std::ofstream(file.toStdString(), std::ios::binary) << routineFile(routines);
    QWidget form;
    // This title is expected as the question's title.
    form.setWindowTitle("Orvanta Meta @ host : DB");

    // OV5AF is missing: the tests stop there; Yes stages the routines, switches them in inside a
    // transaction, tests the store as the programs do, creates it, and commits.
    ovtest::FakeSession s;
    // OV5AF answers absent before the switch, so the first tests stop there and the question says
    // the store is absent.
    storeAfterSwitch(s, {{"OV5AF", "0"}}, "5.1");
    // The AF order reads 0 and ExistWH reads 0, so after the switch the installer is expected to
    // run CreateNewAF and write the type node, then commit.
    s.replies["''$$OrderAF^OV5AF(\"\")"] = "0";
    s.replies["$$ExistWH^OV51()"] = "0";
    ui.answers.push_back(QMessageBox::Yes);
    EXPECT_TRUE(UpdateServerStorage(&form, s, file));
    EXPECT_EQ(s.log, (storeTest("OV5AF") + stageAndSwitch(routines) + storeTest() +
                      Log{"R:''$$OrderAF^OV5AF(\"\")", "R:$$ExistWH^OV51()", "X:d CreateNewAF^OV5AF()",
                          "W:^R9(\"WH\",\"Type\")=Orvanta", "X:tcommit  k %ovInstall,%ovName"}));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].title, "Orvanta Meta @ host : DB");
    EXPECT_EQ(ui.messages[0].text, "Server side of the Orvanta storage is absent.\nUpdate server side to version number 5.1?");

    // All present but old: Yes reinstalls; an existing store is not created again.
    ovtest::FakeSession old;
    storeAfterSwitch(old, {}, "5.1");
    // Before the switch the version reads 5.05, so the question says the version is unsupported.
    // The tstart handler then replaces it with 5.1.
    old.replies["$$GetR9ServerVersion^OV51()"] = "5.05";
    // An AF order of 1 means a store already exists, so after that read come neither the ExistWH
    // read nor a creation.
    old.replies["''$$OrderAF^OV5AF(\"\")"] = "1";
    ui.messages.clear();
    ui.answers.push_back(QMessageBox::Yes);
    EXPECT_TRUE(UpdateServerStorage(&form, old, file));
    EXPECT_EQ(old.log, (storeTest() + stageAndSwitch(routines) + storeTest() +
                        Log{"R:''$$OrderAF^OV5AF(\"\")", "X:tcommit  k %ovInstall,%ovName"}));
    EXPECT_EQ(ui.messages.at(0).text,
              "Server side of the Orvanta storage have an unsupported version.\nUpdate server side to version number 5.1?");
}

// Each way an installation fails: the message names the file, what is wrong and that nothing
// was installed; nothing is sent after the fault but the rollback, and never a commit.
TEST(Installer, FailuresRollBackAndSayNothingWasInstalled)
{
    ovtest::TempSettings settings;
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope{ui};
    QTemporaryDir dir;
    QWidget form;
    const QString file = dir.filePath("OV.ALL.mmo");
    const std::string f = file.toStdString();
    // Every failure message ends with this sentence, except for the connection lost at the commit,
    // where the outcome is unknown.
    const std::string nothing = ". Nothing was installed; the database is unchanged.";
    const std::string rollback = "X:trollback:$tlevel  k %ovInstall,%ovName";
    const auto routines = storeRoutines();
    auto cut = routines;
    cut.resize(3);  // cut after OV5AF at a record boundary
    auto quoted = routines;
    quoted.emplace_back("OV\"X", "y");
    // File faults add no requests after the first tests, because the file is rejected before
    // anything is staged. The too-old row stages, switches and tests, then rolls back. The switch
    // failure rolls back right after staging. The commit failure rolls back after the commit. The
    // lost connection sends nothing after the commit.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> file;
        std::string version;                                          // after the switch
        std::function<std::string(const std::string&)> failExecute;  // throws for some commands
        std::string message;
        Log requests;  // after the first tests
    } rows[] = {
        {"cut at a record boundary", cut, "5.1", {},
         "Routine file \"" + f + "\": it lacks the store routines OV5MD, OV5SQ, OV5UR, OV5AR, OV5TAB (the store needs all of "
         "OV51, OV52, OV5AF, OV5MD, OV5SQ, OV5UR, OV5AR, OV5TAB)" + nothing, {}},
        {"header only", {}, "5.1", {},
         "Routine file \"" + f + "\": it holds none of the store routines (the store needs all of OV51, OV52, OV5AF, OV5MD, "
         "OV5SQ, OV5UR, OV5AR, OV5TAB)" + nothing, {}},
        {"bad name", quoted, "5.1", {}, "Routine file \"" + f + "\": bad routine name at offset " +
         std::to_string(routineFile(routines).size() - 2) + nothing, {}},
        {"too old", routines, "5.0", {},
         "Routine file \"" + f + "\": after installing it, the store reports version 5.0, not 5.1 or later" + nothing,
         stageAndSwitch(routines) + storeTest() + Log{rollback}},
        {"switch fails", routines, "5.1",
         [](const std::string& c) -> std::string {
             if (c.rfind("tstart", 0) == 0)
                 throw std::runtime_error("<DATABASE> *database USER is full");
             return {};
         },
         "Routine file \"" + f + "\": installing it failed: <DATABASE> *database USER is full" + nothing,
         stageAndSwitch(routines) + Log{rollback}},
        {"commit fails", routines, "5.1",
         [](const std::string& c) -> std::string {
             if (c.rfind("tcommit", 0) == 0)
                 throw EMConnectError("Internal server error: '<TPTIMEOUT> *open transaction rolled back_$C(0)_' while "
                                      "executing  Last Executed Command: tcommit",
                                      ceNoJob);
             return {};
         },
         "Routine file \"" + f + "\": committing it failed: <TPTIMEOUT> *open transaction rolled back" + nothing,
         stageAndSwitch(routines) + storeTest() + Log{"R:''$$OrderAF^OV5AF(\"\")", "X:tcommit  k %ovInstall,%ovName", rollback}},
        {"connection lost at the commit", routines, "5.1",
         [](const std::string& c) -> std::string {
             if (c.rfind("tcommit", 0) == 0)
                 throw std::runtime_error("Windows socket error. Code 10054: Connection reset by peer.");
             return {};
         },
         "Routine file \"" + f + "\": the connection to the server was lost while it committed the new routines (Windows "
         "socket error. Code 10054: Connection reset by peer.). Either all of them were installed or none: connect again "
         "to see which.",
         stageAndSwitch(routines) + storeTest() + Log{"R:''$$OrderAF^OV5AF(\"\")", "X:tcommit  k %ovInstall,%ovName"}},
    };
    // The same path is truncated and rewritten for each row, and each row gets its own session, so
    // replies and logs never carry over.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::ofstream(f, std::ios::binary | std::ios::trunc) << routineFile(r.file);
        ovtest::FakeSession s;
        // OV51 answers absent before the switch, so each row's first tests stop at OV51 and the
        // first message is the question the Yes accepts.
        storeAfterSwitch(s, {{"OV51", "0"}}, r.version);
        s.replies["''$$OrderAF^OV5AF(\"\")"] = "1";
        if (r.failExecute) {
            auto inner = s.onExecute;
            // The row's handler runs after the one storeAfterSwitch set, so the switch still
            // updates the replies before the row's handler can throw. The comma operator returns
            // the row's result.
            s.onExecute = [inner, fail = r.failExecute](const std::string& c) { return inner(c), fail(c); };
        }
        ui.messages.clear();
        ui.answers.push_back(QMessageBox::Yes);
        EXPECT_FALSE(UpdateServerStorage(&form, s, file));
        // Two messages are expected: the question, then the Critical failure message.
        ASSERT_EQ(ui.messages.size(), 2u);
        EXPECT_EQ(ui.messages[1].icon, QMessageBox::Critical);
        EXPECT_EQ(ui.messages[1].text.toStdString(), r.message);
        EXPECT_EQ(s.log, storeTest("OV51") + r.requests);
    }
}

TEST(Installer, RoutineFileBesideTheProgramsFolder)
{
    // The file is expected in a routines folder beside the program's folder, that is, in the
    // parent of the folder holding the program. When there is no parent, as in the last two rows,
    // the root is used.
    const std::pair<const char*, const char*> rows[] = {
        {"/apps/olap/bin/ovmeta", "/apps/olap/routines/OV.ALL.mmo"},
        {"/opt/orvanta/build/bin/ovmeta", "/opt/orvanta/build/routines/OV.ALL.mmo"},
        {"/bin/ovmeta", "/routines/OV.ALL.mmo"},
        {"/ovmeta", "/routines/OV.ALL.mmo"},
    };
    for (const auto& [program, file] : rows)
        EXPECT_EQ(routineFilePath(program), file) << program;
}

}  // namespace
