// The installer against a real kestrumd (one server per test, its database USER prepared): the store routines installed into a fresh database
// byte for byte and the store created, the questions and their answers, a missing file, and
// faulty files that leave an installed store untouched.
#include "meta/installer.h"

#include "common/ksmsession.h"
#include "common/login.h"
#include "common/scriptedui.h"
#include "common/util.h"
#include "server/routinefile.h"
#include "tests/common/testsupport.h"
#include "tests/support/kestrumd_server.h"
#include "tests/support/routinefile_records.h"

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

using namespace meta;

namespace {

constexpr auto record = ovtest::routineRecord;
constexpr auto fileRecords = ovtest::routineRecords;

// What a test's database USER holds before the installer runs.
enum class Store {
    None,     // nothing
    Old,      // the store routines, but an OV51 that answers 5.05
    Partial,  // the store created, OV5TAB missing
    Custom,   // as Partial, with ^R9("WH","Type") "Custom"
};

class Installer : public ::testing::Test {
protected:
    ovtest::TempSettings settings;
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope{ui};
    QWidget form;
    QString routineFile = QString::fromStdString((ovtest::routinesDir() / "OV.ALL.mmo").string());

    std::unique_ptr<ovtest::KestrumdServer> m_server;

    void SetUp() override
    {
        if (!ovtest::KestrumdServer::built())
            GTEST_SKIP() << "kestrumd was not built";
        form.setWindowTitle("Orvanta Meta @ 127.0.0.1 : USER");
    }

    // A server whose database USER holds "store".
    void serve(Store store)
    {
        m_server = std::make_unique<ovtest::KestrumdServer>("ovmeta-installer");
        auto& s = *m_server;
        if (store != Store::None)
            s.installRoutines("USER");
        if (store == Store::Old)
            s.runM("USER", "s ^rOBJ(\"OV51\")=\"OV51 ;\"_$c(10)_\"GetR9ServerVersion() q \"\"5.05\"\"\"");
        if (store == Store::Partial || store == Store::Custom)
            s.runM("USER", std::string("d CreateNewAF^OV5AF() s ^R9(\"WH\",\"Type\")=\"") +
                               (store == Store::Custom ? "Custom" : "Orvanta") + "\" k ^rOBJ(\"OV5TAB\")");
        s.start();
        ASSERT_TRUE(s.ok()) << s.log();
    }

    // A connection to USER, as the connect loop leaves it.
    struct Connection {
        TKsmConnect connect;
        ovc::KsmSession session{connect};
        explicit Connection(const ovtest::KestrumdServer& server)
        {
            ovc::prepareConnect(connect);
            connect.SetServerAddress("127.0.0.1");
            connect.SetServerPort(server.port());
            connect.SetActive(true);
            connect.Execute("zn \"USER\"");
        }
    };

    // Every ^rOBJ node of USER read through a connection of its own: name, then source.
    std::map<std::string, std::string> routines() const
    {
        Connection c(*m_server);
        std::map<std::string, std::string> out;
        std::string name;
        while (!(name = c.session.Read("$o(^rOBJ(" + ovc::mString(name) + "))")).empty())
            out[name] = c.session.Read("^rOBJ(" + ovc::mString(name) + ")");
        return out;
    }
    std::map<std::string, std::string> fileRoutines() const
    {
        const std::string bytes = ovtest::slurpFile(routineFile.toStdString());
        std::map<std::string, std::string> out;
        for (const auto& r : server::parseRoutineFile(bytes))
            out[r.name] = r.source;
        return out;
    }

