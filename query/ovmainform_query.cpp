// The query window's storage and editing handlers: new, open, reopen, delete, run, and the
// edits of the four query lists with their dialogs and drops.

#include "query/ovmainform.h"

#include "common/editrestrform.h"
#include "common/itemlistform.h"
#include "common/program.h"
#include "common/uiservices.h"
#include "common/util.h"
#include "query/querydialogs.h"
#include "query/runquery.h"

#include <QLineEdit>
#include <QLocale>
#include <QMenu>

namespace query {

namespace {
QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
} // namespace

void TOVMainForm::saveList(ListId list)
{
    switch (list) {
    case ListId::Rows: m_store.SaveLeftDimensions(QueryId, m_editor.Rows); break;
    case ListId::Columns: m_store.SaveTopDimensions(QueryId, m_editor.Columns); break;
    case ListId::SelectedMeasures: m_store.SaveMeasures(QueryId, m_editor.Measures); break;
    case ListId::Restrictions: m_store.SaveRestrictions(QueryId, m_editor.Restrictions); break;
    default: break;
    }
}

// {====== Recent queries

void TOVMainForm::fillReopenMenus()
{
    auto open = [this](const QString& name) {
        if (!name.isEmpty())
            ovc::runGuarded([&] { OpenQueryByName(name.toStdString()); });
    };
    ovc::populateRecentMenu(m_reopenMenu, m_recent, open);
    m_reopenPopup->clear();
    for (const QString& name : m_recent.names()) {
        QAction* a = m_reopenPopup->addAction(name);
        connect(a, &QAction::triggered, this, [open, name] { open(name); });
    }
}

void TOVMainForm::addRecent(const std::string& name)
{
    m_recent.add(text(name));
    m_recent.save(QStringLiteral("Reopen"));
    fillReopenMenus();
}

void TOVMainForm::removeRecent(const std::string& name)
{
    m_recent.remove(text(name));
    m_recent.save(QStringLiteral("Reopen"));
    fillReopenMenus();
}

// }======

// {====== New, open, delete, run

void TOVMainForm::miNewQueryClick()
{
    const std::vector<IdName> cubes = m_store.Cubes();
    if (cubes.empty()) {
        ovc::errorBox(this, windowTitle(),
                      QStringLiteral("This Orvanta storage does not contains any cube.\nQuery can only be created to an existing cube."));
        return;
    }
    const std::vector<IdName> queries = m_store.Queries();
    ovc::TNewQueryForm dialog(this);
    QStringList cubeNames, queryNames;
    for (const auto& c : cubes)
        cubeNames << text(c.second);
    for (const auto& q : queries)
        queryNames << text(q.second);
    dialog.setCubes(cubeNames);
    dialog.setCubeIndex(0);
    dialog.setExistingNames(queryNames);
    for (;;) {
        if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
            return;
        const std::string name = QueryStore::CleanName(dialog.itemName().toStdString());
        if (name.empty()) {
            ovc::warningBox(this, windowTitle(), QStringLiteral("Query name cannot be an empty string."));
            continue;
        }
        const QString qName = text(name);
        bool taken = false;
        for (const QString& existing : queryNames)
            taken = taken || QString::localeAwareCompare(existing.toLower(), qName.toLower()) == 0;
        if (taken) {
            ovc::warningBox(this, windowTitle(), QStringLiteral("Query name must be different from the any other existing query name."));
            continue;
        }
        const int cube = std::clamp(dialog.cubeIndex(), 0, int(cubes.size()) - 1);
        ClearQuery();
        CubeId = cubes[size_t(cube)].first;
        CubeName = cubes[size_t(cube)].second;
        QueryId = m_store.CreateQuery(name, CubeId);
        QueryName = name;
        m_queryName->setText(qName);
        LoadCubeMetadata();
        addRecent(QueryName);
        EnableQueryControls(true);
        return;
    }
}

void TOVMainForm::miOpenQueryClick()
{
    ovc::TQueryListForm dialog(this);
    dialog.SetConnect(&m_session);
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted || dialog.selectedId() == 0)
        return;
    // Opened by the chosen id, so two queries of one name cannot be confused.
    const std::string id = std::to_string(dialog.selectedId());
    const std::string name = m_store.QueryName(id);
    const std::string cube = m_store.ExistingCubeOf(id);
    if (cube.empty()) {
        OpenQueryByName(name); // asks about the missing cube
        return;
    }
    openQuery(id, name, cube);
}

