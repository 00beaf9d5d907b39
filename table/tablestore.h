// A table definition and its three stored lists (columns, conditions, limits) on the server:
// the column record TSelection, the list formats, and the reads and saves through the table
// routines of OV5TAB. QWidget-free; ids go into M text as string literals.
//
// Stored lists (elements by TMList::SetList: integer texts become integers):
//
//   LIST        ELEMENT k                                   SAVED BY
//   columns     dimension $LB(dim id, attribute)            d SetColsTAB^OV5TAB("<id>",cols)
//               measure   $LB(measure position)
//   conditions  $LB(dim id, attr, kind, first, second)      d SetRestrictionsTAB^OV5TAB("<id>",restrictions)
//   limits      element 1 "1"/"0" (limit on), element 2 n   d SetLimitsTAB^OV5TAB("<id>",tmp)
//
// A stored column whose element 2 is a non-zero integer is a dimension column (always read back
// as attribute 1); any other is a measure column.
#pragma once

#include "common/cubestore.h"
#include "common/definitionstore.h"
#include "common/queryrecords.h"

#include <optional>
#include <string>
#include <vector>

namespace ovc {
class Session;
}

namespace table {

using ovc::TDimension;
using ovc::TMeasure;
using ovc::TRestriction;

// One column of a table: exactly one of a dimension (its attribute 1) or a measure of the cube
// (TMeasure::Id is its 1-based position in the cube's measure list).
struct TSelection {
    std::optional<TDimension> Dimension;
    std::optional<TMeasure> Measure;

    static TSelection OfDimension(TDimension d);
    static TSelection OfMeasure(TMeasure m);
    bool IsDimension() const { return Dimension.has_value(); }
    const std::string& Name() const;
};

// The row limit: on or off, and the number of rows.
struct TableLimits {
    bool On = false;
    int Value = 1000000;
    bool operator==(const TableLimits&) const = default;
};

// The limits a new or cleared table has.
inline constexpr int kDefaultLimit = 1000000;

// The three lists as the server stores them; "" for an empty columns or conditions list.
std::string ColumnsList(const std::vector<TSelection>& columns);
std::string ConditionsList(const std::vector<TRestriction>& conditions);
std::string LimitsList(const TableLimits& limits);

// Everything stored of one table, as read for opening it.
struct TableParts {
    std::vector<TSelection> Columns;
    std::vector<TRestriction> Conditions;
    TableLimits Limits;
};

class TableStore {
public:
    explicit TableStore(ovc::Session& session);

    ovc::DefinitionStore& Definitions() { return m_store; }

    // Sets the server local "local" to the list: the saves and the run use these.
    void WriteColumns(const std::string& local, const std::vector<TSelection>& columns);
    void WriteRestrictions(const std::string& local, const std::vector<TRestriction>& conditions);
    void WriteLimits(const std::string& local, const TableLimits& limits);

    // The saves of table "id": the list into its local ("cols", "restrictions", "tmp"), then
    // the store's Set routine.
    void SaveColumns(const std::string& id, const std::vector<TSelection>& columns);
    void SaveRestrictions(const std::string& id, const std::vector<TRestriction>& conditions);
    void SaveLimits(const std::string& id, const TableLimits& limits);

    // The stored lists of table "id" on cube "cubeId", each element resolved: dimension names
    // and types from the metadata, measure names by position in the cube's measure list ("" past
    // its end). Empty limits read as off with 0.
    std::vector<TSelection> LoadColumns(const std::string& id, const std::string& cubeId);
    std::vector<TRestriction> LoadRestrictions(const std::string& id);
    TableLimits LoadLimits(const std::string& id);
    TableParts LoadParts(const std::string& id, const std::string& cubeId);

private:
    ovc::Session& m_session;
    ovc::DefinitionStore m_store;
    ovc::CubeStore m_cubes;
};

} // namespace table
