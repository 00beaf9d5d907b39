// The three lists of the rules result window as item models: all rules (premise, consequence,
// rule support, confidence), the premise sets with their support, and the rules of one premise
// set. The display texts and sort keys of a result are computed once (RulesDisplay); a model
// holds only the order of its rows, so a run of 100,000 rules is sorted by moving indexes.
// No widgets.
//
// Sort rules (Item1 against Item2, negated for a descending sort; stable, so equal rows keep
// their order):
//
//   list   column            comparison
//   All    1                 consequence texts, ignoring case
//   All    2 / 3             rule support / confidence as numbers (CompareNumericText)
//   All    any other (0)     premise texts, ignoring case
//   What   1                 premise-set support as numbers
//   What   any other         premise texts, ignoring case
//   If     1 / 2             rule support / confidence as numbers
//   If     any other         consequence texts, ignoring case
#pragma once

#include "rules/rulesresult.h"

#include <QAbstractTableModel>

#include <string>
#include <vector>

namespace rules {

// Texts and sort keys of every premise set and rule of one result.
class RulesDisplay {
public:
    struct Entry {
        QString text; // as shown
        QString key;  // case-folded text: the case-insensitive sort key
        double support = 0;    // NaN when the text is no number
        double confidence = 0; // rules only
    };

    RulesDisplay() = default;
    // Builds the texts of "data"; the type codes of the premise and consequence dimensions
    // (in list order) say how each value is shown.
    RulesDisplay(const rules_data_t& data, const std::vector<int>& premiseTypes, const std::vector<int>& consequenceTypes);

    const rules_data_t* Data() const { return m_data; }
    int SetCount() const { return int(m_sets.size()); }
    const Entry& Premise(int set) const { return m_sets[size_t(set)]; }
    const Entry& Rule(int set, int rule) const { return m_rules[size_t(m_firstRule[size_t(set)] + rule)]; }

private:
    const rules_data_t* m_data = nullptr;
    std::vector<Entry> m_sets;
    std::vector<Entry> m_rules;      // the rules of all sets, set by set
    std::vector<size_t> m_firstRule; // index in m_rules of each set's first rule
};

class RuleListModel : public QAbstractTableModel {
public:
    enum class Kind { All, What, If };
    // One row: a premise set and one of its rules (-1 in the What list).
    struct Row {
        int set = 0;
        int rule = -1;
    };

    RuleListModel(Kind kind, QObject* parent = nullptr);

    Kind kind() const { return m_kind; }
    // Replaces the rows; "display" must outlive them.
    void setRows(const RulesDisplay* display, std::vector<Row> rows);
    const std::vector<Row>& rows() const { return m_rows; }
    // Sorts the rows by "column" (see the table at the top of this file).
    void sortRows(int column, bool ascending);
    // The text of a cell as shown (exports and the report take these).
    QString cellText(int row, int column) const;
    // The same text appended to "out" as UTF-8 (the exports build their text this way).
    void appendCellText(std::string& out, int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // Where a cell's text is kept: a display text, or a percent as received; neither for a
    // cell outside the list.
    struct CellSource {
        const QString* shown = nullptr;
        const std::string* percent = nullptr;
    };
    CellSource cellSource(int row, int column) const;

    Kind m_kind;
    const RulesDisplay* m_display = nullptr;
    std::vector<Row> m_rows;
};

// The rows of the lists: every rule set by set, every premise set, the rules of premise set "set".
std::vector<RuleListModel::Row> AllRuleRows(const RulesDisplay& display);
std::vector<RuleListModel::Row> PremiseSetRows(const RulesDisplay& display);
std::vector<RuleListModel::Row> RulesOfSetRows(const RulesDisplay& display, int set);

} // namespace rules
