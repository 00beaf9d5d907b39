// M lists of the query records, built with TMList so that each element takes the type
// (integer, decimal, string) the server expects from its text.

#include "query/querymodel.h"

#include "connection/mlist.h"

#include <charconv>

namespace query {

int TypeCode(const std::string& type)
{
    int value = 0;
    const char* end = type.data() + type.size();
    auto res = std::from_chars(type.data(), end, value);
    if (res.ec != std::errc() || res.ptr != end)
        return 0;
    return value;
}

template <typename T, typename Fill>
static std::string outerList(const std::vector<T>& items, Fill fill)
{
    TMList outer;
    int i = 0;
    for (const T& item : items) {
        TMList inner;
        fill(inner, item);
        outer.SetList(++i, inner.List);
    }
    return outer.List;
}

std::string DimensionsList(const std::vector<TDimension>& dims)
{
    return outerList(dims, [](TMList& l, const TDimension& d) {
        l.SetList(1, d.Id);
        l.SetList(2, d.Attribute);
        l.SetList(3, d.SubTotals);
    });
}

std::string MeasuresList(const std::vector<TMeasure>& measures)
{
    return outerList(measures, [](TMList& l, const TMeasure& m) {
        l.SetList(1, m.Id);
        l.SetList(2, m.Operation);
    });
}

std::string RestrictionsList(const std::vector<TRestriction>& restrictions)
{
    return outerList(restrictions, [](TMList& l, const TRestriction& r) {
        l.SetList(1, r.DimId);
        l.SetList(2, r.AttrId);
        l.SetList(3, r.Kind);
        l.SetList(4, r.First);
        l.SetList(5, r.Second);
    });
}

} // namespace query
