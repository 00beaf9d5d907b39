// The editable list views of the definition windows: drag, drop acceptance, keys, widths.

#include "common/listview.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMenu>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace ovc {

void selectOnKeyboardFocus(QAbstractItemView* view, Qt::FocusReason reason)
{
    const bool byKeyboard =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractItemModel* model = view->model();
    QItemSelectionModel* selection = view->selectionModel();
    if (!byKeyboard || !model || !selection || selection->hasSelection() || model->rowCount(view->rootIndex()) == 0)
        return;
    const QModelIndex current = view->currentIndex();
    view->setCurrentIndex(current.isValid() ? current : model->index(0, 0, view->rootIndex()));
}

namespace {

class KeyboardFocusSelects final : public QObject {
public:
    explicit KeyboardFocusSelects(QAbstractItemView* view) : QObject(view), m_view(view) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_view && event->type() == QEvent::FocusIn)
            selectOnKeyboardFocus(m_view, static_cast<QFocusEvent*>(event)->reason());
        return false;
    }

private:
    QAbstractItemView* m_view;
};

} // namespace

void selectOnKeyboardFocus(QAbstractItemView* view)
{
    view->installEventFilter(new KeyboardFocusSelects(view));
}

void chainTabOrder(std::initializer_list<QWidget*> widgets)
{
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
        if (previous && w)
            QWidget::setTabOrder(previous, w);
        if (w)
            previous = w;
    }
}

QAction* addListAction(DragListView* view, const char* name, const QString& text, const QString& keyText,
                       std::function<void()> run)
{
    // The key is shown in the menu's shortcut column only: the view's key handling runs it, so
    // no shortcut competes with the view's own keys.
    auto* action = new QAction(keyText.isEmpty() ? text : text + QLatin1Char('\t') + keyText, view);
    action->setObjectName(QString::fromLatin1(name));
    QObject::connect(action, &QAction::triggered, view, [run = std::move(run)] { run(); });
    view->addAction(action);
    return action;
}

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
    connect(header(), &QHeaderView::sectionResized, this, [this](int index, int oldSize, int newSize) {
        // A border the user drags (any but the stretched last one) ends the proportional fit.
        // The header itself widens a section to its minimum when a larger font raises that;
        // no drag makes a section narrower than the minimum, so that is no user's doing.
        const int least = header()->minimumSectionSize();
        if (oldSize < least && newSize == least)
            return;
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

void DragListView::setColumnFitTexts(int column, QStringList texts)
{
    if (column < 0)
        return;
    if (m_fitTexts.size() <= size_t(column))
        m_fitTexts.resize(size_t(column) + 1);
    m_fitTexts[size_t(column)] = std::move(texts);
    fitColumns();
}

namespace {
// Characters a column without texts to show whole keeps when those take the list's width.
constexpr int kLeastRestChars = 9;
} // namespace

void DragListView::fitColumns()
{
    const int n = std::min(columnCount(), int(m_weights.size()));
    if (m_userSized || n < 2)
        return;
    const int total = viewport()->width();
    const int minSection = header()->minimumSectionSize();
    // Columns that must show their texts whole take that width (or their share, if larger);
    // the others share the rest in proportion to their weights.
    std::vector<int> fixedWidth(size_t(n), 0);
    long weightSum = 0, restWeights = 0;
    for (int i = 0; i < n; ++i)
        weightSum += std::max(1, m_weights[size_t(i)]);
    int fixedTotal = 0;
    // The item views draw a cell's text inside the focus frame's margin and one pixel on each
    // side; one more pixel a side keeps it clear of the column border.
    const int padding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 2);
    for (int i = 0; i < n; ++i) {
        const long weight = std::max(1, m_weights[size_t(i)]);
        if (size_t(i) < m_fitTexts.size() && !m_fitTexts[size_t(i)].isEmpty()) {
            int widest = 0;
            for (const QString& t : m_fitTexts[size_t(i)])
                widest = std::max(widest, fontMetrics().horizontalAdvance(t));
            fixedWidth[size_t(i)] = std::max(int(total * weight / weightSum), widest + padding);
            fixedTotal += fixedWidth[size_t(i)];
        } else {
            restWeights += weight;
        }
    }
    // When the whole texts leave the others too little room, those keep their caption and a
    // short name readable, and the list scrolls sideways rather than hiding them.
    const int leastRest = padding + fontMetrics().averageCharWidth() * kLeastRestChars;
    int used = 0;
    m_fitting = true;
    for (int i = 0; i < n - 1; ++i) {
        const long weight = std::max(1, m_weights[size_t(i)]);
        int width = fixedWidth[size_t(i)];
        if (width == 0) {
            width = int(std::max(0, total - fixedTotal) * weight / std::max(1L, restWeights));
            width = std::max({width, leastRest, fontMetrics().horizontalAdvance(headerItem()->text(i)) + padding});
        }
        setColumnWidth(i, std::max(minSection, width));
        used += std::max(minSection, width);
    }
    // The last column stretches to the list's edge; when the others leave it less than it
    // needs, it takes that width instead and the list scrolls.
    const int lastNeeds = fixedWidth[size_t(n - 1)] > 0 ? fixedWidth[size_t(n - 1)] : leastRest;
    const bool overflow = used + lastNeeds > total;
    header()->setStretchLastSection(!overflow);
    if (overflow)
        setColumnWidth(n - 1, lastNeeds);
    m_fitting = false;
}

void DragListView::changeEvent(QEvent* event)
{
    QTreeWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitColumns();
}

void DragListView::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    selectOnKeyboardFocus(this, event->reason());
}

