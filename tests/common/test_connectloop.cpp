// Tests of the server login, the store check and the connect / reconnect loops over a
// scripted session, with the connection list in a temporary settings directory and the
// dialogs answered through the scripted UI services.
#include "common/connectloop.h"
#include "common/login.h"
#include "common/scriptedui.h"
#include "fakesession.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMainWindow>
#include <QTreeWidget>

using namespace ovc;
using ovtest::FakeSession;

namespace {

// Login expression the scripted server hands back when a test sets a login; ServerLogin then reads
// it after writing %username and %password as locals.
const std::string kCheckExpr = "$$Check^%LOGIN(%username,%password)";

// A server with the store in place and no login unless a test sets one.
void storeReady(FakeSession& s, const std::string& version = "5.1")
{
    // Each store routine's existence check answers "1", so CheckServerStorage finds all of them; a
    // test marks one missing by overriding its reply with "0".
    for (const char* r : kStoreRoutines)
        s.replies[std::string("''$d(^rOBJ(\"") + r + "\"))"] = "1";
    // The version is compared as a number against 5.1: the StoreCheck table passes "5.10" and "10"
    // and fails "5.09" and "", which rules out a string comparison because "10" sorts below "5.1".
    s.replies["$$GetR9ServerVersion^OV51()"] = version;
    // An empty login expression means no login is configured, so ServerLogin shows no dialog.
    s.replies[kLoginExpressionRequest] = "";
    s.replies["$h"] = "60000,3600";
}

// Replies take precedence over onRead, so this handler sees only reads without a scripted reply;
// the store checks of storeReady still succeed after a login.
void loginWithPassword(FakeSession& s, const std::string& password)
{
    s.replies[kLoginExpressionRequest] = kCheckExpr;
    // Captures the session by reference, so the session must outlive the handler; the verdict
    // compares the %password local that ServerLogin wrote just before the read.
    s.onRead = [&s, password](const std::string& e) -> std::string {
        if (e == kCheckExpr)
            return s.locals["%password"] == password ? "1" : "0";
        // Any other unscripted read fails, so a test notices an unexpected request.
        throw std::runtime_error("<SYNTAX>");
    };
}

// Runs the optional check while the dialog still holds its initial state, then fills the fields
// found by object name and accepts.
ScriptedUi::DialogHandler login(QString user, QString password, std::function<void(QDialog&)> check = {})
{
    return [=](QDialog& d) {
        if (check)
            check(d);
        d.findChild<QLineEdit*>("edtUserName")->setText(user);
        d.findChild<QLineEdit*>("edtPassword")->setText(password);
        return int(QDialog::Accepted);
    };
}

class Login : public ::testing::Test {
protected:
    // Members are built in declaration order, so appFirst exists before the scripted UI, its scope
    // and the session.
    ovtest::AppFirst appFirst;
    ScriptedUi ui;
    ScriptedUi::Scope scope{ui};
    FakeSession server;
    // The title is set here because message boxes raised by ServerLogin take it as their caption.
    void SetUp() override { storeReady(server); setApplicationTitle("Orvanta @ dbhost : SALES"); }
};

TEST_F(Login, NoLoginConfiguredShowsNoDialog)
{
    EXPECT_TRUE(ServerLogin(server, "SALES"));
    // With no login configured, the login expression is read twice and nothing is written or
    // killed.
    EXPECT_EQ(server.log, (std::vector<std::string>{"R:" + std::string(kLoginExpressionRequest),
                                                    "R:" + std::string(kLoginExpressionRequest)}));
    EXPECT_TRUE(ui.dialogTitles.empty());
}

TEST_F(Login, RetriesUntilAcceptedKeepingTheUserName)
{
    loginWithPassword(server, "secret");
    // The first attempt has an empty name; it is refused without a message and the dialog is shown
    // again with the user name field focused.
    ui.dialogs.push_back(login("", "x", [](QDialog& d) {
        auto& l = dynamic_cast<TLoginDialog&>(d);
        EXPECT_EQ(l.database(), "SALES");
        EXPECT_EQ(l.initialFocus()->objectName(), "edtUserName");
        EXPECT_EQ(d.findChild<QLineEdit*>("edtPassword")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d.findChild<QLineEdit*>("edtPassword")->maxLength(), 31);
    }));
    ui.dialogs.push_back(login("bob", "wrong"));
    // After a wrong password the name is kept, the password field is emptied and focus moves to
    // the password.
    ui.dialogs.push_back(login("bob", "secret", [](QDialog& d) {
        EXPECT_EQ(d.findChild<QLineEdit*>("edtUserName")->text(), "bob");
        EXPECT_EQ(d.findChild<QLineEdit*>("edtPassword")->text(), "");
        EXPECT_EQ(dynamic_cast<TLoginDialog&>(d).initialFocus()->objectName(), "edtPassword");
    }));
    EXPECT_TRUE(ServerLogin(server, "SALES"));
    EXPECT_EQ(ui.dialogTitles.size(), 3u);
    EXPECT_EQ(ui.dialogTitles[0], "Database Login");
    ASSERT_EQ(ui.messages.size(), 1u);  // the empty name got no message
    EXPECT_EQ(ui.messages[0].text, "Password is not valid. Try again.");
    EXPECT_EQ(ui.messages[0].title, "Orvanta @ dbhost : SALES");
    EXPECT_FALSE(ui.messages[0].hasParent);
    // Two writes of the name and two kills of the password, one for each attempt with "bob"; the
    // password local is gone at the end.
    EXPECT_EQ(server.count("W:%username=bob"), 2);
    EXPECT_EQ(server.count("K:%password"), 2);
    EXPECT_EQ(server.locals.count("%password"), 0u);
    EXPECT_EQ(server.locals["%username"], "bob");
}

TEST_F(Login, CancelReturnsFalse)
{
    loginWithPassword(server, "secret");
    // No dialog is queued, so the login dialog is not accepted; ServerLogin returns false without
    // writing anything.
    EXPECT_FALSE(ServerLogin(server, "SALES"));
    EXPECT_EQ(server.count("W:"), 0);
}

TEST_F(Login, VerdictIsReadAsAtoi)
{
    struct Row { const char* name; const char* reply; bool passes; };
    // A nonzero leading integer passes: "7abc" reads as 7 and "-1" as -1, while " 0", "abc" and ""
    // read as 0 and fail.
    const Row rows[] = {{"one", "1", true}, {"number then letters", "7abc", true},
                        {"blank zero", " 0", false}, {"letters", "abc", false},
                        {"negative", "-1", true}, {"empty", "", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets its own session and its own UI scope, so queued dialogs and replies do not
        // carry over between rows.
        FakeSession s;
        s.replies[kLoginExpressionRequest] = kCheckExpr;
        s.replies[kCheckExpr] = r.reply;
        ScriptedUi local;
        ScriptedUi::Scope localScope(local);
        local.dialogs.push_back(login("u", "p"));
        EXPECT_EQ(ServerLogin(s, "DB"), r.passes);
    }
}

TEST_F(Login, ErrorWhileCheckingStillKillsThePassword)
{
    server.replies[kLoginExpressionRequest] = kCheckExpr;
    server.onRead = [](const std::string&) -> std::string { throw std::runtime_error("<NOROUTINE>Check^%LOGIN"); };
    ui.dialogs.push_back(login("bob", "pw"));
    EXPECT_THROW(ServerLogin(server, "SALES"), std::runtime_error);
    // The password is killed even when evaluating the check raises, and the exception still
    // reaches the caller.
    EXPECT_EQ(server.log.back(), "K:%password");
}

TEST(StoreCheck, RoutinesAndVersion)
{
    struct Row { const char* name; const char* version; const char* missing; bool passes; size_t requests; };
    // A full check makes 9 requests: 8 routine checks, then the version; OV51 is checked first, so
    // its absence stops after 1 request, and OV5TAB is checked last, so its absence stops after 8
    // without reading the version.
    const Row rows[] = {
        {"5.1", "5.1", nullptr, true, 9},   {"5.10", "5.10", nullptr, true, 9},
        {"10", "10", nullptr, true, 9},     {"5.09", "5.09", nullptr, false, 9},
        {"empty version", "", nullptr, false, 9},
        {"OV5TAB missing", "5.1", "OV5TAB", false, 8},
        {"OV51 missing", "5.1", "OV51", false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeSession s;
        storeReady(s, r.version);
        if (r.missing)
            s.replies[std::string("''$d(^rOBJ(\"") + r.missing + "\"))"] = "0";
        EXPECT_EQ(CheckServerStorage(s), r.passes);
        EXPECT_EQ(s.log.size(), r.requests);
    }
    FakeSession s;
    storeReady(s);
    CheckServerStorage(s);
    EXPECT_EQ(s.log[0], "R:''$d(^rOBJ(\"OV51\"))");
    EXPECT_EQ(s.log[7], "R:''$d(^rOBJ(\"OV5TAB\"))");
    EXPECT_EQ(s.log[8], "R:$$GetR9ServerVersion^OV51()");
}

// ====== The loops

class Loop : public ::testing::Test {
protected:
    // The settings directory is temporary, so the five entries saved below are the entire
    // connection list for each test.
    ovtest::TempSettings settings;
    ScriptedUi ui;
    ScriptedUi::Scope scope{ui};
    FakeSession server;
    QMainWindow window;
    int exits = 0;
    int resets = 0;
    ConnectLoopParams params;

    void SetUp() override
    {
        storeReady(server);
        // The port " 5000x" becomes 5000: leading blanks and trailing letters are ignored when the
        // port is parsed.
        ASSERT_TRUE(SaveStoredConnection({"Main", "dbhost", "10.0.0.1", " 5000x", "SALES"}));
        ASSERT_TRUE(SaveStoredConnection({"ByAddress", "", "10.0.0.2", "5001", "USER"}));
        // canConnect refuses downhost, so activating this entry fails.
        ASSERT_TRUE(SaveStoredConnection({"Down", "downhost", "", "1", "SALES"}));
        // Switching to NOPE raises <NAMESPACE>, which the list loop shows as the message text.
        ASSERT_TRUE(SaveStoredConnection({"NoDb", "dbhost", "", "5000", "NOPE"}));
        // A database name containing a quote checks that the quote is doubled in the zn command.
        ASSERT_TRUE(SaveStoredConnection({"Quote", "dbhost", "", "5000", "a\"b"}));
        server.canConnect = [](FakeSession& s) { return s.host != "downhost"; };
        server.onExecute = [](const std::string& c) -> std::string {
            if (c == "zn \"NOPE\"")
                throw std::runtime_error("<NAMESPACE>");
            return "";
        };
        window.setWindowTitle("Orvanta");
        setApplicationTitle("Orvanta");
        params = ovConnectParams(server);
        // Counters replace process exit and editor reset, so a cancel is counted instead of ending
        // the test process.
        params.exitProcess = [this] { ++exits; };
        params.resetEditor = [this] { ++resets; };
    }
    // A modal run of the connection list that picks "name" (none: clears the selection).
    static ScriptedUi::DialogHandler pick(QString name, std::function<void(QTreeWidget*)> check = {})
    {
        return [=](QDialog& d) {
            auto* list = d.findChild<QTreeWidget*>("lwConnections");
            if (check)
                check(list);
            // The selection is cleared first, so a name that matches no entry leaves nothing
            // selected and the OK carries no entry.
            list->clearSelection();
            // MatchFixedString compares the whole text without regard to case; if several rows
            // match, the last one becomes current.
            for (auto* item : list->findItems(name, Qt::MatchFixedString))
                list->setCurrentItem(item);
            return int(QDialog::Accepted);
        };
    }
    static ScriptedUi::DialogHandler cancel()
    {
        // Rejecting stands for Cancel, both in the connection list and in the login dialog.
        return [](QDialog&) { return int(QDialog::Rejected); };
    }
};

TEST_F(Loop, FirstConnectSetsCaptionTitleAndPort)
{
    ui.dialogs.push_back(pick("Main"));
    EXPECT_EQ(runFirstConnect(&window, server, params), ConnectOutcome::Connected);
    EXPECT_EQ(window.windowTitle(), "Orvanta @ dbhost : SALES");
    EXPECT_EQ(applicationTitle(), "Orvanta @ dbhost : SALES");
    // Server port, address and namespace come from the picked entry.
    EXPECT_EQ(server.port, 5000);
    EXPECT_EQ(server.address, "10.0.0.1");
    EXPECT_EQ(server.nameSpace, "SALES");
    ASSERT_GE(server.log.size(), 3u);
    // $h is read both before and after the namespace switch.
    EXPECT_EQ(server.log[0], "R:$h");
    EXPECT_EQ(server.log[1], "X:zn \"SALES\"");
    EXPECT_EQ(server.log[2], "R:$h");
    EXPECT_EQ(ui.dialogTitles, std::vector<QString>{"Select Connection"});
    EXPECT_EQ(exits, 0);
}

TEST_F(Loop, EmptyHostShowsTheAddressAndQuotesAreDoubled)
{
    ui.dialogs.push_back(pick("ByAddress"));
    EXPECT_EQ(runFirstConnect(&window, server, params), ConnectOutcome::Connected);
    // With an empty host, the caption shows the address instead.
    EXPECT_EQ(window.windowTitle(), "Orvanta @ 10.0.0.2 : USER");
    FakeSession other;
    storeReady(other);
    ui.dialogs.push_back(pick("Quote"));
    EXPECT_EQ(runFirstConnect(&window, other, params), ConnectOutcome::Connected);
    // log[1] is the zn command, and the embedded quote in a"b is written twice.
    EXPECT_EQ(other.log[1], "X:zn \"a\"\"b\"");
}

TEST_F(Loop, FailedActivationAndUnknownDatabaseShowTheListAgain)
{
    ui.dialogs.push_back(pick("Down"));
    ui.dialogs.push_back(pick("NoDb"));
    ui.dialogs.push_back(pick("Main", [](QTreeWidget* list) {
        // Every showing rereads the list and selects its first row, not the one just tried.
        EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
    }));
    EXPECT_EQ(runFirstConnect(&window, server, params), ConnectOutcome::Connected);
    ASSERT_EQ(ui.messages.size(), 2u);
    // The activation failure shows a critical box owned by the window, with the window's own
    // caption.
    EXPECT_EQ(ui.messages[0].text, "Failed to connect to Down\nPlease check that the server is running.");
    EXPECT_EQ(ui.messages[0].title, "Orvanta");
    EXPECT_TRUE(ui.messages[0].hasParent);
    EXPECT_EQ(ui.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(ui.messages[1].text, "<NAMESPACE>");
    EXPECT_EQ(window.windowTitle(), "Orvanta @ dbhost : SALES");
}

// Cancelling the list ends with Exit before any activation; cancelling the login after a
// successful activation also ends with Exit, and each calls exitProcess once.
TEST_F(Loop, CancelAndCancelledLoginEndTheProcess)
{
    ui.dialogs.push_back(cancel());
    EXPECT_EQ(runFirstConnect(&window, server, params), ConnectOutcome::Exit);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(server.activations, 0);
    loginWithPassword(server, "secret");
    ui.dialogs.push_back(pick("Main"));
    ui.dialogs.push_back(cancel());  // the login dialog
    EXPECT_EQ(runFirstConnect(&window, server, params), ConnectOutcome::Exit);
    EXPECT_EQ(exits, 2);
}

TEST_F(Loop, LoginThenStore)
{
    loginWithPassword(server, "secret");
    ui.dialogs.push_back(pick("Main"));
    ui.dialogs.push_back(login("bob", "bad"));
    ui.dialogs.push_back(login("bob", "secret"));
    EXPECT_EQ(runFirstConnect(&window, server, params), ConnectOutcome::Connected);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Password is not valid. Try again.");
    // The store check runs only after an accepted login, so the last request is the version read.
    EXPECT_EQ(server.log.back(), "R:$$GetR9ServerVersion^OV51()");
}

TEST_F(Loop, MissingStoreAndStoreErrorsAreFailedConnections)
{
    server.replies["''$d(^rOBJ(\"OV5SQ\"))"] = "0";
    ui.dialogs.push_back(pick("Main"));
    // This handler runs while the list is shown a second time, and it changes the server before
    // the second store check: the version read now raises, and that raised text becomes the
    // message.
    ui.dialogs.push_back([this](QDialog& d) {
        // A store check that raises: shown, and the list comes again.
        server.replies.erase("''$d(^rOBJ(\"OV5SQ\"))");
        server.replies.erase("$$GetR9ServerVersion^OV51()");
        server.onRead = [](const std::string&) -> std::string {
            throw std::runtime_error("<NOROUTINE>GetR9ServerVersion^OV51");
        };
        return pick("Main")(d);
    });
    ui.dialogs.push_back(cancel());
    EXPECT_EQ(runFirstConnect(&window, server, params), ConnectOutcome::Exit);
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, "Database \"SALES\" does not contains initialized Orvanta storage.");
    // The missing-store message already carries the connected caption, so the caption is set
    // before the store check.
    EXPECT_EQ(ui.messages[0].title, "Orvanta @ dbhost : SALES");
    EXPECT_EQ(ui.messages[1].text, "<NOROUTINE>GetR9ServerVersion^OV51");
}

TEST_F(Loop, OkWithoutEntryLeavesTheWindowUnconnected)
{
    ui.dialogs.push_back(pick("nothing by that name"));
    // OK with no entry returns NoEntry without activating anything, and the window title stays
    // unchanged.
    EXPECT_EQ(runFirstConnect(&window, server, params), ConnectOutcome::NoEntry);
    EXPECT_EQ(window.windowTitle(), "Orvanta");
    EXPECT_EQ(server.activations, 0);
}

TEST_F(Loop, InstallerFailureShowsNoMessage)
{
    int installs = 0;
    // The installer fails on its first call and succeeds on its second; the failure shows no
    // message and the list comes back for a second pick.
    params = ovmetaConnectParams([&] { return ++installs > 1; });
    params.exitProcess = [this] { ++exits; };
    ui.dialogs.push_back(pick("Main"));
    ui.dialogs.push_back(pick("Main"));
    EXPECT_EQ(runFirstConnect(&window, server, params), ConnectOutcome::Connected);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(window.windowTitle(), "Orvanta Meta @ dbhost : SALES");
}

TEST_F(Loop, ReconnectCancelKeepsEverything)
{
    server.active = true;
    ui.dialogs.push_back(cancel());
    // Cancel on reconnect sends no request and resets nothing, and the current session stays
    // active.
    EXPECT_EQ(runReconnect(&window, server, params), ConnectOutcome::Kept);
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(server.log.empty());
    EXPECT_TRUE(server.active);
}

TEST_F(Loop, ReconnectRetriesTheDatabaseOnceAndResetsOnEveryOk)
{
    server.active = true;
    int failures = 1;
    // The first namespace switch raises once; the loop retries it, so zn "USER" is sent twice and
    // no message is shown for it.
    server.onExecute = [&](const std::string&) -> std::string {
        if (failures-- > 0)
            throw std::runtime_error("<NAMESPACE>");
        return "";
    };
    ui.dialogs.push_back(pick("Down"));
    ui.dialogs.push_back(pick("ByAddress"));
    EXPECT_EQ(runReconnect(&window, server, params), ConnectOutcome::Connected);
    // The editor is reset on each OK of the list, Down included, so two OKs give two resets.
    EXPECT_EQ(resets, 2);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_FALSE(ui.messages[0].hasParent);  // the activation box of Reconnect has no owner
    EXPECT_EQ(server.count("X:zn \"USER\""), 2);
    EXPECT_EQ(window.windowTitle(), "Orvanta @ 10.0.0.2 : USER");
}

TEST_F(Loop, ReconnectWithoutEntryClosesTheWindow)
{
    server.active = true;
    window.show();
    ui.dialogs.push_back(pick("nothing by that name"));
    // OK without an entry while reconnecting deactivates the session, hides the window and resets
    // once.
    EXPECT_EQ(runReconnect(&window, server, params), ConnectOutcome::Disconnected);
    EXPECT_FALSE(server.active);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(resets, 1);
}

TEST_F(Loop, ReconnectCancelAfterMissingStoreStaysConnected)
{
    // Version 5.0 is below 5.1, so the store check fails; after Cancel the session stays active
    // under Main's caption.
    server.replies["$$GetR9ServerVersion^OV51()"] = "5.0";
    ui.dialogs.push_back(pick("Main"));
    ui.dialogs.push_back(cancel());
    EXPECT_EQ(runReconnect(&window, server, params), ConnectOutcome::StoreMissing);
    EXPECT_TRUE(server.active);
    EXPECT_EQ(window.windowTitle(), "Orvanta @ dbhost : SALES");
}

TEST_F(Loop, CancelAtStartEndsWithExitCodeZero)
{
    // The threadsafe style re-runs the test binary in the child, so the real exit code can be
    // checked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    params.exitProcess = nullptr;  // the real one
    ui.dialogs.push_back(cancel());
    EXPECT_EXIT(runFirstConnect(&window, server, params), ::testing::ExitedWithCode(0), "");
}

TEST_F(Loop, ReconnectCancelledLoginEndsTheProcess)
{
    loginWithPassword(server, "secret");
    ui.dialogs.push_back(pick("Main"));
    ui.dialogs.push_back(cancel());
    EXPECT_EQ(runReconnect(&window, server, params), ConnectOutcome::Exit);
    EXPECT_EQ(exits, 1);
}

}  // namespace

namespace {

// A component with the connection component's member names, to check the adapter's wiring.
struct ComponentLike {
    // Execute calls this once with "chunk" when it is set; GroupReadScope installs it for the
    // length of its scope.
    std::function<void(ComponentLike&, const std::string&, bool&)> OnGroupRead;
    std::string host, address, ns;
    int port = 0;
    bool active = false;
    // Every forwarded request is recorded with the same R:/W:/X:/K: prefixes as the session log.
    std::vector<std::string> calls;
    std::string Read(const std::string& e) { calls.push_back("R:" + e); return "r"; }
    void Write(const std::string& n, const std::string& v) { calls.push_back("W:" + n + "=" + v); }
    std::string Execute(const std::string& c)
    {
        calls.push_back("X:" + c);
        bool more = true;
        if (OnGroupRead)
            OnGroupRead(*this, "chunk", more);
        return "x";
    }
    void Kill(const std::string& n) { calls.push_back("K:" + n); }
    void SetActive(bool a) { active = a; }
    bool Active() const { return active; }
    void SetHost(const std::string& v) { host = v; }
    void SetNameSpace(const std::string& v) { ns = v; }
    void SetServerAddress(const std::string& v) { address = v; }
    void SetServerPort(int v) { port = v; }
    std::string Host() const { return host; }
    std::string ServerAddress() const { return address; }
    std::string NameSpace() const { return ns; }
};

TEST(ConnectSessionAdapter, ForwardsRequestsAndGroupReads)
{
    ComponentLike c;
    ConnectSession<ComponentLike> s(c);
    std::vector<std::string> chunks;
    {
        GroupReadScope scope(s, [&](const std::string& v, bool&) { chunks.push_back(v); });
        EXPECT_EQ(s.Execute("w 1"), "x");
    }
    // Leaving the scope removes the handler from the component.
    EXPECT_FALSE(c.OnGroupRead);
    EXPECT_EQ(chunks, std::vector<std::string>{"chunk"});
    EXPECT_EQ(s.Read("$h"), "r");
    s.Write("a", "1");
    s.Kill("a");
    EXPECT_EQ(c.calls, (std::vector<std::string>{"X:w 1", "R:$h", "W:a=1", "K:a"}));
    // Empty host and the port "  77z": activation parses the port as 77, and the caption falls
    // back to the address.
    TConnection entry{"E", "", "10.1.1.1", "  77z", "DB"};
    EXPECT_TRUE(activateConnection(s, entry));
    EXPECT_EQ(c.port, 77);
    EXPECT_EQ(connectedCaption("Orvanta Table @ ", s, "DB"), "Orvanta Table @ 10.1.1.1 : DB");
}

}  // namespace
