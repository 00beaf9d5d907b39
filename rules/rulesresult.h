// The result of a rules run as the server streams it from GetData^OV5AR: the records of the
// premise sets and their rules, the reader of the stream's lines, the display texts of a
// values field and the numeric comparison of percent texts. No widgets.
//
// The stream (one line per chunk; the first byte of a line is its separator):
//
//   LINE                                         MEANING
//   6 PV 6 support                               a premise set with support >= the minimum
//   7 n 7 CV 7 rule support 7 confidence         a rule of the last premise set, within the bounds
//   anything else, an empty line                 ignored
//
// PV and CV hold one value per premise (consequence) dimension, each after a byte 5; n (the
// transactions holding the rule) is not shown. Percents have '.' and at most two decimals.
// A consequence line before any premise line is ignored.
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace rules {

// One rule of a premise set: its consequence and percents, texts as received.
struct arconseq_t {
    std::string Support;    // rule support, percent text
    std::string Confidence; // rule confidence, percent text
    std::string Values;     // the consequence values field
};

// One premise set with its rules in arrival order.
struct ruletarget_t {
    std::string Values;  // the premise values field
    std::string Support; // support of the premise set, percent text
    std::vector<arconseq_t> Consequences;
};

// The result of one run.
struct rules_data_t {
    std::string RuleName;
    int PremiseCount = 0;     // rows of the premise list at run time
    int ConsequenceCount = 0; // rows of the consequence list
    std::vector<ruletarget_t> PremiseSets; // in arrival order
};

// Reads the stream of one run into "Result" (the group-read handler's work).
class RulesReader {
public:
    explicit RulesReader(rules_data_t& result) : m_result(result) {}
    // Reads one line of the stream.
    void OnRulesOutputLine(std::string_view line);
    // Forgets the premise set that consequence lines go to (before a new run).
    void Reset() { m_current = -1; }

private:
    rules_data_t& m_result;
    long m_current = -1; // index of the premise set consequence lines go to; -1 before the first
};

// The display text of a values field: piece i + 1 at byte 5 is the value of dimension i, for
// each of the "types" (dimension type codes, in list order), shown by its type and joined with
// " + "; a missing piece is an empty value, pieces past the dimensions are ignored.
QString FormatValuesText(std::string_view values, const std::vector<int>& types);

// The number of a percent text read with '.' as the decimal point (blanks around it allowed),
// or NaN when the text is no number.
double PercentValue(std::string_view text);
// Compares two percent texts by their numbers: negative, 0 or positive. A text that is no
// number sorts before every number; two of them are equal. Never fails.
int CompareNumericText(std::string_view a, std::string_view b);
// The same over numbers PercentValue read (NaN for no number).
int ComparePercents(double a, double b);

} // namespace rules
