// Show Results of ovt: the check that the table has a column, the four server locals of the
// table stream written from the definition on screen, and the result window shown modally.
// TabForm names the window from its creation until the run returns, on every way out.
#pragma once

#include "table/tablerows.h"
#include "table/tablestore.h"

#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace ovc {
class Session;
}

namespace table {

// What a run needs of the open table.
struct TableRunDefinition {
    std::string CubeId;
    std::string TableName;
    std::vector<TSelection> Columns;
    std::vector<TRestriction> Restrictions;
    TableLimits Limits;
};

// The result columns of the table's columns: names, and dimension types by their type codes.
std::vector<ResultColumn> ResultColumns(const std::vector<TSelection>& columns);

// Sets "idtable" (the cube id), "restrictions", "selection" and "limit", in this order.
void WriteRunLocals(TableStore& store, ovc::Session& session, const TableRunDefinition& def);

// Runs the table into a result window owned by "owner": the information box titled "title"
// when the table has no column (false, no window), else the window shown until closed.
bool RunTable(QWidget* owner, const QString& title, ovc::Session& session, const TableRunDefinition& def);

} // namespace table
