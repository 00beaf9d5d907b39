// The table window's storage and editing handlers: new, open, reopen, delete, show results,
// and the edits of the columns, conditions and limit with their dialogs, keys and drops.

#include "table/ovtabmainform.h"

#include "common/conditionedit.h"
#include "common/dialogparts.h"
#include "common/uiservices.h"
#include "table/runtable.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

namespace table {

namespace {
const QString kConditionCaption = QStringLiteral("Orvanta Table Selection Condition");
} // namespace

void TOVTabMainForm::save(Part part, int select)
{
    // The list shows the change before it is sent, so a failed save leaves it on screen.
    // The save goes through the flow: a list another window changed first is shown, not
    // overwritten.
    switch (part) {
    case Part::Columns:
        refresh(ListId::Select, select);
        m_flow.Save([&] { m_store.SaveColumns(TableId, m_editor.Columns); });
        break;
    case Part::Conditions:
        refresh(ListId::Restrictions, select);
        m_flow.Save([&] { m_store.SaveRestrictions(TableId, m_editor.Restrictions); });
        break;
    case Part::Limits:
        m_flow.Save([&] { m_store.SaveLimits(TableId, m_editor.Limits); });
        break;
    }
}

// {====== New, open, delete, show results

ovc::LoadedDefinition TOVTabMainForm::readTable(const std::string& id, const std::string& cube, bool created)
{
    // Everything is read before the window changes (LoadCube, then the conditions, columns and
    // limits), so a failing read leaves the open table as it was.
    ovc::CubeMetadata meta = LoadCube(cube);
    TableParts parts;
    if (!created)
        parts = m_store.LoadParts(id, cube);
    return {meta.CubeName, [this, meta = std::move(meta), parts = std::move(parts)] {
                m_editor.Available = meta.Dimensions;
                m_editor.AvailableMeasures = meta.Measures;
                m_editor.Columns = parts.Columns;
                m_editor.Restrictions = parts.Conditions;
                m_editor.Limits = parts.Limits;
                for (int i = 0; i < 4; ++i)
                    refresh(ListId(i));
                showLimits();
            }};
}

ovc::DefinitionHooks TOVTabMainForm::flowHooks()
{
    ovc::DefinitionHooks hooks;
    hooks.load = [this](const std::string& id, const std::string& cube, bool created) { return readTable(id, cube, created); };
    // A new table stores the limits of a cleared window: off, 1000000.
    hooks.saveNew = [this](const std::string& id) { m_store.SaveLimits(id, TableLimits{}); };
    hooks.clearView = [this] { ClearTable(); };
    hooks.showNames = [this](const QString& name, const QString& cubeName) {
        ovc::setReadOnlyText(m_tabName, name);
        ovc::setReadOnlyText(m_cubeName, cubeName);
    };
    hooks.enableControls = [this](bool enable) { EnableControls(enable); };
    return hooks;
}

void TOVTabMainForm::sbNewTabClick()
{
    m_flow.New();
}

void TOVTabMainForm::sbReopenLeftClick()
{
    m_flow.OpenFromList();
}

void TOVTabMainForm::OpenTable(const std::string& name)
{
    m_flow.OpenByName(name);
}

void TOVTabMainForm::miDelTabClick()
{
    m_flow.Delete();
}

void TOVTabMainForm::miShowResultsClick()
{
    if (TableId.empty())
        return;
    RunTable(this, windowTitle(), m_session,
             {CubeId, TableName, m_editor.Columns, m_editor.Restrictions, m_editor.Limits});
}

// }======

// {====== Columns

void TOVTabMainForm::sbAddDimClick(int dropTarget)
{
    const int i = View(ListId::Dimensions)->selectedIndex();
    if (i < 0) {
        ovc::infoBox(this, windowTitle(), QStringLiteral("Select cube dimension to add as selection column."));
        return;
    }
    m_editor.AddDimension(i, dropTarget);
}

void TOVTabMainForm::sbAddMeasClick(int dropTarget)
{
    const int i = View(ListId::Measures)->selectedIndex();
    if (i < 0) {
        ovc::infoBox(this, windowTitle(), QStringLiteral("Select cube measure to use in the table."));
        return;
    }
    m_editor.AddMeasure(i, dropTarget);
}

void TOVTabMainForm::sbDelDimClick()
{
    m_editor.RemoveColumn(View(ListId::Select)->selectedIndex());
}

void TOVTabMainForm::sbMoveUpClick()
{
    m_editor.MoveUp(View(ListId::Select)->selectedIndex());
}

void TOVTabMainForm::sbMoveDownClick()
{
    m_editor.MoveDown(View(ListId::Select)->selectedIndex());
}

// }======

// {====== Conditions and limit

void TOVTabMainForm::sbAddRestrictionClick()
{
    const int i = View(ListId::Dimensions)->selectedIndex();
    if (i < 0) {
        ovc::infoBox(this, windowTitle(), QStringLiteral("Select cube dimension to create table selection condition."));
        return;
    }
    if (const auto r = ovc::AddConditionDialog(this, m_session, kConditionCaption, CubeId, m_editor.Available[std::size_t(i)]))
        m_editor.AddRestriction(*r);
}

void TOVTabMainForm::lvRestrictionsDblClick()
{
    const int i = View(ListId::Restrictions)->selectedIndex();
    if (i < 0)
        return;
    if (const auto r = ovc::EditConditionDialog(this, m_session, kConditionCaption, CubeId, m_editor.Restrictions[std::size_t(i)]))
        m_editor.SetRestriction(i, *r);
}

void TOVTabMainForm::sbDelRestrictionClick()
{
    m_editor.RemoveRestriction(View(ListId::Restrictions)->selectedIndex());
}

void TOVTabMainForm::cbLimitClick()
{
    m_limit->setEnabled(m_limitOn->isChecked());
    m_editor.SetLimitOn(m_limitOn->isChecked());
}

void TOVTabMainForm::edtLimitChange(int value)
{
    m_editor.SetLimitValue(value);
}

// }======

// {====== Drops

void TOVTabMainForm::DropOn(ListId dest, ListId source, int dropTarget)
{
    switch (DropActionFor(dest, source)) {
    case DropAction::None:
        return;
    case DropAction::AddDimension:
        sbAddDimClick(dropTarget);
        return;
    case DropAction::AddMeasure:
        sbAddMeasClick(dropTarget);
        return;
    case DropAction::MoveColumn:
        // Single moves, each saved as it happens.
        m_editor.MoveTo(View(ListId::Select)->selectedIndex(), dropTarget);
        return;
    case DropAction::AddCondition:
        sbAddRestrictionClick();
        return;
    case DropAction::RemoveColumn:
        sbDelDimClick();
        return;
    case DropAction::RemoveCondition:
        sbDelRestrictionClick();
        return;
    }
}

// }======

} // namespace table
