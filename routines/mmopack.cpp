// mmopack: writes the routine file OV.ALL.mmo from M source files, at build time.
// Usage: mmopack OUTPUT HEADER FILE.m...   (routines in file order; a routine's name is its
// file name without ".m", its object code the source text as it stands).
//
// File layout, read front to back by the installers:
//   OFFSET  SIZE  MEANING
//   0       2     length N of the record, unsigned little-endian
//   2       N     the record's bytes
// Records: one header record (HEADER, e.g. "Orvanta 5.1"), then per routine a name record and
// an object code record, then a record of length 0. No record may pass 32,768 bytes: a routine
// that does not fit fails the build, as does a name the installers could not quote.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxRecordBytes = 32768;  // what the installers accept in one record

bool appendRecord(std::string& out, const std::string& bytes, const std::string& what)
{
    // The 2-byte length cannot say 65,536 or more, and the readers stop at 32,768.
    if (bytes.size() > kMaxRecordBytes) {
        std::cerr << "mmopack: " << what << " is " << bytes.size() << " bytes; a record holds at most "
                  << kMaxRecordBytes << " bytes\n";
        return false;
    }
    out.push_back(static_cast<char>(bytes.size() & 0xff));
    out.push_back(static_cast<char>((bytes.size() >> 8) & 0xff));
    out += bytes;
    return true;
}

// A routine name the installers can put between double quotes: %, letters, digits.
bool validRoutineName(const std::string& name)
{
    if (name.empty() || name.size() > 31)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!(alpha || (digit && i > 0) || (c == '%' && i == 0)))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: mmopack OUTPUT HEADER FILE.m...\n";
        return 2;
    }
    const std::filesystem::path output = argv[1];
    std::string file;
    if (!appendRecord(file, argv[2], "the header"))
        return 1;

    for (int i = 3; i < argc; ++i) {
        const std::filesystem::path source = argv[i];
        const std::string name = source.stem().string();
        if (!validRoutineName(name)) {
            std::cerr << "mmopack: " << source << ": \"" << name << "\" is not a routine name\n";
            return 1;
        }
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            std::cerr << "mmopack: cannot read " << source << "\n";
            return 1;
        }
        const std::string code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The first line names the routine: "NAME ; comment".
        const std::string first = code.substr(0, code.find('\n'));
        if (first.compare(0, name.size(), name) != 0 || first.size() == name.size() ||
            (first[name.size()] != ' ' && first[name.size()] != '\t')) {
            std::cerr << "mmopack: " << source << ": the first line must begin with \"" << name << " \"\n";
            return 1;
        }
        if (!appendRecord(file, name, "the name " + name) ||
            !appendRecord(file, code, "routine " + name + " (" + source.string() + ")"))
            return 1;
    }
    appendRecord(file, std::string(), "the end record");

    // Write beside the target and rename, so a failed build never leaves half a file.
    std::filesystem::create_directories(output.parent_path());
    const std::filesystem::path temp = output.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        if (!out.flush()) {
            std::cerr << "mmopack: cannot write " << temp << "\n";
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, output, ec);
    if (ec) {
        std::cerr << "mmopack: cannot rename " << temp << " to " << output << ": " << ec.message() << "\n";
        return 1;
    }
    return 0;
}
