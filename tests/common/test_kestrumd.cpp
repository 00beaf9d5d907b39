// Tests of the connect loop, the login, the store check and the value picker against a real
// kestrumd on 127.0.0.1 (skipped when the server was not built), through TKsmConnect.
#include "common/connectloop.h"
#include "common/itemlistform.h"
#include "common/ksmsession.h"
#include "common/login.h"
#include "common/progressform.h"
#include "common/scriptedui.h"
#include "common/selvalueform.h"
#include "testsupport.h"
#include "tests/support/kestrumd_server.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QTreeWidget>

#include <filesystem>
#include <set>

using namespace ovc;

namespace {

// The kestrumd servers of the test program: a data directory with the databases SALES (with a
// small store: the eight routines, version 5.1, attribute values), USER (no store), and STORE
// with the real store routines and three cubes when the routine file was built. The user store
// decides whether sessions log on: instance() has no user, withLogin() the same databases and
// the login "bob".
class Server : public ovtest::KestrumdServer {
public:
    // Each accessor keeps its own function-local static, so there are two servers, each built and
    // started on first use and shared by every later test in the program.
    static Server& instance()
    {
        static Server s(false);
        return s;
    }
    static Server& withLogin()
    {
        static Server s(true);
        return s;
    }
    bool realStore() const { return m_realStore; }

private:
    // The databases are filled before start() so that a client never sees a half-built SALES. The
    // start() call at the end runs even when the optional STORE could not be set up.
    explicit Server(bool login) : KestrumdServer("ovcommon")
    {
        createDatabase("SALES");
        // Each named routine gets a body of only its label line and a quit, so the login's check
        // for these routines finds them present.
        runM("SALES", "f r=\"OV52\",\"OV5AF\",\"OV5MD\",\"OV5SQ\",\"OV5UR\",\"OV5AR\",\"OV5TAB\" "
                      "s ^rOBJ(r)=r_\" ;\"_$c(10)_\" q\" ");
        // The test ConnectsAndSetsCaption reads this version routine back as "5.1" through the
        // live connection.
        runM("SALES", "s ^rOBJ(\"OV51\")=\"OV51 ;\"_$c(10)_\"GetR9ServerVersion() q \"\"5.1\"\"\"");
        // Attribute 1: 3,100 values, 2: 1,500, 3: 1,501, 4: none.
        runM("SALES", "f i=1:1:3100 s ^R9(\"I\",1,1,1,i)=1 i i'>1500 s ^R9(\"I\",1,1,2,i)=1");
        // String subscripts: for i=1, 10000+i is "10001" and characters 2-5 give "0001". The
        // values therefore run from "v0001" to "v1501", sorted the same as their numbers.
        runM("SALES", "f i=1:1:1501 s ^R9(\"I\",1,1,3,\"v\"_$e(10000+i,2,5))=1");
        if (login)
            addUser("bob", "secret");
        // STORE is optional: without the routine file the server still serves the rest.
        const std::string d = dir().string();
        // The && chain stops at the first failing step. m_realStore is true only if the server is
        // healthy, the routine file exists, and creating, installing and seeding all three cubes
        // each returned 0.
        m_realStore = ok() && std::filesystem::exists(ovtest::routinesDir() / "OV.ALL.mmo") &&
                      run({"create-db", d, "STORE"}) == 0 &&
                      run({"install-routines", d, "-n", "STORE", (ovtest::routinesDir() / "OV.ALL.mmo").string()}) == 0 &&
                      exec("STORE", "f n=\"Apple\",\"Berries\",\"Avocado\" s id=$$CreateFactsMD^OV5MD(,n)") == 0;
        start();
    }

