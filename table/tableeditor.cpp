// Editing the lists of a table definition (see tableeditor.h).

#include "table/tableeditor.h"

#include "common/listmoves.h"

namespace table {

DropAction DropActionFor(ListId dest, ListId source)
{
    switch (dest) {
    case ListId::Select:
        switch (source) {
        case ListId::Dimensions: return DropAction::AddDimension;
        case ListId::Measures: return DropAction::AddMeasure;
        case ListId::Select: return DropAction::MoveColumn;
        default: return DropAction::None;
        }
    case ListId::Restrictions:
        return source == ListId::Dimensions ? DropAction::AddCondition : DropAction::None;
    case ListId::Dimensions:
        if (source == ListId::Select)
            return DropAction::RemoveColumn;
        return source == ListId::Restrictions ? DropAction::RemoveCondition : DropAction::None;
    case ListId::Measures:
        return source == ListId::Select ? DropAction::RemoveColumn : DropAction::None;
    }
    return DropAction::None;
}

void TableEditor::ClearAll()
{
    Available.clear();
    AvailableMeasures.clear();
    Columns.clear();
    Restrictions.clear();
    Limits = TableLimits{};
}

int TableEditor::addColumn(TSelection column, int at)
{
    const int index = ovc::insertAt(Columns, std::move(column), at);
    save(Part::Columns, index);
    return index;
}

int TableEditor::AddDimension(int iAvailable, int at)
{
    if (iAvailable < 0 || std::size_t(iAvailable) >= Available.size())
        return -1;
    return addColumn(TSelection::OfDimension(Available[std::size_t(iAvailable)]), at);
}

int TableEditor::AddMeasure(int iAvailable, int at)
{
    if (iAvailable < 0 || std::size_t(iAvailable) >= AvailableMeasures.size())
        return -1;
    TMeasure m;
    m.Name = AvailableMeasures[std::size_t(iAvailable)];
    m.Id = std::to_string(iAvailable + 1);
    return addColumn(TSelection::OfMeasure(std::move(m)), at);
}

bool TableEditor::RemoveColumn(int index)
{
    if (index < 0 || std::size_t(index) >= Columns.size())
        return false;
    Columns.erase(Columns.begin() + index);
    save(Part::Columns, -1);
    return true;
}

int TableEditor::MoveUp(int index)
{
    const int at = ovc::moveUp(Columns, index);
    if (at >= 0)
        save(Part::Columns, at);
    return at;
}

int TableEditor::MoveDown(int index)
{
    const int at = ovc::moveDown(Columns, index);
    if (at >= 0)
        save(Part::Columns, at);
    return at;
}

int TableEditor::MoveTo(int selected, int target)
{
    return ovc::reorder(int(Columns.size()), selected, target, [this](int i) { return MoveUp(i); },
                        [this](int i) { return MoveDown(i); });
}

int TableEditor::AddRestriction(const TRestriction& condition)
{
    Restrictions.push_back(condition);
    save(Part::Conditions, int(Restrictions.size()) - 1);
    return int(Restrictions.size()) - 1;
}

bool TableEditor::SetRestriction(int index, const TRestriction& edited)
{
    if (index < 0 || std::size_t(index) >= Restrictions.size())
        return false;
    TRestriction& r = Restrictions[std::size_t(index)];
    r.Kind = edited.Kind;
    r.First = edited.First;
    r.Second = edited.Second;
    save(Part::Conditions, index);
    return true;
}

bool TableEditor::RemoveRestriction(int index)
{
    if (index < 0 || std::size_t(index) >= Restrictions.size())
        return false;
    Restrictions.erase(Restrictions.begin() + index);
    save(Part::Conditions, -1);
    return true;
}

void TableEditor::SetLimitOn(bool on)
{
    Limits.On = on;
    save(Part::Limits, -1);
}

void TableEditor::SetLimitValue(int value)
{
    Limits.Value = value;
    save(Part::Limits, -1);
}

} // namespace table
