// Tests of the connect loop, the login, the store check and the value picker against a real
// kestrumd on 127.0.0.1 (skipped when the server was not built), through TKsmConnect.
#include "common/connectloop.h"
#include "common/itemlistform.h"
#include "common/ksmsession.h"
#include "common/login.h"
#include "common/scriptedui.h"
#include "common/selvalueform.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ovc;

namespace {

// OV_BIN_DIR, or the bin folder beside the tests folder of the build.
QString kestrumdPath()
{
    ovtest::app();
    QString dir = qEnvironmentVariable("OV_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath() + "/../bin";
    const QString path = dir + "/kestrumd";
    return QFileInfo(path).isExecutable() ? path : QString();
}

// A TCP port nobody listens on right now.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// One kestrumd for the test program: a data directory with the databases SALES (with a small
// store: the eight routines, version 5.1, attribute values) and USER (no store).
class Server {
public:
    static Server& instance()
    {
        static Server s;
        return s;
    }
    bool ok() const { return m_ok; }
    bool realStore() const { return m_realStore; }
    int port() const { return m_port; }
    QString dir() const { return m_dir.path(); }

    int run(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        p.start(kestrumdPath(), args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    int exec(const QString& ns, const QString& command) { return run({"exec", dir(), "-n", ns, command}); }

    // Sets the login expression of graphical clients ("" turns the login off).
    void setLogin(const QString& expression)
    {
        QFile f(dir() + "/kestrum.ini");
        f.open(QIODevice::ReadOnly);
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        f.close();
        bool done = false;
        for (QString& l : lines)
            if (l.startsWith("GUI=")) {
                l = "GUI=" + expression;
                done = true;
            }
        if (!done)
            lines << "[Login]" << "GUI=" + expression;
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(lines.join('\n').toUtf8());
    }

    ~Server()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(10000))
                m_proc.kill();
        }
    }

private:
    Server()
    {
        if (kestrumdPath().isEmpty())
            return;
        if (run({"init", dir()}) != 0 || run({"create-db", dir(), "SALES"}) != 0)
            return;
        QString store = "f r=\"OV52\",\"OV5AF\",\"OV5MD\",\"OV5SQ\",\"OV5UR\",\"OV5AR\",\"OV5TAB\" "
                        "s ^rOBJ(r)=r_\" ;\"_$c(10)_\" q\" ";
        if (exec("SALES", store) != 0)
            return;
        if (exec("SALES", "s ^rOBJ(\"OV51\")=\"OV51 ;\"_$c(10)_\"GetR9ServerVersion() q \"\"5.1\"\"\"") != 0)
            return;
        // Attribute 1: 3,100 values, 2: 1,500, 3: 1,501, 4: none.
        if (exec("SALES", "f i=1:1:3100 s ^R9(\"I\",1,1,1,i)=1 i i'>1500 s ^R9(\"I\",1,1,2,i)=1") != 0 ||
            exec("SALES", "f i=1:1:1501 s ^R9(\"I\",1,1,3,\"v\"_$e(10000+i,2,5))=1") != 0)
            return;
        if (run({"user", "add", dir(), "bob"}, "secret\n") != 0)
            return;
        // STORE: the real store routines with three cubes, when the routine file was built.
        const QString routines = QFileInfo(kestrumdPath()).dir().filePath("../routines/OV.ALL.mmo");
        m_realStore = QFileInfo::exists(routines) && run({"create-db", dir(), "STORE"}) == 0 &&
                      run({"install-routines", dir(), "-n", "STORE", routines}) == 0 &&
                      exec("STORE", "f n=\"Apple\",\"Berries\",\"Avocado\" s id=$$CreateFactsMD^OV5MD(,n)") == 0;
        m_port = freePort();
        const int jobPort = freePort();
        m_proc.start(kestrumdPath(), {"serve", dir(), "--port", QString::number(m_port), "--job-port",
                                      QString::number(jobPort)});
        for (int i = 0; i < 200 && !accepts(m_port); ++i)
            QThread::msleep(25);
        m_ok = accepts(m_port);
    }

    QTemporaryDir m_dir;
    QProcess m_proc;
    int m_port = 0;
    bool m_ok = false;
    bool m_realStore = false;
};

class RealServer : public ::testing::Test {
protected:
    ovtest::TempSettings settings;
    ScriptedUi ui;
    ScriptedUi::Scope scope{ui};
    TKsmConnect MConnect;
    KsmSession session{MConnect};
    QMainWindow window;
    int exits = 0;
    ConnectLoopParams params;

    void SetUp() override
    {
        if (kestrumdPath().isEmpty())
            GTEST_SKIP() << "kestrumd was not built";
        ASSERT_TRUE(Server::instance().ok()) << "kestrumd did not start";
        Server::instance().setLogin("");
        prepareConnect(MConnect);
        window.setWindowTitle("Orvanta");
        params = ovConnectParams(session);
        params.exitProcess = [this] { ++exits; };
        const QString port = QString::number(Server::instance().port());
        ASSERT_TRUE(SaveStoredConnection({"Local", "", "127.0.0.1", port, "SALES"}));
        ASSERT_TRUE(SaveStoredConnection({"Bad", "", "127.0.0.1", QString::number(freePort()), "SALES"}));
        ASSERT_TRUE(SaveStoredConnection({"NoDb", "", "127.0.0.1", port, "NOPE"}));
        ASSERT_TRUE(SaveStoredConnection({"Plain", "", "127.0.0.1", port, "USER"}));
        ASSERT_TRUE(SaveStoredConnection({"Store", "localhost", "", port, "STORE"}));
    }
    static ScriptedUi::DialogHandler pick(QString name)
    {
        return [=](QDialog& d) {
            auto* list = d.findChild<QTreeWidget*>("lwConnections");
            for (auto* item : list->findItems(name, Qt::MatchFixedString))
                list->setCurrentItem(item);
            return int(QDialog::Accepted);
        };
    }
    static ScriptedUi::DialogHandler login(QString user, QString password)
    {
        return [=](QDialog& d) {
            d.findChild<QLineEdit*>("edtUserName")->setText(user);
            d.findChild<QLineEdit*>("edtPassword")->setText(password);
            return int(QDialog::Accepted);
        };
    }
    static ScriptedUi::DialogHandler cancel()
    {
        return [](QDialog&) { return int(QDialog::Rejected); };
    }
};

TEST_F(RealServer, ConnectsAndSetsCaption)
{
    ui.dialogs.push_back(pick("Local"));
    EXPECT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Connected);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(window.windowTitle(), "Orvanta @ 127.0.0.1 : SALES");
    EXPECT_EQ(MConnect.Read("$$GetR9ServerVersion^OV51()"), "5.1");
}

