// The rules result window on hand-made streams: the reader's lines, the display texts of values
// fields, the two views, the sort rules with the state kept between windows, and a failing run.

#include "rules/arform.h"
#include "rules/rulesresult.h"

#include "common/localeformat.h"
#include "common/util.h"

#include "rulesfixture.h"

#include <QLocale>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <clocale>

using namespace rules;

using namespace rulestest;

namespace {
using Texts = std::vector<std::string>;
} // namespace

// The reader's lines: what becomes a premise set or a rule and what is ignored.
TEST(RulesReader, Lines)
{
    rules_data_t data;
    RulesReader reader(data);
    reader.OnRulesOutputLine(rule(values({"Milk"}), "5", "50")); // before any premise: ignored
    reader.OnRulesOutputLine("");
    reader.OnRulesOutputLine("\x17" "12\x05" "100");             // no such record: ignored
    reader.OnRulesOutputLine(premise(values({"Bread"}), "55.5") + "\x06" "extra");
    reader.OnRulesOutputLine(rule(values({"Butter"}), "38.12", "68.69"));
    reader.OnRulesOutputLine("\x07" "2");                        // a rule with its fields missing
    reader.OnRulesOutputLine(premise(values({"Beer"}), "30"));   // a premise set without rules
    ASSERT_EQ(data.PremiseSets.size(), 2u);
    const ruletarget_t& bread = data.PremiseSets[0];
    EXPECT_EQ(bread.Values, "\x05" "Bread");
    EXPECT_EQ(bread.Support, "55.5");
    ASSERT_EQ(bread.Consequences.size(), 2u);
    EXPECT_EQ(bread.Consequences[0].Values, "\x05" "Butter");
    EXPECT_EQ(bread.Consequences[0].Support, "38.12");
    EXPECT_EQ(bread.Consequences[0].Confidence, "68.69");
    EXPECT_EQ(bread.Consequences[1].Values, "");
    EXPECT_EQ(bread.Consequences[1].Confidence, "");
    EXPECT_TRUE(data.PremiseSets[1].Consequences.empty());
}

