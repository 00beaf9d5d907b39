// The stored-item list dialog of the four programs (open a query, rule set, cube or table):
// one class parameterised by its texts and server routines, with the variants TQueryListForm,
// TRuleListForm, TCubeListForm and TTabListForm. Names are read one by one from the server,
// filtered by a '*'/'?' mask; the last 32 names typed are kept in the program's settings.
// Also the new-item dialogs. GUI thread only.
#pragma once

#include "common/session.h"
#include "common/settings.h"

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;

namespace ovc {

// What distinguishes the variants.
struct ItemListTexts {
    QString caption;        // "Open Orvanta Query"
    QString listLabel;      // "Available Orvanta Queries:"
    QString nameLabel;      // "Query Name or Mask:"
    std::string nextIdCall; // "$$OrderSQ^OV5SQ" (called with "(," and the previous id quoted)
    std::string nameCall;   // "$$GetNameSQ^OV5SQ"
    QString errorText;      // "Error occured while read Orvanta queries names.\r\n"
    QString historyGroup;   // "OpenSave" in the program's settings
};

ItemListTexts queryListTexts();
ItemListTexts ruleListTexts();
ItemListTexts cubeListTexts();
ItemListTexts tabListTexts();

constexpr int kNameHistoryCount = 32;

class TItemListForm : public QDialog {
public:
    TItemListForm(const ItemListTexts& texts, QWidget* parent = nullptr);
    ~TItemListForm() override;

    // The connection used by RefreshNames; not owned, set before showing.
    void SetConnect(Session* connect) { m_connect = connect; }
    Session* Connect() const { return m_connect; }
    // Id of the chosen item; 0 means none.
    int selectedId() const { return m_selectedId; }
    // Name of the chosen item as listed (after OK).
    QString selectedName() const { return m_selectedName; }
    QString mask() const { return m_mask; }
    bool refreshing() const { return m_refreshing; }
    QStringList history() const;

    // Re-reads the names from the server and applies the mask in cbName.
    virtual void RefreshNames();
    // The OK command: a mask refreshes the list; a name is looked up ignoring case, enters the
    // history and, when found, closes the dialog with OK.
    void btnOkClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void lwNamesSelectItem();
    void addNameHistory(const QString& name);

    ItemListTexts m_texts;
    Session* m_connect = nullptr;
    QString m_mask;
    bool m_refreshing = false;
    int m_selectedId = 0;
    QString m_selectedName;
    RecentNames m_history{kNameHistoryCount};

    QListWidget* m_names;
    QComboBox* m_name;
    QTimer* m_timer;
};

class TQueryListForm : public TItemListForm {
public:
    explicit TQueryListForm(QWidget* parent = nullptr) : TItemListForm(queryListTexts(), parent) {}
};
class TRuleListForm : public TItemListForm {
public:
    explicit TRuleListForm(QWidget* parent = nullptr) : TItemListForm(ruleListTexts(), parent) {}
};
class TCubeListForm : public TItemListForm {
public:
    explicit TCubeListForm(QWidget* parent = nullptr) : TItemListForm(cubeListTexts(), parent) {}
};
class TTabListForm : public TItemListForm {
public:
    explicit TTabListForm(QWidget* parent = nullptr) : TItemListForm(tabListTexts(), parent) {}
};

// ====== New-item dialogs

struct NewItemTexts {
    QString caption;          // "Create New Orvanta Query"
    QString cubeLabel;        // "Select Orvanta Cube for Query:"; empty: no cube choice
    QString nameLabel;        // "Enter Name of New Query:"
    QString nameObject;       // "edtQueryName"
    QString listLabel;        // "List of Available Queries:"
    QString listObject;       // "lbQueriesList"
};

NewItemTexts newQueryTexts();
NewItemTexts newRuleTexts();
NewItemTexts newCubeTexts();
NewItemTexts newTabTexts();

// A new item's cube (when the variant has a cube choice, cbCubeList) and name, with the names
// already in use shown beside them. The main window fills and reads it.
class TNewItemForm : public QDialog {
public:
    TNewItemForm(const NewItemTexts& texts, QWidget* parent = nullptr);

    void setCubes(const QStringList& cubeNames);
    int cubeIndex() const;
    void setCubeIndex(int index);
    // Called with the new index when the user picks another cube.
    std::function<void(int)> onCubeChanged;
    void setExistingNames(const QStringList& names);
    QStringList existingNames() const;
    void setItemName(const QString& name);
    QString itemName() const;

private:
    QComboBox* m_cubes = nullptr;
    QLineEdit* m_name;
    QListWidget* m_existing;
};

class TNewQueryForm : public TNewItemForm {
public:
    explicit TNewQueryForm(QWidget* parent = nullptr) : TNewItemForm(newQueryTexts(), parent) {}
};
class TNewRuleForm : public TNewItemForm {
public:
    explicit TNewRuleForm(QWidget* parent = nullptr) : TNewItemForm(newRuleTexts(), parent) {}
};
class TNewCube : public TNewItemForm {
public:
    explicit TNewCube(QWidget* parent = nullptr) : TNewItemForm(newCubeTexts(), parent) {}
};
class TNewTabForm : public TNewItemForm {
public:
    explicit TNewTabForm(QWidget* parent = nullptr) : TNewItemForm(newTabTexts(), parent) {}
};

}  // namespace ovc
