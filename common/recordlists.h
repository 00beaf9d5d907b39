// M lists of the definition records: the outer-list builder every stored list goes through,
// the condition list, the (dimension id, attribute) pair list, and the walk over a stored list's
// inner lists. Plain data, no Qt; each element takes the type (integer, decimal, string) its
// text has, as the store expects.
#pragma once

#include "common/queryrecords.h"
#include "connection/mlist.h"

#include <string>
#include <vector>

namespace ovc {

// A type, kind or operation code text read as an integer; 0 when the whole text is not one.
int TypeCode(const std::string& type);

// The outer M list of "items": element k is the bytes of the inner list "fill(inner, item)"
// builds for item k, in order; "" when there are no items.
template <typename T, typename Fill>
std::string OuterList(const std::vector<T>& items, Fill fill)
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

// The elements of the stored outer list "outer", each taken apart as an inner list; an element
// that is not a well-formed list has no elements.
std::vector<TMList> InnerLists(const std::string& outer);

// M list of $LB(DimId, AttrId, Kind, First, Second) per condition; "" for none.
std::string RestrictionsList(const std::vector<TRestriction>& restrictions);
// M list of $LB(Id, Attribute) per dimension (premises, consequences, joins); "" for none.
std::string DimensionPairsList(const std::vector<TDimension>& dims);

} // namespace ovc