    bool m_realStore = false;
};

class RealServer : public ::testing::Test {
protected:
    // Scoped settings keep the stored connections saved in SetUp from leaking between tests.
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
        if (!ovtest::KestrumdServer::built())
            GTEST_SKIP() << "kestrumd was not built";
        ASSERT_TRUE(Server::instance().ok()) << "kestrumd did not start: " << Server::instance().log();
        prepareConnect(MConnect);
        window.setWindowTitle("Orvanta");
        params = ovConnectParams(session);
        // The connect loop's exit is counted instead of ending the test process, so a test can
        // assert it was asked for exactly once.
        params.exitProcess = [this] { ++exits; };
        const QString port = QString::number(Server::instance().port());
        ASSERT_TRUE(SaveStoredConnection({"Local", "", "127.0.0.1", port, "SALES"}));
        // "Bad" points at a loopback port with no kestrumd on it, so the connect fails at the
        // socket. "NoDb" reaches the server but names a database that does not exist.
        ASSERT_TRUE(SaveStoredConnection({"Bad", "", "127.0.0.1", QString::number(ovtest::freeLoopbackPort()), "SALES"}));
        ASSERT_TRUE(SaveStoredConnection({"NoDb", "", "127.0.0.1", port, "NOPE"}));
        ASSERT_TRUE(SaveStoredConnection({"Plain", "", "127.0.0.1", port, "USER"}));
        // The host name "localhost" with an empty address is what the caption in
        // RealStoreRoutinesAndCubeList shows.
        ASSERT_TRUE(SaveStoredConnection({"Store", "localhost", "", port, "STORE"}));
        // The login server starts only after the plain one has started.
        ASSERT_TRUE(Server::withLogin().ok()) << "kestrumd did not start: " << Server::withLogin().log();
        ASSERT_TRUE(SaveStoredConnection({"Login", "", "127.0.0.1", QString::number(Server::withLogin().port()), "SALES"}));
    }
    // Handlers are queued in ui.dialogs in the order the connect loop is expected to open its
    // dialogs. MatchFixedString compares case-insensitively. If no row matches, the current row is
    // left as it was and the dialog is still accepted.
    static ScriptedUi::DialogHandler pick(QString name)
    {
        return [=](QDialog& d) {
            auto* list = d.findChild<QTreeWidget*>("lwConnections");
            for (auto* item : list->findItems(name, Qt::MatchFixedString))
                list->setCurrentItem(item);
            return int(QDialog::Accepted);
        };
    }
    // Fills the login dialog's two fields by object name and accepts it.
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

// The first pick fails to connect and the second fails on the namespace; each gives one message
// and the list is shown again. The third dialog is refused, which ends the loop with Exit and a
// single call to exitProcess.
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

// The store check refuses USER but does not end the loop: the list is shown again and SALES
// connects, leaving only the one message.
TEST_F(RealServer, StoreMissing)
{
    ui.dialogs.push_back(pick("Plain"));
    ui.dialogs.push_back(pick("Local"));
    EXPECT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Connected);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Database \"USER\" does not contains initialized Orvanta storage.");
}

// A wrong password gives one message and shows the login again. After the right one, the session
// keeps the user name but holds no %password on the server.
TEST_F(RealServer, LoginOnWrongThenRightPassword)
{
    ui.dialogs.push_back(pick("Login"));
    ui.dialogs.push_back(login("bob", "wrong"));
    ui.dialogs.push_back(login("bob", "secret"));
    EXPECT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Connected);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Password is not valid. Try again.");
    EXPECT_EQ(MConnect.Read("$d(%password)"), "0");
    EXPECT_EQ(MConnect.Read("%username"), "bob");
}

// Pages hold up to 1,501 values: 3,100 splits into 1501 + 1501 + 98. 1,500 and 1,501 each fit in
// one page with no next page, and an empty attribute gives one empty page.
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
                // Setting the picker to the last shown value makes the next fetch start just after
                // it. With attribute 1, a page ending at 1501 is followed by a page starting at
                // 1502.
                picker.setValue(picker.values().back());
                const std::string last = picker.values().back();
                picker.FetchValues();
                EXPECT_EQ(std::stoll(picker.values().front()), std::stoll(last) + 1);
            }
        }
        // After every fetch, the connection must have left group-read mode, or later plain reads
        // would go astray.
        EXPECT_FALSE(MConnect.OnGroupRead);
    }
}

