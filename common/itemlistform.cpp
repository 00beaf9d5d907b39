// The stored-item list dialog and the new-item dialogs (see itemlistform.h).
#include "common/itemlistform.h"
#include "common/listview.h"

#include "common/dialogparts.h"
#include "common/hourglass.h"
#include "common/storerefusals.h"
#include "common/uiservices.h"
#include "common/util.h"
#include "connection/ksmtext.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace ovc {

namespace {

// A names combo box takes the dialog's width rather than its longest name's, so that a long
// stored name in the history does not stretch the dialog off the screen.
void fitToDialog(QComboBox* box)
{
    // The combo's width comes from 16 characters and its icon, not from its longest entry.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(16);
}

}  // namespace

// ====== Variants

ItemListTexts queryListTexts()
{
    // The fields, in order: caption, list label, name label, the server call giving the id after a
    // given one, the server call giving an id's name, the read error's first line, and the history
    // group. All four variants use the group "OpenSave", so their lists load and save one shared
    // name history.
    return {QStringLiteral("Open Orvanta Query"), QStringLiteral("Available Orvanta Queries:"),
            QStringLiteral("Query Name or Mask:"), "$$OrderSQ^OV5SQ", "$$GetNameSQ^OV5SQ",
            QStringLiteral("Error occured while read Orvanta queries names.\r\n"),
            QStringLiteral("OpenSave")};
}

ItemListTexts ruleListTexts()
{
    return {QStringLiteral("Open Orvanta Association Rules"), QStringLiteral("Available Orvanta Rules:"),
            QStringLiteral("Rules Name or Mask:"), "$$OrderAR^OV5AR", "$$GetNameAR^OV5AR",
            QStringLiteral("Error occured while read Orvanta rules names.\r\n"),
            QStringLiteral("OpenSave")};
}

ItemListTexts cubeListTexts()
{
    return {QStringLiteral("Open Orvanta Cube"), QStringLiteral("Available Cubes:"),
            QStringLiteral("Cube Name or Mask:"), "$$OrderFactsMD^OV5MD", "$$GetNameFactsMD^OV5MD",
            QStringLiteral("Error occured while read Orvanta cubes names.\r\n"),
            QStringLiteral("OpenSave")};
}

ItemListTexts tabListTexts()
{
    return {QStringLiteral("Open Orvanta Table"), QStringLiteral("Available Orvanta Tables:"),
            QStringLiteral("Table Name or Mask:"), "$$OrderTAB^OV5TAB", "$$GetNameTAB^OV5TAB",
            QStringLiteral("Error occured while read Orvanta Tables names.\r\n"),
            QStringLiteral("OpenSave")};
}

// ====== TItemListForm

TItemListForm::TItemListForm(const ItemListTexts& texts, QWidget* parent)
    : QDialog(parent), m_texts(texts)
{
    setObjectName(QStringLiteral("ItemListForm"));
    setWindowTitle(texts.caption);

    auto* listLabel = new QLabel(texts.listLabel, this);
    listLabel->setObjectName(QStringLiteral("lblNames"));
    m_names = new QListWidget(this);
    m_names->setObjectName(QStringLiteral("lwNames"));
    m_names->setSelectionMode(QAbstractItemView::SingleSelection);
    m_names->setEditTriggers(QAbstractItemView::NoEditTriggers);
    selectOnKeyboardFocus(m_names);
    // The inactive highlight copies the active one. Focus starts in the name field, and without
    // this the selected name would lose its highlight there.
    QPalette p = m_names->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    m_names->setPalette(p);

    auto* nameLabel = new QLabel(texts.nameLabel, this);
    nameLabel->setObjectName(QStringLiteral("lblName"));
    m_name = new QComboBox(this);
    m_name->setObjectName(QStringLiteral("cbName"));
    // The field is editable, but typed names are never inserted as items. Its items are only the
    // history that addNameHistory rebuilds.
    m_name->setEditable(true);
    m_name->setInsertPolicy(QComboBox::NoInsert);
    fitToDialog(m_name);
    nameLabel->setBuddy(m_name);

    auto* ok = makeButton(this, QStringLiteral("btnOk"), QStringLiteral("OK"), true);
    auto* cancel = makeButton(this, QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    connect(ok, &QPushButton::clicked, this, guarded([this] { btnOkClick(); }));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_names, &QListWidget::itemSelectionChanged, this, [this] { lwNamesSelectItem(); });
    // A double-click during a refresh is ignored: the list is still being filled and its selection
    // means nothing yet.
    connect(m_names, &QListWidget::itemDoubleClicked, this, guarded([this] {
        if (!m_refreshing && !m_names->selectedItems().isEmpty())
            btnOkClick();
    }));

    // The single-shot timer is started by showEvent. The list is read from the event loop after
    // the dialog is shown, so the dialog is on screen under the wait cursor rather than appearing
    // only once every name is read.
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setSingleShot(true);
    m_timer->setInterval(10);
    connect(m_timer, &QTimer::timeout, this, guarded([this] {
        m_selectedId = 0;
        RefreshNames();
    }));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* column = new QVBoxLayout;
    column->addWidget(listLabel);
    column->addWidget(m_names, 1);
    column->addWidget(nameLabel);
    column->addWidget(m_name);
    column->addLayout(buttons);
    auto* main = new QHBoxLayout(this);
    main->addWidget(makePicturePanel(this));
    main->addLayout(column, 1);
    resize(420, 360);
    setDialogFrame(this, DialogFrame::Sizeable);

    // The history fills the drop-down. The current index is -1 and the text empty, so the field
    // starts blank rather than showing the first stored name.
    m_history.load(m_texts.historyGroup);
    m_name->addItems(m_history.names());
    m_name->setCurrentIndex(-1);
    m_name->setEditText(QString());
}

