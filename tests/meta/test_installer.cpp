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

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace meta;

namespace {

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
    const struct {
        const char* name;
        QString file;
        std::string bytes;  // written to "file" when not empty
        QString message;
    } rows[] = {
        {"missing file", dir.filePath("none/OV.ALL.mmo"), {},
         "File \"" + dir.filePath("none/OV.ALL.mmo") + "\" does not exists, Orvanta storage cannot be initialized."},
        {"cut inside a record", dir.filePath("cut.mmo"), whole.substr(0, whole.size() / 2), "truncated routine file"},
        {"name with a quote", dir.filePath("quote.mmo"), quoted, "bad routine name at offset"},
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
        EXPECT_TRUE(ui.messages[1].text.startsWith(r.message)) << ui.messages[1].text.toStdString();
        EXPECT_EQ(routines(), before);
    }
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

}  // namespace
