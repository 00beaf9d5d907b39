// Tests of the condition editor (value texts by type, kept texts, picking) and the value
// picker's paging over a scripted attribute index.
#include "common/calculatoredit.h"
#include "common/dateedit.h"
#include "common/editrestrform.h"
#include "common/scriptedui.h"
#include "common/selvalueform.h"
#include "common/util.h"
#include "fakesession.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace ovc;
using ovtest::FakeSession;

namespace {

// An attribute index whose values are the numbers 1..n (canonical numbers: numeric order), as
// the page command and the following-value expression see it.
void attributeIndex(FakeSession& s, std::vector<std::string> values)
{
    // Finds where the next page starts. An empty key starts at index 0, a listed value starts
    // right after itself, and an unknown value returns values.size(), so nothing follows it.
    // Example: with {"1","2","13"}, after("2") is 2 and the next value is "13".
    auto after = [values](const std::string& v) -> size_t {
        if (v.empty())
            return 0;
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] == v)
                return i + 1;
        return values.size();
    };
    // Mirrors the page command. It reads the start key from local "init" and gathers at most 1501
    // values. It sets local "val" to the last of them only when the page is full. It hands all but
    // the last value to push and returns the last as the command's result.
    s.onExecute = [&s, values, after](const std::string& c) -> std::string {
        EXPECT_EQ(c, kValuePageCommand);
        size_t i = after(s.locals["init"]);
        std::vector<std::string> page;
        // The limit of 1501 matches the command text pinned in RequestsInOrder, which quits once
        // count passes 1500.
        while (i < values.size() && page.size() < 1501)
            page.push_back(values[i++]);
        // Leaving "val" empty on a short page is what tells the form that the index ended inside
        // this page.
        s.locals["val"] = page.size() == 1501 ? page.back() : "";
        if (page.empty())
            return "";
        for (size_t k = 0; k + 1 < page.size(); ++k)
            s.push(page[k]);
        return page.back();
    };
    // Only the following-value expression is understood. It answers the value after "val", or an
    // empty text at the end. Any other expression throws "<SYNTAX>", so a read the form should not
    // make fails the test loudly.
    s.onRead = [&s, values, after](const std::string& e) -> std::string {
        if (e == kNextValueExpression) {
            const size_t i = after(s.locals["val"]);
            return i < values.size() ? values[i] : "";
        }
        throw std::runtime_error("<SYNTAX>");
    };
}

// Builds the decimal texts "1".."n" in numeric order. n = 0 gives an empty index.
std::vector<std::string> numbers(int n)
{
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i)
        v.push_back(std::to_string(i));
    return v;
}

// Members are built in declaration order. appFirst comes before every widget, and the scope is
// built after ui and destroyed before it.
class Picker : public ::testing::Test {
protected:
    ovtest::AppFirst appFirst;
    ScriptedUi ui;
    ScriptedUi::Scope scope{ui};
    FakeSession server;
    TSelValueForm form;
    QListWidget* list() { return form.findChild<QListWidget*>("lbValues"); }
    void SetUp() override
    {
        // The session and the three ids must be set before FetchValues, which writes them into the
        // session's locals.
        form.SetConnect(&server);
        form.setIds("3", "7", "2");
    }
};

