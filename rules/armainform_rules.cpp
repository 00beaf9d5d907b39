// The rules window's storage and editing handlers: new, open, reopen, delete, run, the edits
// of the rule lists with their dialogs and drops, and the bound boxes.

#include "rules/armainform.h"

#include "rules/runrules.h"

#include "common/conditionedit.h"
#include "common/dialogparts.h"
#include "common/uiservices.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include <functional>
#include <utility>

namespace rules {

namespace {
const QString kConditionCaption = QStringLiteral("Orvanta Rules Condition");

// Runs "edit" of the editor's lists without the editor's own save: the window shows the change
// first and saves it after, as the save may fail. The save is back in place however "edit" ends.
template <class Edit>
auto withoutSave(RulesEditor& editor, Edit&& edit)
{
    // The editor's Save is taken out and left empty for the call, and the destructor moves it
    // back. The hook returns even when "edit" throws, and the value "edit" returns (or void)
    // passes through unchanged.
    struct Restore {
        RulesEditor& editor;
        std::function<void(ListId)> save;
        ~Restore() { editor.Save = std::move(save); }
    } restore{editor, std::exchange(editor.Save, nullptr)};
    return edit();
}
} // namespace

void TOVARMainForm::saveList(ListId list)
{
    // Through the flow: a list another window changed first is shown, not overwritten.
    m_flow.Save([&] {
        switch (list) {
        case ListId::Premise: m_store.SavePremises(RulesId, m_editor.Premises); break;
        case ListId::Consequence: m_store.SaveConsequences(RulesId, m_editor.Consequences); break;
        case ListId::Joins: m_store.SaveJoins(RulesId, m_editor.Joins); break;
        case ListId::Restrictions: m_store.SaveConditions(RulesId, m_editor.Restrictions); break;
        // The available dimensions are read from the cube each time rules are opened and are never
        // stored as a list of the rules, so this case sends nothing.
        case ListId::Dimensions: break;
        }
    });
}

// {====== New, open, delete, run

ovc::LoadedDefinition TOVARMainForm::readRules(const std::string& id, const std::string& cube, bool created)
{
    // Everything is read before the returned step touches the editor, so a read that throws leaves
    // the editor, the lists and the bound boxes as they were.
    ovc::CubeMetadata meta = LoadCubeDimensions(cube);
    StoredRules stored;
    // For newly created rules the parts stay empty and the boxes get the same default bounds that
    // saveNew stores for the new id.
    stored.Percents = kDefaultBounds;
    if (!created)
        stored = m_store.Load(id);
    return {meta.CubeName, [this, dims = std::move(meta.Dimensions), stored = std::move(stored)] {
                m_editor.Available = dims;
                m_editor.Premises = stored.Premises;
                m_editor.Consequences = stored.Consequences;
                m_editor.Restrictions = stored.Restrictions;
                m_editor.Joins = stored.Joins;
                // ListId values 0 to 4 name the five views, so this refreshes every list without a
                // selection.
                for (int i = 0; i < 5; ++i)
                    refresh(ListId(i));
                // The bounds come last and through showBounds, so putting them in the boxes
                // triggers no save.
                showBounds(stored.Percents);
            }};
}

ovc::DefinitionHooks TOVARMainForm::flowHooks()
{
    ovc::DefinitionHooks hooks;
    // The flow calls load with "created" set for a rules set it has just made, which skips reading
    // the parts that do not exist yet.
    hooks.load = [this](const std::string& id, const std::string& cube, bool created) { return readRules(id, cube, created); };
    hooks.saveNew = [this](const std::string& id) { m_store.SavePercents(id, kDefaultBounds); };
    hooks.clearView = [this] { ClearRulesView(); };
    hooks.showNames = [this](const QString& name, const QString& cubeName) {
        ovc::setReadOnlyText(m_rulesName, name);
        ovc::setReadOnlyText(m_cubeName, cubeName);
    };
    hooks.enableControls = [this](bool enable) { EnableRuleControls(enable); };
    return hooks;
}

void TOVARMainForm::miNewRulesClick()
{
    m_flow.New();
}

void TOVARMainForm::miOpenRulesClick()
{
    m_flow.OpenFromList();
}

void TOVARMainForm::OpenRules(const std::string& name)
{
    m_flow.OpenByName(name);
}

void TOVARMainForm::miDeleteRulesClick()
{
    m_flow.Delete();
}

RulesDefinition TOVARMainForm::Definition() const
{
    RulesDefinition def;
    def.CubeId = CubeId;
    def.RulesName = RulesName;
    def.CubeName = CubeName;
    def.Premises = m_editor.Premises;
    def.Consequences = m_editor.Consequences;
    def.Joins = m_editor.Joins;
    def.Restrictions = m_editor.Restrictions;
    // The bounds are taken from the boxes' current texts at call time, not from what was last
    // saved.
    def.Percents = Percents();
    return def;
}

void TOVARMainForm::sbRunRulesClick()
{
    // With no rules open there is nothing to run.
    if (RulesId.empty())
        return;
    RunRules(this, windowTitle(), m_session, Definition());
}

// }======

// {====== Editing the lists

void TOVARMainForm::sbAddClick(ListId dest, int dropTarget)
{
    // The view's row is used directly as the index into the editor's Available, so the Dimensions
    // view has to show Available in its own order.
    const int i = View(ListId::Dimensions)->selectedIndex();
    if (i < 0) {
        ovc::infoBox(this, windowTitle(), QStringLiteral("Select cube dimension to use in rules."));
        return;
    }
    // The list shows the change before the save, which may fail.
    const int at = withoutSave(m_editor, [&] { return m_editor.AddDimension(dest, i, dropTarget); });
    refresh(dest, at);
    saveList(dest);
}

void TOVARMainForm::sbDelClick(ListId list)
{
    const int i = View(list)->selectedIndex();
    if (i < 0)
        return;
    withoutSave(m_editor, [&] { m_editor.Remove(list, i); });
    refresh(list);
    saveList(list);
}

void TOVARMainForm::sbMoveClick(ListId list, bool up)
{
    const int i = View(list)->selectedIndex();
    if (i < 0)
        return;
    // A negative result means nothing moved, and then nothing is refreshed or saved.
    const int at = withoutSave(m_editor, [&] { return up ? m_editor.MoveUp(list, i) : m_editor.MoveDown(list, i); });
    if (at < 0)
        return;
    refresh(list, at);
    saveList(list);
}

void TOVARMainForm::sbAddRestrictionClick()
{
    const int i = View(ListId::Dimensions)->selectedIndex();
    if (i < 0) {
        ovc::infoBox(this, windowTitle(), QStringLiteral("Select cube dimension to create rules condition."));
        return;
    }
    const std::optional<TRestriction> r =
        ovc::AddConditionDialog(this, m_session, kConditionCaption, CubeId, m_editor.Available[size_t(i)]);
    // An empty result from the dialog leaves the restrictions untouched.
    if (!r)
        return;
    const int at = withoutSave(m_editor, [&] { return m_editor.AddRestriction(*r); });
    refresh(ListId::Restrictions, at);
    saveList(ListId::Restrictions);
}

void TOVARMainForm::sbRestrPropClick()
{
    const int i = View(ListId::Restrictions)->selectedIndex();
    if (i < 0)
        return;
    const std::optional<TRestriction> r =
        ovc::EditConditionDialog(this, m_session, kConditionCaption, CubeId, m_editor.Restrictions[size_t(i)]);
    if (!r)
        return;
    withoutSave(m_editor, [&] { m_editor.SetRestriction(i, *r); });
    refresh(ListId::Restrictions, i);
    saveList(ListId::Restrictions);
}

void TOVARMainForm::DropOn(ListId dest, ListId source, int dropTarget)
{
    switch (DropActionFor(dest, source)) {
    case DropAction::None:
    case DropAction::Ignore:
        return;
    case DropAction::Remove:
        // Removal acts on the dragged item's own list; "dest" only chose the action.
        sbDelClick(source);
        return;
    case DropAction::AddPremise:
    case DropAction::AddConsequence:
    case DropAction::AddJoin:
        sbAddClick(dest, dropTarget);
        return;
    case DropAction::AddCondition:
        // The condition dialog works from the selected available dimension and appends, so
        // "dropTarget" plays no part here.
        sbAddRestrictionClick();
        return;
    case DropAction::Reorder: {
        const int selected = View(source)->selectedIndex();
        if (selected < 0 || dropTarget < 0)
            return;
        // Single moves, each saved as it happens; after a failing save the view still shows
        // what the editor holds.
        int at = selected;
        try {
            // The editor's own Save stays in place here, so each single move is stored by the
            // editor as it happens rather than by saveList. A throw refreshes the list and then
            // passes on.
            at = m_editor.Reorder(dest, selected, dropTarget);
        } catch (...) {
            refresh(dest);
            throw;
        }
        refresh(dest, at);
        return;
    }
    }
}

void TOVARMainForm::cbMinSupportChange(int k)
{
    QComboBox* box = m_bounds[size_t(k)];
    const BoundText bound = ReadBoundText(box->currentText().toStdString());
    if (bound.rewrite) {
        // The blocker keeps the rewritten text from calling this handler again.
        const QSignalBlocker quiet(box);
        box->setEditText(QString::fromStdString(BoundValueText(bound.value, boundDecimalPoint())));
    }
    // Edits made while no rules are open only change the boxes; when rules are open, all four
    // bounds are saved together.
    if (!RulesId.empty())
        m_flow.Save([&] { m_store.SavePercents(RulesId, Percents()); });
}

// }======

} // namespace rules
