// Number grouping and HTML colour texts of the query program.

#include "query/formatfloat.h"

#include <algorithm>

namespace query {

std::string FormatFloatStr(std::string_view s, bool group, std::string_view separator)
{
    if (s.empty())
        return {};
    const bool isSigned = s[0] == '+' || s[0] == '-';
    const size_t first = isSigned ? 1 : 0; // index of the first integer digit
    size_t end = s.size();                  // one past the last integer digit
    size_t dot = s.find('.');
    if (dot != std::string_view::npos)
        end = dot;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == 'e' || s[i] == 'E') {
            end = std::min(end, i);
            break;
        }
    }
    if (end < first)
        end = first;
    std::string digits;
    digits.reserve(s.size() + s.size() / 3 * separator.size());
    if (isSigned)
        digits += s[0];
    const size_t nInt = end - first;
    for (size_t i = 0; i < nInt; ++i) {
        digits += s[first + i];
        const size_t left = nInt - 1 - i; // digits still to come
        if (group && left > 0 && left % 3 == 0)
            digits.append(separator);
    }
    digits.append(s.substr(end));
    return digits;
}

std::string ColorToHtml(int color)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "#";
    for (int shift : {0, 8, 16}) {
        unsigned byte = (unsigned(color) >> shift) & 0xFFu;
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

} // namespace query
