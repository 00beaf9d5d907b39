// The cube definition file through the main window against a real kestrumd: export and
// import into an empty store, reuse of a store dimension of the same name and type, the
// refusals (another type, a cube of that name, names the store refuses, measures of one name)
// with nothing written, items of one new name, and exports that cannot be written.
#include "meta/ovexport.h"
#include "meta/ovmainform.h"
#include "support.h"

#include "common/util.h"
#include "tests/common/testsupport.h"
#include "tests/support/kestrumd_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace meta;
using namespace metatest;
using DT = TDimensionType;

namespace {

// USER: the demo store's Sales (Region String, Date Date, ...) and "Decade" with a dimension of
// type 9.
class Server : public ovtest::KestrumdServer {
public:
    // A function-local static, so the first test to call this starts one server and every later
    // test in the program reuses it, along with the store the setup script left behind.
    static Server& instance()
    {
        static Server s;
        return s;
    }

private:
    // Routines and the demo must be in place before start(); the setup script gives the tests
    // "Decade", one "Period" dimension of type 9 and one measure "Amount".
    Server() : KestrumdServer("ovmeta-import")
    {
        installRoutines("USER");
        runDemo("USER", "Setup",
                "Setup ; Sales and a cube with a ten-days dimension\n"
                " n c d Sales(20)\n"
                " s c=$$Cube(\"Decade\",$lb($lb(\"Period\",9)),$lb(\"Amount\"))\n"
                " q\n");
        start();
    }
};

// Each test gets its own scripted dialogs, its own settings and its own temporary folder, all
// dropped when the test ends.
class Import : public ::testing::Test {
protected:
    ovtest::TempSettings settings;
    ovc::ScriptedUi ui;
    // Declared after ui, so it is built after ui and torn down before it; the scripted answers
    // stay in force for the whole test.
    ovc::ScriptedUi::Scope scope{ui};
    QTemporaryDir dir;

    void SetUp() override
    {
        // Without the server binary every test is skipped rather than failed.
        if (!ovtest::KestrumdServer::built())
            GTEST_SKIP() << "kestrumd was not built";
        // An ASSERT in SetUp ends the test before its body runs; the server log shows why the
        // start failed.
        ASSERT_TRUE(Server::instance().ok()) << Server::instance().log();
    }

    // A window on database "db" with its connection and a log of its requests.
    struct Window {
        // Member order matters: the logging session wraps c.session and the window talks only
        // through it, so s.log lists exactly the window's requests.
        Connection c;
        LoggingSession s{c.session};
        TOVMainForm w{s};
        explicit Window(const std::string& db, int port = Server::instance().port()) : c(port, db)
        {
            w.ConnectOnFirstShow = false;
            w.setWindowTitle(QString::fromStdString("Orvanta Meta @ 127.0.0.1 : " + db));
        }
        // Goes to c.session directly, so the test's own reads never show up in s.log.
        std::string read(const std::string& e) { return c.session.Read(e); }
        size_t storeDimensions() { return MetaStore(c.session).StoreDimensions().size(); }
        size_t cubes() { return ovc::CubeStore(c.session).Cubes().size(); }
        // Returns an empty string when no store dimension has exactly this name; callers assert on
        // that.
        std::string dimensionId(const std::string& name)
        {
            for (const auto& d : MetaStore(c.session).StoreDimensions())
                if (d.Name == name)
                    return d.Id;
            return {};
        }
        // Looks the cube's id up on the server by its quoted name and opens that id in the window,
        // the way a user would.
        void open(const std::string& name) { w.OpenCube(read("$$CubeByName^OV51(" + ovc::mString(name) + ")")); }
    };

    QString file(const char* name) { return dir.filePath(name); }
    // Writes "cube" to a file and imports it into "win".
    void import(Window& win, const TOVMetaCube& cube, const char* name = "in.ovm")
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(writeMetaCube(cube));
        f.close();
        ui.fileNames.push_back(file(name));
        win.w.miImportClick();
    }
    // An empty string when no message was shown, so a missing message fails the comparison instead
    // of reading past the end.
    QString lastMessage() const { return ui.messages.empty() ? QString() : ui.messages.back().text; }
};