TEST_F(RealServer, WrongPortAndUnknownDatabase)
{
    ui.dialogs.push_back(pick("Bad"));
    ui.dialogs.push_back(pick("NoDb"));
    ui.dialogs.push_back(cancel());
    EXPECT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Exit);
    EXPECT_EQ(exits, 1);
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, "Failed to connect to Bad\nPlease check that the server is running.");
    EXPECT_TRUE(ui.messages[1].text.contains("<NAMESPACE>")) << ui.messages[1].text.toStdString();
}

TEST_F(RealServer, StoreMissing)
{
    ui.dialogs.push_back(pick("Plain"));
    ui.dialogs.push_back(pick("Local"));
    EXPECT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Connected);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Database \"USER\" does not contains initialized Orvanta storage.");
}

TEST_F(RealServer, LoginOnWrongThenRightPassword)
{
    Server::instance().setLogin("$$Check^%LOGIN(%username,%password)");
    ui.dialogs.push_back(pick("Local"));
    ui.dialogs.push_back(login("bob", "wrong"));
    ui.dialogs.push_back(login("bob", "secret"));
    EXPECT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Connected);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Password is not valid. Try again.");
    EXPECT_EQ(MConnect.Read("$d(%password)"), "0");
    EXPECT_EQ(MConnect.Read("%username"), "bob");
    Server::instance().setLogin("");
}

TEST_F(RealServer, PickerPages)
{
    ui.dialogs.push_back(pick("Local"));
    ASSERT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Connected);
    struct Row { const char* name; const char* attr; std::vector<size_t> pages; };
    const Row rows[] = {{"3,100 values", "1", {1501, 1501, 98}},
                        {"1,500 values", "2", {1500}},
                        {"1,501 values", "3", {1501}},
                        {"no values", "4", {0}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TSelValueForm picker;
        picker.SetConnect(&session);
        picker.setIds("1", "1", r.attr);
        picker.FetchValues();
        for (size_t p = 0; p < r.pages.size(); ++p) {
            SCOPED_TRACE(p);
            ASSERT_EQ(picker.values().size(), r.pages[p]);
            const bool more = p + 1 < r.pages.size();
            EXPECT_EQ(picker.hasNextPage(), more);
            if (more) {
                picker.setValue(picker.values().back());
                const std::string last = picker.values().back();
                picker.FetchValues();
                EXPECT_EQ(std::stoll(picker.values().front()), std::stoll(last) + 1);
            }
        }
        EXPECT_FALSE(MConnect.OnGroupRead);
    }
}

TEST_F(RealServer, ReconnectClosesTheOldSession)
{
    ui.dialogs.push_back(pick("Local"));
    ASSERT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Connected);
    const std::string firstJob = MConnect.Read("$j");
    ui.dialogs.push_back(pick("Plain"));
    ui.dialogs.push_back(cancel());
    EXPECT_EQ(runReconnect(&window, session, params), ConnectOutcome::StoreMissing);
    EXPECT_EQ(window.windowTitle(), "Orvanta @ 127.0.0.1 : USER");
    EXPECT_NE(MConnect.Read("$j"), firstJob);
    ui.dialogs.push_back(pick("Local"));
    EXPECT_EQ(runReconnect(&window, session, params), ConnectOutcome::Connected);
    EXPECT_EQ(window.windowTitle(), "Orvanta @ 127.0.0.1 : SALES");
    EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(RealServer, RealStoreRoutinesAndCubeList)
{
    if (!Server::instance().realStore())
        GTEST_SKIP() << "the routine file was not built";
    ui.dialogs.push_back(pick("Store"));
    ASSERT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Connected);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(window.windowTitle(), "Orvanta @ localhost : STORE");
    TCubeListForm list;
    list.SetConnect(&session);
    list.RefreshNames();
    auto* names = list.findChild<QListWidget*>("lwNames");
    ASSERT_EQ(names->count(), 3);
    EXPECT_EQ(names->item(0)->text(), "Apple");
    EXPECT_EQ(names->item(2)->text(), "Avocado");
    list.findChild<QComboBox*>("cbName")->setEditText("A*");
    QTest::mouseClick(list.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    EXPECT_EQ(names->count(), 2);
    list.findChild<QComboBox*>("cbName")->setEditText("avocado");
    QTest::mouseClick(list.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    EXPECT_EQ(list.result(), QDialog::Accepted);
    EXPECT_EQ(session.Read("$$GetNameFactsMD^OV5MD(," + std::to_string(list.selectedId()) + ")"), "Avocado");
    EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