    // The store routines of OV.ALL.mmo, then "count" routines ZR0... whose V() answers "tag",
    // each "size" bytes long.
    std::string storeFileWith(const std::string& tag, int count, size_t size) const
    {
        return ovtest::storeFileWith(ovtest::slurpFile(routineFile.toStdString()), tag, count, size);
    }
    // A file of the temporary folder holding "bytes".
    QString tempFile(const char* name, const std::string& bytes)
    {
        const QString path = m_temp.filePath(QString::fromLatin1(name));
        std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    // A server whose USER holds the old set: the store routines at version 5.05, no store
    // created yet, and "count" routines ZR... answering "old". "ini" sets kestrum.ini values.
    void serveOldSet(int count, std::vector<std::array<std::string, 3>> ini = {})
    {
        m_server = std::make_unique<ovtest::KestrumdServer>("ovmeta-installer");
        auto& s = *m_server;
        const QString old = tempFile("old.mmo", storeFileWith("old", count, 100));
        std::string output;
        ASSERT_EQ(s.run({"install-routines", s.dir().string(), "-n", "USER", old.toStdString()}, {}, &output), 0) << output;
        // (install-routines refuses a store older than 5.1: the old OV51 comes afterwards)
        ASSERT_TRUE(s.runM("USER", "s ^rOBJ(\"OV51\")=\"OV51 ;\"_$c(10)_\"GetR9ServerVersion() q \"\"5.05\"\"\"")) << s.why();
        for (const auto& [section, key, value] : ini)
            s.setIni(section, key, value);
        s.start();
        ASSERT_TRUE(s.ok()) << s.log();
    }
    // "old/new version store": how many of ZR0..ZR<count-1> answer "old" and "new", the store
    // version and $d(^R9("WH")), read through a connection of its own.
    std::string census(int count) const
    {
        Connection c(*m_server);
        c.session.Execute("s (o,n)=0 f i=0:1:" + std::to_string(count - 1) +
                          " s v=$$V^@(\"ZR\"_i)(),o=o+(v=\"old\"),n=n+(v=\"new\")");
        return c.session.Read("o_\"/\"_n_\" \"_$$GetR9ServerVersion^OV51()_\" \"_$d(^R9(\"WH\"))");
    }
    static std::string oldSet(int count) { return std::to_string(count) + "/0 5.05 0"; }
    static std::string newSet(int count) { return "0/" + std::to_string(count) + " 5.1 10"; }

    QTemporaryDir m_temp;
};

// Runs "action" before or after the requests "when" picks (request logged as "R:", "W:", "X:",
// "K:" and its text, as LoggingSession does), or from another thread "delayMs" after such a
// request was sent.
class StoppingSession : public ovc::ForwardingSession {
public:
    using ForwardingSession::ForwardingSession;
    enum class Moment { Before, During, After };
    std::function<bool(const std::string& request)> when;
    Moment moment = Moment::Before;
    int delayMs = 0;
    std::function<void()> action;

    std::string Read(const std::string& e) override
    {
        return around("R:" + e, [&] { return m_inner.Read(e); });
    }
    void Write(const std::string& n, const std::string& v) override
    {
        around("W:" + n, [&] { return m_inner.Write(n, v), std::string(); });
    }
    std::string Execute(const std::string& c) override
    {
        return around("X:" + c, [&] { return m_inner.Execute(c); });
    }
    void Kill(const std::string& n) override
    {
        around("K:" + n, [&] { return m_inner.Kill(n), std::string(); });
    }

private:
    template <class F>
    std::string around(const std::string& request, F forward)
    {
        const bool now = when && !m_done && when(request);
        if (now)
            m_done = true;
        if (now && moment == Moment::Before)
            action();
        std::thread during;
        if (now && moment == Moment::During)
            during = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                action();
            });
        struct Join {
            std::thread& t;
            ~Join()
            {
                if (t.joinable())
                    t.join();
            }
        } join{during};
        std::string reply = forward();
        if (now && moment == Moment::After)
            action();
        return reply;
    }
    bool m_done = false;
};