TEST_F(Import, ExportThenImportIntoAnEmptyStoreRecreatesTheCube)
{
    Window from("USER");
    from.open("Sales");
    // Given "sales", the export writes "sales.ovm", which the next lines open.
    ui.fileNames.push_back(file("sales"));  // the suffix is added
    from.w.miExportClick();
    EXPECT_TRUE(ui.messages.empty());
    QFile f(file("sales.ovm"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const TOVMetaCube written = readMetaCube(f.readAll(), "windows-1252");
    EXPECT_EQ(written.Name, "Sales");

    // Another server whose USER holds an empty store.
    ovtest::KestrumdServer other("ovmeta-import-empty");
    other.installRoutines("USER");
    other.runM("USER", "d CreateNewAF^OV5AF()");
    ASSERT_TRUE(other.start()) << other.log();
    Window to("USER", other.port());
    ui.fileNames.push_back(file("sales.ovm"));
    to.w.miImportClick();
    EXPECT_EQ(lastMessage(), "Metadata of Orvanta cube \"Sales\" was imported.");
    EXPECT_EQ(ui.messages.back().icon, QMessageBox::Information);
    const auto stored = ovc::CubeStore(to.c.session).LoadCubeMetadata(to.w.CubeId);
    EXPECT_EQ(stored.CubeName, "Sales");
    // Compared position by position: the import keeps the file's dimension order and types.
    ASSERT_EQ(stored.Dimensions.size(), from.w.Dimensions().size());
    for (size_t i = 0; i < stored.Dimensions.size(); ++i) {
        EXPECT_EQ(stored.Dimensions[i].Name, from.w.Dimensions()[i].Name);
        EXPECT_EQ(stored.Dimensions[i].Type, from.w.Dimensions()[i].Type);
    }
    EXPECT_EQ(stored.Measures, from.w.Measures());
    EXPECT_EQ(to.w.CubeName, "Sales");
    EXPECT_EQ(to.w.Dimensions().size(), stored.Dimensions.size());
    // The window is left on the imported cube, ready for editing.
    EXPECT_TRUE(to.w.findChild<QWidget*>("sbNewDim")->isEnabled());
    // Exporting again replaces the file.
    ui.messages.clear();
    ui.fileNames.push_back(file("sales.ovm"));
    from.w.miExportClick();
    EXPECT_TRUE(ui.messages.empty());
    QFile again(file("sales.ovm"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // Exporting an unchanged cube over the old file yields the same definition.
    EXPECT_EQ(readMetaCube(again.readAll(), "windows-1252"), written);
}

TEST_F(Import, MatchingByExactNameAndType)
{
    Window win("USER");
    const std::string region = win.dimensionId("Region");
    ASSERT_FALSE(region.empty());
    const size_t dims = win.storeDimensions();

    // Same name and type: the store's dimension; "region" is another name; two items of one
    // new name make one dimension.
    import(win, {"Reuse", {{"Amount"}}, {{"Region", DT::dtString, {}}, {"region", DT::dtString, {}},
                                         {"Brand New", DT::dtNumber, {}}, {"Brand New", DT::dtNumber, {}}}});
    EXPECT_EQ(lastMessage(), "Metadata of Orvanta cube \"Reuse\" was imported.");
    ASSERT_EQ(win.w.Dimensions().size(), 4u);
    EXPECT_EQ(win.w.Dimensions()[0].Id, region);
    EXPECT_NE(win.w.Dimensions()[1].Id, region);
    EXPECT_EQ(win.w.Dimensions()[2].Id, win.w.Dimensions()[3].Id);
    EXPECT_EQ(win.storeDimensions(), dims + 2);
    EXPECT_EQ(win.read("$lg($$GetDimAttrMD^OV5MD(," + ovc::mString(win.w.Dimensions()[2].Id) + ",1),2)"), "1");
}

TEST_F(Import, RefusalsWriteNothingAndKeepTheWindow)
{
    Window win("USER");
    win.open("Sales");
    // Each row is one refused file. Names are trimmed (" Sales  " becomes "Sales", "  " becomes
    // empty), a tab shows as "#9", and duplicate measures are grouped per name, letter case aside,
    // in file order.
    const struct {
        const char* name;
        TOVMetaCube cube;
        const char* message;
    } rows[] = {
        {"another type", {"Typed", {}, {{"Day", DT::dtDate, {}}, {"Region", DT::dtNumber, {}}}},
         "Orvanta dimension \"Region\" already exist and have different type.\nThis Orvanta version does not support "
         "dimension overriding.\nFile does not imported."},
        {"a cube of that name", {" Sales  ", {}, {}},
         "Orvanta cube \"Sales\" already exist.\nCheck and delete this cube metadata first.\nFile does not imported."},
        {"a quote in a dimension name", {"Quoted", {}, {{"Re\"gion", DT::dtString, {}}}},
         "Orvanta dimension name \"Re\"gion\" cannot be stored: a name must not be empty, hold a double quote or a "
         "control character, or be longer than 200 bytes.\nFile does not imported."},
        {"a control character in a measure name", {"Ctl", {{"a\tb"}}, {}},
         "Orvanta measure name \"a#9b\" cannot be stored: a name must not be empty, hold a double quote or a control "
         "character, or be longer than 200 bytes.\nFile does not imported."},
        {"an empty cube name", {"  ", {}, {}},
         "Orvanta cube name \"\" cannot be stored: a name must not be empty, hold a double quote or a control "
         "character, or be longer than 200 bytes.\nFile does not imported."},
        {"one new name with two types", {"Twice", {}, {{"Odd", DT::dtString, {}}, {"Odd", DT::dtDate, {}}}},
         "Orvanta dimension \"Odd\" is listed twice in the file with different types.\nFile does not imported."},
        {"measures of one name, letter case aside",
         {"Dupes", {{"Amount"}, {"Ärger"}, {"amount"}, {"Count"}, {"Amount"}, {"ÄRGER"}}, {}},
         "Orvanta cube measures of the same name (letter case aside) are listed in the file:\n"
         "\"Amount\", \"amount\", \"Amount\"\n\"Ärger\", \"ÄRGER\"\nFile does not imported."},
    };
    // Counts taken before any row, then checked after all rows: no row may add a cube or a
    // dimension.
    const size_t cubes = win.cubes();
    const size_t dims = win.storeDimensions();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ui.messages.clear();
        // Cleared per row, so the check below sees only this import's requests.
        win.s.log.clear();
        import(win, r.cube);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(ui.messages[0].text, r.message);
        for (const std::string& l : win.s.log)
            EXPECT_EQ(l.rfind("R:", 0), 0u) << "only reads: " << l;
        // A refusal keeps the cube that was open.
        EXPECT_EQ(win.w.CubeName, "Sales");
    }
    EXPECT_EQ(win.cubes(), cubes);
    EXPECT_EQ(win.storeDimensions(), dims);

    // A malformed file names its line; nothing is sent.
    QFile f(file("bad.ovm"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("object TOVMetaCube\r\n  Dimensions = <\r\n    item\r\n      Name = 'X'\r\n");
    f.close();
    ui.messages.clear();
    win.s.log.clear();
    ui.fileNames.push_back(file("bad.ovm"));
    win.w.miImportClick();
    EXPECT_EQ(lastMessage(), "The file \"" + file("bad.ovm") +
                                 "\" is not an Orvanta cube definition.\nLine 4: the file ends inside an item of the "
                                 "Dimensions list");
    // Parsing fails before any request is sent.
    EXPECT_TRUE(win.s.log.empty());
    EXPECT_EQ(win.w.CubeName, "Sales");
}

TEST_F(Import, ExportsThatCannotBeWrittenLeaveNoFile)
{
    Window win("USER");
    // A ten-days dimension: refused before a file is chosen.
    win.open("Decade");
    // Queued only to show it is never taken: the type check runs before the file dialog.
    ui.fileNames.push_back(file("decade.ovm"));
    win.w.miExportClick();
    EXPECT_EQ(lastMessage(), "The dimension \"Period\" is of type Ten-days (9), which a cube definition file cannot "
                             "hold.\nThe cube was not exported.");
    EXPECT_EQ(ui.fileNames.size(), 1u) << "no file was asked for";
    EXPECT_FALSE(QFile::exists(file("decade.ovm")));

    // A folder that cannot take files (a regular file stands in its place).
    ui.fileNames.clear();
    ui.messages.clear();
    win.open("Sales");
    // A regular file named "blocker" makes "blocker/sales.ovm" impossible to create.
    QFile blocker(file("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ui.fileNames.push_back(file("blocker/sales.ovm"));
    win.w.miExportClick();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(ui.messages[0].text.isEmpty());
    // After the failed export the folder holds only the blocker, with no partial file left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"blocker"});
}

}  // namespace
