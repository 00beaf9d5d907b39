// Editing the four query lists: insert, remove, move, reorder and move between lists.

#include "query/queryeditor.h"

#include "common/listmoves.h"

#include <algorithm>

namespace query {

DropAction DropActionFor(ListId dest, ListId source)
{
    using L = ListId;
    switch (dest) {
    case L::Dimensions:
        if (source == L::Rows || source == L::Columns || source == L::Restrictions)
            return DropAction::Remove;
        break;
    case L::Measures:
        if (source == L::SelectedMeasures)
            return DropAction::Remove;
        break;
    case L::Rows:
    case L::Columns:
        if (source == L::Dimensions)
            return DropAction::AddDimension;
        if (source == dest)
            return DropAction::Reorder;
        if (source == L::Rows || source == L::Columns)
            return DropAction::MoveBetween;
        break;
    case L::Restrictions:
        if (source == L::Dimensions)
            return DropAction::AddCondition;
        break;
    case L::SelectedMeasures:
        if (source == L::Measures)
            return DropAction::AddMeasure;
        if (source == L::SelectedMeasures)
            return DropAction::Reorder;
        break;
    }
    return DropAction::None;
}

using ovc::insertAt;

void QueryEditor::ClearAll()
{
    Available.clear();
    AvailableMeasures.clear();
    Rows.clear();
    Columns.clear();
    Measures.clear();
    Restrictions.clear();
}

std::vector<TDimension>* QueryEditor::dims(ListId list)
{
    if (list == ListId::Rows)
        return &Rows;
    if (list == ListId::Columns)
        return &Columns;
    return nullptr;
}

size_t QueryEditor::size(ListId list) const
{
    switch (list) {
    case ListId::Dimensions: return Available.size();
    case ListId::Measures: return AvailableMeasures.size();
    case ListId::Rows: return Rows.size();
    case ListId::Columns: return Columns.size();
    case ListId::SelectedMeasures: return Measures.size();
    case ListId::Restrictions: return Restrictions.size();
    }
    return 0;
}

int QueryEditor::AddDimension(ListId dest, int iAvailable, bool subTotals, int dropTarget)
{
    std::vector<TDimension>* target = dims(dest);
    if (!target || iAvailable < 0 || size_t(iAvailable) >= Available.size())
        return -1;
    TDimension d = Available[size_t(iAvailable)];
    d.SubTotals = subTotals ? "1" : "0";
    int at = insertAt(*target, std::move(d), dropTarget);
    save(dest);
    return at;
}

int QueryEditor::AddMeasure(int iAvailable, int operation, int dropTarget)
{
    if (iAvailable < 0 || size_t(iAvailable) >= AvailableMeasures.size())
        return -1;
    TMeasure m;
    m.Name = AvailableMeasures[size_t(iAvailable)];
    m.Id = std::to_string(iAvailable + 1);
    m.Operation = std::to_string(operation);
    int at = insertAt(Measures, std::move(m), dropTarget);
    save(ListId::SelectedMeasures);
    return at;
}

int QueryEditor::AddRestriction(const TRestriction& restriction)
{
    Restrictions.push_back(restriction);
    save(ListId::Restrictions);
    return int(Restrictions.size()) - 1;
}

bool QueryEditor::Remove(ListId list, int index)
{
    if (index < 0 || size_t(index) >= size(list))
        return false;
    switch (list) {
    case ListId::Rows:
    case ListId::Columns: dims(list)->erase(dims(list)->begin() + index); break;
    case ListId::SelectedMeasures: Measures.erase(Measures.begin() + index); break;
    case ListId::Restrictions: Restrictions.erase(Restrictions.begin() + index); break;
    default: return false;
    }
    save(list);
    return true;
}

bool QueryEditor::SetSubTotals(ListId list, int index, bool on)
{
    std::vector<TDimension>* target = dims(list);
    if (!target || index < 0 || size_t(index) >= target->size())
        return false;
    (*target)[size_t(index)].SubTotals = on ? "1" : "0";
    save(list);
    return true;
}

bool QueryEditor::SetOperation(int index, int operation)
{
    if (index < 0 || size_t(index) >= Measures.size())
        return false;
    Measures[size_t(index)].Operation = std::to_string(operation);
    save(ListId::SelectedMeasures);
    return true;
}

bool QueryEditor::SetRestriction(int index, const std::string& kind, const std::string& first, const std::string& second)
{
    if (index < 0 || size_t(index) >= Restrictions.size())
        return false;
    TRestriction& r = Restrictions[size_t(index)];
    r.Kind = kind;
    r.First = first;
    r.Second = second;
    save(ListId::Restrictions);
    return true;
}

int QueryEditor::move(ListId list, int index, bool up)
{
    int at = -1;
    if (std::vector<TDimension>* d = dims(list))
        at = up ? ovc::moveUp(*d, index) : ovc::moveDown(*d, index);
    else if (list == ListId::SelectedMeasures)
        at = up ? ovc::moveUp(Measures, index) : ovc::moveDown(Measures, index);
    if (at >= 0)
        save(list);
    return at;
}

int QueryEditor::MoveUp(ListId list, int index)
{
    return move(list, index, true);
}

int QueryEditor::MoveDown(ListId list, int index)
{
    return move(list, index, false);
}

int QueryEditor::Reorder(ListId list, int selected, int dropTarget)
{
    return ovc::reorder(int(size(list)), selected, dropTarget, [&](int i) { return MoveUp(list, i); },
                        [&](int i) { return MoveDown(list, i); });
}

int QueryEditor::MoveBetween(ListId from, int index, int dropTarget)
{
    std::vector<TDimension>* source = dims(from);
    if (!source || index < 0 || size_t(index) >= source->size())
        return -1;
    const ListId to = from == ListId::Rows ? ListId::Columns : ListId::Rows;
    TDimension d = (*source)[size_t(index)];
    int at = insertAt(*dims(to), std::move(d), dropTarget);
    source->erase(source->begin() + index);
    save(ListId::Rows);
    save(ListId::Columns);
    return at;
}

} // namespace query
