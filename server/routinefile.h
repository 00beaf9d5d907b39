// Reader of routine files (*.mmo), shared by 'kestrumd install-routines' and ovmeta's server
// installer: the whole file is checked before anything is installed. Library
// kestrum_routinefile: no engine, no Qt, no libsodium.
//
//   OFFSET  SIZE  MEANING (one record)
//   0       2     length N, unsigned little-endian
//   2       N     the record's bytes, any byte values
//
// Records: one header record (ignored), then pairs (routine name, routine source), ended by a
// name record of length 0 or by the end of the file at a pair boundary. A file that ends
// inside a record, or after a name without its source, is truncated and refused. A file cut
// at a pair boundary reads as a shorter file: what a file must hold to be whole (the eight
// store routines) is checked by the installers with storeroutines.h.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

struct RoutineRecord {
    std::string name;
    std::string source;
};

// The routines of a routine file, in file order. Throws std::runtime_error telling what is
// wrong and the byte offset of the first fault (truncated record, missing source, bad
// routine name); the text names no file.
std::vector<RoutineRecord> parseRoutineFile(std::string_view bytes);

// A routine file that the installers refuse, or whose installation failed and was undone:
// what() names the file, tells what is wrong and that nothing was installed.
class RoutineFileError : public std::runtime_error {
public:
    RoutineFileError(const std::string& file, const std::string& fault);
};

// Reads the routine file "path" (a path as the file system takes it) whole and parses it.
// Throws RoutineFileError when it cannot be read or is faulty.
std::vector<RoutineRecord> readRoutineFile(const std::string& path);

}  // namespace server
