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
// inside a record, or after a name without its source, is truncated and refused.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

struct RoutineRecord {
    std::string name;
    std::string source;
};

// The routines of a routine file, in file order. Throws std::runtime_error naming the byte
// offset of the first fault (truncated record, missing source, bad routine name).
std::vector<RoutineRecord> parseRoutineFile(std::string_view bytes);

}  // namespace server
