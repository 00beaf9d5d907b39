// M lists of the query's own records, compared with the lists TMList::lb builds.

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
}
