// Raising M errors and mapping them to $ECODE codes; the MError texts of engine.h.
#include "mumps/errors.h"

#include "mumps/engine.h"

namespace mumps {

void raise(const char* name, std::string detail)
{
    throw ErrorM{name, std::move(detail), {}, false, false, nullptr};
}

void raiseCode(const char* code, const char* name, std::string detail)
{
    throw ErrorM{name, std::move(detail), {}, false, false, code};
}

std::string ecodeFor(const ErrorM& e)
{
    // Names that always mean one standard condition. Names raised for several conditions
    // (FUNCTION, COMMAND, ILLEGAL VALUE, SUBSCRIPT, ...) have no entry: their sites that match a
    // standard condition pass the code to raiseCode.
    static const struct { const char* name; const char* code; } catalogue[] = {
        {"NAKED", "M1"},         {"SELECT", "M4"},       {"UNDEFINED", "M6"},
        {"DIVIDE", "M9"},        {"NOLINE", "M13"},      {"NOROUTINE", "M13"},
        {"NOTEXTRINSIC", "M16"}, {"QUITARGREQD", "M17"}, {"MERGE", "M19"},
        {"TCOMMIT", "M44"},      {"TROLLBACK", "M44"},   {"PARAMETER", "M58"},
        {"MAXSTRING", "M75"},    {"MAXNUMBER", "M92"},   {"ECODE", "M101"},
    };
    if (e.code)
        return std::string(",") + e.code + ",";
    for (const auto& row : catalogue)
        if (e.name == row.name)
            return std::string(",") + row.code + ",";
    std::string out = ",Z";
    for (char c : e.name) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (u <= ' ' || u == 127 || c == ',') ? '_' : c;
    }
    return out + ",";
}

bool validEcode(const std::string& text)
{
    if (text.empty())
        return true;
    if (text.size() < 3 || text.front() != ',' || text.back() != ',')
        return false;
    size_t p = 1;
    while (p < text.size()) {
        size_t q = text.find(',', p);
        if (q == p)
            return false;  // an empty code
        char first = text[p];
        if (first != 'M' && first != 'U' && first != 'Z')
            return false;
        for (size_t i = p; i < q; ++i) {
            unsigned char u = static_cast<unsigned char>(text[i]);
            if (u < ' ' || u == 127)
                return false;
        }
        p = q + 1;
    }
    return true;
}

MError::MError(std::string name, std::string place, std::string detail)
    : std::runtime_error("<" + name + ">" + place + (detail.empty() ? "" : " *" + detail)),
      m_name(std::move(name)), m_place(std::move(place)), m_detail(std::move(detail))
{
}

std::string MError::text() const
{
    std::string t = "<" + m_name + ">" + m_place;
    if (!m_detail.empty())
        t += " *" + m_detail;
    return t;
}

}  // namespace mumps