TEST_F(Installer, FreshDatabaseGetsTheStoreByteForByte)
{
    serve(Store::None);
    Connection c(*m_server);
    ui.answers.push_back(QMessageBox::Yes);
    EXPECT_TRUE(UpdateServerStorage(&form, c.session, routineFile));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, QMessageBox::Question);
    EXPECT_EQ(ui.messages[0].text, "Server side of the Orvanta storage is absent.\nUpdate server side to version number 5.1?");

    const auto installed = routines();
    EXPECT_EQ(installed, fileRoutines());
    EXPECT_EQ(installed.size(), 8u);
    Connection other(*m_server);
    EXPECT_EQ(other.session.Read("$g(^R9(\"WH\",\"Type\"))"), "Orvanta");
    EXPECT_TRUE(ovc::CheckServerStorage(other.session)) << "ov's store check passes";
    // The next connection asks nothing.
    ui.messages.clear();
    EXPECT_TRUE(UpdateServerStorage(&form, other.session, routineFile));
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Installer, NoToTheAbsentQuestionReturnsToTheDialog)
{
    serve(Store::None);
    Connection c(*m_server);
    ui.answers.push_back(QMessageBox::No);
    EXPECT_FALSE(UpdateServerStorage(&form, c.session, routineFile));
    EXPECT_TRUE(routines().empty());
}

TEST_F(Installer, OldVersionNoConnectsYesReinstalls)
{
    serve(Store::Old);
    Connection c(*m_server);
    ui.answers.push_back(QMessageBox::No);
    EXPECT_TRUE(UpdateServerStorage(&form, c.session, routineFile));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text,
              "Server side of the Orvanta storage have an unsupported version.\nUpdate server side to version number 5.1?");
    EXPECT_EQ(c.session.Read("$$GetR9ServerVersion^OV51()"), "5.05");

    ui.answers.push_back(QMessageBox::Yes);
    EXPECT_TRUE(UpdateServerStorage(&form, c.session, routineFile));
    EXPECT_EQ(routines(), fileRoutines());
    EXPECT_EQ(Connection(*m_server).session.Read("$$GetR9ServerVersion^OV51()"), "5.1");
}

TEST_F(Installer, MissingOrFaultyFilesWriteNothing)
{
    serve(Store::Partial);
    const auto before = routines();
    QTemporaryDir dir;
    const std::string whole = ovtest::slurpFile(routineFile.toStdString());
    std::string quoted = whole;
    const std::string nameRecord("\x04\x00OV52", 6);  // the record of the name OV52
    ASSERT_NE(quoted.find(nameRecord), std::string::npos);
    quoted.replace(quoted.find(nameRecord) + 2, 4, "OV\"2");
    const auto records = fileRecords(whole);
    std::string cut;  // header, OV51, OV52, OV5AF, then the end of the file
    for (size_t i = 0; i < 7; ++i)
        cut += record(records.at(i));
    std::string tooOld = record(records[0]) + record("OV51") + record("OV51 ;\nGetR9ServerVersion() q \"5.0\"\n");
    for (size_t i = 3; i < records.size(); ++i)
        tooOld += record(records[i]);
    const QString nothing = QStringLiteral(". Nothing was installed; the database is unchanged.");
    const struct {
        const char* name;
        QString file;
        std::string bytes;  // written to "file" when not empty
        QString message;    // the start of the message; ends with "nothing" when "full"
        bool full;
    } rows[] = {
        {"missing file", dir.filePath("none/OV.ALL.mmo"), {},
         "File \"" + dir.filePath("none/OV.ALL.mmo") + "\" does not exists, Orvanta storage cannot be initialized.", false},
        {"cut inside a record", dir.filePath("cut.mmo"), whole.substr(0, whole.size() / 2),
         "Routine file \"" + dir.filePath("cut.mmo") + "\": it is cut short: ", false},
        {"cut at a record boundary", dir.filePath("boundary.mmo"), cut,
         "Routine file \"" + dir.filePath("boundary.mmo") + "\": it lacks the store routines OV5MD, OV5SQ, OV5UR, OV5AR, "
         "OV5TAB (the store needs all of OV51, OV52, OV5AF, OV5MD, OV5SQ, OV5UR, OV5AR, OV5TAB)" + nothing, true},
        {"header only", dir.filePath("header.mmo"), record(records[0]),
         "Routine file \"" + dir.filePath("header.mmo") + "\": it holds none of the store routines (the store needs all of "
         "OV51, OV52, OV5AF, OV5MD, OV5SQ, OV5UR, OV5AR, OV5TAB)" + nothing, true},
        {"name with a quote", dir.filePath("quote.mmo"), quoted,
         "Routine file \"" + dir.filePath("quote.mmo") + "\": bad routine name at offset ", false},
        {"too old", dir.filePath("old.mmo"), tooOld,
         "Routine file \"" + dir.filePath("old.mmo") + "\": after installing it, the store reports version 5.0, not 5.1 or "
         "later" + nothing, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.bytes.empty())
            std::ofstream(r.file.toStdString(), std::ios::binary) << r.bytes;
        ui.messages.clear();
        ui.answers.push_back(QMessageBox::Yes);
        Connection c(*m_server);
        EXPECT_FALSE(UpdateServerStorage(&form, c.session, r.file));
        ASSERT_EQ(ui.messages.size(), 2u);
        EXPECT_EQ(ui.messages[1].icon, QMessageBox::Critical);
        if (r.full) {
            EXPECT_EQ(ui.messages[1].text, r.message);
        } else {
            EXPECT_TRUE(ui.messages[1].text.startsWith(r.message)) << ui.messages[1].text.toStdString();
        }
        if (r.file != dir.filePath("none/OV.ALL.mmo")) {
            EXPECT_TRUE(ui.messages[1].text.endsWith(nothing)) << ui.messages[1].text.toStdString();
        }
        EXPECT_EQ(routines(), before);
        // The session stays usable and holds no open transaction.
        EXPECT_EQ(c.session.Read("$tlevel_$d(%ovInstall)"), "00");
    }
    EXPECT_EQ(Connection(*m_server).session.Read("$g(^R9(\"WH\",\"Type\"))"), "Orvanta");
}

