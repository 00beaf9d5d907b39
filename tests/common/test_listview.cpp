// Tests of the editable list views' drops: the window's answer to a drop (which may run a modal
// dialog) runs only once the drag is over, and each of two drags in a row gets its own answer.
// The drag is simulated as the window system delivers it: the drop event arrives from inside
// the source's drag.
#include "common/conditionedit.h"
#include "common/listview.h"
#include "common/localeformat.h"
#include "common/util.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QMimeData>
#include <QVBoxLayout>

#include <functional>
#include <vector>

using namespace ovc;

namespace {

// A view whose drag delivers a drop to "dropOn" at its first item, as a user's drag would.
class DraggingView : public DragListView {
public:
    using DragListView::DragListView;
    DraggingView* dropOn = nullptr;
    std::function<void()> duringDrag; // runs inside the drag, after the drop was delivered
    void drag() { startDrag(Qt::CopyAction); }
    void dropWithoutDrag()
    {
        QMimeData data;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        dropEvent(&drop);
    }

protected:
    void runDrag(Qt::DropActions) override
    {
        QMimeData data;
        const QPointF at = dropOn->topLevelItemCount() > 0
                               ? QPointF(dropOn->visualItemRect(dropOn->topLevelItem(0)).center())
                               : QPointF(5, 5);
        // No platform drag runs here, so the event knows no source: the view takes the drop
        // for the drag it knows to be running, this one.
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        dropOn->dropEvent(&drop);
        if (duringDrag)
            duringDrag();
    }
};

} // namespace

TEST(DragListView, DropIsAnsweredOnceTheDragIsOver)
{
    ovtest::app();
    QWidget window;
    DraggingView available(0, &window), rows(1, &window), columns(2, &window);
    for (DragListView* v : {static_cast<DragListView*>(&available), static_cast<DragListView*>(&rows),
                            static_cast<DragListView*>(&columns)}) {
        v->setColumnCount(1);
        v->acceptsFrom = [](int) { return true; };
    }
    new QTreeWidgetItem(&available, QStringList{"Region"});
    new QTreeWidgetItem(&rows, QStringList{"Month"});
    window.show();

    std::vector<std::string> answers;
    bool dragRunning = false;
    rows.onDrop = [&](DragListView* source, int target) {
        answers.push_back("rows <- " + std::to_string(source->listId()) + " at " + std::to_string(target));
        EXPECT_FALSE(dragRunning) << "answered inside the drag";
    };
    columns.onDrop = [&](DragListView* source, int target) {
        answers.push_back("columns <- " + std::to_string(source->listId()) + " at " + std::to_string(target));
        EXPECT_FALSE(dragRunning) << "answered inside the drag";
    };

    // An available dimension onto Rows, then at once a Rows entry onto Columns.
    available.dropOn = &rows;
    dragRunning = true;
    available.duringDrag = [&] {
        EXPECT_TRUE(answers.empty());
        dragRunning = false;
    };
    available.drag();
    EXPECT_TRUE(answers.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(answers, (std::vector<std::string>{"rows <- 0 at 0"}));
    rows.dropOn = &columns;
    dragRunning = true;
    rows.duringDrag = [&] {
        EXPECT_EQ(answers.size(), 1u);
        dragRunning = false;
    };
    rows.drag();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, (std::vector<std::string>{"rows <- 0 at 0", "columns <- 1 at -1"}));

    // A drop with no drag running is refused: nothing is answered.
    columns.dropOn = &columns;
    columns.dropWithoutDrag();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.size(), 2u);
}

