// The fact-loading code generator.
#include "meta/addcode.h"

namespace meta {

namespace {

// "name" for a comment line or a placeholder: control characters as blanks, so the name
// stays on its line.
std::string commentText(const std::string& name)
{
    std::string s = name;
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    return s;
}

// "text" for the inside of an M string literal: each double quote doubled.
std::string literalText(const std::string& text)
{
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        s += c;
        if (c == '"')
            s += '"';
    }
    return s;
}

}  // namespace

std::vector<std::string> addOneRecordCode(const std::string& cubeName, const std::vector<std::string>& dimensions,
                                          const std::vector<std::string>& measures)
{
    std::vector<std::string> lines = {
        " ; begin insertion",
        " ; Note: save order of dimensions and measures in lists",
        " ; create dimension values",
        " n dimvalues=\"\"",
    };
    for (const std::string& d : dimensions) {
        lines.push_back(" ; TODO : get dimension value of " + commentText(d));
        lines.push_back(" s dimvalues=dimvalues_$lb(\" value of " + literalText(commentText(d)) + " \")");
    }
    lines.push_back(" ; create measures values");
    lines.push_back(" n measvalues=\"\"");
    for (const std::string& m : measures) {
        lines.push_back(" ; TODO : get measure value of " + commentText(m));
        lines.push_back(" s measvalues=measvalues_$lb(\" value of " + literalText(commentText(m)) + " \")");
    }
    lines.push_back(" d AddFactData^OV51(\"" + literalText(cubeName) + "\",measvalues,dimvalues)");
    lines.push_back(" ; end insertion");
    return lines;
}

}  // namespace meta
