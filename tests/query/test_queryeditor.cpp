// Editing the query lists: the drag matrix, insertion points, moves and the saves they send.

#include "query/queryeditor.h"

#include <gtest/gtest.h>

using namespace query;

namespace {

// The Save callback records which list each edit saves instead of sending anything. The test base
// offers three available dimensions and five available measures.
struct Editor : QueryEditor {
    std::vector<ListId> saved;
    Editor()
    {
        Available = {{"Region", "11", "1", "0", "1"}, {"Month", "12", "1", "5", "1"}, {"Year", "13", "1", "7", "1"}};
        AvailableMeasures = {"Sales", "Qty", "Price", "Cost", "Margin"};
        Save = [this](ListId l) { saved.push_back(l); };
    }
};

// Names only, so whole lists can be compared in one check.
std::vector<std::string> names(const std::vector<TDimension>& v)
{
    std::vector<std::string> out;
    for (const auto& d : v)
        out.push_back(d.Name);
    return out;
}

std::vector<std::string> names(const std::vector<TMeasure>& v)
{
    std::vector<std::string> out;
    for (const auto& m : v)
        out.push_back(m.Name);
    return out;
}

} // namespace

// All 36 pairs of destination and source lists are checked. A pair absent from the accepted table
// must give DropAction::None.
TEST(QueryEditor, DragMatrix)
{
    using L = ListId;
    using A = DropAction;
    const L all[] = {L::Dimensions, L::Measures, L::Rows, L::Columns, L::SelectedMeasures, L::Restrictions};
    struct Accepted {
        L dest, source;
        A action;
    } accepted[] = {
        {L::Dimensions, L::Rows, A::Remove}, {L::Dimensions, L::Columns, A::Remove},
        {L::Dimensions, L::Restrictions, A::Remove}, {L::Measures, L::SelectedMeasures, A::Remove},
        {L::Rows, L::Dimensions, A::AddDimension}, {L::Rows, L::Rows, A::Reorder}, {L::Rows, L::Columns, A::MoveBetween},
        {L::Columns, L::Dimensions, A::AddDimension}, {L::Columns, L::Columns, A::Reorder},
        {L::Columns, L::Rows, A::MoveBetween}, {L::Restrictions, L::Dimensions, A::AddCondition},
        {L::SelectedMeasures, L::Measures, A::AddMeasure}, {L::SelectedMeasures, L::SelectedMeasures, A::Reorder},
    };
    for (L dest : all) {
        for (L source : all) {
            A expected = A::None;
            for (const auto& a : accepted)
                if (a.dest == dest && a.source == source)
                    expected = a.action;
            EXPECT_EQ(int(DropActionFor(dest, source)), int(expected)) << int(dest) << " <- " << int(source);
        }
    }
}

TEST(QueryEditor, AddCopiesAndInsertsAtDropTarget)
{
    Editor e;
    // Returns the new item's index. With no drop target the item is appended; the third argument
    // picks the copy's subtotals.
    EXPECT_EQ(e.AddDimension(ListId::Rows, 0, false), 0);
    EXPECT_EQ(e.AddDimension(ListId::Rows, 1, true), 1);
    // Target 1 inserts before the item at 1, pushing it down. Target 99 is past the end, so the
    // item is appended at index 3.
    EXPECT_EQ(e.AddDimension(ListId::Rows, 2, true, 1), 1); // pushes the drop target down
    EXPECT_EQ(e.AddDimension(ListId::Rows, 0, true, 99), 3);
    EXPECT_EQ(names(e.Rows), (std::vector<std::string>{"Region", "Year", "Month", "Region"}));
    EXPECT_EQ(e.Rows[0].SubTotals, "0");
    // The added row holds its own copy: setting its subtotals to "0" leaves Available at "1".
    EXPECT_EQ(e.Available[0].SubTotals, "1"); // a copy, not shared
    EXPECT_EQ(e.saved, std::vector<ListId>(4, ListId::Rows));
    // Source index 7 is out of range: the call returns -1 and saves nothing.
    EXPECT_EQ(e.AddDimension(ListId::Rows, 7, true), -1);
    EXPECT_EQ(e.saved.size(), 4u);

    e.AddMeasure(2, 3);
    EXPECT_EQ(e.Measures[0].Id, "3");
    EXPECT_EQ(e.Measures[0].Operation, "3");
    EXPECT_EQ(e.Measures[0].Name, "Price");
}

