// The editable list views of the definition windows (available dimensions and measures, and
// the lists of a query, rules or table): report style, whole-row single selection, automatic
// drag, drops accepted only from the sources the window's drag matrix allows, the Delete and
// Enter keys, a context menu of the list's commands, and column widths kept in proportion to
// the view's width. The view never moves items itself: a drop is handed to the window, which
// changes its records and refills the view. GUI thread only.
//
// The keyboard road through a definition window: Tab into a list selects its current entry;
// the buttons beside it act on that entry (the window puts them in the Tab order between the
// lists, chainTabOrder). In a list of available dimensions or measures, Return, Insert, Space
// and Right add the selected entry (setAddActions: one target adds at once, several open the
// menu of them at the entry); the context-menu key, Shift+F10 and a right click open the menu
// of all the list's commands (addListAction).
#pragma once

#include <QTreeWidget>

class QAbstractItemView;
class QAction;
class QMenu;

#include <QList>

#include <functional>
#include <initializer_list>
#include <vector>

namespace ovc {

// When "view" gets the keyboard's focus (Tab, Backtab, a shortcut) with nothing selected, its
// current entry is selected (the first when none is current), so that the next command or OK
// acts on what the focus shows. A click selects for itself, and a window coming back to the
// front leaves the selection as the user left it.
void selectOnKeyboardFocus(QAbstractItemView* view, Qt::FocusReason reason);
// The same for a view whose class is not ours (a dialog's pick list): an event filter on it.
void selectOnKeyboardFocus(QAbstractItemView* view);

// Puts "widgets" one after the other in the Tab order of their window.
void chainTabOrder(std::initializer_list<QWidget*> widgets);

class DragListView;

// Adds a command to the context menu of "view" (object name "name", the menu's text "text",
// "keyText" shown beside it for the view's own key that runs the same command, e.g. "Del").
// Returns the action, which runs "run".
QAction* addListAction(DragListView* view, const char* name, const QString& text, const QString& keyText,
                       std::function<void()> run);

class DragListView : public QTreeWidget {
public:
    // "id" tells the window's lists apart (the window's own list enumeration as int).
    DragListView(int id, QWidget* parent);
    int listId() const { return m_id; }
    // Index of the selected item, -1 when none is selected.
    int selectedIndex() const;
    // Selects, focuses and scrolls to item "index"; nothing for an index out of range.
    void selectIndex(int index);

    // Relative widths of the columns: they share the view's width in these proportions, the
    // last one taking what rounding leaves, until the user drags a column border.
    void setColumnWeights(std::vector<int> weights);
    // Column "column" is at least as wide as the widest of "texts" in the view's font, so that
    // none of them is cut (the condition kinds); the other columns share what is left.
    void setColumnFitTexts(int column, QStringList texts);
    void fitColumns();

    // Drop acceptance: whether an item dragged from the list "sourceId" of the same kind of
    // view may be dropped here. Unset: nothing is accepted.
    std::function<bool(int sourceId)> acceptsFrom;
    // A drop of the selected item of "source" at item "dropTarget" (-1: no item under the pointer).
    // Called from the event loop once the drag is over, never inside the drop: the
    // window's answer may run a modal dialog, and a dialog run inside the drop would leave the
    // drag unfinished and take the user's next drag for its own.
    std::function<void(DragListView* source, int dropTarget)> onDrop;
    std::function<void()> onDelete;
    std::function<void()> onEnter;

    // The commands that add the selected entry elsewhere (of a list of available items): run by
    // Return (unless onEnter is set), Insert, Space and Right, at once when there is one, else
    // offered in a menu at the current entry.
    void setAddActions(QList<QAction*> actions) { m_addActions = std::move(actions); }
    // The menu the keys or the context menu opened last (null before), for tests.
    QMenu* openMenu() const { return m_menu; }

protected:
    void changeEvent(QEvent* event) override;
    // Focus by Tab, Backtab or a shortcut selects the current entry (the first one when none is
    // current), so that the buttons acting on "the selected entry" act on what is focused.
    void focusInEvent(QFocusEvent* event) override;
    // An empty list shows its focus with a focus frame, as a list with entries shows it on the
    // current one.
    void paintEvent(QPaintEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    // Runs the drag itself (Qt's drag of the selected item); a seam for tests that deliver the
    // drop the way the window system does, from inside the drag.
    virtual void runDrag(Qt::DropActions supportedActions);
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The list's commands (its actions) as a menu: at the pointer, or at the current entry when
    // asked from the keyboard.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    static DragListView* sourceOf(const QDropEvent* event);
    // Pops up a menu of "actions" at the current entry (the top of the list when none), or at
    // "at" when given; the menu stays open for the user, the event loop goes on.
    void popupMenu(const QList<QAction*>& actions, const QPoint* at = nullptr);
    bool accepts(const DragListView* view) const;
    int m_id;
    std::vector<int> m_weights;
    std::vector<QStringList> m_fitTexts; // per column: texts it must show whole
    bool m_fitting = false;
    bool m_userSized = false;
    bool m_dragging = false;           // this view's drag is running (startDrag has not returned)
    std::function<void()> m_afterDrag; // the drop's answer, run once this view's drag returns
    QList<QAction*> m_addActions;      // run by Return, Insert, Space and Right
    QMenu* m_menu = nullptr;           // the menu opened last
};

} // namespace ovc