// Each row gives the expected size of each page and whether a further page is offered. 3,100
// values split as 1501 + 1501 + 98. Exactly 1,501 fills one page, but the following-value read
// after "1501" is empty, so no second page is offered.
TEST_F(Picker, PagesOf1501)
{
    struct Row { const char* name; int count; std::vector<size_t> pages; std::vector<bool> more; };
    const Row rows[] = {
        {"no values", 0, {0}, {false}},
        {"1,500 values", 1500, {1500}, {false}},
        {"exactly 1,501 values", 1501, {1501}, {false}},
        {"3,100 values", 3100, {1501, 1501, 98}, {true, true, false}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets its own session and form, so state from one row cannot carry into the
        // next.
        FakeSession s;
        attributeIndex(s, numbers(r.count));
        TSelValueForm f;
        f.SetConnect(&s);
        f.setIds("3", "7", "2");
        f.FetchValues();
        auto* lb = f.findChild<QListWidget*>("lbValues");
        for (size_t p = 0; p < r.pages.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            // ASSERT stops the row here, because the checks below index into the list by this
            // size.
            ASSERT_EQ(f.values().size(), r.pages[p]);
            EXPECT_EQ(f.hasNextPage(), r.more[p]);
            // A page with more to come shows one extra row, the marker, after its values.
            ASSERT_EQ(lb->count(), int(r.pages[p]) + (r.more[p] ? 1 : 0));
            if (r.pages[p] > 0) {
                // Page p starts right after the last value of the page before. Example: the third
                // page (p = 2) starts at "3003".
                EXPECT_EQ(f.values().front(), std::to_string(p * 1501 + 1));  // right after the last
            }
            if (r.more[p]) {
                QListWidgetItem* last = lb->item(lb->count() - 1);
                EXPECT_EQ(last->text(), "... Double click to fetch next values ...");
                // The marker row is known by its UserRole data, not by its text.
                EXPECT_EQ(last->data(Qt::UserRole).toInt(), kNextPageMarker);
                lb->setCurrentItem(last);
                // Double-clicking the marker fetches the next page into the same list instead of
                // accepting the dialog. The next turn of the loop checks that page.
                emit lb->itemDoubleClicked(last);
                EXPECT_NE(f.result(), QDialog::Accepted);
            }
        }
        // The session's groupRead flag is false again once all the pages have been read.
        EXPECT_FALSE(s.groupRead);
    }
}

// Three values fit in one short page, so exactly one command is executed.
TEST_F(Picker, RequestsInOrder)
{
    attributeIndex(server, numbers(3));
    form.FetchValues();
    // Log entries are W for a local written, X for a command executed and R for a read. "init" is
    // reset to empty before the ids are written, so a fetch always starts at the beginning of the
    // index.
    EXPECT_EQ(server.log, (std::vector<std::string>{"W:init=", "W:idtable=3", "W:iddim=7", "W:idattr=2",
                                                    "X:" + std::string(kValuePageCommand), "R:val"}));
    // Pins the exact command text. The fake session's paging depends on its 1501 limit and on how
    // it leaves "val".
    EXPECT_EQ(std::string(kValuePageCommand),
              "s val=init,count=0 f  s val=$o(^R9(\"I\",idtable,iddim,idattr,val)) q:val=\"\"  "
              "d wo^%srv(val) s count=count+1 q:count>1500");
}

// Type 5 shows month names for the numbers. "13" is outside the twelve months and shows as
// "Undefined", yet OK still returns the raw "13".
TEST_F(Picker, RowsShowDisplayTextsAndOkTakesTheRawValue)
{
    attributeIndex(server, {"1", "2", "13"});
    form.setDimType(5);
    form.FetchValues();
    ASSERT_EQ(list()->count(), 3);
    EXPECT_EQ(list()->item(0)->text(), "January");
    EXPECT_EQ(list()->item(2)->text(), "Undefined");
    form.show();
    EXPECT_EQ(form.focusWidget(), list());  // starts in the list, not the dimension name
    EXPECT_EQ(list()->currentRow(), 0);  // the first row is selected for OK and Enter
    EXPECT_TRUE(list()->item(0)->isSelected());
    // With no row selected, OK must refuse and put up exactly one message.
    list()->clearSelection();
    QTest::mouseClick(form.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    EXPECT_NE(form.result(), QDialog::Accepted);  // nothing selected: stays open and says why
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Select a value in the list.");
    list()->setCurrentRow(2);
    QTest::mouseClick(form.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetValue(), "13");
}

// The execute throws before any value arrives. FetchValues passes the error on, the groupRead flag
// ends false and the list stays empty.
TEST_F(Picker, FailingPageDetachesTheHandler)
{
    server.onExecute = [](const std::string&) -> std::string { throw std::runtime_error("<UNDEFINED>"); };
    EXPECT_THROW(form.FetchValues(), std::runtime_error);
    EXPECT_FALSE(server.groupRead);
    EXPECT_EQ(list()->count(), 0);
}

// ====== The editor

class Editor : public ::testing::Test {
protected:
    // appFirst is declared first so that its member is built before the form and every other
    // widget member.
    ovtest::AppFirst appFirst;
    ScriptedUi ui;
    ScriptedUi::Scope scope{ui};
    FakeSession server;
    TEditRestrForm form;
    // Finds a child of the form by object name. It returns null when the name does not exist under
    // that class.
    template <class W> W* child(const char* name) { return form.findChild<W*>(name); }
    // Types and texts are set first and ShowValueEditors comes last, because it picks the editor
    // pages and loads them from the texts already set.
    void load(int type, const std::string& first, const std::string& second = "")
    {
        form.setDimType(type);
        form.setFirstValue(first);
        form.setSecondValue(second);
        form.ShowValueEditors();
    }
};

// Ten kinds exist in a fixed order. The last one, "First '= @", is index 9, and a new form starts
// at kind 0.
TEST_F(Editor, KindsAndCaption)
{
    EXPECT_EQ(form.windowTitle(), "Orvanta Query Condition");
    auto* types = child<QComboBox>("cbTypes");
    ASSERT_EQ(types->count(), 10);
    EXPECT_EQ(types->itemText(9), "First '= @");
    EXPECT_EQ(form.kind(), 0);
    form.setKind(8);
    EXPECT_EQ(types->currentText(), "First <= @ <= Second");
    EXPECT_TRUE(child<QLineEdit>("edtDimensionName")->isReadOnly());
}

// Each row loads a type and a text, checks which page both stacks show, makes an optional edit and
// checks the first value stored.
TEST_F(Editor, ValueTextsByType)
{
    struct Row {
        const char* name;
        int type;
        const char* loaded;
        std::function<void(TEditRestrForm&)> edit;
        const char* expected;
        const char* page;
    };
    // Builds an edit that sets the number editor's value directly, as if typed and confirmed.
    const auto number = [](double v) {
        return [v](TEditRestrForm& f) { f.findChild<CalculatorEdit*>("edtFirstNumber")->setValue(v); };
    };
    // Builds an edit that picks a 0-based entry in the custom list. The stored text is that index
    // plus one, so index 2 stores "3" and index 3 stores "4".
    const auto custom = [](int i) {
        return [i](TEditRestrForm& f) { f.findChild<QComboBox*>("edtFirstCustom")->setCurrentIndex(i); };
    };
    const auto none = [](TEditRestrForm&) {};
    // A number text that cannot be read loads as 0, and 0 is then stored. Type 4 has 0 decimals,
    // so 12.7 is stored as "13". A date stores a day count and a seconds part, with 2005-04-10 as
    // day 60000.
    const Row rows[] = {
        {"currency kept", 8, "1234.5", none, "1234.5", "edtFirstNumber"},
        {"currency edited", 8, "1234.5", number(99.25), "99.25", "edtFirstNumber"},
        {"number small", 1, "", number(0.000012345), "1.2345E-05", "edtFirstNumber"},
        {"number long text kept", 1, "3.14159265358979", none, "3.14159265358979", "edtFirstNumber"},
        {"number not a number loads 0 and stores it", 1, "abc", none, "0", "edtFirstNumber"},
        {"number untouched empty stores the 0 shown", 1, "", none, "0", "edtFirstNumber"},
        {"year untouched empty stores the 0 shown", 7, "", none, "0", "edtFirstNumber"},
        {"number in exponent form kept", 1, "1.2345E-05", none, "1.2345E-05", "edtFirstNumber"},
        {"date untouched empty stores the day shown", 2, "", none, "0,0", "edtFirstDate"},
        {"date untouched kept", 2, "60000,3600", none, "60000,3600", "edtFirstDate"},
        {"week edited (0 decimals)", 4, "3", number(12.7), "13", "edtFirstNumber"},
        {"year negative", 7, "2000", number(-3), "-3", "edtFirstNumber"},
        {"date edited", 2, "", [](TEditRestrForm& f) {
             // The date editor stores only the day, so the second part becomes 0 and the result is
             // "60000,0".
             f.findChild<DateEdit*>("edtFirstDate")->setDate(QDate(2005, 4, 10)); }, "60000,0", "edtFirstDate"},
        {"weekday picked", 3, "7", custom(2), "3", "edtFirstCustom"},
        {"quarter out of range kept", 6, "9", none, "9", "edtFirstCustom"},
        {"quarter picked", 6, "9", custom(3), "4", "edtFirstCustom"},
        {"month none picked stores 0", 5, "", none, "0", "edtFirstCustom"},
        {"ten-days typed", 9, "", [](TEditRestrForm& f) {
             // Type 9 has no list or number editor, so its text is stored exactly as typed.
             f.findChild<QLineEdit*>("edtFirstString")->setText("1-10"); }, "1-10", "edtFirstString"},
        {"unknown type", 42, "x\"y", none, "x\"y", "edtFirstString"},
    };
    // load is called again in each iteration, which rebuilds the editors from the row's text on
    // the same form.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        load(r.type, r.loaded);
        EXPECT_EQ(child<QStackedWidget>("nbFirst")->currentWidget()->objectName(), r.page);
        // The second value always uses the same kind of page as the first. Its name differs only
        // in "Second" for "First".
        EXPECT_EQ(child<QStackedWidget>("nbSecond")->currentWidget()->objectName(),
                  QString(r.page).replace("First", "Second"));
        r.edit(form);
        EXPECT_EQ(form.GetFirstValue(), r.expected);
    }
}

// The second value's editor and its "..." button stay visible and editable for every kind, the
// one-bound kinds too, and the second value comes back as the editor holds it: switching the
// kind back and forth never loses or blanks what was typed.
TEST_F(Editor, SecondValueEditableForEveryKind)
{
    // The names pin the order of the kind list, and index k must show name k.
    const struct {
        int kind;
        const char* name;
    } kinds[] = {
        {0, "First = @"}, {1, "First < @"}, {2, "First <= @"}, {3, "@ < First"}, {4, "@ <= First"},
        {5, "First < @ < Second"}, {6, "First <= @ < Second"}, {7, "First < @ <= Second"},
        {8, "First <= @ <= Second"}, {9, "First '= @"},
    };
    form.show();
    // Type 0 uses the string editor and type 1 the number editor, so both editor families are
    // covered.
    for (int type : {0, 1}) {
        load(type, "10", "20");
        auto* types = child<QComboBox>("cbTypes");
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string("type ") + std::to_string(type) + ", kind " + k.name);
            types->setCurrentIndex(k.kind);
            EXPECT_EQ(types->currentText(), k.name);
            EXPECT_EQ(form.kind(), k.kind);
            auto* book = child<QStackedWidget>("nbSecond");
            auto* button = child<QPushButton>("btnSecond");
            EXPECT_TRUE(book->isVisible());
            EXPECT_TRUE(book->currentWidget()->isEnabled());
            EXPECT_TRUE(button->isVisible());
            EXPECT_TRUE(button->isEnabled());
            // Each kind types its own text, "30".."39". This proves the value read back was typed
            // for that kind and not left from an earlier one.
            const std::string typed = std::to_string(30 + k.kind);
            if (type == 0) {
                auto* edit = child<QLineEdit>("edtSecondString");
                EXPECT_FALSE(edit->isReadOnly());
                edit->setFocus();
                edit->selectAll();
                // The line edit is cleared by selectAll and then typed over key by key, so the
                // value comes from real input.
                QTest::keyClicks(edit, QString::fromStdString(typed));
            } else {
                auto* edit = child<CalculatorEdit>("edtSecondNumber");
                EXPECT_FALSE(edit->isReadOnly());
                edit->setValue(30 + k.kind);
            }
            EXPECT_EQ(form.GetSecondValue(), typed);
            // Changing the kind must not touch the first value, which was loaded as "10".
            EXPECT_EQ(form.GetFirstValue(), "10");
        }
        // Back to a two-bound kind after the one-bound ones: the last typed value is still there.
        types->setCurrentIndex(8);
        // The last kind in the loop was 9, so "39" is the text typed last.
        EXPECT_EQ(form.GetSecondValue(), "39");
    }
}

