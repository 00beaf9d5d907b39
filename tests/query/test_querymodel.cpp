// M lists of the query records, compared with the lists TMList::lb builds.

#include "query/querymodel.h"

#include "connection/mlist.h"

#include <gtest/gtest.h>

using namespace query;

TEST(QueryModel, ListsMatchLb)
{
    TMList m;
    std::vector<TDimension> dims = {{"Region", "12", "1", "0", "1"}, {"Month", "7", "1", "5", "0"}};
    EXPECT_EQ(DimensionsList(dims), m.lb(m.lb(12, 1, 1), m.lb(7, 1, 0)));
    EXPECT_EQ(DimensionsList({}), "");

    std::vector<TMeasure> measures = {{"Sales", "1", "1"}, {"Qty", "3", "0"}};
    EXPECT_EQ(MeasuresList(measures), m.lb(m.lb(1, 1), m.lb(3, 0)));

    // Texts that are not numbers go as strings; a quote stays as it is inside the list.
    std::vector<TRestriction> restr = {{"12", "1", "Region", "0", "5", "A\"b", "Z"}, {"7", "1", "Month", "5", "0", "3", ""}};
    EXPECT_EQ(RestrictionsList(restr), m.lb(m.lb(12, 1, 5, "A\"b", "Z"), m.lb(7, 1, 0, 3, "")));
}

TEST(QueryModel, TypeCode)
{
    EXPECT_EQ(TypeCode("7"), 7);
    EXPECT_EQ(TypeCode(""), 0);
    EXPECT_EQ(TypeCode("x"), 0);
    EXPECT_EQ(TypeCode("3a"), 0);
}
