// Reader of routine files (*.mmo); record layout in routinefile.h.
#include "server/routinefile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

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
            throw std::runtime_error("it is cut short: the length of the " + std::string(what) + " at offset " +
                                     std::to_string(start) + " is incomplete");
        std::size_t n = static_cast<unsigned char>(bytes[pos]) | (std::size_t(static_cast<unsigned char>(bytes[pos + 1])) << 8);
        pos += 2;
        if (bytes.size() - pos < n)
            throw std::runtime_error("it is cut short: the " + std::string(what) + " at offset " + std::to_string(start) +
                                     " needs " + std::to_string(n) + " bytes, " + std::to_string(bytes.size() - pos) +
                                     " are left");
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
    if (r.atEnd()) throw std::runtime_error("it is empty: there is no header record");
    r.record("header record");
    std::vector<RoutineRecord> routines;
    while (!r.atEnd()) {
        std::size_t at = r.pos;
        std::string_view name = r.record("routine name");
        if (name.empty()) break;
        if (!isRoutineName(name))
            throw std::runtime_error("bad routine name at offset " + std::to_string(at));
        if (r.atEnd())
            throw std::runtime_error("it is cut short: routine " + std::string(name) + " has no source record");
        std::string_view source = r.record("routine source");
        routines.push_back({std::string(name), std::string(source)});
    }
    return routines;
}

RoutineFileError::RoutineFileError(const std::string& file, const std::string& fault)
    : std::runtime_error("Routine file \"" + file + "\": " + fault + ". Nothing was installed; the database is unchanged.")
{
}

std::vector<RoutineRecord> readRoutineFile(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw RoutineFileError(path, "it is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RoutineFileError(path, std::string("it cannot be opened: ") + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw RoutineFileError(path, "it cannot be read");
    try {
        return parseRoutineFile(bytes);
    } catch (const std::runtime_error& e) {
        throw RoutineFileError(path, e.what());
    }
}

}  // namespace server