// Values fields shown by the dimensions' types, joined with " + ".
TEST(RulesReader, ValuesTexts)
{
    ovtest::app();
    struct Row {
        const char* what;
        std::string field;
        std::vector<int> types;
        QString shown;
    };
    const Row rows[] = {
        {"one string", values({"Bread"}), {0}, "Bread"},
        {"two, joined", values({"Student", "Beer"}), {0, 0}, "Student + Beer"},
        {"fewer pieces than dimensions", values({"Student"}), {0, 0, 0}, "Student +  + "},
        {"more pieces than dimensions", values({"a", "b", "c"}), {0}, "a"},
        {"text before the first byte 5 unused", "junk" + values({"x"}), {0}, "x"},
        {"a date premise", values({"66840", "Tea"}), {2, 0}, ovc::FormatDimensionValue(2, "66840") + " + Tea"},
        {"an empty field", "", {0}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(FormatValuesText(r.field, r.types), r.shown);
    }
    EXPECT_EQ(FormatValuesText(values({"66840"}), {2}), ovc::FormatDate(QDate(2024, 1, 1)));  // four-digit year
}

// Percent texts compare as numbers read with '.', whatever the locale; no number sorts first.
TEST(RulesReader, CompareNumericText)
{
    ovtest::app();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // where installed; the comparison must not care
    struct Row {
        const char* a;
        const char* b;
        int sign;
    };
    const Row rows[] = {{"12.3", "12.1", 1}, {"12.1", "12.3", -1}, {"0.0", "0.4", -1}, {"0.4", "0.8", -1},
                        {"0.8", "0.0", 1},   {"100", "99.99", 1}, {"5", "5.00", 0},   {"abc", "0", -1},
                        {"0", "abc", 1},     {"abc", "", 0},      {"12,3", "1", -1},  {" 7 ", "7", 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        const int c = CompareNumericText(r.a, r.b);
        EXPECT_EQ((c > 0) - (c < 0), r.sign);
    }
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// The two views after a run: every rule in All (by premise, ignoring case), every premise set
// in What with its support, the rules of the selected set in If.
TEST(RulesResultWindow, Views)
{
    SortColumn = 1000;
    SortAscending = 1;
    ResultWindow w({premise(values({"bread"}), "55"), rule(values({"Butter"}), "38", "69.09"), rule(values({"Milk"}), "10", "18.18"),
              premise(values({"Beer"}), "30"), premise(values({"apples"}), "12"), rule(values({"Water"}), "1.5", "12.5")});
    EXPECT_EQ(w.column(*w.form.AllList(), 0), (Texts{"apples", "bread", "bread"}));
    EXPECT_EQ(w.column(*w.form.AllList(), 1), (Texts{"Water", "Butter", "Milk"}));
    EXPECT_EQ(w.column(*w.form.AllList(), 3), (Texts{"12.5", "69.09", "18.18"}));
    EXPECT_EQ(w.column(*w.form.WhatList(), 0), (Texts{"bread", "Beer", "apples"})); // arrival order
    EXPECT_EQ(w.column(*w.form.WhatList(), 1), (Texts{"55", "30", "12"}));
    EXPECT_EQ(w.form.IfList()->rowCount(), 0);

    auto* what = w.form.findChild<QTreeView*>("lvWhat");
    what->selectionModel()->select(what->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(w.column(*w.form.IfList(), 0), (Texts{"Butter", "Milk"}));
    EXPECT_EQ(w.column(*w.form.IfList(), 2), (Texts{"69.09", "18.18"}));
    // A set without rules empties If; a click that selects nothing keeps it.
    what->selectionModel()->select(what->model()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(w.form.IfList()->rowCount(), 0);
    what->selectionModel()->select(what->model()->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    what->selectionModel()->clearSelection();
    EXPECT_EQ(w.column(*w.form.IfList(), 0), (Texts{"Water"}));
}

// Column clicks: the first sorts descending, the next ascending; a view switch resets the state
// of All and What; the next window starts with the state the last one left.
TEST(RulesResultWindow, SortState)
{
    SortColumn = 1000;
    SortAscending = 1;
    IfSortColumn = 1000;
    IfSortAscending = 1;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const std::vector<std::string> lines{premise(values({"A"}), "50"),       rule(values({"a"}), "12.3", "0.8"),
                                         rule(values({"b"}), "12.1", "0.0"), rule(values({"c"}), "0.4", "0.4"),
                                         premise(values({"B"}), "40"),       rule(values({"d"}), "x", "x"),
                                         premise(values({"C"}), "abc")};
    {
        ResultWindow w(lines);
        w.click("lvAll", 3);
        EXPECT_EQ(w.column(*w.form.AllList(), 3), (Texts{"0.8", "0.4", "0.0", "x"}));
        w.click("lvAll", 3);
        EXPECT_EQ(w.column(*w.form.AllList(), 3), (Texts{"x", "0.0", "0.4", "0.8"}));
        w.click("lvAll", 2);
        EXPECT_EQ(w.column(*w.form.AllList(), 2), (Texts{"12.3", "12.1", "0.4", "x"}));
        EXPECT_EQ(SortColumn, 2);
        EXPECT_EQ(SortAscending, 0);

        w.form.findChild<QToolButton*>("sbWhatIf")->click();
        EXPECT_EQ(SortColumn, 1000);
        EXPECT_EQ(SortAscending, 1);
        EXPECT_EQ(w.column(*w.form.AllList(), 2), (Texts{"12.3", "12.1", "0.4", "x"})); // rows keep their order
        w.click("lvWhat", 1);
        EXPECT_EQ(w.column(*w.form.WhatList(), 1), (Texts{"50", "40", "abc"}));
        w.click("lvWhat", 1);
        EXPECT_EQ(w.column(*w.form.WhatList(), 1), (Texts{"abc", "40", "50"}));
        w.click("lvWhat", 0);
        EXPECT_EQ(w.column(*w.form.WhatList(), 0), (Texts{"C", "B", "A"}));

        auto* what = w.form.findChild<QTreeView*>("lvWhat");
        what->selectionModel()->select(what->model()->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        w.click("lvIf", 2);
        EXPECT_EQ(w.column(*w.form.IfList(), 2), (Texts{"0.8", "0.4", "0.0"}));
        EXPECT_EQ(IfSortColumn, 2);
        EXPECT_EQ(IfSortAscending, 0);
        w.form.findChild<QToolButton*>("sbAll")->click();
        EXPECT_EQ(IfSortColumn, 2); // the If state is not reset by the view buttons
        w.click("lvAll", 1);
        EXPECT_EQ(w.column(*w.form.AllList(), 1), (Texts{"d", "c", "b", "a"}));
    }
    // The next window sorts All by the state the last one left: consequence, descending.
    ResultWindow next(lines);
    EXPECT_EQ(next.column(*next.form.AllList(), 1), (Texts{"d", "c", "b", "a"}));
    next.click("lvAll", 1);
    EXPECT_EQ(next.column(*next.form.AllList(), 1), (Texts{"a", "b", "c", "d"}));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// A failing run: handler detached, views empty (also what arrived before the failure), the
// error kept for the caller and the window closed.
TEST(RulesResultWindow, FailingRun)
{
    ovtest::TempSettings settings;
    FakeSession server;
    server.onExecute = [&](const std::string&) -> std::string {
        server.push(premise(values({"A"}), "50"));
        server.push(rule(values({"a"}), "12.3", "0.8"));
        throw std::runtime_error("<U-OVNOCUBE>Cube+2^OV51");
    };
    TARForm form;
    form.SetConnect(&server);
    form.SetDefinition(definition({"0"}, {"0"}));
    form.FirstShow();
    ASSERT_TRUE(form.ShowError());
    EXPECT_FALSE(server.groupRead);
    EXPECT_EQ(form.AllList()->rowCount(), 0);
    EXPECT_EQ(form.WhatList()->rowCount(), 0);
    EXPECT_TRUE(form.Result.PremiseSets.empty());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}
