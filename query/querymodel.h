// The records of a query (rows and columns dimensions, query measures, conditions) and the
// M lists a run and the query storage write to the server from them. Plain data, no Qt; the
// records and the lists the rules and table programs share live in common/.
#pragma once

#include "common/queryrecords.h"
#include "common/recordlists.h"

#include <string>
#include <vector>

namespace query {

using ovc::RestrictionsList;
using ovc::TDimension;
using ovc::TMeasure;
using ovc::TRestriction;
using ovc::TypeCode;

// A query as a run needs it.
struct QueryDefinition {
    std::string CubeId;
    std::string QueryName;
    std::vector<TDimension> Rows;
    std::vector<TDimension> Columns;
    std::vector<TMeasure> Measures;
    std::vector<TRestriction> Restrictions;
};

// M list of $LB(Id, Attribute, SubTotals) per dimension; "" for none.
std::string DimensionsList(const std::vector<TDimension>& dims);
// M list of $LB(Id, Operation) per measure; "" for none.
std::string MeasuresList(const std::vector<TMeasure>& measures);

} // namespace query
