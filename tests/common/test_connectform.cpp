// Tests of the connection list: the store operations on a temporary settings directory and the
// "Select Connection" / "Edit Connection" dialogs driven through their widgets.
#include "common/connectform.h"
#include "common/scriptedui.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

using namespace ovc;

namespace {

class ConnectionStore : public ::testing::Test {
protected:
    ovtest::TempSettings settings;
    ScriptedUi ui;
    ScriptedUi::Scope scope{ui};

    QStringList names()
    {
        QStringList n;
        ListStoredConnections(n);
        return n;
    }
    // Makes the connection list's settings file unwritable by putting a directory in its place.
    void breakStore()
    {
        QFile::remove(settings.path() + "/Kestrum Group/Kestrum.conf");
        ASSERT_TRUE(QDir(settings.path()).mkpath("Kestrum Group/Kestrum.conf"));
    }
};

TEST_F(ConnectionStore, RoundTripOfNames)
{
    const char* const rows[] = {"Main", "a/b\\c", "100% sure", "Köln ☃", " spaced "};
    for (const char* n : rows) {
        SCOPED_TRACE(n);
        const TConnection c{QString::fromUtf8(n), "host", "10.0.0.1", " 5000x", "USER"};
        ASSERT_TRUE(SaveStoredConnection(c));
        TConnection back;
        ASSERT_TRUE(LoadStoredConnection(c.Name, back));
        back.Name = c.Name;
        EXPECT_EQ(back, c);
    }
    QStringList stored = names();
    stored.sort();
    QStringList expected;
    for (const char* n : rows)
        expected << QString::fromUtf8(n);
    expected.sort();
    EXPECT_EQ(stored, expected);
    // The settings layout the other programs read.
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Kestrum Group", "Kestrum");
    EXPECT_EQ(raw.value("Connections/Main/Port").toString(), " 5000x");
}

TEST_F(ConnectionStore, CaseInsensitiveLookupAndDelete)
{
    ASSERT_TRUE(SaveStoredConnection({"Main", "h", "", "1", "DB"}));
    TConnection c;
    ASSERT_TRUE(LoadStoredConnection("MAIN", c));
    EXPECT_EQ(c.Host, "h");
    EXPECT_EQ(c.Name, "");  // the name is the caller's
    ASSERT_TRUE(SaveStoredConnection({"MAIN", "h2", "", "1", "DB"}));  // updates the same entry
    EXPECT_EQ(names(), QStringList{"Main"});
    EXPECT_TRUE(DeleteStoredConnection("main"));
    EXPECT_TRUE(names().isEmpty());
    EXPECT_FALSE(LoadStoredConnection("Main", c));
}

TEST_F(ConnectionStore, RefusedNamesAndPartialEntries)
{
    EXPECT_FALSE(SaveStoredConnection({"", "h", "", "", ""}));
    EXPECT_FALSE(SaveStoredConnection({"   ", "h", "", "", ""}));
    EXPECT_FALSE(SaveStoredConnection({"a\tb", "h", "", "", ""}));
    EXPECT_EQ(connectionNameError(""), "The connection name must not be empty.");
    EXPECT_TRUE(names().isEmpty());
    {
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Kestrum Group", "Kestrum");
        raw.setValue("Connections/Hand/Database", "SALES");
    }
    TConnection c{"x", "keep", "keep", "keep", "keep"};
    ASSERT_TRUE(LoadStoredConnection("Hand", c));
    EXPECT_EQ(c, (TConnection{"x", "keep", "keep", "keep", "SALES"}));
}

TEST_F(ConnectionStore, FailedSaveIsReported)
{
    breakStore();
    EXPECT_FALSE(SaveStoredConnection({"Main", "h", "", "1", "DB"}));
}

// ====== The dialogs

class ConnectDialog : public ConnectionStore {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SaveStoredConnection({"Main", "dbhost", "10.0.0.1", "5000", "SALES"}));
        ASSERT_TRUE(SaveStoredConnection({"Local", "", "127.0.0.1", "5001", "USER"}));
        ASSERT_TRUE(SaveStoredConnection({"Nowhere", "", "", "", "X"}));
        form.refreshList();
    }
    QTreeWidget* list() { return form.findChild<QTreeWidget*>("lwConnections"); }
    QTreeWidgetItem* row(const QString& name)
    {
        auto items = list()->findItems(name, Qt::MatchFixedString);
        return items.isEmpty() ? nullptr : items.first();
    }
    static void click(QDialog& d, const char* button) { QTest::mouseClick(d.findChild<QPushButton*>(button), Qt::LeftButton); }
    static void type(QDialog& d, const char* edit, const QString& text)
    {
        auto* e = d.findChild<QLineEdit*>(edit);
        e->clear();
        QTest::keyClicks(e, text);
    }
    // A modal run of the edit dialog that types the five fields and presses OK.
    static ScriptedUi::DialogHandler typeAndOk(TConnection c)
    {
        return [c](QDialog& d) {
            type(d, "edtName", c.Name);
            type(d, "edtAddress", c.Address);
            type(d, "edtHost", c.Host);
            type(d, "edtPort", c.Port);
            type(d, "edtDatabase", c.Database);
            click(d, "btnOk");
            return d.result();
        };
    }
    TConnectForm form;
};

TEST_F(ConnectDialog, RowsShowServerTextAndFirstIsSelected)
{
    ASSERT_EQ(list()->topLevelItemCount(), 3);
    EXPECT_EQ(list()->headerItem()->text(0), "Connection");
    EXPECT_EQ(row("Main")->text(1), "dbhost");
    EXPECT_EQ(row("Local")->text(1), "127.0.0.1");
    EXPECT_EQ(row("Nowhere")->text(1), "");
    EXPECT_EQ(row("Main")->text(2), "SALES");
    TConnection c;
    ASSERT_TRUE(form.GetConnection(c));
    EXPECT_EQ(c.Name, list()->topLevelItem(0)->text(0));
}

