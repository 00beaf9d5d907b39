// The main window of ovar, the association-rules program: a cube's available dimensions on the
// left, the open rules' premises, consequences, conditions and joins on the right and the four
// percentage bounds below, every edit stored on the server at once. The list logic lives in
// RulesEditor, the rules' parts on the server in RulesStore, New/Open/Delete/Reopen in the
// shared DefinitionFlow, the run in runrules.h; this class builds the controls, asks the user
// and shows the lists.
#pragma once

#include "rules/ruleseditor.h"
#include "rules/rulesstore.h"

#include "common/definitionflow.h"
#include "common/listview.h"

#include <QMainWindow>

#include <array>
#include <functional>

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;

namespace ovc {
class Session;
class TPopupButton97;
}

namespace rules {

// The decimal point the bound boxes show: the user's when it is ',', else '.'.
std::string boundDecimalPoint();

class TOVARMainForm : public QMainWindow {
public:
    explicit TOVARMainForm(ovc::Session& session, QWidget* parent = nullptr);
    ~TOVARMainForm() override;

    // {====== State of the open rules (empty when none)
    std::string RulesId, CubeId, RulesName, CubeName;
    const RulesEditor& Editor() const { return m_editor; }
    ovc::DragListView* View(ListId id) const { return m_views[size_t(id)]; }
    // The bound boxes: minimum support, maximum support, minimum and maximum confidence.
    QComboBox* BoundBox(int k) const { return m_bounds[size_t(k)]; }
    // The bounds as the boxes' rule reads their texts.
    Bounds Percents() const;
    const ovc::RecentNames& Recent() const { return m_flow.Recent(); }
    // }======

    void EnableRuleControls(bool enable);
    // Empties the name fields and the lists and puts the default bounds in the boxes; sends
    // nothing and leaves the members alone.
    void ClearRulesView();
    // The name and the available dimensions (attribute 1 each) of cube "cubeId".
    ovc::CubeMetadata LoadCubeDimensions(const std::string& cubeId);
    // The rules as a run needs them.
    RulesDefinition Definition() const;

    // {====== Handlers (menu items, buttons, keys and drops call these)
    void miNewRulesClick();
    void miOpenRulesClick();
    void OpenRules(const std::string& name);
    void miDeleteRulesClick();
    void sbRunRulesClick();
    void miReconnectClick();
    void miShowHintsClick();
    void miAboutClick();
    // Adds the selected available dimension to Premise, Consequence or Joins before row
    // "dropTarget" (-1: at the end).
    void sbAddClick(ListId dest, int dropTarget = -1);
    void sbDelClick(ListId list);
    void sbMoveClick(ListId list, bool up);
    void sbAddRestrictionClick();
    void sbRestrPropClick();
    // A drop of the selected item of "source" on "dest" at row "dropTarget" (-1: none).
    void DropOn(ListId dest, ListId source, int dropTarget);
    // A bound box's text changed by the user: the box's rule, then all four are saved.
    void cbMinSupportChange(int k);
    // }======

    // Applies the stored "ShowHints" option (off when none is stored).
    void LoadShowHints();
    // Whether the first show runs the connect loop (tests that bring their own session turn
    // it off).
    bool ConnectOnFirstShow = true;

private:
    void buildControls();
    // The lists' menus and keys, and the Tab order of lists and buttons.
    void buildKeyboardRoad();
    void buildMenus();
    void refresh(ListId list, int select = -1);
    void saveList(ListId list);
    // Sets the bound boxes' texts without counting them as edits.
    void showBounds(const Bounds& bounds);
    // Reads cube "cube" and, unless "created", the parts of rules "id"; the step it returns
    // shows them.
    ovc::LoadedDefinition readRules(const std::string& id, const std::string& cube, bool created);
    ovc::DefinitionHooks flowHooks();

    ovc::Session& m_session;
    RulesStore m_store;
    RulesEditor m_editor;
    ovc::DefinitionFlow m_flow;

    std::array<ovc::DragListView*, 5> m_views{};
    std::array<QComboBox*, 4> m_bounds{};
    QLineEdit* m_cubeName = nullptr;
    QLineEdit* m_rulesName = nullptr;
    QMenu* m_reopenMenu = nullptr;
    QMenu* m_reopenPopup = nullptr;
    QAction* m_showHints = nullptr;
    ovc::TPopupButton97* m_reopenButton = nullptr;
    std::vector<QWidget*> m_ruleControls;
    std::vector<QAction*> m_ruleActions;
};

} // namespace rules
