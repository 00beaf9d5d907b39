// Tests of the Qt helpers: group-name encoding, the recent-names list, window placement, the
// guarded slot and the application's notify safety net.
#include "common/scriptedui.h"
#include "common/program.h"
#include "common/settings.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

using namespace ovc;

TEST(Settings, GroupNameEncodingRoundTrips)
{
    const char* const rows[] = {"plain", "a/b", "a\\b", "50%", "%2F", "tab\there", "Köln", ""};
    for (const char* r : rows) {
        SCOPED_TRACE(r);
        const QString name = QString::fromUtf8(r);
        const QString group = encodeGroupName(name);
        EXPECT_FALSE(group.contains('/'));
        EXPECT_FALSE(group.contains('\\'));
        EXPECT_EQ(decodeGroupName(group), name);
    }
    EXPECT_EQ(encodeGroupName("a/b"), "a%2Fb");
}

TEST(Settings, RecentNamesKeepsNewestFirstOnceEach)
{
    ovtest::TempSettings settings;
    RecentNames recent(32);
    for (int i = 1; i <= 33; ++i)
        recent.add(QStringLiteral("Name%1").arg(i));
    ASSERT_EQ(recent.names().size(), 32);
    EXPECT_EQ(recent.names().first(), "Name33");
    EXPECT_EQ(recent.names().last(), "Name2");  // the oldest one was pushed out
    recent.add("name10");
    EXPECT_EQ(recent.names().size(), 32);
    EXPECT_EQ(recent.names().first(), "name10");
    EXPECT_EQ(recent.names().count("Name10"), 0);
    recent.add("  ");
    EXPECT_EQ(recent.names().first(), "name10");
    ASSERT_TRUE(recent.save("OpenSave"));
    RecentNames loaded(32);
    loaded.load("OpenSave");
    EXPECT_EQ(loaded.names(), recent.names());
    RecentNames shorter(4);
    shorter.load("OpenSave");
    EXPECT_EQ(shorter.names(), recent.names().mid(0, 4));
}

TEST(Settings, WindowPlacement)
{
    ovtest::TempSettings settings;
    QMainWindow w;
    EXPECT_FALSE(restoreWindowPlacement(w, "CubeForm"));
    w.setGeometry(40, 50, 420, 310);
    ASSERT_TRUE(saveWindowPlacement(w, "CubeForm"));
    QMainWindow other;
    ASSERT_TRUE(restoreWindowPlacement(other, "CubeForm"));
    EXPECT_EQ(other.size(), QSize(420, 310));
    // Another program's application keeps its own placements (ovt's result window under "OV").
    EXPECT_FALSE(restoreWindowPlacement(other, "TabForm", "OV"));
    w.resize(500, 330);
    ASSERT_TRUE(saveWindowPlacement(w, "TabForm", "OV"));
    EXPECT_FALSE(restoreWindowPlacement(other, "TabForm"));
    ASSERT_TRUE(restoreWindowPlacement(other, "TabForm", "OV"));
    EXPECT_EQ(other.size(), QSize(500, 330));
}

TEST(UiServices, GuardedSlotShowsTheException)
{
    ovtest::app();
    ScriptedUi ui;
    ScriptedUi::Scope scope(ui);
    setApplicationTitle("Orvanta @ dbhost : SALES");
    QPushButton button;
    int calls = 0;
    QObject::connect(&button, &QPushButton::clicked, guarded([&] {
        ++calls;
        throw std::runtime_error("<UNDEFINED>GetData+12^OV51 *idtable");
    }));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(ui.messages[0].title, "Orvanta @ dbhost : SALES");
    EXPECT_EQ(ui.messages[0].text, "<UNDEFINED>GetData+12^OV51 *idtable");
    EXPECT_FALSE(ui.messages[0].hasParent);
    setApplicationTitle("");
}

TEST(Settings, ReopenMenuOpensTheChosenName)
{
    ovtest::app();
    RecentNames recent(4);
    recent.add("Sales & Costs");
    recent.add("Stock");
    QMenu menu;
    QString opened;
    populateRecentMenu(&menu, recent, [&](const QString& n) { opened = n; });
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[0]->text(), "&1 Stock");
    EXPECT_EQ(menu.actions()[1]->text(), "&2 Sales && Costs");
    menu.actions()[1]->trigger();
    EXPECT_EQ(opened, "Sales & Costs");
    populateRecentMenu(&menu, RecentNames(4), [](const QString&) {});
    EXPECT_FALSE(menu.isEnabled());
}

TEST(Settings, RunAfterFirstShowRunsOnce)
{
    ovtest::app();
    QWidget window;
    int runs = 0;
    runAfterFirstShow(&window, [&] { ++runs; });
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
    window.show();
    for (int i = 0; i < 100 && runs == 0; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    window.hide();
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}
