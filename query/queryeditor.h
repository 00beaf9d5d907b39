// Editing the four query lists of the query window: adding, removing, moving and dragging
// items between the available lists, rows, columns, query measures and conditions, with the
// save each edit triggers. QWidget-free: the window shows these vectors and asks the user
// through its dialogs; tests call these methods directly.
#pragma once

#include "query/querymodel.h"

#include <functional>
#include <string>
#include <vector>

namespace query {

enum class ListId { Dimensions, Measures, Rows, Columns, SelectedMeasures, Restrictions };

// What a drop of an item of "source" on "dest" does.
enum class DropAction {
    None,         // not accepted
    Remove,       // remove the dragged item from its source list (back to the available lists)
    AddDimension, // add the available dimension to rows or columns (asks for its properties)
    AddMeasure,   // add the available measure as a query measure (asks for the operation)
    AddCondition, // add a condition on the available dimension (asks for it)
    Reorder,      // move within the list, one place at a time
    MoveBetween,  // move a rows entry to the columns or back, no dialog
};

// Drag matrix: what the drop of an item of "source" on "dest" does.
DropAction DropActionFor(ListId dest, ListId source);

class QueryEditor {
public:
    std::vector<TDimension> Available;
    std::vector<std::string> AvailableMeasures;
    std::vector<TDimension> Rows;
    std::vector<TDimension> Columns;
    std::vector<TMeasure> Measures;
    std::vector<TRestriction> Restrictions;

    // Called with the list to store on the server after each change, in order.
    std::function<void(ListId)> Save;

    // Empties all six lists (nothing is saved).
    void ClearAll();

    // Inserts a copy of available dimension "iAvailable" into Rows or Columns at "dropTarget"
    // (appended when -1 or past the end) with the subtotals flag; saves. Returns its index.
    int AddDimension(ListId dest, int iAvailable, bool subTotals, int dropTarget = -1);
    // Inserts the measure "iAvailable" (its Id is the position + 1) with "operation"; saves.
    int AddMeasure(int iAvailable, int operation, int dropTarget = -1);
    // Appends a condition; saves. Returns its index.
    int AddRestriction(const TRestriction& restriction);
    // Removes entry "index" of Rows, Columns, SelectedMeasures or Restrictions and saves;
    // false (nothing saved) when there is no such entry.
    bool Remove(ListId list, int index);
    // Property changes; each saves even when nothing changed.
    bool SetSubTotals(ListId list, int index, bool on);
    bool SetOperation(int index, int operation);
    bool SetRestriction(int index, const std::string& kind, const std::string& first, const std::string& second);
    // One place up or down; saves. Returns the entry's new index, or -1 when it cannot move.
    int MoveUp(ListId list, int index);
    int MoveDown(ListId list, int index);
    // Drag within one list: single moves from "selected" towards "dropTarget", each saved.
    // Returns the entry's final index (or "selected" when nothing moved).
    int Reorder(ListId list, int selected, int dropTarget);
    // Moves entry "index" of Rows to Columns or back, inserted at "dropTarget"; saves Rows
    // then Columns. Returns the index in the destination, or -1.
    int MoveBetween(ListId from, int index, int dropTarget);

private:
    std::vector<TDimension>* dims(ListId list);
    size_t size(ListId list) const;
    // One place up or down in Rows, Columns or Measures; saves when it moved.
    int move(ListId list, int index, bool up);
    void save(ListId list)
    {
        if (Save)
            Save(list);
    }
};

} // namespace query
