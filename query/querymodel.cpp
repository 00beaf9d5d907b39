// M lists of the query's own records: rows and columns dimensions, query measures.

#include "query/querymodel.h"

namespace query {

std::string DimensionsList(const std::vector<TDimension>& dims)
{
    return ovc::OuterList(dims, [](TMList& l, const TDimension& d) {
        l.SetList(1, d.Id);
        l.SetList(2, d.Attribute);
        l.SetList(3, d.SubTotals);
    });
}

std::string MeasuresList(const std::vector<TMeasure>& measures)
{
    return ovc::OuterList(measures, [](TMList& l, const TMeasure& m) {
        l.SetList(1, m.Id);
        l.SetList(2, m.Operation);
    });
}

} // namespace query