// A new condition: the user types the first value only; the untouched second value stores what
// its editor shows, not the empty text it started from.
TEST_F(Editor, UntouchedSecondValueStoresWhatItShows)
{
    // Type 7 is the year, shown in the number editor. Both texts start empty and each editor shows
    // 0.
    load(7, "", "");
    form.show();
    auto* first = child<CalculatorEdit>("edtFirstNumber");
    EXPECT_EQ(form.focusWidget(), first);  // starts in the first value, not the dimension name
    first->selectAll();
    QTest::keyClicks(first, "2025");
    // The second editor was never touched and shows "0", which is also what GetSecondValue
    // returns.
    EXPECT_EQ(child<CalculatorEdit>("edtSecondNumber")->text(), "0");
    EXPECT_EQ(form.GetFirstValue(), "2025");
    EXPECT_EQ(form.GetSecondValue(), "0");
}

// Numbers and dates are typed as the user's locale writes them; a text that is not a number
// there is refused with a message and stays for the user to correct.
TEST(EditorLocale, GermanNumbersAndFourDigitYears)
{
    ovtest::app();
    ScriptedUi ui;
    ScriptedUi::Scope scope{ui};
    // The German default locale must be set before the forms are built, because the test expects
    // them to write numbers and dates in that locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The destructor puts en_US back even when an ASSERT leaves the test early, so later tests run
    // in the usual locale.
    struct Restore {
        ~Restore() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    } restore;
    {
        TEditRestrForm form;
        form.setDimType(1);
        form.setFirstValue("1234.5");
        form.ShowValueEditors();
        form.show();
        auto* first = form.findChild<CalculatorEdit*>("edtFirstNumber");
        // The stored "1234.5" is shown with a German decimal comma.
        EXPECT_EQ(first->text(), "1234,5");
        first->selectAll();
        // In German, "12.5" is not read as a number, so OK refuses it and the text stays for
        // correction.
        QTest::keyClicks(first, "12.5");
        QTest::mouseClick(form.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        EXPECT_NE(form.result(), QDialog::Accepted);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].icon, QMessageBox::Warning);
        EXPECT_EQ(ui.messages[0].text, "The First Value \"12.5\" is not a number. Numbers are written like 1.234,56 here.");
        EXPECT_EQ(first->text(), "12.5");
        first->selectAll();
        // "12,5" is valid here and is stored with a dot whatever the locale, so the result is
        // "12.5".
        QTest::keyClicks(first, "12,5");
        QTest::mouseClick(form.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.GetFirstValue(), "12.5");
    }
    {
        TEditRestrForm form;
        form.setDimType(2);
        form.ShowValueEditors();
        form.show();
        auto* first = form.findChild<DateEdit*>("edtFirstDate");
        // An empty date shows day 0, which is 31.12.1840 in German form.
        EXPECT_EQ(first->text(), "31.12.1840");
        first->setFocus();
        first->selectAll();
        // Eight digits alone are read as day, month and year in German order.
        QTest::keyClicks(first, "10042005");
        EXPECT_EQ(first->date(), QDate(2005, 4, 10));
        EXPECT_EQ(form.GetFirstValue(), "60000,0");
    }
}