TItemListForm::~TItemListForm()
{
    // The history is saved on every close, OK or Cancel, so names added by a refused OK are kept
    // as well.
    m_history.save(m_texts.historyGroup);
}

QStringList TItemListForm::history() const { return m_history.names(); }

void TItemListForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Start in the name field: a mask typed and Enter filter the list.
    m_name->setFocus();
    // Every showing starts the timer again and reloads the list from the server.
    m_timer->start();
}

void TItemListForm::RefreshNames()
{
    HourGlassCursor hourGlass;
    m_mask = m_name->currentText().trimmed();
    m_names->clear();
    m_selectedId = 0;
    // While this flag is set, lwNamesSelectItem and double-clicks do nothing. Clearing and filling
    // the list emits selection changes that must not overwrite the typed mask or the id.
    m_refreshing = true;
    // The list is filtered only when hasWildcard finds a wildcard in the mask. A plain name such
    // as "Sales" lists every item; a mask such as "Sa*" keeps only matching ones, with '?' and '*'
    // as wildcards.
    const bool filter = hasWildcard(m_mask);
    const std::string maskBytes = m_mask.toStdString();
    try {
        if (!m_connect)
            throw std::runtime_error("No connection.");
        std::string id;
        // The ids are walked one after another. It starts from an empty id, and each call asks for
        // the id after the last one. It ends when the server returns an empty id or the one it was
        // given.
        for (;;) {
            std::string next = m_connect->Read(m_texts.nextIdCall + "(," + mString(id) + ")");
            if (next.empty() || next == id)  // the same id again would loop for ever
                break;
            id = std::move(next);
            const QString name = QString::fromUtf8(m_connect->Read(m_texts.nameCall + "(," + mString(id) + ")"));
            if (filter && !MatchString(name.toStdString(), maskBytes, true, '?', '*'))
                continue;
            auto* item = new QListWidgetItem(name, m_names);
            // The item keeps the id as a number, which btnOkClick and lwNamesSelectItem read back
            // as the selected id.
            item->setData(Qt::UserRole, atoiText(id));
        }
    } catch (const std::exception& e) {
        // The flag is cleared before the error box, so its event loop sees a normal list. Names
        // read before the failure stay listed.
        m_refreshing = false;
        errorBox(this, windowTitle(), m_texts.errorText + ErrorText(e));
    }
    m_refreshing = false;
}

void TItemListForm::btnOkClick()
{
    // An empty name does nothing. A name with a wildcard only reloads the list as a filter.
    QString name = m_name->currentText().trimmed();
    if (name.isEmpty())
        return;
    if (hasWildcard(name)) {
        RefreshNames();
        return;
    }
    m_selectedId = 0;
    for (int i = 0; i < m_names->count(); ++i) {
        QListWidgetItem* item = m_names->item(i);
        // The name is matched case-insensitively against the listed names only: typing "sales"
        // selects "Sales" with the list's spelling and id. A name hidden by an earlier mask is not
        // found.
        if (item->text().compare(name, Qt::CaseInsensitive) == 0) {
            name = item->text();
            m_selectedId = item->data(Qt::UserRole).toInt();
            break;
        }
    }
    // The typed name enters the history even when no item matches. The dialog then stays open.
    addNameHistory(name);
    if (m_selectedId != 0) {
        m_selectedName = name;
        accept();
    }
}

void TItemListForm::lwNamesSelectItem()
{
    if (m_refreshing)
        return;
    const auto selected = m_names->selectedItems();
    if (selected.isEmpty())
        return;
    // Selecting an item puts its name in the field and takes its id, so OK accepts it through the
    // match above.
    m_name->setEditText(selected.first()->text());
    m_selectedId = selected.first()->data(Qt::UserRole).toInt();
}

void TItemListForm::addNameHistory(const QString& name)
{
    m_history.add(name);
    // Rebuilding the items clears the edit text, so the text is saved first and put back
    // afterwards. Index -1 keeps any history entry from being shown as chosen.
    const QString text = m_name->currentText();
    m_name->clear();
    m_name->addItems(m_history.names());
    m_name->setCurrentIndex(-1);
    m_name->setEditText(text);
}

