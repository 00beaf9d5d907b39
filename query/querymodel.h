// The records of a query (rows and columns dimensions, query measures, conditions) and the
// M lists a run and the query storage write to the server from them. Plain data, no Qt;
// the records themselves live in common/ where the rules and table programs use them.
#pragma once

#include "common/queryrecords.h"

#include <string>
#include <vector>

namespace query {

// A query as a run needs it.
struct QueryDefinition {
    std::string CubeId;
    std::string QueryName;
    std::vector<TDimension> Rows;
    std::vector<TDimension> Columns;
    std::vector<TMeasure> Measures;
    std::vector<TRestriction> Restrictions;
};

// A type code text read as an integer; 0 when it is not one.
int TypeCode(const std::string& type);

// M list of $LB(Id, Attribute, SubTotals) per dimension; "" for none.
std::string DimensionsList(const std::vector<TDimension>& dims);
// M list of $LB(Id, Operation) per measure; "" for none.
std::string MeasuresList(const std::vector<TMeasure>& measures);
// M list of $LB(DimId, AttrId, Kind, First, Second) per condition; "" for none.
std::string RestrictionsList(const std::vector<TRestriction>& restrictions);

} // namespace query
