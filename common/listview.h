// The editable list views of the definition windows (available dimensions and measures, and
// the lists of a query, rules or table): report style, whole-row single selection, automatic
// drag, drops accepted only from the sources the window's drag matrix allows, the Delete and
// Enter keys, and column widths kept in proportion to the view's width. The view never moves
// items itself: a drop is handed to the window, which changes its records and refills the view.
// GUI thread only.
#pragma once

#include <QTreeWidget>

class QAbstractItemView;

#include <functional>
#include <vector>

namespace ovc {

// When "view" gets the keyboard's focus (Tab, Backtab, a shortcut) with nothing selected, its
// current entry is selected (the first when none is current), so that the next command or OK
// acts on what the focus shows. A click selects for itself, and a window coming back to the
// front leaves the selection as the user left it.
void selectOnKeyboardFocus(QAbstractItemView* view, Qt::FocusReason reason);
// The same for a view whose class is not ours (a dialog's pick list): an event filter on it.
void selectOnKeyboardFocus(QAbstractItemView* view);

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

private:
    static DragListView* sourceOf(const QDropEvent* event);
    bool accepts(const DragListView* view) const;
    int m_id;
    std::vector<int> m_weights;
    std::vector<QStringList> m_fitTexts; // per column: texts it must show whole
    bool m_fitting = false;
    bool m_userSized = false;
    bool m_dragging = false;           // this view's drag is running (startDrag has not returned)
    std::function<void()> m_afterDrag; // the drop's answer, run once this view's drag returns
};

} // namespace ovc
