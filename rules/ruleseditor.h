// Editing a rules definition in the rules window: the available dimensions, the premise,
// consequence and join lists, the conditions, and the four percentage bounds, with the save
// each edit triggers and the drag matrix of the five lists. QWidget-free: the window shows
// these vectors and asks the user through its dialogs; tests call these methods directly.
#pragma once

#include "common/queryrecords.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rules {

using ovc::TDimension;
using ovc::TRestriction;

// The five lists of the window; the ids of their views.
enum class ListId { Dimensions, Premise, Consequence, Restrictions, Joins };

// What a drop of the selected item of "source" on "dest" does.
enum class DropAction {
    None,           // not accepted
    Ignore,         // accepted, changes nothing (a join dropped on the joins)
    Remove,         // the dragged row leaves its list (dropped back on the dimensions)
    AddPremise,     // the available dimension becomes a premise before the row under the pointer
    AddConsequence, // ... a consequence
    AddJoin,        // ... a join
    AddCondition,   // a condition on the available dimension (asks for it)
    Reorder,        // moved within its list, one place at a time
};

// Drag matrix: what the drop of an item of "source" on "dest" does.
DropAction DropActionFor(ListId dest, ListId source);

// {====== The percentage bounds

// Minimum support, maximum support, minimum confidence, maximum confidence, in this order.
using Bounds = std::array<double, 4>;
constexpr Bounds kDefaultBounds{1, 80, 10, 80};

// A bound box's text as its rule reads it: "value" is the number at the start of the text
// trimmed of blanks and control characters (an optional sign, digits, and a decimal point '.'
// or ',' with at most six digits after it; 0 when there are no digits), limited to 0..100. Both
// points are read so whatever the locale: a percentage has no digit grouping, so "2,5" and
// "2.5" can only be two and a half. "rewrite" tells that the trimmed text is not that number
// written plainly (digits, no sign, no leading zero, at most six decimals) or that it was
// limited, so the box must show BoundValueText instead; a point or decimals the user is still
// typing ("2,", "2,0") are left as they are.
struct BoundText {
    double value = 0;
    bool rewrite = false;
};
BoundText ReadBoundText(std::string_view text);
// "value" in the shortest plain form with "point" as the decimal point: "15", "2.5", "0,05".
std::string BoundValueText(double value, std::string_view point = ".");

// }======

class RulesEditor {
public:
    std::vector<TDimension> Available;
    std::vector<TDimension> Premises;
    std::vector<TDimension> Consequences;
    std::vector<TDimension> Joins;
    std::vector<TRestriction> Restrictions;

    // Called with the list to store on the server after each change, in order.
    std::function<void(ListId)> Save;

    // Empties all five lists (nothing is saved).
    void ClearAll();

    // Inserts a copy of available dimension "iAvailable" into Premise, Consequence or Joins
    // before entry "at" (appended when -1 or past the end) and saves. Returns its index, or -1
    // when there is no such available dimension.
    int AddDimension(ListId dest, int iAvailable, int at = -1);
    // Appends a condition and saves. Returns its index.
    int AddRestriction(const TRestriction& restriction);
    // Replaces the kind and values of condition "index" and saves; false when there is none.
    bool SetRestriction(int index, const TRestriction& edited);
    // Removes entry "index" of Premise, Consequence, Restrictions or Joins and saves; false
    // (nothing saved) when there is no such entry.
    bool Remove(ListId list, int index);
    // One place up or down in Premise or Consequence; saves when it moved. Returns the entry's
    // new index, or -1 when it cannot move.
    int MoveUp(ListId list, int index);
    int MoveDown(ListId list, int index);
    // Drag within Premise or Consequence: single moves from "selected" towards "dropTarget",
    // each saved. Returns the entry's final index ("selected" when nothing moved).
    int Reorder(ListId list, int selected, int dropTarget);

    // The dimension list "list" (Dimensions, Premise, Consequence or Joins).
    std::vector<TDimension>& Dimensions(ListId list);
    const std::vector<TDimension>& Dimensions(ListId list) const;
    size_t Size(ListId list) const;

private:
    void save(ListId list)
    {
        if (Save)
            Save(list);
    }
};

} // namespace rules