// The default locale for one test, en_US again afterwards.
struct DefaultLocale {
    // Sets the process-wide default locale from a name such as "de_DE".
    explicit DefaultLocale(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    // Restores en_US, which the other tests in this file expect, including the date text
    // "4/15/2025".
    ~DefaultLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

// A date typed into the date editor key by key, in each way a user types it, is stored as
// exactly that date: whole text over the selection, into an emptied field, one part at a time,
// pasted, digits alone; Tab then leaves the field. Rows named after inputs once stored as
// other dates.
TEST(EditorDates, TypedDatesAreStoredAsTyped)
{
    ovtest::app();
    using Keys = std::function<void(DateEdit*)>;
    // Selects the whole text with Ctrl+A and types over it.
    const auto overSelection = [](const char* text) {
        return Keys([text](DateEdit* e) {
            QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(e, QString::fromLatin1(text));
        });
    };
    // Selects all and deletes first, so typing starts in an empty field.
    const auto intoEmpty = [](const char* text) {
        return Keys([text](DateEdit* e) {
            QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(e, Qt::Key_Backspace);
            QTest::keyClicks(e, QString::fromLatin1(text));
        });
    };
    // Puts the text on the clipboard and pastes it over the whole field. The text may have blanks
    // at either end.
    const auto pasted = [](const char* text) {
        return Keys([text](DateEdit* e) {
            QApplication::clipboard()->setText(QString::fromLatin1(text));
            QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        });
    };
    // Selects "count" characters from the start (or, when negative, up to the end) and types
    // "text" over them.
    const auto part = [](int count, const char* text) {
        // For example, part(-4, "2025") selects the last four characters, the year, and types over
        // them. part(2, "15") replaces the first two characters, the German day.
        return [count, text](DateEdit* e) {
            QTest::keyClick(e, count > 0 ? Qt::Key_Home : Qt::Key_End);
            for (int i = 0; i < std::abs(count); ++i)
                QTest::keyClick(e, count > 0 ? Qt::Key_Right : Qt::Key_Left, Qt::ShiftModifier);
            QTest::keyClicks(e, QString::fromLatin1(text));
        };
    };
    // Runs several steps in order on the same editor.
    const auto parts = [](std::vector<std::function<void(DateEdit*)>> steps) {
        return Keys([steps](DateEdit* e) {
            for (const auto& step : steps)
                step(e);
        });
    };
    struct Row {
        const char* name;
        const char* locale;
        const char* loaded;
        Keys keys;
        const char* stored;
        const char* shownAfterTab;
    };
    // Each row gives a locale, the loaded text, the keys, the value stored and the text shown once
    // Tab has left the field. 2025-04-15 is day 67310, which is 7310 days after 2005-04-10.
    const Row rows[] = {
        {"de whole text over 10.04.2005 (once 30.04.2025)", "de_DE", "60000,0", overSelection("15.04.2025"), "67310,0", "15.04.2025"},
        {"de whole text over a new value", "de_DE", "", overSelection("15.04.2025"), "67310,0", "15.04.2025"},
        {"de into an empty field (once 15.12.0420)", "de_DE", "", intoEmpty("15.04.2025"), "67310,0", "15.04.2025"},
        {"de short parts", "de_DE", "60000,0", overSelection("15.4.2025"), "67310,0", "15.04.2025"},
        {"de digits alone", "de_DE", "", overSelection("15042025"), "67310,0", "15.04.2025"},
        {"de pasted", "de_DE", "60000,0", pasted("15.04.2025"), "67310,0", "15.04.2025"},
        {"de year, then day", "de_DE", "60000,0", parts({part(-4, "2025"), part(2, "15")}), "67310,0", "15.04.2025"},
        {"en whole text over 4/10/2005 (once 12/15/2025)", "en_US", "60000,0", overSelection("04/15/2025"), "67310,0", "4/15/2025"},
        {"en into an empty field (once 4/30/1520)", "en_US", "", intoEmpty("04/15/2025"), "67310,0", "4/15/2025"},
        {"en without zeros", "en_US", "", overSelection("4/15/2025"), "67310,0", "4/15/2025"},
        {"en digits alone", "en_US", "60000,0", overSelection("04152025"), "67310,0", "4/15/2025"},
        {"en pasted with blanks", "en_US", "", pasted(" 4/15/2025 "), "67310,0", "4/15/2025"},
        {"en year, then day", "en_US", "60000,0", parts({part(-4, "2025"), [](DateEdit* e) {
             // "4/10/2025": the day is the third and fourth character.
             QTest::keyClick(e, Qt::Key_Home);
             // Moves past "4/" so that the two-character selection covers the day.
             QTest::keyClick(e, Qt::Key_Right);
             QTest::keyClick(e, Qt::Key_Right);
             QTest::keyClick(e, Qt::Key_Right, Qt::ShiftModifier);
             QTest::keyClick(e, Qt::Key_Right, Qt::ShiftModifier);
             QTest::keyClicks(e, "15");
         }}), "67310,0", "4/15/2025"},
        {"the first day of $h", "de_DE", "60000,0", overSelection("1.1.1841"), "1,0", "01.01.1841"},
        {"day 0", "de_DE", "60000,0", overSelection("31.12.1840"), "0,0", "31.12.1840"},
    };
    // Each row builds a new form after its locale is set. locale is declared first, so it is
    // restored only after the form is gone.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DefaultLocale locale(r.locale);
        ScriptedUi ui;
        ScriptedUi::Scope scope{ui};
        TEditRestrForm form;
        form.setDimType(2);
        form.setFirstValue(r.loaded);
        form.ShowValueEditors();
        form.show();
        // Makes the form the active window, so that the focus checks and the Tab key act as they
        // would for a user.
        QApplication::setActiveWindow(&form);
        auto* first = form.findChild<DateEdit*>("edtFirstDate");
        // The date editor must hold focus at the start, or the keys would go elsewhere.
        ASSERT_EQ(form.focusWidget(), first);
        r.keys(first);
        // Tab must both leave the field and make the shown text final, which the next two checks
        // read.
        QTest::keyClick(first, Qt::Key_Tab);
        EXPECT_NE(form.focusWidget(), first);  // Tab leaves the field
        EXPECT_EQ(first->text(), r.shownAfterTab);
        QTest::mouseClick(form.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        // A refused date would put up a message, so an empty message list shows that the typed
        // date was taken.
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.GetFirstValue(), r.stored);
    }
}

// A text that is not a date within $h's days is refused with a message, stays for the user to
// correct and is never stored as another date.
TEST(EditorDates, TextsThatAreNoDatesAreRefused)
{
    ovtest::app();
    struct Row {
        const char* locale;
        const char* typed;
        const char* message;
    };
    // Rows with no message text check only the warning icon. They cover a two-digit year, a day
    // that does not exist, dates before day 0, the other locale's order, text after the date and
    // an empty field.
    const Row rows[] = {
        {"de_DE", "15.04.25", "The First Value \"15.04.25\" is not a date. Dates are written like 15.04.2025 here, from 31.12.1840 to 31.12.9999."},
        {"de_DE", "31.04.2025", nullptr},
        {"de_DE", "15.04.1066", nullptr},
        {"de_DE", "30.12.1840", nullptr},
        {"de_DE", "04/15/2025", nullptr},
        {"de_DE", "15.04.2025 x", nullptr},
        {"en_US", "15/04/2025", "The First Value \"15/04/2025\" is not a date. Dates are written like 4/15/2025 here, from 12/31/1840 to 12/31/9999."},
        {"en_US", "", nullptr},
    };
    // Every row starts from "60000,0". This lets the last check prove that nothing else was
    // stored.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.locale) + " '" + r.typed + "'");
        DefaultLocale locale(r.locale);
        ScriptedUi ui;
        ScriptedUi::Scope scope{ui};
        TEditRestrForm form;
        form.setDimType(2);
        form.setFirstValue("60000,0");
        form.ShowValueEditors();
        form.show();
        QApplication::setActiveWindow(&form);
        auto* first = form.findChild<DateEdit*>("edtFirstDate");
        QTest::keyClick(first, Qt::Key_A, Qt::ControlModifier);
        // Delete after select-all leaves the field empty before the text is typed.
        QTest::keyClick(first, Qt::Key_Delete);
        QTest::keyClicks(first, QString::fromLatin1(r.typed));
        QTest::keyClick(first, Qt::Key_Tab);
        QTest::mouseClick(form.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        // OK must refuse the date and stay open.
        EXPECT_NE(form.result(), QDialog::Accepted);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].icon, QMessageBox::Warning);
        if (r.message) {
            EXPECT_EQ(ui.messages[0].text, r.message);
        }
        EXPECT_EQ(first->text(), r.typed);     // kept for the user to correct
        EXPECT_EQ(form.focusWidget(), first);
        // The value loaded at the start is still the stored value.
        EXPECT_EQ(form.GetFirstValue(), "60000,0"); // never another date
    }
}

