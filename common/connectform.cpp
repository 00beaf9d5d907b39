// "Select Connection" and "Edit Connection" dialogs (see connectform.h). Each row of
// lwConnections keeps its TConnection in the item's user data.
#include "common/connectform.h"

#include "common/dialogparts.h"
#include "common/uiservices.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

Q_DECLARE_METATYPE(ovc::TConnection)

namespace ovc {

// ====== TEditConnectionForm

TEditConnectionForm::TEditConnectionForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EditConnectionForm"));
    setWindowTitle(QStringLiteral("Edit Connection"));
    const auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    m_name = edit("edtName");
    m_address = edit("edtAddress");
    m_host = edit("edtHost");
    m_port = edit("edtPort");
    m_database = edit("edtDatabase");

    auto* form = new QFormLayout;
    const auto row = [&](const QString& text, QLineEdit* e) {
        auto* label = new QLabel(text, this);
        label->setBuddy(e);
        form->addRow(label, e);
    };
    row(QStringLiteral("Connection &Name:"), m_name);
    row(QStringLiteral("&Address:"), m_address);
    row(QStringLiteral("&Host:"), m_host);
    row(QStringLiteral("&Port:"), m_port);
    row(QStringLiteral("&Database:"), m_database);

    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("&OK"), QStringLiteral("&Cancel"));

    auto* right = new QVBoxLayout;
    right->addLayout(form);
    right->addStretch();
    right->addLayout(buttons.row);
    setPictureLayout(this, right);

    setTabOrder(m_name, m_address);
    setTabOrder(m_address, m_host);
    setTabOrder(m_host, m_port);
    setTabOrder(m_port, m_database);
    setTabOrder(m_database, buttons.ok);
    setTabOrder(buttons.ok, buttons.cancel);
    resize(380, 0);
    setDialogFrame(this, DialogFrame::Sizeable, DialogPlacement::ScreenCentre);
}

void TEditConnectionForm::setConnection(const TConnection& c)
{
    m_name->setText(c.Name);
    m_address->setText(c.Address);
    m_host->setText(c.Host);
    m_port->setText(c.Port);
    m_database->setText(c.Database);
}

TConnection TEditConnectionForm::connection() const
{
    return TConnection{m_name->text(), m_host->text(), m_address->text(), m_port->text(),
                       m_database->text()};
}

void TEditConnectionForm::setNameReadOnly(bool readOnly)
{
    m_name->setReadOnly(readOnly);
    if (readOnly)
        setFaceColour(m_name);
    else
        m_name->setPalette(QPalette());
}

bool TEditConnectionForm::nameReadOnly() const { return m_name->isReadOnly(); }

QWidget* TEditConnectionForm::initialFocus() const
{
    return m_name->isReadOnly() ? static_cast<QWidget*>(m_address) : m_name;
}

void TEditConnectionForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    initialFocus()->setFocus();
}

// ====== TConnectForm

TConnectForm::TConnectForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ConnectForm"));
    setWindowTitle(QStringLiteral("Select Connection"));

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("lwConnections"));
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({QStringLiteral("Connection"), QStringLiteral("Server"),
                             QStringLiteral("Database")});
    m_list->header()->setSectionsClickable(false);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setColumnWidth(0, 140);
    m_list->setColumnWidth(1, 120);
    // Keep the selection visible when the list loses the focus.
    QPalette p = m_list->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    m_list->setPalette(p);

    auto* label = new QLabel(QStringLiteral("Select Available Connection:"), this);
    label->setObjectName(QStringLiteral("lblConnections"));
    auto* ok = makeButton(this, QStringLiteral("btnOk"), QStringLiteral("OK"), true);
    auto* cancel = makeButton(this, QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    auto* add = makeButton(this, QStringLiteral("btnAdd"), QStringLiteral("Add..."));
    auto* edit = makeButton(this, QStringLiteral("btnEdit"), QStringLiteral("Edit..."));
    auto* del = makeButton(this, QStringLiteral("btnDelete"), QStringLiteral("Delete..."));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, guarded([this] { addConnection(); }));
    connect(edit, &QPushButton::clicked, this, guarded([this] { editConnection(); }));
    connect(del, &QPushButton::clicked, this, guarded([this] { deleteConnection(); }));
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (selectedRow())
            accept();
    });

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {ok, cancel, add, edit, del})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(label);
    listColumn->addWidget(m_list, 1);
    auto* main = new QHBoxLayout(this);
    main->addWidget(makePicturePanel(this));
    main->addLayout(listColumn, 1);
    main->addLayout(buttons);
    m_list->setFocus();
    resize(560, 300);
    setDialogFrame(this, DialogFrame::Fixed, DialogPlacement::ScreenCentre);
}

