// The main window of ovt, the table program: a cube's available dimensions and measures on the
// left, the open table's selection conditions, columns and row limit on the right, every edit
// stored on the server at once. The list logic lives in TableEditor, the stored lists in
// TableStore, New/Open/Delete/Reopen in the shared DefinitionFlow, the run in runtable.h; this
// class builds the controls, asks the user and shows the lists.
#pragma once

#include "table/tableeditor.h"
#include "table/tablestore.h"

#include "common/definitionflow.h"
#include "common/listview.h"

#include <QMainWindow>

#include <array>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QSpinBox;
class QTreeWidgetItem;

namespace ovc {
class Session;
class TPopupButton97;
}

namespace table {

class TOVTabMainForm : public QMainWindow {
public:
    explicit TOVTabMainForm(ovc::Session& session, QWidget* parent = nullptr);
    ~TOVTabMainForm() override;

    // {====== The open table (all empty when none is open)
    std::string CubeId, CubeName, TableId, TableName;
    const TableEditor& Editor() const { return m_editor; }
    ovc::DragListView* View(ListId id) const { return m_views[std::size_t(id)]; }
    const ovc::RecentNames& Recent() const { return m_flow.Recent(); }
    // }======

    // Enables or disables every control that needs an open table; the limit edit only while
    // the limit is switched on.
    void EnableControls(bool enable);
    // Empties the names and the four lists and resets the limit controls; sends nothing.
    void ClearTable();
    // Opens the stored table of that name (the recent list and the reopen pop-up do this).
    void OpenTable(const std::string& name);
    // Reads the name, the dimensions (attribute 1 of each) and the measures of cube "cubeId".
    ovc::CubeMetadata LoadCube(const std::string& cubeId);
    // Makes "item" the display of column "sel": its name, then "Dimension" and the type name of
    // attribute 1, or "Measure" and "Number".
    static void ShowColumn(const TSelection& sel, QTreeWidgetItem* item);

    // {====== Handlers (menu items, buttons, keys and drops call these)
    void sbNewTabClick();
    void sbReopenLeftClick();
    void miDelTabClick();
    void miShowResultsClick();
    void miReconnectClick();
    void miShowHintsClick();
    void miAboutClick();
    void sbAddDimClick(int dropTarget = -1);
    void sbAddMeasClick(int dropTarget = -1);
    void sbDelDimClick();
    void sbMoveUpClick();
    void sbMoveDownClick();
    void sbAddRestrictionClick();
    void lvRestrictionsDblClick();
    void sbDelRestrictionClick();
    void cbLimitClick();
    void edtLimitChange(int value);
    // A drop of the selected item of "source" on "dest" at item "dropTarget" (-1: none).
    void DropOn(ListId dest, ListId source, int dropTarget);
    // }======

    // Reads "ShowHints" (off when never written) into the hint switch and its menu item.
    void LoadShowHints();
    // Whether the first show runs the connect loop (tests that bring their own session turn
    // it off).
    bool ConnectOnFirstShow = true;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    // The lists' menus and keys, and the Tab order of lists and buttons.
    void buildKeyboardRoad();
    void buildMenus();
    void refresh(ListId list, int select = -1);
    void showLimits();
    // Shows the changed list ("select" its selected row) and stores it.
    void save(Part part, int select);
    // Reads cube "cube" and, unless "created", the stored lists of table "id"; the step it
    // returns shows them.
    ovc::LoadedDefinition readTable(const std::string& id, const std::string& cube, bool created);
    ovc::DefinitionHooks flowHooks();

    ovc::Session& m_session;
    TableStore m_store;
    TableEditor m_editor;
    ovc::DefinitionFlow m_flow;

    std::array<ovc::DragListView*, 4> m_views{};
    QLineEdit* m_cubeName = nullptr;
    QLineEdit* m_tabName = nullptr;
    QCheckBox* m_limitOn = nullptr;
    QSpinBox* m_limit = nullptr;
    QMenu* m_reopenMenu = nullptr;
    QMenu* m_reopenPopup = nullptr;
    QAction* m_showHints = nullptr;
    ovc::TPopupButton97* m_reopenButton = nullptr;
    std::vector<QWidget*> m_tableControls;
    std::vector<QAction*> m_tableActions;
};

} // namespace table