TEST_F(Installer, AnExistingStoreKeepsItsType)
{
    serve(Store::Custom);
    Connection c(*m_server);
    ui.answers.push_back(QMessageBox::Yes);
    EXPECT_TRUE(UpdateServerStorage(&form, c.session, routineFile));
    EXPECT_EQ(routines(), fileRoutines());
    EXPECT_EQ(c.session.Read("$g(^R9(\"WH\",\"Type\"))"), "Custom");
}

// The server killed (kill -9) or the program gone (its connection dropped) at each step of an
// installation: afterwards the database holds the old set whole, or, once the commit was
// answered, the new set and the store whole; a later installation works.
TEST_F(Installer, AStopAtAnyStepLeavesOneWholeSet)
{
    using Moment = StoppingSession::Moment;
    auto startsWith = [](std::string prefix) { return [prefix](const std::string& r) { return r.rfind(prefix, 0) == 0; }; };
    int writes = 0;
    auto thirdWrite = [&writes](const std::string& r) { return r.rfind("W:%ovInstall(", 0) == 0 && ++writes == 3; };
    const std::string nothing = "Nothing was installed; the database is unchanged.";
    const std::string either = "Either all of them were installed or none: connect again to see which.";
    const struct {
        const char* name;
        bool server;  // kill the server, else drop the program's connection
        std::function<bool(const std::string&)> when;
        Moment moment;
        int count;
        bool installed;
        std::string ending;  // of the message when not installed
    } rows[] = {
        {"server killed while staging", true, thirdWrite, Moment::Before, 50, false, nothing},
        {"server killed during the switch", true, startsWith("X:tstart"), Moment::During, 3000, false, nothing},
        {"server killed after the switch", true, startsWith("X:tstart"), Moment::After, 50, false, nothing},
        {"server killed before the commit", true, startsWith("X:tcommit"), Moment::Before, 50, false, either},
        {"server killed after the commit", true, startsWith("X:tcommit"), Moment::After, 50, true, {}},
        {"program gone while staging", false, thirdWrite, Moment::Before, 50, false, nothing},
        {"program gone before the commit", false, startsWith("X:tcommit"), Moment::Before, 50, false, {}},
    };
    const QString fresh = tempFile("new.mmo", storeFileWith("new", 3000, 100));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        writes = 0;
        serveOldSet(r.count);
        ASSERT_EQ(census(r.count), oldSet(r.count));
        const QString file = r.count == 3000 ? fresh : tempFile("new50.mmo", storeFileWith("new", r.count, 100));
        {
            Connection c(*m_server);
            StoppingSession s(c.session);
            s.when = r.when;
            s.moment = r.moment;
            s.delayMs = 5;
            s.action = [&] {
                if (r.server)
                    m_server->kill9();
                else
                    c.connect.SetActive(false);
            };
            ui.messages.clear();
            ui.answers.push_back(QMessageBox::Yes);
            EXPECT_EQ(UpdateServerStorage(&form, s, file), r.installed);
            if (!r.installed) {
                ASSERT_EQ(ui.messages.size(), 2u);
                EXPECT_TRUE(ui.messages[1].text.startsWith("Routine file \"" + file + "\": ")) << ui.messages[1].text.toStdString();
                EXPECT_TRUE(ui.messages[1].text.endsWith(QString::fromStdString(r.ending))) << ui.messages[1].text.toStdString();
            }
        }
        if (r.server) {
            ASSERT_TRUE(m_server->start()) << m_server->log();
        }
        EXPECT_EQ(census(r.count), r.installed ? newSet(r.count) : oldSet(r.count));
        // Nothing is left half done: the next installation runs through.
        Connection again(*m_server);
        ui.answers.push_back(QMessageBox::Yes);
        EXPECT_TRUE(UpdateServerStorage(&form, again.session, file));
        EXPECT_EQ(census(r.count), newSet(r.count));
    }
}