// Keyboard focus on a list selects its current entry (the first when none is current), a
// mouse click's focus leaves the selection to the click; an empty list shows its focus.
TEST(DragListView, KeyboardFocusSelectsAndEmptyListShowsFocus)
{
    ovtest::app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window);
    auto* list = new DragListView(0, &window);
    auto* empty = new DragListView(1, &window);
    for (QWidget* w : {static_cast<QWidget*>(other), static_cast<QWidget*>(list), static_cast<QWidget*>(empty)})
        layout->addWidget(w);
    list->setColumnCount(1);
    empty->setColumnCount(1);
    new QTreeWidgetItem(list, QStringList{"Amount"});
    new QTreeWidgetItem(list, QStringList{"Qty"});
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();

    for (Qt::FocusReason reason : {Qt::MouseFocusReason, Qt::ActiveWindowFocusReason}) {
        list->setFocus(reason);
        EXPECT_TRUE(list->selectedItems().isEmpty()) << reason;
        other->setFocus();
    }
    other->setFocus();
    list->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first()->text(0), "Amount");
    list->setCurrentItem(list->topLevelItem(1));
    other->setFocus();
    list->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(list->selectedItems().first()->text(0), "Qty"); // a chosen entry stays chosen

    other->setFocus();
    QCoreApplication::processEvents();
    const QImage unfocused = empty->viewport()->grab().toImage();
    empty->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_NE(empty->viewport()->grab().toImage(), unfocused);
}

// A dialog's pick list (the Open dialogs' names) follows the same rule: reached by Tab with
// nothing selected, its current entry is selected, so Enter opens what the focus shows.
TEST(DragListView, PickListSelectsOnKeyboardFocus)
{
    ovtest::app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window);
    auto* names = new QListWidget(&window);
    layout->addWidget(other);
    layout->addWidget(names);
    names->addItems({"Sales by Region", "Amount by Month"});
    selectOnKeyboardFocus(names);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    names->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(names->selectedItems().isEmpty());
    other->setFocus();
    names->setFocus(Qt::BacktabFocusReason);
    ASSERT_EQ(names->selectedItems().size(), 1);
    EXPECT_EQ(names->selectedItems().first()->text(), "Sales by Region");
}

// A conditions list shows its dates whole in the First and Second columns and its kinds whole
// in the Type column, in the user's date format and the list's font, at the programs' list
// widths. (Dates were cut, "15.04.2..." in German.) Where these take the width of the list
// (ovar's), the Name column still shows a short name whole and the list scrolls sideways.
TEST(DragListView, ConditionColumnsShowWholeDatesAndKinds)
{
    ovtest::app();
    const QDate dates[] = {QDate(2025, 4, 15), QDate(1999, 3, 31), QDate(2088, 12, 28)};
    for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        for (int width : {326, 384, 480}) { // ovar's list, ov's, and a wider one
            SCOPED_TRACE(locale.name().toStdString() + " at " + std::to_string(width));
            DragListView view(0, nullptr);
            view.setHeaderLabels({"Name", "First", "Type", "Second"});
            view.setColumnWeights({100, 80, 110, 80});
            FitConditionColumns(&view);
            view.resize(width, 120);
            view.show();
            QCoreApplication::processEvents();
            for (const QDate& date : dates) {
                TRestriction r;
                r.DimName = "Date";
                r.DimType = "2";
                r.Kind = "8";
                r.First = TimeStampToHorolog(DateToTimeStamp(date));
                r.Second = r.First;
                new QTreeWidgetItem(&view, ConditionRowTexts(r));
            }
            // The item views draw a cell's text inside a margin on each side, eliding what
            // does not fit.
            const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
            for (int c : {1, 2, 3}) {
                const int room = view.header()->sectionSize(c) - 2 * margin;
                for (int i = 0; i < view.topLevelItemCount(); ++i) {
                    const QString text = view.topLevelItem(i)->text(c);
                    EXPECT_EQ(view.fontMetrics().elidedText(text, Qt::ElideRight, room), text) << "column " << c;
                }
            }
            EXPECT_EQ(view.topLevelItem(0)->text(1), FormatDate(dates[0]));
            const QString name = QStringLiteral("Product");
            const int nameRoom = view.header()->sectionSize(0) - 2 * margin;
            EXPECT_EQ(view.fontMetrics().elidedText(name, Qt::ElideRight, nameRoom), name);
        }
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}
