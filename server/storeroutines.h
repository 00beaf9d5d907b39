// The server side of the Orvanta store as its installers and the programs see it: the eight
// store routines, the version they must report, the connect-time test of a database, and what
// a routine file must hold to install the store. Shared by ovmeta's installer, the programs'
// store check (common/login.h) and 'kestrumd install-routines', so that all of them test the
// same thing. Library kestrum_routinefile: no engine, no Qt.
#pragma once

#include "server/routinefile.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// The store routines, in the order they are tested.
inline constexpr std::array<const char*, 8> kStoreRoutines = {"OV51", "OV52", "OV5AF", "OV5MD",
                                                              "OV5SQ", "OV5UR", "OV5AR", "OV5TAB"};
// The store version the programs need, and the request that reads the installed one.
inline constexpr double kStoreVersion = 5.1;
inline constexpr const char* kStoreVersionText = "5.1";
inline constexpr const char* kStoreVersionRequest = "$$GetR9ServerVersion^OV51()";

// The request that tests for one store routine: ''$d(^rOBJ("<routine>")), "1" when present.
std::string storeRoutineRequest(std::string_view routine);

// A version reply as a number, read as strtod reads it in the C locale (leading blanks, a
// sign, the longest decimal number; 0 when there is none).
double storeVersionNumber(std::string_view reply);

// The connect-time test of a database.
struct StoreTest {
    enum class Result { Current, Absent, Outdated };
    Result result = Result::Absent;
    std::string missing;  // Absent: the first store routine not found
    std::string version;  // Current, Outdated: the version reply
    // "the store routine OV5MD is missing", "the store reports version 5.05, not 5.1 or later".
    std::string describe() const;
};

// Sends the tests through "read" (an M expression in, its value out): each store routine's
// presence in order, stopping at the first absent one, then the version. Errors of "read"
// propagate.
StoreTest testStore(const std::function<std::string(const std::string& expression)>& read);

// The store routines that "routines" lacks, in test order.
std::vector<std::string> missingStoreRoutines(const std::vector<RoutineRecord>& routines);
// True when "routines" holds at least one store routine.
bool holdsStoreRoutine(const std::vector<RoutineRecord>& routines);
// Refuses a routine file (RoutineFileError naming "file" and the missing routines) unless
// "routines", read from it, holds all the store routines.
void requireStoreRoutines(const std::string& file, const std::vector<RoutineRecord>& routines);

}  // namespace server
