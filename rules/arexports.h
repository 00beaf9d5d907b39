// Exports of the rules result window: the current list (all rules, or the rules of the selected
// premise set) as comma-separated or tab-delimited text and as an HTML page with the rules'
// header lines, and those header lines, which the report prints too. No widgets.
#pragma once

#include "rules/rulemodels.h"
#include "rules/rulesstore.h"

#include <string>
#include <vector>

namespace rules {

// The lines under the title of the HTML export and the report: "Rules: ", "Cube: ", "Date: "
// ("date" as given), "Premises: ", "Consequences: ", "Joins: " with the names joined by ", "
// (each only when its list is not empty), then the four bounds with "%".
std::vector<std::string> RulesHeaderLines(const RulesDefinition& def, const std::string& date);

// The rows of "list" in their displayed order, every cell, no header row: comma-separated
// (CsvField's quoting) or tab-delimited, rows joined by CR LF, nothing after the last.
std::string RulesCsv(const RuleListModel& list);
std::string RulesTab(const RuleListModel& list);
// The HTML page of "list": the style sheet, the title "Orvanta Association Rules Report", the
// header lines, a table with the column captions and then the rows. Every text is escaped.
std::string RulesHtml(const RuleListModel& list, const std::vector<std::string>& headerLines);

} // namespace rules