// A database that reaches its size limit while the routines are switched in keeps the old set
// whole; the message says so, and the same file installs once there is room.
TEST_F(Installer, AFullDatabaseKeepsTheOldSet)
{
    serveOldSet(40, {{"Server", "DatabaseSize", "1M"}});
    const QString big = tempFile("big.mmo", storeFileWith("new", 40, 30000));
    Connection c(*m_server);
    ui.answers.push_back(QMessageBox::Yes);
    EXPECT_FALSE(UpdateServerStorage(&form, c.session, big));
    ASSERT_EQ(ui.messages.size(), 2u);
    const std::string text = ui.messages[1].text.toStdString();
    EXPECT_EQ(text.rfind("Routine file \"" + big.toStdString() + "\": installing it failed: <DATABASE>", 0), 0u) << text;
    EXPECT_NE(text.find("is full"), std::string::npos) << text;
    EXPECT_EQ(text.find("while executing"), std::string::npos) << "the request is not repeated: " << text;
    EXPECT_TRUE(ui.messages[1].text.endsWith(". Nothing was installed; the database is unchanged.")) << text;
    EXPECT_EQ(census(40), oldSet(40));
    EXPECT_EQ(c.session.Read("$tlevel_$d(%ovInstall)"), "00");

    m_server->stop();
    m_server->setIni("Server", "DatabaseSize", "64M");
    ASSERT_TRUE(m_server->start());
    Connection again(*m_server);
    ui.answers.push_back(QMessageBox::Yes);
    EXPECT_TRUE(UpdateServerStorage(&form, again.session, big));
    EXPECT_EQ(census(40), newSet(40));
}

// A routine file of 3,000 routines of 8 KB installs within the server's default transaction
// limit: the transaction holds only the switch, the store test and the store's creation.
TEST_F(Installer, ThreeThousandRoutinesInstallInOneTransaction)
{
    serveOldSet(3000);
    const QString file = tempFile("large.mmo", storeFileWith("new", 3000, 8000));
    Connection c(*m_server);
    ui.answers.push_back(QMessageBox::Yes);
    EXPECT_TRUE(UpdateServerStorage(&form, c.session, file));
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(census(3000), newSet(3000));
    EXPECT_EQ(c.session.Read("$tlevel_$d(%ovInstall)_$d(%ovName)"), "000");
}

}  // namespace
