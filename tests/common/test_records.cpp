// The definition records as M lists (conditions, dimension pairs), the code-text reading, the
// name cleaning of New, and the single-move reorder of the list views.

#include "common/cubestore.h"
#include "common/listmoves.h"
#include "common/recordlists.h"
#include "connection/mlist.h"

#include <gtest/gtest.h>

using namespace ovc;

TEST(Records, ListsMatchLb)
{
    TMList m;
    // Texts that are not numbers go as strings; a quote stays as it is inside the list.
    std::vector<TRestriction> restr = {{"12", "1", "Region", "0", "5", "A\"b", "Z"}, {"7", "1", "Month", "5", "0", "3", ""}};
    EXPECT_EQ(RestrictionsList(restr), m.lb(m.lb(12, 1, 5, "A\"b", "Z"), m.lb(7, 1, 0, 3, "")));
    EXPECT_EQ(RestrictionsList({}), "");
    std::vector<TDimension> dims = {{"Region", "12", "2", "0", "0"}, {"Month", "7", "1", "5", "1"}};
    EXPECT_EQ(DimensionPairsList(dims), m.lb(m.lb(12, 2), m.lb(7, 1)));
    EXPECT_EQ(DimensionPairsList({}), "");
    // The walk back: every element an inner list.
    const auto inner = InnerLists(m.lb(m.lb(12, 2), m.lb("x")));
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].GetList(2), "2");
    EXPECT_EQ(inner[1].GetList(1), "x");
    EXPECT_TRUE(InnerLists("").empty());
}

TEST(Records, TypeCode)
{
    EXPECT_EQ(TypeCode("7"), 7);
    EXPECT_EQ(TypeCode(""), 0);
    EXPECT_EQ(TypeCode("x"), 0);
    EXPECT_EQ(TypeCode("3a"), 0);
}

TEST(Records, CleanName)
{
    const struct {
        const char* typed;
        const char* clean;
    } rows[] = {
        {"  a\"b  \" ", "a b"},
        {" My \"new\" q ", "My  new  q"},
        {"\t\"\" \r\n", ""},
        {"\x01name\x1f", "name"},
        {"Gr\xC3\xB6\xC3\x9F" "e", "Gr\xC3\xB6\xC3\x9F" "e"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        EXPECT_EQ(CubeStore::CleanName(r.typed), r.clean);
    }
}

TEST(Records, ReorderIsSingleMoves)
{
    std::vector<int> v = {0, 1, 2, 3, 4};
    int saves = 0;
    auto up = [&](int i) {
        const int at = moveUp(v, i);
        saves += at >= 0;
        return at;
    };
    auto down = [&](int i) {
        const int at = moveDown(v, i);
        saves += at >= 0;
        return at;
    };
    // The fourth dragged onto the first: three moves, three saves.
    EXPECT_EQ(reorder(5, 3, 0, up, down), 0);
    EXPECT_EQ(v, (std::vector<int>{3, 0, 1, 2, 4}));
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(reorder(5, 1, -1, up, down), 1); // no drop target
    EXPECT_EQ(reorder(5, 1, 5, up, down), 1);  // past the end
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(insertAt(v, 9, 99), 5);
    EXPECT_EQ(insertAt(v, 8, 1), 1);
    EXPECT_EQ(v, (std::vector<int>{3, 8, 0, 1, 2, 4, 9}));
}
