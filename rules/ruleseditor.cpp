// Editing the rule lists: the drag matrix, the bound rule, and the list changes with their saves.

#include "rules/ruleseditor.h"

#include "common/listmoves.h"

#include <algorithm>
#include <string>

namespace rules {

DropAction DropActionFor(ListId dest, ListId source)
{
    switch (dest) {
    case ListId::Premise:
        return source == ListId::Dimensions ? DropAction::AddPremise
               : source == ListId::Premise  ? DropAction::Reorder
                                            : DropAction::None;
    case ListId::Consequence:
        return source == ListId::Dimensions    ? DropAction::AddConsequence
               : source == ListId::Consequence ? DropAction::Reorder
                                               : DropAction::None;
    case ListId::Joins:
        return source == ListId::Dimensions ? DropAction::AddJoin
               : source == ListId::Joins    ? DropAction::Ignore
                                            : DropAction::None;
    case ListId::Restrictions:
        return source == ListId::Dimensions ? DropAction::AddCondition : DropAction::None;
    case ListId::Dimensions:
        return source == ListId::Dimensions ? DropAction::None : DropAction::Remove;
    }
    return DropAction::None;
}

BoundText ReadBoundText(std::string_view text)
{
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min(v * 10 + (text[i] - '0'), 1000L); // beyond 100 all read as 100
    if (negative)
        v = -v;
    BoundText out;
    out.value = int(std::clamp(v, 0L, 100L));
    out.rewrite = text != std::to_string(out.value);
    return out;
}

void RulesEditor::ClearAll()
{
    Available.clear();
    Premises.clear();
    Consequences.clear();
    Joins.clear();
    Restrictions.clear();
}

std::vector<TDimension>& RulesEditor::Dimensions(ListId list)
{
    switch (list) {
    case ListId::Premise: return Premises;
    case ListId::Consequence: return Consequences;
    case ListId::Joins: return Joins;
    default: return Available;
    }
}

const std::vector<TDimension>& RulesEditor::Dimensions(ListId list) const
{
    return const_cast<RulesEditor*>(this)->Dimensions(list);
}

size_t RulesEditor::Size(ListId list) const
{
    return list == ListId::Restrictions ? Restrictions.size() : Dimensions(list).size();
}

int RulesEditor::AddDimension(ListId dest, int iAvailable, int at)
{
    if (iAvailable < 0 || size_t(iAvailable) >= Available.size())
        return -1;
    if (dest != ListId::Premise && dest != ListId::Consequence && dest != ListId::Joins)
        return -1;
    // A copy of the whole record: removing or moving it never touches the available list.
    const int index = ovc::insertAt(Dimensions(dest), Available[size_t(iAvailable)], at);
    save(dest);
    return index;
}

int RulesEditor::AddRestriction(const TRestriction& restriction)
{
    Restrictions.push_back(restriction);
    save(ListId::Restrictions);
    return int(Restrictions.size()) - 1;
}

bool RulesEditor::SetRestriction(int index, const TRestriction& edited)
{
    if (index < 0 || size_t(index) >= Restrictions.size())
        return false;
    TRestriction& r = Restrictions[size_t(index)];
    r.Kind = edited.Kind;
    r.First = edited.First;
    r.Second = edited.Second;
    save(ListId::Restrictions);
    return true;
}

bool RulesEditor::Remove(ListId list, int index)
{
    if (list == ListId::Dimensions || index < 0 || size_t(index) >= Size(list))
        return false;
    if (list == ListId::Restrictions)
        Restrictions.erase(Restrictions.begin() + index);
    else
        Dimensions(list).erase(Dimensions(list).begin() + index);
    save(list);
    return true;
}

int RulesEditor::MoveUp(ListId list, int index)
{
    if (list != ListId::Premise && list != ListId::Consequence)
        return -1;
    const int at = ovc::moveUp(Dimensions(list), index);
    if (at >= 0)
        save(list);
    return at;
}

int RulesEditor::MoveDown(ListId list, int index)
{
    if (list != ListId::Premise && list != ListId::Consequence)
        return -1;
    const int at = ovc::moveDown(Dimensions(list), index);
    if (at >= 0)
        save(list);
    return at;
}

int RulesEditor::Reorder(ListId list, int selected, int dropTarget)
{
    if (list != ListId::Premise && list != ListId::Consequence)
        return selected;
    return ovc::reorder(int(Size(list)), selected, dropTarget, [&](int i) { return MoveUp(list, i); },
                        [&](int i) { return MoveDown(list, i); });
}

} // namespace rules
