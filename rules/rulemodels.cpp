// Display texts of a rules result and the models of the result window's three lists.

#include "rules/rulemodels.h"

#include <algorithm>
#include <functional>

namespace rules {

// Display entries are built once per premise set and per rule. Rules of all sets share one flat
// vector in set order, and m_firstRule[i] is the index of set i's first rule in it. Only a pointer
// to "data" is kept, so the data must outlive the display.
RulesDisplay::RulesDisplay(const rules_data_t& data, const std::vector<int>& premiseTypes,
                           const std::vector<int>& consequenceTypes)
    : m_data(&data)
{
    m_sets.reserve(data.PremiseSets.size());
    m_firstRule.reserve(data.PremiseSets.size());
    for (const ruletarget_t& set : data.PremiseSets) {
        Entry e;
        e.text = FormatValuesText(set.Values, premiseTypes);
        // The sort key is the case-folded text, so sorting by text ignores case while the shown
        // text keeps it.
        e.key = e.text.toCaseFolded();
        e.support = PercentValue(set.Support);
        m_sets.push_back(std::move(e));
        m_firstRule.push_back(m_rules.size());
        for (const arconseq_t& rule : set.Consequences) {
            Entry r;
            r.text = FormatValuesText(rule.Values, consequenceTypes);
            r.key = r.text.toCaseFolded();
            r.support = PercentValue(rule.Support);
            r.confidence = PercentValue(rule.Confidence);
            m_rules.push_back(std::move(r));
        }
    }
}

RuleListModel::RuleListModel(Kind kind, QObject* parent) : QAbstractTableModel(parent), m_kind(kind) {}

void RuleListModel::setRows(const RulesDisplay* display, std::vector<Row> rows)
{
    // The display is only pointed to, not owned. The rows name (set, rule) indexes into its data,
    // so they must come from the same display.
    beginResetModel();
    m_display = display;
    m_rows = std::move(rows);
    endResetModel();
}

int RuleListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RuleListModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // All has premise, consequence, support and confidence; What has premise and support; If has
    // consequence, support and confidence.
    return m_kind == Kind::All ? 4 : m_kind == Kind::What ? 2 : 3;
}

RuleListModel::CellSource RuleListModel::cellSource(int row, int column) const
{
    // Without a display, or for a row out of range, both pointers stay null and the cell is empty.
    if (!m_display || row < 0 || size_t(row) >= m_rows.size())
        return {};
    const Row& r = m_rows[size_t(row)];
    const ruletarget_t& set = m_display->Data()->PremiseSets[size_t(r.set)];
    // The rule is looked up only when a column asks for it, so What rows, whose rule index is −1,
    // never index the consequences.
    auto rule = [&]() -> const arconseq_t& { return set.Consequences[size_t(r.rule)]; };
    switch (m_kind) {
    case Kind::All:
        switch (column) {
        case 0: return {&m_display->Premise(r.set).text, nullptr};
        case 1: return {&m_display->Rule(r.set, r.rule).text, nullptr};
        case 2: return {nullptr, &rule().Support};
        case 3: return {nullptr, &rule().Confidence};
        }
        break;
    case Kind::What:
        switch (column) {
        case 0: return {&m_display->Premise(r.set).text, nullptr};
        case 1: return {nullptr, &set.Support};
        }
        break;
    case Kind::If:
        switch (column) {
        case 0: return {&m_display->Rule(r.set, r.rule).text, nullptr};
        case 1: return {nullptr, &rule().Support};
        case 2: return {nullptr, &rule().Confidence};
        }
        break;
    }
    return {};
}

QString RuleListModel::cellText(int row, int column) const
{
    const CellSource source = cellSource(row, column);
    // A display text wins over a percent; a cell with neither, such as an unknown column, gives an
    // empty text.
    if (source.shown)
        return *source.shown;
    if (source.percent)
        return QString::fromStdString(*source.percent);
    return {};
}

void RuleListModel::appendCellText(std::string& out, int row, int column) const
{
    const CellSource source = cellSource(row, column);
    if (source.percent) {
        out += *source.percent;
        return;
    }
    if (!source.shown)
        return;
    // Most texts are ASCII: their UTF-8 is one byte per character, appended without a copy.
    const QString& text = *source.shown;
    // Characters below 0x80 have a one-byte UTF-8 form equal to their code, so the direct append
    // gives the same bytes as toUtf8.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        for (QChar c : text)
            out += char(c.unicode());
        return;
    }
    const QByteArray bytes = text.toUtf8();
    out.append(bytes.constData(), size_t(bytes.size()));
}

QVariant RuleListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return cellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        // The percent columns are right-aligned.
        const bool number = m_kind == Kind::All ? index.column() >= 2 : index.column() >= 1;
        return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return {};
}

