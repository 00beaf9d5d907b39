// The editable list views of the definition windows: drag, drop acceptance, keys, widths.

#include "common/listview.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>

namespace ovc {

DragListView::DragListView(int id, QWidget* parent) : QTreeWidget(parent), m_id(id)
{
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    header()->setSectionsClickable(false);
    header()->setStretchLastSection(true);
    // The stretched last section never shrinks below the default section size: keep that small
    // so that the proportional widths hold in a narrow view.
    header()->setDefaultSectionSize(40);
    connect(header(), &QHeaderView::sectionResized, this, [this](int index, int, int) {
        // A border the user drags (any but the stretched last one) ends the proportional fit.
        if (!m_fitting && index < columnCount() - 1)
            m_userSized = true;
    });
}

void DragListView::setColumnWeights(std::vector<int> weights)
{
    m_weights = std::move(weights);
    m_userSized = false;
    fitColumns();
}

void DragListView::fitColumns()
{
    const int n = std::min(columnCount(), int(m_weights.size()));
    if (m_userSized || n < 2)
        return;
    long sum = 0;
    for (int i = 0; i < n; ++i)
        sum += std::max(1, m_weights[size_t(i)]);
    const int total = viewport()->width();
    m_fitting = true;
    for (int i = 0; i < n - 1; ++i)
        setColumnWidth(i, std::max(header()->minimumSectionSize(), int(total * std::max(1, m_weights[size_t(i)]) / sum)));
    m_fitting = false;
}

void DragListView::resizeEvent(QResizeEvent* event)
{
    QTreeWidget::resizeEvent(event);
    fitColumns();
}

int DragListView::selectedIndex() const
{
    QTreeWidgetItem* item = currentItem();
    if (!item || !item->isSelected())
        return -1;
    return indexOfTopLevelItem(item);
}

void DragListView::selectIndex(int index)
{
    if (index < 0 || index >= topLevelItemCount())
        return;
    QTreeWidgetItem* item = topLevelItem(index);
    setCurrentItem(item);
    item->setSelected(true);
    scrollToItem(item);
}

bool DragListView::accepts(QObject* source) const
{
    auto* view = dynamic_cast<DragListView*>(source);
    return view && acceptsFrom && acceptsFrom(view->listId());
}

void DragListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (accepts(event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DragListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (accepts(event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DragListView::dropEvent(QDropEvent* event)
{
    auto* source = dynamic_cast<DragListView*>(event->source());
    if (!source || !accepts(source)) {
        event->ignore();
        return;
    }
    // Copy, never move: the window rebuilds its lists from its records, not the view.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    if (onDrop)
        onDrop(source, target ? indexOfTopLevelItem(target) : -1);
}

void DragListView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && onDelete) {
        onDelete();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onEnter) {
        onEnter();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

} // namespace ovc
