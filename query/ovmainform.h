// The main window of ov, the query program: a cube's available dimensions and measures on
// the left, the open query's rows, columns, measures and conditions on the right, every edit
// stored on the server at once. The list logic lives in QueryEditor, the requests in
// QueryStore; this class builds the controls, asks the user and shows the lists.
#pragma once

#include "query/queryeditor.h"
#include "query/querystore.h"

#include "common/settings.h"

#include <QMainWindow>
#include <QTreeWidget>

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

// One of the six list views: report style, whole rows, drag and drop between the views
// as the drag matrix allows, Delete and Enter keys.
class QueryListView : public QTreeWidget {
public:
    QueryListView(ListId id, QWidget* parent);
    ListId listId() const { return m_id; }
    int selectedIndex() const;
    void selectIndex(int index);

    std::function<void(QueryListView* source, int dropTarget)> onDrop;
    std::function<void()> onDelete;
    std::function<void()> onEnter;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool accepts(QObject* source) const;
    ListId m_id;
};

class TOVMainForm : public QMainWindow {
public:
    explicit TOVMainForm(ovc::Session& session, QWidget* parent = nullptr);
    ~TOVMainForm() override;

    // {====== State of the open query (empty when none)
    std::string QueryId, CubeId, QueryName, CubeName;
    const QueryEditor& Editor() const { return m_editor; }
    QueryListView* View(ListId id) const { return m_views[size_t(id)]; }
    const ovc::RecentNames& Recent() const { return m_recent; }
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
    void closeQuery();
    // Shows stored query "id" called "name" on cube "cube" (which exists).
    void openQuery(const std::string& id, const std::string& name, const std::string& cube);
    void addRecent(const std::string& name);
    void removeRecent(const std::string& name);
    void fillReopenMenus();

    ovc::Session& m_session;
    QueryStore m_store;
    QueryEditor m_editor;
    ovc::RecentNames m_recent{10};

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