QVariant RuleListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    static const char* const all[] = {"Premise", "Consequence", "Rule Support, %", "Rule Confidence, %"};
    static const char* const what[] = {"Premise", "Support, %"};
    static const char* const ifs[] = {"Consequence", "Support, %", "Confidence, %"};
    // Sections outside the kind's columns give no header, which also keeps the name tables from
    // being read past their end.
    if (section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole) {
        const char* const* names = m_kind == Kind::All ? all : m_kind == Kind::What ? what : ifs;
        return QString::fromLatin1(names[section]);
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment((section == 0 || (m_kind == Kind::All && section == 1) ? Qt::AlignLeft : Qt::AlignRight)
                                                 | Qt::AlignVCenter));
    return {};
}

void RuleListModel::sortRows(int column, bool ascending)
{
    if (!m_display || m_rows.size() < 2)
        return;
    const RulesDisplay& d = *m_display;
    auto premiseKey = [&d](const Row& r) -> const QString& { return d.Premise(r.set).key; };
    auto ruleKey = [&d](const Row& r) -> const QString& { return d.Rule(r.set, r.rule).key; };
    // Comparing the case-folded keys with a case-sensitive compare orders by text without regard
    // to case. The result is negative, zero or positive.
    auto byText = [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive); };
    std::function<int(const Row&, const Row&)> compare;
    switch (m_kind) {
    case Kind::All:
        if (column == 1)
            compare = [&](const Row& a, const Row& b) { return byText(ruleKey(a), ruleKey(b)); };
        else if (column == 2)
            compare = [&d](const Row& a, const Row& b) { return ComparePercents(d.Rule(a.set, a.rule).support, d.Rule(b.set, b.rule).support); };
        else if (column == 3)
            compare = [&d](const Row& a, const Row& b) {
                return ComparePercents(d.Rule(a.set, a.rule).confidence, d.Rule(b.set, b.rule).confidence);
            };
        else
            compare = [&](const Row& a, const Row& b) { return byText(premiseKey(a), premiseKey(b)); };
        break;
    case Kind::What:
        if (column == 1)
            compare = [&d](const Row& a, const Row& b) { return ComparePercents(d.Premise(a.set).support, d.Premise(b.set).support); };
        else
            compare = [&](const Row& a, const Row& b) { return byText(premiseKey(a), premiseKey(b)); };
        break;
    case Kind::If:
        if (column == 1)
            compare = [&d](const Row& a, const Row& b) { return ComparePercents(d.Rule(a.set, a.rule).support, d.Rule(b.set, b.rule).support); };
        else if (column == 2)
            compare = [&d](const Row& a, const Row& b) {
                return ComparePercents(d.Rule(a.set, a.rule).confidence, d.Rule(b.set, b.rule).confidence);
            };
        else
            compare = [&](const Row& a, const Row& b) { return byText(ruleKey(a), ruleKey(b)); };
        break;
    }
    beginResetModel();
    // The stable sort keeps tied rows in their previous order. Descending flips the test rather
    // than reversing the result, so ties keep their order in both directions.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [&](const Row& a, const Row& b) { return ascending ? compare(a, b) < 0 : compare(a, b) > 0; });
    endResetModel();
}

std::vector<RuleListModel::Row> AllRuleRows(const RulesDisplay& display)
{
    std::vector<RuleListModel::Row> rows;
    const auto& sets = display.Data()->PremiseSets;
    // The rules are counted first so the vector is reserved once.
    size_t n = 0;
    for (const ruletarget_t& s : sets)
        n += s.Consequences.size();
    rows.reserve(n);
    for (size_t i = 0; i < sets.size(); ++i)
        for (size_t k = 0; k < sets[i].Consequences.size(); ++k)
            rows.push_back({int(i), int(k)});
    return rows;
}

std::vector<RuleListModel::Row> PremiseSetRows(const RulesDisplay& display)
{
    std::vector<RuleListModel::Row> rows(size_t(display.SetCount()));
    for (int i = 0; i < display.SetCount(); ++i)
        rows[size_t(i)] = {i, -1};
    return rows;
}

std::vector<RuleListModel::Row> RulesOfSetRows(const RulesDisplay& display, int set)
{
    std::vector<RuleListModel::Row> rows;
    // A set index out of range, such as −1 when no set is selected, gives no rows.
    if (set < 0 || set >= display.SetCount())
        return rows;
    const size_t n = display.Data()->PremiseSets[size_t(set)].Consequences.size();
    for (size_t k = 0; k < n; ++k)
        rows.push_back({set, int(k)});
    return rows;
}

} // namespace rules