// ====== New-item dialogs

NewItemTexts newQueryTexts()
{
    // The fields, in order: caption, cube label, name label, the name field's object name, list
    // label, and the list's object name.
    return {QStringLiteral("Create New Orvanta Query"), QStringLiteral("Select Orvanta Cube for Query:"),
            QStringLiteral("Enter Name of New Query:"), QStringLiteral("edtQueryName"),
            QStringLiteral("List of Available Queries:"), QStringLiteral("lbQueriesList")};
}

NewItemTexts newRuleTexts()
{
    return {QStringLiteral("Create New Orvanta Association Rules"),
            QStringLiteral("Select Orvanta Cube for Rules:"), QStringLiteral("Enter Name of New Rules:"),
            QStringLiteral("edtRuleName"), QStringLiteral("List of Available Rules:"),
            QStringLiteral("lbRulesList")};
}

NewItemTexts newCubeTexts()
{
    // The cube variant has an empty cube label, so its dialog has no cube combo and cubeIndex
    // gives -1.
    return {QStringLiteral("New Orvanta Cube"), QString(), QStringLiteral("Enter Name for New Orvanta Cube:"),
            QStringLiteral("edtCubeName"), QStringLiteral("Available Orvanta Cubes:"),
            QStringLiteral("lbCubes")};
}

NewItemTexts newTabTexts()
{
    return {QStringLiteral("Create New Orvanta Table"), QStringLiteral("Select Orvanta Cube for Table:"),
            QStringLiteral("Enter Name of New Table:"), QStringLiteral("edtTabName"),
            QStringLiteral("List of Available Tables:"), QStringLiteral("lbTabList")};
}

TNewItemForm::TNewItemForm(const NewItemTexts& texts, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NewItemForm"));
    setWindowTitle(texts.caption);
    auto* column = new QVBoxLayout;
    // The cube combo and its change callback exist only when a cube label is given. The setCubes,
    // cubeIndex and setCubeIndex methods check for it.
    if (!texts.cubeLabel.isEmpty()) {
        auto* label = new QLabel(texts.cubeLabel, this);
        m_cubes = new QComboBox(this);
        fitToDialog(m_cubes);
        m_cubes->setObjectName(QStringLiteral("cbCubeList"));
        label->setBuddy(m_cubes);
        column->addWidget(label);
        column->addWidget(m_cubes);
        // onCubeChanged may be left unset, and then a cube change does nothing.
        connect(m_cubes, &QComboBox::currentIndexChanged, this, guarded([this](int index) {
            if (onCubeChanged)
                onCubeChanged(index);
        }));
    }
    auto* nameLabel = new QLabel(texts.nameLabel, this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(texts.nameObject);
    nameLabel->setBuddy(m_name);
    column->addWidget(nameLabel);
    column->addWidget(m_name);
    auto* listLabel = new QLabel(texts.listLabel, this);
    m_existing = new QListWidget(this);
    m_existing->setObjectName(texts.listObject);
    setFaceColour(m_existing);
    column->addWidget(listLabel);
    column->addWidget(m_existing, 1);

    column->addLayout(makeOkCancelRow(this, QStringLiteral("OK"), QStringLiteral("&Cancel")).row);
    setPictureLayout(this, column);
    if (m_cubes) {
        setTabOrder(m_cubes, m_name);
    }
    setTabOrder(m_name, m_existing);
    resize(400, 340);
    setDialogFrame(this, DialogFrame::Sizeable);
}

void TNewItemForm::setCubes(const QStringList& cubeNames)
{
    if (!m_cubes)
        return;
    // The signals are blocked so that clearing and refilling the combo does not call onCubeChanged
    // for each passing index. A later setCubeIndex does call it when the index changes.
    const QSignalBlocker block(m_cubes);
    m_cubes->clear();
    m_cubes->addItems(cubeNames);
}

// This gives -1 without a cube combo, and also when the combo is empty or nothing is chosen.
int TNewItemForm::cubeIndex() const { return m_cubes ? m_cubes->currentIndex() : -1; }

void TNewItemForm::setCubeIndex(int index)
{
    if (m_cubes)
        m_cubes->setCurrentIndex(index);
}

void TNewItemForm::setExistingNames(const QStringList& names)
{
    // The existing names are shown only for reference.
    m_existing->clear();
    m_existing->addItems(names);
}

QStringList TNewItemForm::existingNames() const
{
    QStringList names;
    for (int i = 0; i < m_existing->count(); ++i)
        names << m_existing->item(i)->text();
    return names;
}

void TNewItemForm::setItemName(const QString& name) { m_name->setText(name); }
// The text is returned as typed, untrimmed and unchecked against the existing names.
QString TNewItemForm::itemName() const { return m_name->text(); }

}  // namespace ovc
