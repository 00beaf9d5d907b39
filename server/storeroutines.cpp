// The store's server side: routines, version, connect-time test (see storeroutines.h).
#include "server/storeroutines.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace server {

// The double negation maps any nonzero $d value (1, 10 or 11) to 1, so testStore only has to
// compare the reply with "1".
std::string storeRoutineRequest(std::string_view routine)
{
    return "''$d(^rOBJ(\"" + std::string(routine) + "\"))";
}

double storeVersionNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // The sign is taken by hand because std::from_chars accepts no leading '+'; "-5.05" gives
    // negative with v = 5.05, and then -5.05.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // A second sign, as in "+-5", leaves no number to read, so the reply counts as 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0;
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    (void)ptr;
    // For example, "1e999" overflows to HUGE_VAL, while "1e-999" underflows and gives 0.0.
    if (ec == std::errc::result_out_of_range) {
        // strtod gives +-HUGE_VAL or 0; the sign of the exponent tells which.
        const std::string_view rest = text.substr(i);
        const auto e = rest.find_first_of("eE");
        v = e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] == '-' ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        // No digits at all (for example "abc") gives 0, which is always below kStoreVersion.
        return 0;
    }
    return negative ? -v : v;
}

std::string StoreTest::describe() const
{
    switch (result) {
    case Result::Current:
        return "the store routines are in place, version " + version;
    case Result::Absent:
        return "the store routine " + missing + " is missing";
    case Result::Outdated:
        return "the store reports version " + version + ", not " + kStoreVersionText + " or later";
    }
    // Reached only for a result outside the three enumerators.
    return {};
}

StoreTest testStore(const std::function<std::string(const std::string& expression)>& read)
{
    StoreTest t;
    for (const char* routine : kStoreRoutines) {
        // Stops at the first absent routine, so 'missing' names only that one and 'version' stays
        // empty.
        if (read(storeRoutineRequest(routine)) != "1") {
            t.result = StoreTest::Result::Absent;
            t.missing = routine;
            return t;
        }
    }
    t.version = read(kStoreVersionRequest);
    // A reply of "5.05" reads as 5.05 < 5.1 and gives Outdated; "5.1" is equal and gives Current.
    t.result = storeVersionNumber(t.version) >= kStoreVersion ? StoreTest::Result::Current : StoreTest::Result::Outdated;
    return t;
}

std::vector<std::string> missingStoreRoutines(const std::vector<RoutineRecord>& routines)
{
    std::vector<std::string> missing;
    for (const char* routine : kStoreRoutines) {
        if (std::none_of(routines.begin(), routines.end(), [&](const RoutineRecord& r) { return r.name == routine; }))
            missing.push_back(routine);
    }
    return missing;
}

bool holdsStoreRoutine(const std::vector<RoutineRecord>& routines)
{
    return missingStoreRoutines(routines).size() < kStoreRoutines.size();
}

void requireStoreRoutines(const std::string& file, const std::vector<RoutineRecord>& routines)
{
    const std::vector<std::string> missing = missingStoreRoutines(routines);
    if (missing.empty()) return;
    std::string list, all;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    for (const char* r : kStoreRoutines) all += (all.empty() ? "" : ", ") + std::string(r);
    // If OV5SQ and OV5AR are missing, the message is "it lacks the store routines OV5SQ, OV5AR".
    std::string fault = missing.size() == kStoreRoutines.size()
                            ? "it holds none of the store routines"
                            : "it lacks the store routine" + std::string(missing.size() > 1 ? "s " : " ") + list;
    throw RoutineFileError(file, fault + " (the store needs all of " + all + ")");
}

}  // namespace server
