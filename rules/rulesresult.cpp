// Reading the rules stream, the display texts of values fields, the percent comparison.

#include "rules/rulesresult.h"

#include "common/util.h"
#include "connection/mpiece.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace rules {

void RulesReader::OnRulesOutputLine(std::string_view line)
{
    if (line.empty())
        return;
    const char marker = line.front();
    if (marker != '\x06' && marker != '\x07')
        return;
    const TMPiece pieces(line, marker);
    if (marker == '\x06') {
        ruletarget_t set;
        set.Values = pieces.GetPiece(1);
        set.Support = pieces.GetPiece(2);
        m_result.PremiseSets.push_back(std::move(set));
        m_current = long(m_result.PremiseSets.size()) - 1;
        return;
    }
    if (m_current < 0)
        return;
    arconseq_t rule;
    rule.Values = pieces.GetPiece(2);
    rule.Support = pieces.GetPiece(3);
    rule.Confidence = pieces.GetPiece(4);
    m_result.PremiseSets[size_t(m_current)].Consequences.push_back(std::move(rule));
}

QString FormatValuesText(std::string_view values, const std::vector<int>& types)
{
    const TMPiece pieces(values, '\x05');
    QString out;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i > 0)
            out += QStringLiteral(" + ");
        out += ovc::FormatDimensionValue(types[i], pieces.GetPiece(int(i) + 1));
    }
    return out;
}

double PercentValue(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // from_chars takes no '+'; the server never writes one, but a typed text might.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::numeric_limits<double>::quiet_NaN();
    return v;
}

int ComparePercents(double a, double b)
{
    const bool aNumber = !std::isnan(a), bNumber = !std::isnan(b);
    if (!aNumber || !bNumber)
        return int(aNumber) - int(bNumber);
    return a < b ? -1 : a > b ? 1 : 0;
}

int CompareNumericText(std::string_view a, std::string_view b)
{
    return ComparePercents(PercentValue(a), PercentValue(b));
}

} // namespace rules
