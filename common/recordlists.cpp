// M lists of the definition records, built and taken apart with TMList.

#include "common/recordlists.h"

#include <charconv>

namespace ovc {

int TypeCode(const std::string& type)
{
    int value = 0;
    const char* end = type.data() + type.size();
    auto res = std::from_chars(type.data(), end, value);
    if (res.ec != std::errc() || res.ptr != end)
        return 0;
    return value;
}

std::vector<TMList> InnerLists(const std::string& outer)
{
    TMList list;
    list.SetAllList(outer);
    std::vector<TMList> out;
    const int n = list.GetLength();
    out.reserve(size_t(n > 0 ? n : 0));
    for (int k = 1; k <= n; ++k) {
        TMList inner;
        inner.SetAllList(list.GetList(k));
        out.push_back(std::move(inner));
    }
    return out;
}

std::string RestrictionsList(const std::vector<TRestriction>& restrictions)
{
    return OuterList(restrictions, [](TMList& l, const TRestriction& r) {
        l.SetList(1, r.DimId);
        l.SetList(2, r.AttrId);
        l.SetList(3, r.Kind);
        l.SetList(4, r.First);
        l.SetList(5, r.Second);
    });
}

std::string DimensionPairsList(const std::vector<TDimension>& dims)
{
    return OuterList(dims, [](TMList& l, const TDimension& d) {
        l.SetList(1, d.Id);
        l.SetList(2, d.Attribute);
    });
}

} // namespace ovc
