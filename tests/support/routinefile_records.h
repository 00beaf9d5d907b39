// Test support, header only: routine files (*.mmo) built and taken apart byte by byte, for the
// suites that feed the routine-file reader and the installers. No Qt, no gtest.
//   OFFSET  SIZE  MEANING (one record)
//   0       2     length N, unsigned little-endian
//   2       N     the record's bytes
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ovtest {

// One record holding "bytes" (at most 65,535 of them).
inline std::string routineRecord(const std::string& bytes)
{
    return std::string{char(bytes.size() & 0xff), char((bytes.size() >> 8) & 0xff)} + bytes;
}

// The records of the routine file "bytes", the end marker dropped.
inline std::vector<std::string> routineRecords(const std::string& bytes)
{
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos + 2 <= bytes.size();) {
        const std::size_t n = static_cast<unsigned char>(bytes[pos]) | std::size_t(static_cast<unsigned char>(bytes[pos + 1])) << 8;
        out.push_back(bytes.substr(pos + 2, n));
        pos += 2 + n;
    }
    if (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

// The records of the routine file "storeFile" (the header and the store routines), then
// "count" routines ZR0... whose V() answers "tag", each "size" bytes long, then the end marker.
inline std::string storeFileWith(const std::string& storeFile, const std::string& tag, int count, std::size_t size)
{
    std::string out;
    for (const std::string& r : routineRecords(storeFile))
        out += routineRecord(r);
    for (int i = 0; i < count; ++i) {
        const std::string name = "ZR" + std::to_string(i);
        std::string source = name + " ; " + tag + "\nV() q \"" + tag + "\"\n ;";
        source += std::string(size > source.size() + 1 ? size - source.size() - 1 : 0, 'x') + "\n";
        out += routineRecord(name) + routineRecord(source);
    }
    return out + routineRecord("");
}

}  // namespace ovtest