void TOVMainForm::openQuery(const std::string& id, const std::string& name, const std::string& cube)
{
    QueryId = id;
    QueryName = name;
    ClearQuery();
    m_queryName->setText(text(QueryName));
    CubeId = cube;
    LoadCubeMetadata();
    m_editor.Rows = m_store.LoadLeftDimensions(QueryId);
    m_editor.Columns = m_store.LoadTopDimensions(QueryId);
    m_editor.Measures = m_store.LoadMeasures(QueryId, CubeId);
    m_editor.Restrictions = m_store.LoadRestrictions(QueryId);
    for (ListId l : {ListId::Rows, ListId::Columns, ListId::SelectedMeasures, ListId::Restrictions})
        refresh(l);
    addRecent(QueryName);
    EnableQueryControls(true);
}

void TOVMainForm::OpenQueryByName(const std::string& name)
{
    const std::string id = m_store.QueryIdByName(name);
    if (id.empty()) {
        ovc::errorBox(this, windowTitle(),
                      QStringLiteral("Orvanta query \"%1\" does not exist in this Orvanta storage.").arg(text(name)));
        removeRecent(name);
        return;
    }
    const std::string cube = m_store.ExistingCubeOf(id);
    if (cube.empty()) {
        const auto answer = ovc::ui().message(
            this, QMessageBox::Critical, windowTitle(),
            QStringLiteral("Orvanta cube for query \"%1\" does not exist in this Orvanta storage.\nRemove this query?").arg(text(name)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            m_store.DeleteQuery(id);
            removeRecent(name);
        }
        closeQuery();
        return;
    }
    openQuery(id, name, cube);
}

void TOVMainForm::miDeleteThisQueryClick()
{
    if (QueryId.empty())
        return;
    if (!ovc::askYesNo(this, windowTitle(), QStringLiteral("Are you sure want to delete this Orvanta query?")))
        return;
    m_store.DeleteQuery(QueryId);
    removeRecent(QueryName);
    closeQuery();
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
    const TDimension& d = m_editor.Available[size_t(i)];
    ovc::TEditRestrForm dialog(this);
    dialog.SetConnect(&m_session);
    dialog.setDimType(TypeCode(d.Type));
    dialog.setDimensionName(text(d.Name));
    dialog.setFirstValue("");
    dialog.setSecondValue("");
    dialog.setIds(CubeId, d.Id, d.Attribute);
    dialog.ShowValueEditors();
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
        return;
    TRestriction r;
    r.DimId = d.Id;
    r.AttrId = d.Attribute;
    r.DimName = d.Name;
    r.DimType = d.Type;
    r.Kind = std::to_string(dialog.kind());
    r.First = dialog.GetFirstValue();
    r.Second = dialog.GetSecondValue();
    std::function<void(ListId)> save = std::move(m_editor.Save);
    m_editor.Save = nullptr;
    const int at = m_editor.AddRestriction(r);
    m_editor.Save = std::move(save);
    refresh(ListId::Restrictions, at);
    saveList(ListId::Restrictions);
}

void TOVMainForm::sbRestrPropClick()
{
    const int i = View(ListId::Restrictions)->selectedIndex();
    if (i < 0)
        return;
    const TRestriction& r = m_editor.Restrictions[size_t(i)];
    ovc::TEditRestrForm dialog(this);
    dialog.SetConnect(&m_session);
    dialog.setDimType(TypeCode(r.DimType));
    dialog.setDimensionName(text(r.DimName));
    dialog.setFirstValue(r.First);
    dialog.setSecondValue(r.Second);
    dialog.setKind(TypeCode(r.Kind));
    dialog.setIds(CubeId, r.DimId, r.AttrId);
    dialog.ShowValueEditors();
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
        return;
    m_editor.SetRestriction(i, std::to_string(dialog.kind()), dialog.GetFirstValue(), dialog.GetSecondValue());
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
        // Single moves, each shown and saved as it happens.
        int at = selected;
        while (at != dropTarget) {
            const int next = at < dropTarget ? m_editor.MoveDown(dest, at) : m_editor.MoveUp(dest, at);
            if (next < 0)
                break;
            at = next;
        }
        refresh(dest, at);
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