TEST(QueryEditor, MovesSaveOnlyWhenTheyMove)
{
    Editor e;
    for (int i = 0; i < 5; ++i)
        e.AddMeasure(i, 1);
    e.saved.clear();
    // Moving the first item up, the last item down, or index -1 each returns -1 without saving.
    EXPECT_EQ(e.MoveUp(ListId::SelectedMeasures, 0), -1);
    EXPECT_EQ(e.MoveDown(ListId::SelectedMeasures, 4), -1);
    EXPECT_EQ(e.MoveUp(ListId::SelectedMeasures, -1), -1);
    EXPECT_TRUE(e.saved.empty());

    // The third of five dragged onto the first: two single moves, two saves, now first.
    EXPECT_EQ(e.Reorder(ListId::SelectedMeasures, 2, 0), 0);
    EXPECT_EQ(names(e.Measures), (std::vector<std::string>{"Price", "Sales", "Qty", "Cost", "Margin"}));
    EXPECT_EQ(e.saved, std::vector<ListId>(2, ListId::SelectedMeasures));
    e.saved.clear();
    EXPECT_EQ(e.Reorder(ListId::SelectedMeasures, 0, 4), 4);
    EXPECT_EQ(e.saved.size(), 4u);
    EXPECT_EQ(e.Reorder(ListId::SelectedMeasures, 1, -1), 1); // no drop target: nothing
    EXPECT_EQ(e.saved.size(), 4u);
}

TEST(QueryEditor, MoveBetweenRowsAndColumnsSavesRowsThenColumns)
{
    Editor e;
    e.AddDimension(ListId::Rows, 0, true);
    e.AddDimension(ListId::Columns, 1, false);
    e.AddDimension(ListId::Columns, 2, true);
    e.saved.clear();
    // The second argument is the source index in the list named first. The item is appended at
    // index 1 of the rows and keeps its "0" subtotals.
    EXPECT_EQ(e.MoveBetween(ListId::Columns, 0, -1), 1); // no item under the pointer: appended
    EXPECT_EQ(names(e.Rows), (std::vector<std::string>{"Region", "Month"}));
    EXPECT_EQ(names(e.Columns), (std::vector<std::string>{"Year"}));
    EXPECT_EQ(e.Rows[1].SubTotals, "0");
    // Both directions save Rows before Columns.
    EXPECT_EQ(e.saved, (std::vector<ListId>{ListId::Rows, ListId::Columns}));
    e.saved.clear();
    EXPECT_EQ(e.MoveBetween(ListId::Rows, 0, 0), 0);
    EXPECT_EQ(names(e.Columns), (std::vector<std::string>{"Region", "Year"}));
    EXPECT_EQ(e.saved, (std::vector<ListId>{ListId::Rows, ListId::Columns}));
}

TEST(QueryEditor, RemoveAndProperties)
{
    Editor e;
    e.AddDimension(ListId::Columns, 0, true);
    e.AddRestriction({"11", "1", "Region", "0", "0", "North", ""});
    e.saved.clear();
    // Removing from an empty list, or from the available dimensions, fails and saves nothing.
    EXPECT_FALSE(e.Remove(ListId::Rows, 0));
    EXPECT_FALSE(e.Remove(ListId::Dimensions, 0));
    EXPECT_TRUE(e.saved.empty());
    EXPECT_TRUE(e.SetSubTotals(ListId::Columns, 0, true)); // saved even when unchanged
    EXPECT_TRUE(e.SetRestriction(0, "5", "A", "B"));
    EXPECT_EQ(e.Restrictions[0].Kind, "5");
    EXPECT_TRUE(e.Remove(ListId::Restrictions, 0));
    EXPECT_TRUE(e.Remove(ListId::Columns, 0));
    // One save for each call that succeeded, in call order.
    EXPECT_EQ(e.saved, (std::vector<ListId>{ListId::Columns, ListId::Restrictions, ListId::Restrictions, ListId::Columns}));
}