// The calendar opens from the keyboard and a day taken there is the value.
TEST(EditorDates, CalendarByKeyboard)
{
    ovtest::app();
    DefaultLocale locale("de_DE");
    ScriptedUi ui;
    ScriptedUi::Scope scope{ui};
    TEditRestrForm form;
    form.setDimType(2);
    form.setFirstValue("60000,0");
    form.ShowValueEditors();
    form.show();
    QApplication::setActiveWindow(&form);
    auto* first = form.findChild<DateEdit*>("edtFirstDate");
    // Alt+Down opens the calendar from the keyboard.
    QTest::keyClick(first, Qt::Key_Down, Qt::AltModifier);
    QCalendarWidget* calendar = first->calendar();
    ASSERT_NE(calendar, nullptr);
    EXPECT_TRUE(calendar->isVisible());
    // The calendar opens on the date the editor holds, day 60000.
    EXPECT_EQ(calendar->selectedDate(), QDate(2005, 4, 10));
    calendar->setSelectedDate(QDate(2025, 4, 15));
    // Return goes to the calendar's focused part, the day grid, when there is one. Otherwise it
    // goes to the calendar itself.
    QWidget* days = calendar->focusWidget() ? calendar->focusWidget() : calendar;
    QTest::keyClick(days, Qt::Key_Return);
    EXPECT_FALSE(calendar->isVisible());
    EXPECT_EQ(first->text(), "15.04.2025");
    EXPECT_EQ(form.GetFirstValue(), "67310,0");
}

