// The editable list views of the definition windows (available dimensions and measures, and
// the lists of a query, rules or table): report style, whole-row single selection, automatic
// drag, drops accepted only from the sources the window's drag matrix allows, the Delete and
// Enter keys, and column widths kept in proportion to the view's width. The view never moves
// items itself: a drop is handed to the window, which changes its records and refills the view.
// GUI thread only.
#pragma once

#include <QTreeWidget>

#include <functional>
#include <vector>

namespace ovc {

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
    void fitColumns();

    // Drop acceptance: whether an item dragged from the list "sourceId" of the same kind of
    // view may be dropped here. Unset: nothing is accepted.
    std::function<bool(int sourceId)> acceptsFrom;
    // A drop of the selected item of "source" at item "dropTarget" (-1: no item under the pointer).
    std::function<void(DragListView* source, int dropTarget)> onDrop;
    std::function<void()> onDelete;
    std::function<void()> onEnter;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool accepts(QObject* source) const;
    int m_id;
    std::vector<int> m_weights;
    bool m_fitting = false;
    bool m_userSized = false;
};

} // namespace ovc
