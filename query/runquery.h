// Run Query: the checks, the server locals the store's data routine reads, the result
// window with its axes, shown modally and freed again. The QWidget-free steps are
// separate functions so that tests call them directly.
#pragma once

#include "query/cube.h"
#include "query/exports.h"
#include "query/querymodel.h"

#include <QString>

#include <optional>

class QWidget;

namespace ovc {
class Session;
}

namespace query {

// Why "def" cannot run ("Orvanta query must contain ..."), or nothing when it can. The
// dimension check comes first.
std::optional<QString> CheckRunnable(const QueryDefinition& def);

// Fills the axis descriptions of "cube": sides, names and type codes of rows and columns,
// measure count and names (MeasureCaptions), in display order.
void DescribeAxes(Cube& cube, const QueryDefinition& def);

// The names the result window and the chart show for "measures": each measure's name, and
// for a name that two or more query measures share, the name with its operation in
// brackets ("Amount (Summary)", "Amount (Count)"), as the report's heading writes them.
strings MeasureCaptions(const std::vector<TMeasure>& measures);

// Headings of the exports and the report: query name, rows, columns, measures with their
// operation names.
ReportInfo ReportInfoOf(const QueryDefinition& def);

// Sets idtable, leftdims, rightdims, dims, sums and restrictions on the server, in this
// order. Throws the connection's error.
void WriteRunLocals(ovc::Session& session, const QueryDefinition& def);

// The whole run from the main window "owner": an information box titled "title" when the
// query cannot run; otherwise the result window, shown modally and freed, CubeForm set
// while it exists (also cleared when a request fails before the window is shown).
// Returns false when the run did not show a result window.
bool RunQuery(QWidget* owner, const QString& title, ovc::Session& session, const QueryDefinition& def);

} // namespace query