// Text values are refused while they hold a tab, line break or other control character (no
// value in the store holds one), typed or pasted; the text stays for the user to correct.
TEST_F(Editor, ControlCharactersInTextsAreRefused)
{
    // Types 0 and 9 both edit text in the line editors, so both are checked.
    for (int type : {0, 9}) {
        for (const QString& pastedText : {QStringLiteral("Tea\tCoffee"), QStringLiteral("Tea\nCoffee\n"), QStringLiteral("Tea\r\n"),
                                         QStringLiteral("Tea") + QChar(0x7f)}) {
            SCOPED_TRACE(std::to_string(type) + " " + pastedText.toStdString());
            // Messages are cleared in each round so that the count of one covers only this paste.
            ui.messages.clear();
            load(type, "Tea", "");
            form.show();
            QApplication::setActiveWindow(&form);
            auto* second = child<QLineEdit>("edtSecondString");
            second->setFocus();
            QApplication::clipboard()->setText(pastedText);
            // Ctrl+A and then Ctrl+V pastes over whatever the field holds.
            QTest::keyClick(second, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(second, Qt::Key_V, Qt::ControlModifier);
            QTest::mouseClick(child<QPushButton>("btnOk"), Qt::LeftButton);
            EXPECT_NE(form.result(), QDialog::Accepted);
            ASSERT_EQ(ui.messages.size(), 1u);
            EXPECT_EQ(ui.messages[0].text, "The Second Value holds a tab, a line break or another control character, which "
                                           "no value in the store can hold. Remove it and press OK again.");
            // Focus goes back to the field that holds the refused text.
            EXPECT_EQ(form.focusWidget(), second);
            // Removed: accepted, and stored as typed.
            QTest::keyClick(second, Qt::Key_A, Qt::ControlModifier);
            // Typing over the selection replaces the pasted text.
            QTest::keyClicks(second, "Tea Coffee");
            QTest::mouseClick(child<QPushButton>("btnOk"), Qt::LeftButton);
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_EQ(form.GetSecondValue(), "Tea Coffee");
            // Resets the result so that the next round's first check cannot see this round's
            // acceptance.
            form.setResult(0);
        }
    }
}

// Tab goes through the editor in reading order: the kind, the first value and its "...", the
// second value and its "...", OK and Cancel; for each type only the editor on show.
TEST_F(Editor, TabInReadingOrder)
{
    // These types cover the string, number, date and custom-list pages.
    for (int type : {0, 1, 2, 5}) {
        SCOPED_TRACE(type);
        load(type, "", "");
        form.show();
        QApplication::setActiveWindow(&form);
        child<QComboBox>("cbTypes")->setFocus(Qt::TabFocusReason);
        std::vector<std::string> order{"cbTypes"};
        // Six Tabs from the kind list visit the six remaining controls in turn.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.push_back(QApplication::focusWidget()->objectName().toStdString());
        }
        const std::string page = child<QStackedWidget>("nbFirst")->currentWidget()->objectName().toStdString();
        std::string second = page;
        // Characters 3 to 7 of the page name are "First", so "edtFirstNumber" becomes
        // "edtSecondNumber".
        second.replace(3, 5, "Second");
        EXPECT_EQ(order, (std::vector<std::string>{"cbTypes", page, "btnFirst", second, "btnSecond", "btnOk", "btnCancel"}));
    }
}

