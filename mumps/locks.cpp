// The engine's lock table: grant, wait, count and release M LOCK names (rules in locks.h).
// One mutex guards the table; waiters sleep on a condition variable in short slices so an
// interrupt flag is seen even without wake().
#include "mumps/locks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

namespace mumps {

namespace {

// Longest sleep between two looks at the interrupt flag.
constexpr auto kPollSlice = std::chrono::milliseconds(50);

// Timeouts beyond this many seconds (about 30 years) count as no limit, so the deadline
// arithmetic never overflows.
constexpr double kForeverSeconds = 1e9;

std::string_view baseName(std::string_view ref) { return ref.substr(0, ref.find('(')); }

// Splits the subscripts of canonical reference text ^X(1,"a,b","c"_$C(1,2)) into their texts:
// commas separate subscripts only outside string literals and nested parentheses. Returns false
// for an unsubscripted name.
bool splitSubscripts(std::string_view ref, std::vector<std::string_view>& subs) {
    subs.clear();
    std::size_t open = ref.find('(');
    if (open == std::string_view::npos) return false;
    std::size_t start = open + 1, depth = 0;
    bool inString = false;
    for (std::size_t i = start; i < ref.size(); ++i) {
        char c = ref[i];
        if (inString) {
            if (c == '"') {
                if (i + 1 < ref.size() && ref[i + 1] == '"') ++i;  // a doubled quote inside the literal
                else inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if ((c == ',' || c == ')') && depth == 0) {
            subs.push_back(ref.substr(start, i - start));
            start = i + 1;
            if (c == ')') break;
        }
    }
    return true;
}

// True when references 'a' and 'b' (same unsubscripted name) are the same node or one is an
// ancestor of the other: the shorter subscript list is a prefix of the longer one. Canonical
// text is one spelling per subscript, so subscripts compare as text.
bool overlaps(std::string_view a, std::string_view b) {
    if (a == b) return true;
    thread_local std::vector<std::string_view> subsA, subsB;
    if (!splitSubscripts(a, subsA) || !splitSubscripts(b, subsB)) return true;  // the name covers all
    std::size_t n = std::min(subsA.size(), subsB.size());
    return std::equal(subsA.begin(), subsA.begin() + std::ptrdiff_t(n), subsB.begin());
}

}  // namespace

std::string LockTable::groupKey(const LockName& name) {
    std::string key = name.space;
    key += '\0';
    key.append(baseName(name.ref));
    return key;
}

bool LockTable::grantable(int jobId, std::span<const LockName> names) const {
    for (const LockName& name : names) {
        auto it = m_groups.find(groupKey(name));
        if (it == m_groups.end()) continue;
        for (const Entry& e : it->second)
            if (e.jobId != jobId && overlaps(e.ref, name.ref)) return false;
    }
    return true;
}

bool LockTable::lock(int jobId, std::span<const LockName> names, double timeoutSeconds,
                     const std::atomic<bool>* interrupted) {
    using Clock = std::chrono::steady_clock;
    if (std::isnan(timeoutSeconds)) timeoutSeconds = 0;
    bool forever = timeoutSeconds < 0 || timeoutSeconds > kForeverSeconds;
    Clock::time_point deadline =
        forever ? Clock::time_point::max()
                : Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));

    std::unique_lock guard(m_mutex);
    for (;;) {
        if (grantable(jobId, names)) break;
        if (interrupted && interrupted->load()) return false;
        Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        m_released.wait_until(guard, std::min(deadline, now + kPollSlice));
    }
    for (const LockName& name : names) {
        std::vector<Entry>& entries = m_groups[groupKey(name)];
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.jobId == jobId && e.ref == name.ref; });
        if (it != entries.end()) ++it->count;
        else entries.push_back(Entry{name.ref, jobId, 1});
    }
    return true;
}

bool LockTable::lockOnly(int jobId, std::span<const LockName> names, double timeoutSeconds,
                         const std::atomic<bool>* interrupted) {
    {
        std::lock_guard guard(m_mutex);
        releaseAllLocked(jobId);
    }
    m_released.notify_all();
    if (names.empty()) return true;
    return lock(jobId, names, timeoutSeconds, interrupted);
}

bool LockTable::unlock(int jobId, const LockName& name) {
    {
        std::lock_guard guard(m_mutex);
        auto group = m_groups.find(groupKey(name));
        if (group == m_groups.end()) return false;
        std::vector<Entry>& entries = group->second;
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.jobId == jobId && e.ref == name.ref; });
        if (it == entries.end()) return false;
        if (--it->count > 0) return true;
        entries.erase(it);
        if (entries.empty()) m_groups.erase(group);
    }
    m_released.notify_all();
    return true;
}

void LockTable::releaseAllLocked(int jobId) {
    for (auto group = m_groups.begin(); group != m_groups.end();) {
        std::erase_if(group->second, [&](const Entry& e) { return e.jobId == jobId; });
        if (group->second.empty()) group = m_groups.erase(group);
        else ++group;
    }
}

void LockTable::releaseAll(int jobId) {
    {
        std::lock_guard guard(m_mutex);
        releaseAllLocked(jobId);
    }
    m_released.notify_all();
}

void LockTable::wake() {
    // Taking the mutex orders this after a waiter's flag check: it is either still before its
    // wait (and will see the flag) or already waiting (and gets the notification).
    { std::lock_guard guard(m_mutex); }
    m_released.notify_all();
}

std::vector<LockTable::Held> LockTable::locksOf(int jobId) const {
    std::lock_guard guard(m_mutex);
    std::vector<Held> held;
    for (const auto& [key, entries] : m_groups) {
        std::string space = key.substr(0, key.find('\0'));
        for (const Entry& e : entries)
            if (e.jobId == jobId) held.push_back(Held{LockName{space, e.ref}, e.count});
    }
    return held;
}

}  // namespace mumps