// The job number $j identifies the server process of the session. A new one after the reconnect
// shows the old session was replaced, not reused.
TEST_F(RealServer, ReconnectClosesTheOldSession)
{
    ui.dialogs.push_back(pick("Local"));
    ASSERT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Connected);
    const std::string firstJob = MConnect.Read("$j");
    ui.dialogs.push_back(pick("Plain"));
    ui.dialogs.push_back(cancel());
    // The caption already names USER even though the store check failed and the user cancelled.
    EXPECT_EQ(runReconnect(&window, session, params), ConnectOutcome::StoreMissing);
    EXPECT_EQ(window.windowTitle(), "Orvanta @ 127.0.0.1 : USER");
    EXPECT_NE(MConnect.Read("$j"), firstJob);
    ui.dialogs.push_back(pick("Local"));
    EXPECT_EQ(runReconnect(&window, session, params), ConnectOutcome::Connected);
    EXPECT_EQ(window.windowTitle(), "Orvanta @ 127.0.0.1 : SALES");
    EXPECT_EQ(ui.messages.size(), 1u);
}

// Needs the three cubes seeded in the Server constructor. Filtering by "A*" keeps Apple and
// Avocado. "avocado" in lower case still selects the Avocado cube when OK is pressed.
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

// Counts the input events that reach "window" or a widget inside it.
class InputCounter : public QObject {
public:
    explicit InputCounter(QWidget* window) : m_window(window) {}
    int inputs = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        // Any input event aimed at the main window or one of its descendants is counted. Returning
        // false lets every event go on to its target unchanged.
        if (w && (w == m_window || m_window->isAncestorOf(w)) && dynamic_cast<QInputEvent*>(event))
            ++inputs;
        return false;
    }

private:
    QWidget* m_window;
};

// A long read through the server: the GUI thread is inside the request for its whole length,
// yet the progress window reaches the screen painted (its bar and animation, not the pixels
// behind it), and input sent to the main window meanwhile never reaches it.
TEST_F(RealServer, ProgressWindowIsPaintedWhileTheGuiThreadReads)
{
    ui.dialogs.push_back(pick("Local"));
    ASSERT_EQ(runFirstConnect(&window, session, params), ConnectOutcome::Connected);
    window.resize(300, 200);
    window.show();
    QApplication::processEvents();
    InputCounter counter(&window);
    qApp->installEventFilter(&counter);
    QImage midRead;
    int inputsDuringRead = -1;
    {
        // The callback receives each value the server writes during the read, and empty values are
        // skipped. Values 1..40 drive the progress bar.
        GroupReadScope scope(session, [&](const std::string& value, bool&) {
            if (value.empty())
                return;
            const int i = std::stoi(value);
            showProgress(i, 40, &window);
            // At value 3 a mouse press and an F9 key are posted to the main window, while the GUI
            // thread is still inside the request.
            if (i == 3) {
                const QPointF at(10, 10);
                QCoreApplication::postEvent(&window, new QMouseEvent(QEvent::MouseButtonPress, at, window.mapToGlobal(at),
                                                                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
                QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier));
            }
            // At value 30 the progress window is grabbed from the screen, so the image shows what
            // was really painted mid-read.
            if (i == 30 && ProgressForm)
                midRead = ProgressForm->screen()->grabWindow(ProgressForm->winId()).toImage();
        });
        // Forty writes, each followed by a 10 ms halt, keep the request open for at least 0.4 s.
        MConnect.Execute("f i=1:1:40 d wo^%srv(i) h .01");
        // The count is taken before the scope ends the group read, so only events handled during
        // the read are included.
        inputsDuringRead = counter.inputs;
    }
    closeProgress();
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(inputsDuringRead, 0);
    ASSERT_FALSE(midRead.isNull()) << "the progress window never reached the screen";
    // Every second pixel in each direction is sampled. Fewer than three distinct colours is taken
    // to mean the window showed no bar or text.
    std::set<QRgb> colours;
    for (int y = 0; y < midRead.height(); y += 2)
        for (int x = 0; x < midRead.width(); x += 2)
            colours.insert(midRead.pixel(x, y));
    EXPECT_GE(colours.size(), 3u) << "the progress window is blank";
}