TEST_F(ConnectDialog, AddRefusesDuplicateAndEmptyNamesKeepingTypedValues)
{
    ui.dialogs.push_back(typeAndOk({"MAIN", "h", "", "1", "D"}));
    ui.dialogs.push_back(typeAndOk({"", "h", "", "1", "D"}));
    ui.dialogs.push_back([](QDialog& d) {
        EXPECT_EQ(d.findChild<QLineEdit*>("edtHost")->text(), "h");  // still there
        EXPECT_FALSE(d.findChild<QLineEdit*>("edtName")->isReadOnly());
        return int(QDialog::Rejected);
    });
    click(form, "btnAdd");
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, "This connection name already exist. Change name.");
    EXPECT_EQ(ui.messages[0].title, "Select Connection");
    EXPECT_EQ(ui.messages[1].text, "The connection name must not be empty.");
    EXPECT_EQ(ui.dialogTitles, (std::vector<QString>{"Edit Connection", "Edit Connection", "Edit Connection"}));
    EXPECT_EQ(list()->topLevelItemCount(), 3);
    EXPECT_EQ(names().size(), 3);
}

TEST_F(ConnectDialog, AddSavesAndListsWithoutSelecting)
{
    ui.dialogs.push_back(typeAndOk({"New", "", "192.168.1.2", "5000", "USER"}));
    click(form, "btnAdd");
    EXPECT_TRUE(ui.messages.empty());
    ASSERT_NE(row("New"), nullptr);
    EXPECT_EQ(row("New")->text(1), "192.168.1.2");
    EXPECT_FALSE(row("New")->isSelected());
    TConnection c;
    ASSERT_TRUE(LoadStoredConnection("New", c));
    EXPECT_EQ(c.Address, "192.168.1.2");
}

TEST_F(ConnectDialog, AddThatCannotBeSavedSaysSo)
{
    breakStore();
    ui.dialogs.push_back(typeAndOk({"New", "h", "", "5000", "USER"}));
    click(form, "btnAdd");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "The connection \"New\" could not be saved.");
    EXPECT_EQ(row("New"), nullptr);
}

TEST_F(ConnectDialog, EditKeepsNameAndFocusesAddress)
{
    list()->setCurrentItem(row("Local"));
    ui.dialogs.push_back([](QDialog& d) {
        auto& edit = dynamic_cast<TEditConnectionForm&>(d);
        EXPECT_TRUE(edit.nameReadOnly());
        EXPECT_EQ(edit.initialFocus()->objectName(), "edtAddress");
        EXPECT_EQ(d.findChild<QLineEdit*>("edtAddress")->text(), "127.0.0.1");
        type(d, "edtName", "Renamed");  // read-only: typing changes nothing
        type(d, "edtHost", "newhost");
        click(d, "btnOk");
        return d.result();
    });
    click(form, "btnEdit");
    ASSERT_NE(row("Local"), nullptr);
    EXPECT_EQ(row("Local")->text(1), "newhost");
    TConnection c;
    ASSERT_TRUE(LoadStoredConnection("Local", c));
    EXPECT_EQ(c.Host, "newhost");
    EXPECT_EQ(c.Port, "5001");
    EXPECT_EQ(names().size(), 3);
}

TEST_F(ConnectDialog, AddFocusesName)
{
    TEditConnectionForm edit;
    EXPECT_EQ(edit.initialFocus()->objectName(), "edtName");
}

TEST_F(ConnectDialog, DeleteAsksThenRemovesEverywhere)
{
    list()->setCurrentItem(row("Main"));
    ui.answers = {QMessageBox::No, QMessageBox::Yes};
    click(form, "btnDelete");
    EXPECT_NE(row("Main"), nullptr);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].title, "Confirm Connection Delete");
    EXPECT_EQ(ui.messages[0].text, "Are you sure delete connection\n'Main'?");
    EXPECT_EQ(ui.messages[0].icon, QMessageBox::Question);
    click(form, "btnDelete");
    EXPECT_EQ(row("Main"), nullptr);
    EXPECT_FALSE(names().contains("Main"));
    TConnection c;
    EXPECT_FALSE(form.GetConnection(c));
    // With nothing selected Edit and Delete do nothing.
    click(form, "btnDelete");
    click(form, "btnEdit");
    EXPECT_EQ(ui.messages.size(), 2u);
    EXPECT_TRUE(ui.dialogTitles.empty());
}

TEST_F(ConnectDialog, DoubleClickAcceptsOnlyWithSelection)
{
    QTreeWidgetItem* item = row("Local");
    list()->setCurrentItem(item);
    emit list()->itemDoubleClicked(item, 0);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    TConnection c;
    ASSERT_TRUE(form.GetConnection(c));
    EXPECT_EQ(c, (TConnection{"Local", "", "127.0.0.1", "5001", "USER"}));
}

TEST_F(ConnectDialog, EmptyListAndRunRereadsStore)
{
    for (const QString& n : names())
        ASSERT_TRUE(DeleteStoredConnection(n));
    ui.dialogs.push_back([](QDialog& d) {
        EXPECT_EQ(d.findChild<QTreeWidget*>("lwConnections")->topLevelItemCount(), 0);
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(form.run(), QDialog::Accepted);
    TConnection c;
    EXPECT_FALSE(form.GetConnection(c));
}

}  // namespace
