// The main window of ov, the query program: a cube's available dimensions and measures on
// the left, the open query's rows, columns, measures and conditions on the right, every edit
// stored on the server at once. The list logic lives in QueryEditor, the query's lists on the
// server in QueryStore, New/Open/Delete/Reopen in the shared DefinitionFlow; this class builds
// the controls, asks the user and shows the lists.
#pragma once

#include "query/queryeditor.h"
#include "query/querystore.h"

#include "common/definitionflow.h"
#include "common/listview.h"
#include "common/settings.h"

#include <QMainWindow>

#include <array>
#include <functional>

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;

namespace ovc {
class Session;
class TPopupButton97;
}

namespace query {

// One of the six list views, its id a ListId; drops follow the drag matrix (DropActionFor).
using QueryListView = ovc::DragListView;

class TOVMainForm : public QMainWindow {
public:
    explicit TOVMainForm(ovc::Session& session, QWidget* parent = nullptr);
    ~TOVMainForm() override;

    // {====== State of the open query (empty when none)
    std::string QueryId, CubeId, QueryName, CubeName;
    const QueryEditor& Editor() const { return m_editor; }
    QueryListView* View(ListId id) const { return m_views[size_t(id)]; }
    const ovc::RecentNames& Recent() const { return m_flow.Recent(); }
    // }======

    void EnableQueryControls(bool enable);
    void ClearQuery();
    void LoadCubeMetadata();
    void OpenQueryByName(const std::string& name);
    // The query as a run needs it.
    QueryDefinition Definition() const;

    // {====== Handlers (menu items, buttons, keys and drops call these)
    void miNewQueryClick();
    void miOpenQueryClick();
    void miDeleteThisQueryClick();
    void miRunQueryClick();
    void miReconnectClick();
    void miOptionsClick();
    void miShowHintsClick();
    void miAboutClick();
    void sbAddDimClick(ListId dest, int dropTarget = -1);
    void sbDelClick(ListId list);
    void sbDimPropClick(ListId list);
    void sbMoveClick(ListId list, bool up);
    void sbAddMeasureClick(int dropTarget = -1);
    void sbSelMeasPropClick();
    void sbAddRestrictionClick();
    void sbRestrPropClick();
    // A drop of the selected item of "source" on "dest" at item "dropTarget" (-1: none).
    void DropOn(ListId dest, ListId source, int dropTarget);
    // }======

    // Whether tooltips are shown in the program (the "Show Hints" switch).
    static bool HintsShown();
    // Reads the program options: hints, colours, decimals and the grid font.
    void ReadOptions();
    // Whether the first show runs the connect loop (tests that bring their own session turn
    // it off).
    bool ConnectOnFirstShow = true;

private:
    void buildControls();
    void buildMenus();
    void refresh(ListId list, int select = -1);
    void saveList(ListId list);
    // Reads cube "cube" and, unless "created", the four lists of query "id"; the step it
    // returns shows them.
    ovc::LoadedDefinition readQuery(const std::string& id, const std::string& cube, bool created);
    ovc::DefinitionHooks flowHooks();

    ovc::Session& m_session;
    QueryStore m_store;
    QueryEditor m_editor;
    ovc::DefinitionFlow m_flow;

    std::array<QueryListView*, 6> m_views{};
    QLineEdit* m_cubeName = nullptr;
    QLineEdit* m_queryName = nullptr;
    QMenu* m_reopenMenu = nullptr;
    QMenu* m_reopenPopup = nullptr;
    QAction* m_showHints = nullptr;
    ovc::TPopupButton97* m_reopenButton = nullptr;
    std::vector<QWidget*> m_queryControls;
    std::vector<QAction*> m_queryActions;
};

} // namespace query
