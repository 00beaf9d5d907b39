// Editing a table definition: the cube's available dimensions and measures, the table's
// columns, conditions and row limit, the drop table of the four lists, and the save each edit
// calls for. QWidget-free: the main window shows these vectors, asks the user through its
// dialogs and sends the saves; tests call these methods directly.
#pragma once

#include "table/tablestore.h"

#include <functional>
#include <string>
#include <vector>

namespace table {

// The four lists of the main window (their DragListView ids).
enum class ListId { Dimensions, Measures, Restrictions, Select };

// The stored part an edit changed.
enum class Part { Columns, Conditions, Limits };

// What a drop of the selected item of one list on another does.
enum class DropAction {
    None,            // not accepted
    AddDimension,    // the available dimension becomes a column at the drop place
    AddMeasure,      // the available measure becomes a column at the drop place
    MoveColumn,      // the column moves to the drop target, one place at a time
    AddCondition,    // a condition on the available dimension (the editor asks for it)
    RemoveColumn,    // the dragged column goes
    RemoveCondition, // the dragged condition goes
};

// Drop table: what a drop of an item of "source" on "dest" does.
//
//   dest \ source   Dimensions     Measures     Restrictions      Select
//   Select          AddDimension   AddMeasure   -                 MoveColumn
//   Restrictions    AddCondition   -            -                 -
//   Dimensions      -              -            RemoveCondition   RemoveColumn
//   Measures        -              -            -                 RemoveColumn
DropAction DropActionFor(ListId dest, ListId source);

class TableEditor {
public:
    std::vector<TDimension> Available;
    std::vector<std::string> AvailableMeasures; // names; a measure's id is its position + 1
    std::vector<TSelection> Columns;
    std::vector<TRestriction> Restrictions;
    TableLimits Limits;

    // Called after each change with the part to store, once per change and in order, and the
    // entry of that list the change leaves selected (-1: none).
    std::function<void(Part, int select)> Save;

    // Empties every list and resets the limits to off and 1000000; saves nothing.
    void ClearAll();

    // A column of available dimension (measure) "iAvailable" inserted before column "at"
    // (appended when "at" is -1 or past the end); saves the columns. Returns its index, or -1
    // (nothing saved) when there is no such available item.
    int AddDimension(int iAvailable, int at = -1);
    int AddMeasure(int iAvailable, int at = -1);
    // Removes column "index"; false (nothing saved) when there is none.
    bool RemoveColumn(int index);
    // One place up or down; saves. The column's new index, or -1 (nothing saved) when it
    // cannot move.
    int MoveUp(int index);
    int MoveDown(int index);
    // A drag of column "selected" onto column "target": single moves, each saved. The final
    // index ("selected" when nothing moved).
    int MoveTo(int selected, int target);

    // Appends a condition; saves. Its index.
    int AddRestriction(const TRestriction& condition);
    // Replaces kind and values of condition "index"; saves. False when there is none.
    bool SetRestriction(int index, const TRestriction& edited);
    bool RemoveRestriction(int index);

    // The limit switch and number; each saves the limits.
    void SetLimitOn(bool on);
    void SetLimitValue(int value);

private:
    void save(Part part, int select)
    {
        if (Save)
            Save(part, select);
    }
    int addColumn(TSelection column, int at);
};

} // namespace table