int TConnectForm::run()
{
    refreshList();
    m_list->setFocus();
    return ui().execDialog(*this);
}

void TConnectForm::refreshList()
{
    m_list->clear();
    QStringList names;
    ListStoredConnections(names);
    m_list->setUpdatesEnabled(false);
    for (const QString& name : names) {
        TConnection c;
        LoadStoredConnection(name, c);
        c.Name = name;
        addRow(c);
    }
    m_list->setUpdatesEnabled(true);
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
}

bool TConnectForm::GetConnection(TConnection& connection) const
{
    QTreeWidgetItem* item = selectedRow();
    if (!item)
        return false;
    connection = item->data(0, Qt::UserRole).value<TConnection>();
    return true;
}

QTreeWidgetItem* TConnectForm::addRow(const TConnection& connection)
{
    auto* item = new QTreeWidgetItem(m_list);
    showRow(item, connection);
    return item;
}

void TConnectForm::showRow(QTreeWidgetItem* item, const TConnection& connection)
{
    item->setText(0, connection.Name);
    item->setText(1, connection.serverText());
    item->setText(2, connection.Database);
    item->setData(0, Qt::UserRole, QVariant::fromValue(connection));
}

QTreeWidgetItem* TConnectForm::selectedRow() const
{
    const auto selected = m_list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void TConnectForm::addConnection()
{
    TEditConnectionForm edit(this);
    edit.setNameReadOnly(false);
    for (;;) {
        if (ui().execDialog(edit) != QDialog::Accepted)
            return;
        const TConnection c = edit.connection();
        const QString nameError = connectionNameError(c.Name);
        if (!nameError.isEmpty()) {
            errorBox(this, windowTitle(), nameError);
            continue;
        }
        bool exists = false;
        for (int i = 0; i < m_list->topLevelItemCount() && !exists; ++i)
            exists = m_list->topLevelItem(i)->text(0).compare(c.Name, Qt::CaseInsensitive) == 0;
        if (exists) {
            errorBox(this, windowTitle(), QStringLiteral("This connection name already exist. Change name."));
            continue;
        }
        if (!SaveStoredConnection(c)) {
            errorBox(this, windowTitle(),
                     QStringLiteral("The connection \"%1\" could not be saved.").arg(c.Name));
            return;
        }
        addRow(c);
        return;
    }
}

void TConnectForm::editConnection()
{
    QTreeWidgetItem* item = selectedRow();
    if (!item)
        return;
    const TConnection old = item->data(0, Qt::UserRole).value<TConnection>();
    TEditConnectionForm edit(this);
    edit.setNameReadOnly(true);
    edit.setConnection(old);
    if (ui().execDialog(edit) != QDialog::Accepted)
        return;
    TConnection c = edit.connection();
    c.Name = old.Name;  // the name never changes
    if (!SaveStoredConnection(c)) {
        errorBox(this, windowTitle(),
                 QStringLiteral("The connection \"%1\" could not be saved.").arg(c.Name));
        return;
    }
    showRow(item, c);
}

void TConnectForm::deleteConnection()
{
    QTreeWidgetItem* item = selectedRow();
    if (!item)
        return;
    const QString name = item->text(0);
    if (!askYesNo(this, QStringLiteral("Confirm Connection Delete"),
                  QStringLiteral("Are you sure delete connection\n'%1'?").arg(name)))
        return;
    if (!DeleteStoredConnection(name)) {
        errorBox(this, windowTitle(),
                 QStringLiteral("The connection \"%1\" could not be deleted.").arg(name));
        return;
    }
    delete item;
    m_list->clearSelection();
    m_list->setCurrentItem(nullptr);
}

}  // namespace ovc
