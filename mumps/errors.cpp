// Raising M errors and mapping them to $ECODE codes; the MError texts of engine.h.
#include "mumps/errors.h"

#include "mumps/engine.h"

#include <cstring>

namespace mumps {

void raise(const char* name, std::string detail)
{
    throw ErrorM{name, std::move(detail), {}, false};
}

std::string ecodeFor(const std::string& name)
{
    static const struct { const char* name; const char* code; } table[] = {
        {"UNDEFINED", "M6"}, {"NOLINE", "M13"}, {"DIVIDE", "M9"}, {"SUBSCRIPT", "M2"},
        {"MAXSTRING", "M75"}, {"NOROUTINE", "M14"}, {"LIST", "M105"},
        {"COMMAND", "M16"}, {"PARAMETER", "M58"}, {"FUNCTION", "M3"},
    };
    for (const auto& row : table)
        if (name == row.name)
            return std::string(",") + row.code + ",";
    return ",Z" + name + ",";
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