void DragListView::paintEvent(QPaintEvent* event)
{
    QTreeWidget::paintEvent(event);
    if (!hasFocus() || topLevelItemCount() > 0)
        return;
    QPainter painter(viewport());
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
    option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
    option.backgroundColor = palette().color(QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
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

namespace {
DragListView* g_dragging = nullptr; // the view whose drag is running, if any
} // namespace

DragListView* DragListView::sourceOf(const QDropEvent* event)
{
    // The drag's source as Qt's drag manager knows it; a drop whose source it does not know
    // while one of these views drags belongs to that drag.
    if (QObject* source = event->source())
        return dynamic_cast<DragListView*>(source);
    return g_dragging;
}

bool DragListView::accepts(const DragListView* view) const
{
    return view && acceptsFrom && acceptsFrom(view->listId());
}

void DragListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (accepts(sourceOf(event))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DragListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (accepts(sourceOf(event))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DragListView::dropEvent(QDropEvent* event)
{
    DragListView* source = sourceOf(event);
    if (!accepts(source)) {
        event->ignore();
        return;
    }
    // Copy, never move: the window rebuilds its lists from its records, not the view.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    const int dropTarget = target ? indexOfTopLevelItem(target) : -1;
    auto answer = [self = QPointer<DragListView>(this), from = QPointer<DragListView>(source), dropTarget] {
        if (self && from && self->onDrop)
            self->onDrop(from, dropTarget);
    };
    // The answer waits for the end of the drag: handed to the source, which queues it when its
    // drag returns; a drop that came without a drag of ours running is queued at once.
    if (source->m_dragging)
        source->m_afterDrag = std::move(answer);
    else
        QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
}

void DragListView::startDrag(Qt::DropActions supportedActions)
{
    m_dragging = true;
    m_afterDrag = nullptr;
    g_dragging = this;
    struct Done {
        bool& dragging;
        ~Done()
        {
            dragging = false;
            g_dragging = nullptr;
        }
    } done{m_dragging};
    runDrag(supportedActions);
    m_dragging = false;
    g_dragging = nullptr;
    // From the event loop, once the mouse handler that started the drag has returned too.
    if (auto answer = std::exchange(m_afterDrag, nullptr))
        QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
}

void DragListView::runDrag(Qt::DropActions supportedActions)
{
    QTreeWidget::startDrag(supportedActions);
}

void DragListView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (key == Qt::Key_Delete && onDelete) {
        onDelete();
        return;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (enter && onEnter) {
        onEnter();
        return;
    }
    if (plain && !m_addActions.isEmpty() &&
        (enter || key == Qt::Key_Insert || key == Qt::Key_Space || key == Qt::Key_Right)) {
        if (m_addActions.size() == 1)
            m_addActions.front()->trigger();
        else
            popupMenu(m_addActions);
        return;
    }
    if (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier && !actions().isEmpty()) {
        popupMenu(actions());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void DragListView::contextMenuEvent(QContextMenuEvent* event)
{
    if (actions().isEmpty()) {
        QTreeWidget::contextMenuEvent(event);
        return;
    }
    if (event->reason() == QContextMenuEvent::Mouse) {
        // A right click picks the entry under the pointer first, as a left click would.
        if (QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(event->globalPos())))
            selectIndex(indexOfTopLevelItem(item));
        const QPoint at = event->globalPos();
        popupMenu(actions(), &at);
    } else {
        popupMenu(actions());
    }
    event->accept();
}

void DragListView::popupMenu(const QList<QAction*>& actions, const QPoint* at)
{
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(QStringLiteral("pmList"));
    }
    m_menu->clear();
    m_menu->addActions(actions);
    QPoint where;
    if (at) {
        where = *at;
    } else {
        QRect rect = currentItem() ? visualItemRect(currentItem()) : QRect();
        if (!rect.isValid())
            rect = QRect(viewport()->rect().topLeft(), QSize(0, 0));
        where = viewport()->mapToGlobal(rect.bottomLeft());
    }
    m_menu->popup(where);
    m_menu->setActiveAction(m_menu->actions().value(0));
}

} // namespace ovc
