// The "Select Connection" dialog (TConnectForm) with its Add, Edit and Delete commands, and the
// "Edit Connection" dialog (TEditConnectionForm) used by both Add and Edit. Changes are written
// to the connection list at once. GUI thread only.
#pragma once

#include "common/connections.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ovc {

class TEditConnectionForm : public QDialog {
public:
    explicit TEditConnectionForm(QWidget* parent = nullptr);

    void setConnection(const TConnection& connection);
    TConnection connection() const;
    // Edit mode: the name cannot change and is shown with the face colour of buttons.
    void setNameReadOnly(bool readOnly);
    bool nameReadOnly() const;
    // The control that takes the focus on show: edtAddress when editing, else edtName.
    QWidget* initialFocus() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_name;
    QLineEdit* m_address;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QLineEdit* m_database;
};

class TConnectForm : public QDialog {
public:
    explicit TConnectForm(QWidget* parent = nullptr);

    // Rebuilds the rows from the stored list and selects the first one, then runs the dialog
    // modally through the UI services; answers the dialog result.
    int run();
    // Rebuilds the rows from the stored list and selects the first row.
    void refreshList();
    // Copies the selected row's entry into "connection"; false (argument untouched) when no row
    // is selected.
    bool GetConnection(TConnection& connection) const;

    // The commands of the buttons, also callable directly.
    void addConnection();
    void editConnection();
    void deleteConnection();

private:
    QTreeWidgetItem* addRow(const TConnection& connection);
    static void showRow(QTreeWidgetItem* item, const TConnection& connection);
    QTreeWidgetItem* selectedRow() const;

    QTreeWidget* m_list;
};

}  // namespace ovc
