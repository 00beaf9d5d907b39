// Window captions read exactly as the programs set them: on the offscreen platform through
// QWindow, and on a real X server (Xvfb, when installed) through the title the window manager
// sees, where Qt would append the application display name if one were set.
// The X11 case runs this program again as a child with OV_TITLE_X11_CHILD=1 and QT_QPA_PLATFORM=xcb.
#include "common/connectloop.h"
#include "common/login.h"
#include "common/program.h"
#include "common/scriptedui.h"
#include "common/uiservices.h"
#include "fakesession.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace ovc;
using ovtest::FakeSession;

namespace {

// A scripted server with the store in place and no login check.
void storeReady(FakeSession& s)
{
    for (const char* r : kStoreRoutines)
        s.replies[std::string("''$d(^rOBJ(\"") + r + "\"))"] = "1";
    s.replies["$$GetR9ServerVersion^OV51()"] = "5.1";
    s.replies[kLoginExpressionRequest] = "";
    s.replies["$h"] = "60000,3600";
}

ScriptedUi::DialogHandler pick(QString name)
{
    return [=](QDialog& d) {
        auto* list = d.findChild<QTreeWidget*>("lwConnections");
        for (auto* item : list->findItems(name, Qt::MatchFixedString))
            list->setCurrentItem(item);
        return int(QDialog::Accepted);
    };
}

// ====== Offscreen

TEST(WindowTitle, CaptionsStayExactlyAsSet)
{
    ovtest::TempSettings settings;
    ScriptedUi ui;
    ScriptedUi::Scope scope{ui};
    FakeSession server;
    storeReady(server);
    ASSERT_TRUE(SaveStoredConnection({"Main", "localhost", "127.0.0.1", "5000", "USER"}));

    setApplicationTitle("Orvanta");
    QMainWindow window;
    window.setWindowTitle("Orvanta");
    window.show();
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->title(), "Orvanta");

    ui.dialogs.push_back(pick("Main"));
    ConnectLoopParams params = ovConnectParams(server);
    params.exitProcess = [] { FAIL() << "the loop ended the process"; };
    ASSERT_EQ(runFirstConnect(&window, server, params), ConnectOutcome::Connected);
    EXPECT_EQ(window.windowTitle(), "Orvanta @ localhost : USER");
    EXPECT_EQ(window.windowHandle()->title(), "Orvanta @ localhost : USER");
    EXPECT_EQ(applicationTitle(), "Orvanta @ localhost : USER");
    // Nothing is left for a platform to append to the titles of the program's windows.
    EXPECT_NE(QGuiApplication::applicationDisplayName(), "Orvanta @ localhost : USER");
    EXPECT_NE(QGuiApplication::applicationDisplayName(), "Orvanta");
    setApplicationTitle("");
}

// ====== X11

// The window manager's title of "window" (xprop's _NET_WM_NAME line), once it holds "expected"
// or after five seconds.
QString x11Title(QWidget& window, const QString& expected)
{
    QString line;
    const QDeadlineTimer deadline(5000);
    do {
        QCoreApplication::processEvents();
        QGuiApplication::sync();
        QProcess xprop;
        xprop.start("xprop", {"-id", QString::number(window.winId()), "_NET_WM_NAME"});
        xprop.waitForFinished(5000);
        line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
        if (line.contains(expected))
            break;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return line;
}

// The child: starts as ov starts, connects through the real loop and prints the window
// manager's titles at start and after the connection.
int x11Child()
{
    int argc = 1;
    char arg0[] = "ov";
    char* argv[] = {arg0, nullptr};
    QTemporaryDir settingsDir;
    auto ui = std::make_unique<ScriptedUi>();
    FakeSession server;
    storeReady(server);
    runProgram(argc, argv, ovProgram(), [&]() -> std::unique_ptr<QWidget> {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        SaveStoredConnection({"Main", "localhost", "127.0.0.1", "5000", "USER"});
        auto window = std::make_unique<QMainWindow>();
        window->resize(300, 200);
        QMainWindow* w = window.get();
        runAfterFirstShow(w, [w, &ui, &server] {
            std::printf("start: %s\n", qPrintable(x11Title(*w, "\"Orvanta")));
            ScriptedUi::Scope scope{*ui};
            ui->dialogs.push_back(pick("Main"));
            runFirstConnect(w, server, ovConnectParams(server));
            std::printf("connected: %s\n", qPrintable(x11Title(*w, "\"Orvanta @ localhost : USER")));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
        return window;
    });
    return 0;
}

TEST(WindowTitle, X11TitlesCarryNoApplicationSuffix)
{
    ovtest::app();
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xprop").isEmpty())
        GTEST_SKIP() << "Xvfb or xprop is not installed";
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    QByteArray display;
    const QDeadlineTimer deadline(20000);
    while (!display.contains('\n') && !deadline.hasExpired() && xvfb.state() == QProcess::Running) {
        xvfb.waitForReadyRead(500);
        display += xvfb.readAllStandardOutput();
    }
    ASSERT_TRUE(display.contains('\n')) << "Xvfb did not report its display";

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", ":" + QString::fromLatin1(display.trimmed()));
    env.insert("OV_TITLE_X11_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start("/proc/self/exe", {});
    const bool finished = child.waitForFinished(60000);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    ASSERT_TRUE(finished) << qPrintable(err);
    EXPECT_TRUE(out.contains("start: _NET_WM_NAME(UTF8_STRING) = \"Orvanta\"\n")) << qPrintable(out + err);
    EXPECT_TRUE(out.contains("connected: _NET_WM_NAME(UTF8_STRING) = \"Orvanta @ localhost : USER\"\n"))
        << qPrintable(out + err);
}

}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv("OV_TITLE_X11_CHILD"))
        return x11Child();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
