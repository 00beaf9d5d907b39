// The records of a query (rows and columns dimensions, query measures, conditions) and the
// M lists a run and the query storage write to the server from them. Plain data, no Qt;
// the rules and table programs use the same record layouts.
#pragma once

#include <string>
#include <vector>

namespace query {

// One dimension of the available, rows or columns list. Texts as the server gave them.
struct TDimension {
    std::string Name;
    std::string Id;
    std::string Attribute = "1";
    std::string Type;           // type code 0..9
    std::string SubTotals = "1"; // "1" subtotals wanted, "0" not
};

// One query measure: a cube measure (1-based position in the cube's list) and an operation.
struct TMeasure {
    std::string Name;
    std::string Id;
    std::string Operation; // 0 Count .. 4 Maximum
};

// One query condition: the stored record $LB(DimId, AttrId, Kind, First, Second).
struct TRestriction {
    std::string DimId;
    std::string AttrId;
    std::string DimName;
    std::string DimType;
    std::string Kind;
    std::string First;
    std::string Second;
};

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
