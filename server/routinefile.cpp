// Reader of routine files (*.mmo); record layout in routinefile.h.
#include "server/routinefile.h"

#include <stdexcept>

namespace server {

namespace {

struct Reader {
    std::string_view bytes;
    std::size_t pos = 0;

    bool atEnd() const { return pos == bytes.size(); }

    std::string_view record(const char* what)
    {
        std::size_t start = pos;
        if (bytes.size() - pos < 2)
            throw std::runtime_error("truncated routine file: " + std::string(what) + " length at offset " +
                                     std::to_string(start) + " is cut short");
        std::size_t n = static_cast<unsigned char>(bytes[pos]) | (std::size_t(static_cast<unsigned char>(bytes[pos + 1])) << 8);
        pos += 2;
        if (bytes.size() - pos < n)
            throw std::runtime_error("truncated routine file: " + std::string(what) + " at offset " +
                                     std::to_string(start) + " needs " + std::to_string(n) + " bytes, " +
                                     std::to_string(bytes.size() - pos) + " left");
        std::string_view r = bytes.substr(pos, n);
        pos += n;
        return r;
    }
};

bool isRoutineName(std::string_view name)
{
    if (name.empty() || name.size() > 31) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        if (i == 0 ? !(alpha || c == '%') : !(alpha || digit)) return false;
    }
    return true;
}

}  // namespace

std::vector<RoutineRecord> parseRoutineFile(std::string_view bytes)
{
    Reader r{bytes};
    if (r.atEnd()) throw std::runtime_error("empty routine file: no header record");
    r.record("header record");
    std::vector<RoutineRecord> routines;
    while (!r.atEnd()) {
        std::size_t at = r.pos;
        std::string_view name = r.record("routine name");
        if (name.empty()) break;
        if (!isRoutineName(name))
            throw std::runtime_error("bad routine name at offset " + std::to_string(at));
        if (r.atEnd())
            throw std::runtime_error("truncated routine file: routine " + std::string(name) + " has no source record");
        std::string_view source = r.record("routine source");
        routines.push_back({std::string(name), std::string(source)});
    }
    return routines;
}

}  // namespace server
