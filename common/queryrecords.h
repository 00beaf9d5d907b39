// The records of a stored definition shared by the query, rules and table programs: a
// dimension of an available or chosen list, a measure, a condition. Plain data, no Qt; texts
// are kept as the server gave them.
#pragma once

#include <string>

namespace ovc {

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

} // namespace ovc