TEST_F(Editor, EditorsLoadFromTexts)
{
    // Weekday "7" is the last of the seven entries, Sunday. "0" selects no entry, so the index is
    // -1.
    load(3, "7", "0");
    EXPECT_EQ(child<QComboBox>("edtFirstCustom")->currentText(), "Sunday");
    EXPECT_EQ(child<QComboBox>("edtFirstCustom")->count(), 7);
    EXPECT_EQ(child<QComboBox>("edtSecondCustom")->currentIndex(), -1);
    // Only the day part of the text is used, so "60000,3600" shows 2005-04-10. An empty second
    // value shows day 0.
    load(2, "60000,3600", "");
    EXPECT_EQ(child<DateEdit>("edtFirstDate")->date(), QDate(2005, 4, 10));
    EXPECT_EQ(child<DateEdit>("edtSecondDate")->date(), QDate(1840, 12, 31));
    // Currency (type 8) edits with 2 decimals, and "abc" loads as 0.
    load(8, "-0.5", "abc");
    EXPECT_EQ(child<CalculatorEdit>("edtFirstNumber")->decimals(), 2);
    EXPECT_EQ(child<CalculatorEdit>("edtFirstNumber")->value(), -0.5);
    EXPECT_EQ(child<CalculatorEdit>("edtSecondNumber")->value(), 0);
    load(1, "1", "2");
    // Type 1 numbers edit with 12 decimals.
    EXPECT_EQ(child<CalculatorEdit>("edtFirstNumber")->decimals(), 12);
}

