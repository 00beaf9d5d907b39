// Editing the rule lists: the drag matrix, the bound rule, and the list changes with their saves.

#include "rules/ruleseditor.h"

#include "common/listmoves.h"

#include <algorithm>
#include <charconv>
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
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    size_t i = 0;
    bool negative = false, signed_ = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        signed_ = true;
        negative = text[i++] == '-';
    }
    const size_t whole = i;
    while (i < text.size() && digit(text[i]))
        ++i;
    const std::string_view wholeDigits = text.substr(whole, i - whole);
    std::string_view fraction;
    if (!wholeDigits.empty() && i < text.size() && (text[i] == '.' || text[i] == ',')) {
        const size_t from = ++i;
        while (i < text.size() && digit(text[i]))
            ++i;
        fraction = text.substr(from, i - from);
    }
    constexpr size_t kMaxDecimals = 6;
    const std::string_view usedFraction = fraction.substr(0, std::min(fraction.size(), kMaxDecimals));
    // Beyond 100 all read as 100: a long run of digits is read as 1000.
    double value = 0;
    if (!wholeDigits.empty()) {
        std::string_view significant = wholeDigits.substr(std::min(wholeDigits.find_first_not_of('0'), wholeDigits.size() - 1));
        if (significant.size() > 4)
            significant = "1000";
        const std::string number = std::string(significant) + "." + std::string(usedFraction) + "0";
        std::from_chars(number.data(), number.data() + number.size(), value);
    }
    if (negative)
        value = -value;
    BoundText out;
    out.value = std::clamp(value, 0.0, 100.0) + 0.0; // no "-0"
    const bool plain = !signed_ && i == text.size() && !wholeDigits.empty() && fraction.size() <= kMaxDecimals &&
                       (wholeDigits.size() == 1 || wholeDigits[0] != '0') && out.value == value;
    out.rewrite = !plain;
    return out;
}

std::string BoundValueText(double value, std::string_view point)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, ec == std::errc() ? end : buf);
    if (const size_t dot = text.find('.'); dot != std::string::npos)
        text.replace(dot, 1, point);
    return text;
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
