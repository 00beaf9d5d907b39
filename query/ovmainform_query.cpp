// The query window's storage and editing handlers: new, open, reopen, delete, run, and the
// edits of the four query lists with their dialogs and drops.

#include "query/ovmainform.h"

#include "common/conditionedit.h"
#include "common/dialogparts.h"
#include "common/uiservices.h"
#include "common/util.h"
#include "query/querydialogs.h"
#include "query/runquery.h"

#include <QLineEdit>

namespace query {

namespace {
QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
} // namespace

void TOVMainForm::saveList(ListId list)
{
    // Through the flow: a list another window changed first is shown, not overwritten.
    m_flow.Save([&] {
        switch (list) {
        case ListId::Rows: m_store.SaveLeftDimensions(QueryId, m_editor.Rows); break;
        case ListId::Columns: m_store.SaveTopDimensions(QueryId, m_editor.Columns); break;
        case ListId::SelectedMeasures: m_store.SaveMeasures(QueryId, m_editor.Measures); break;
        case ListId::Restrictions: m_store.SaveRestrictions(QueryId, m_editor.Restrictions); break;
        default: break;
        }
    });
}

// {====== New, open, delete, run

ovc::LoadedDefinition TOVMainForm::readQuery(const std::string& id, const std::string& cube, bool created)
{
    CubeMetadata meta = ovc::CubeStore(m_session).LoadCubeMetadata(cube);
    QueryEditor lists;
    if (!created) {
        lists.Rows = m_store.LoadLeftDimensions(id);
        lists.Columns = m_store.LoadTopDimensions(id);
        lists.Measures = m_store.LoadMeasures(id, cube);
        lists.Restrictions = m_store.LoadRestrictions(id);
    }
    lists.Available = std::move(meta.Dimensions);
    lists.AvailableMeasures = std::move(meta.Measures);
    return {meta.CubeName, [this, lists = std::move(lists)] {
                std::function<void(ListId)> save = std::move(m_editor.Save);
                m_editor = lists;
                m_editor.Save = std::move(save);
                for (int i = 0; i < 6; ++i)
                    refresh(ListId(i));
            }};
}

ovc::DefinitionHooks TOVMainForm::flowHooks()
{
    ovc::DefinitionHooks hooks;
    hooks.load = [this](const std::string& id, const std::string& cube, bool created) { return readQuery(id, cube, created); };
    hooks.clearView = [this] { ClearQuery(); };
    hooks.showNames = [this](const QString& name, const QString& cubeName) {
        ovc::setReadOnlyText(m_queryName, name);
        ovc::setReadOnlyText(m_cubeName, cubeName);
    };
    hooks.enableControls = [this](bool enable) { EnableQueryControls(enable); };
    return hooks;
}

void TOVMainForm::miNewQueryClick()
{
    m_flow.New();
}

void TOVMainForm::miOpenQueryClick()
{
    m_flow.OpenFromList();
}

void TOVMainForm::OpenQueryByName(const std::string& name)
{
    m_flow.OpenByName(name);
}

void TOVMainForm::miDeleteThisQueryClick()
{
    m_flow.Delete();
}

QueryDefinition TOVMainForm::Definition() const
{
    QueryDefinition def;
    def.CubeId = CubeId;
    def.QueryName = QueryName;
    def.Rows = m_editor.Rows;
    def.Columns = m_editor.Columns;
    def.Measures = m_editor.Measures;
    def.Restrictions = m_editor.Restrictions;
    return def;
}

void TOVMainForm::miRunQueryClick()
{
    if (QueryId.empty())
        return;
    RunQuery(this, windowTitle(), m_session, Definition());
}

// }======

// {====== Editing the lists

void TOVMainForm::sbAddDimClick(ListId dest, int dropTarget)
{
    const int i = View(ListId::Dimensions)->selectedIndex();
    if (i < 0) {
        ovc::infoBox(this, windowTitle(), QStringLiteral("Select cube dimension to use in the query."));
        return;
    }
    const TDimension& d = m_editor.Available[size_t(i)];
    TEditDimForm dialog(this);
    dialog.setDimension(text(d.Name), ovc::DimensionTypeName(d.Type), d.SubTotals == "1");
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
        return;
    // The list shows the change before the save, which may fail.
    std::function<void(ListId)> save = std::move(m_editor.Save);
    m_editor.Save = nullptr;
    const int at = m_editor.AddDimension(dest, i, dialog.subTotals(), dropTarget);
    m_editor.Save = std::move(save);
    refresh(dest, at);
    saveList(dest);
}

void TOVMainForm::sbDelClick(ListId list)
{
    const int i = View(list)->selectedIndex();
    if (i < 0)
        return;
    std::function<void(ListId)> save = std::move(m_editor.Save);
    m_editor.Save = nullptr;
    m_editor.Remove(list, i);
    m_editor.Save = std::move(save);
    refresh(list);
    saveList(list);
}

void TOVMainForm::sbDimPropClick(ListId list)
{
    const int i = View(list)->selectedIndex();
    if (i < 0)
        return;
    const TDimension& d = (list == ListId::Rows ? m_editor.Rows : m_editor.Columns)[size_t(i)];
    TEditDimForm dialog(this);
    dialog.setDimension(text(d.Name), ovc::DimensionTypeName(d.Type), d.SubTotals == "1");
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
        return;
    m_editor.SetSubTotals(list, i, dialog.subTotals());
    refresh(list, i);
}

void TOVMainForm::sbMoveClick(ListId list, bool up)
{
    const int i = View(list)->selectedIndex();
    if (i < 0)
        return;
    const int at = up ? m_editor.MoveUp(list, i) : m_editor.MoveDown(list, i);
    if (at >= 0)
        refresh(list, at);
}

void TOVMainForm::sbAddMeasureClick(int dropTarget)
{
    const int i = View(ListId::Measures)->selectedIndex();
    if (i < 0) {
        ovc::infoBox(this, windowTitle(), QStringLiteral("Select cube measure to use in the query."));
        return;
    }
    TEditMeasForm dialog(this);
    dialog.setMeasureName(text(m_editor.AvailableMeasures[size_t(i)]));
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
        return;
    std::function<void(ListId)> save = std::move(m_editor.Save);
    m_editor.Save = nullptr;
    const int at = m_editor.AddMeasure(i, dialog.operation(), dropTarget);
    m_editor.Save = std::move(save);
    refresh(ListId::SelectedMeasures, at);
    saveList(ListId::SelectedMeasures);
}

void TOVMainForm::sbSelMeasPropClick()
{
    const int i = View(ListId::SelectedMeasures)->selectedIndex();
    if (i < 0)
        return;
    const TMeasure& m = m_editor.Measures[size_t(i)];
    TEditMeasForm dialog(this);
    dialog.setMeasureName(text(m.Name));
    const int op = TypeCode(m.Operation);
    dialog.setOperation(m.Operation.empty() || (op == 0 && m.Operation != "0") ? 1 : op);
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
        return;
    m_editor.SetOperation(i, dialog.operation());
    refresh(ListId::SelectedMeasures, i);
}

void TOVMainForm::sbAddRestrictionClick()
{
    const int i = View(ListId::Dimensions)->selectedIndex();
    if (i < 0) {
        ovc::infoBox(this, windowTitle(), QStringLiteral("Select cube dimension to create query condition."));
        return;
    }
    const std::optional<TRestriction> r =
        ovc::AddConditionDialog(this, m_session, QString(), CubeId, m_editor.Available[size_t(i)]);
    if (!r)
        return;
    std::function<void(ListId)> save = std::move(m_editor.Save);
    m_editor.Save = nullptr;
    const int at = m_editor.AddRestriction(*r);
    m_editor.Save = std::move(save);
    refresh(ListId::Restrictions, at);
    saveList(ListId::Restrictions);
}

void TOVMainForm::sbRestrPropClick()
{
    const int i = View(ListId::Restrictions)->selectedIndex();
    if (i < 0)
        return;
    const std::optional<TRestriction> r =
        ovc::EditConditionDialog(this, m_session, QString(), CubeId, m_editor.Restrictions[size_t(i)]);
    if (!r)
        return;
    m_editor.SetRestriction(i, r->Kind, r->First, r->Second);
    refresh(ListId::Restrictions, i);
}

void TOVMainForm::DropOn(ListId dest, ListId source, int dropTarget)
{
    const int selected = View(source)->selectedIndex();
    switch (DropActionFor(dest, source)) {
    case DropAction::None:
        return;
    case DropAction::Remove:
        sbDelClick(source);
        return;
    case DropAction::AddDimension:
        sbAddDimClick(dest, dropTarget);
        return;
    case DropAction::AddMeasure:
        sbAddMeasureClick(dropTarget);
        return;
    case DropAction::AddCondition:
        sbAddRestrictionClick();
        return;
    case DropAction::Reorder: {
        if (selected < 0 || dropTarget < 0)
            return;
        // Single moves, each saved as it happens.
        refresh(dest, m_editor.Reorder(dest, selected, dropTarget));
        return;
    }
    case DropAction::MoveBetween: {
        if (selected < 0)
            return;
        const int at = m_editor.MoveBetween(source, selected, dropTarget);
        refresh(source);
        refresh(dest, at);
        return;
    }
    }
}

// }======

} // namespace query