// The first index value has more digits than the number editor's 12 decimals. The pick must store
// the server's text unrounded.
TEST_F(Editor, PickingKeepsTheServerTextAndTheOtherEdit)
{
    attributeIndex(server, {"0.1234567890123456", "2.5"});
    form.SetConnect(&server);
    form.setIds("3", "7", "2");
    form.setDimensionName("Price");
    load(1, "", "10");
    // This edit is not saved, and picking the first value must keep it.
    child<CalculatorEdit>("edtSecondNumber")->setValue(42);  // unsaved edit of the second value
    // A scripted answer for the next dialog shown. It checks the picker's title and name, picks
    // the first row and returns the dialog's result.
    ui.dialogs.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Select Value from Database");
        EXPECT_EQ(d.findChild<QLineEdit*>("edtDimensionName")->text(), "Price");
        auto* lb = d.findChild<QListWidget*>("lbValues");
        EXPECT_EQ(lb->count(), 2);
        lb->setCurrentRow(0);
        QTest::mouseClick(d.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        return d.result();
    });
    QTest::mouseClick(child<QPushButton>("btnFirst"), Qt::LeftButton);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(form.GetFirstValue(), "0.1234567890123456");
    EXPECT_EQ(form.GetSecondValue(), "42");
    // Entry 0 is the reset of "init", so the first id comes at index 1.
    EXPECT_EQ(server.log[1], "W:idtable=3");

    // A cancelled pick changes nothing.
    QTest::mouseClick(child<QPushButton>("btnSecond"), Qt::LeftButton);
    // No scripted answer is queued for this pick, and the test expects the second value to stay
    // 42.
    EXPECT_EQ(form.GetSecondValue(), "42");
}

// A date picked from the value list is stored in the form a typed date takes, its day and
// ",0", whatever form the index holds it in; a value that is no day number stays as it is.
TEST_F(Editor, PickedDatesStoreDayAndZero)
{
    // Whatever form the index stores a day in, the pick stores it as the day and ",0". A value
    // that is not a day number, such as "x1", is stored unchanged.
    const struct {
        const char* indexed;
        const char* stored;
    } rows[] = {{"67310", "67310,0"}, {"67310,3600", "67310,0"}, {"67310,0", "67310,0"}, {"x1", "x1"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.indexed);
        FakeSession s;
        attributeIndex(s, {r.indexed});
        // A new form and session are used for each row, so the single-value index matches that
        // row.
        TEditRestrForm f;
        f.SetConnect(&s);
        f.setIds("3", "7", "2");
        f.setDimType(2);
        f.setSecondValue("60000,0");
        f.ShowValueEditors();
        ui.dialogs.push_back([](QDialog& d) {
            d.findChild<QListWidget*>("lbValues")->setCurrentRow(0);
            QTest::mouseClick(d.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
            return d.result();
        });
        QTest::mouseClick(f.findChild<QPushButton*>("btnFirst"), Qt::LeftButton);
        EXPECT_EQ(f.GetFirstValue(), r.stored);
        EXPECT_EQ(f.GetSecondValue(), "60000,0");
        if (r.indexed[0] != 'x') {
            // Shown in en_US form, the default locale in these tests.
            EXPECT_EQ(f.findChild<DateEdit*>("edtFirstDate")->text(), "4/15/2025");
        }
    }
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Editor, FailingPickerIsShownAndNotRun)
{
    // Every execute throws, so the picker cannot fetch any values.
    server.onExecute = [](const std::string&) -> std::string { throw std::runtime_error("<NOSUCH>"); };
    form.SetConnect(&server);
    load(0, "a", "b");
    QTest::mouseClick(child<QPushButton>("btnFirst"), Qt::LeftButton);
    ASSERT_EQ(ui.messages.size(), 1u);
    // The session's error text itself is the message shown.
    EXPECT_EQ(ui.messages[0].text, "<NOSUCH>");
    // No dialog title is recorded, so the picker never opened and the first value stays "a".
    EXPECT_TRUE(ui.dialogTitles.empty());
    EXPECT_EQ(form.GetFirstValue(), "a");
}

}  // namespace
