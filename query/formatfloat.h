// Number grouping of the query program: thousands separators put into a number that is
// already written as text ('.' as decimal point), and HTML colour texts for the exports.
// No state, no Qt widgets.
#pragma once

#include <string>
#include <string_view>

namespace query {

// "s" with its integer digits grouped by threes with "separator" when "group" is true;
// the sign, the fraction after the first '.', and an exponent after 'e'/'E' stay as they are.
std::string FormatFloatStr(std::string_view s, bool group, std::string_view separator);

// "#RRGGBB" of a colour value laid out as 0x00BBGGRR.
std::string ColorToHtml(int color);

} // namespace query
