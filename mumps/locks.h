// The engine's lock table: M LOCK names held by jobs, shared by every job of an Engine.
// Knows lock names only as (space, canonical reference text); no interpreter, no storage.
//
// Semantics (M's):
//   1. A name is a space (the database of a global, the namespace of a local) and a reference
//      in canonical $NAME form: ^BLOB(1), x("a"), ^X, ^R9("WH",2). Names in different spaces
//      never meet.
//   2. A lock on a node conflicts with locks on the same node, its ancestors and its
//      descendants held by OTHER jobs; a job never conflicts with itself. Subscripts are
//      compared as the texts between top-level commas, so each subscript must have one
//      spelling (canonical numbers, "..." literals with "" doubled, $C(...) pieces as $NAME
//      writes them).
//   3. Each job holds a count per name: lock() adds one per listed name, unlock() takes one
//      away, the name is free when its count reaches zero.
//   4. lock() and lockOnly() take all listed names or none (no partial grant on timeout).
//
// Thread rule: every member is thread-safe. lock() and lockOnly() block the calling thread
// while they wait; wake() from any thread makes waiters look at their interrupt flags at once.
// A waiting job must not hold a write transaction: commit first (LMDB has one writer per
// database, and the job holding the lock may need it to finish and unlock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace mumps {

struct LockName {
    std::string space;  // database of a global, namespace of a local
    std::string ref;    // canonical $NAME text: ^BLOB(1), x("a")
    bool operator==(const LockName&) const = default;
};

class LockTable {
public:
    LockTable() = default;
    LockTable(const LockTable&) = delete;
    LockTable& operator=(const LockTable&) = delete;

    // LOCK +(names):timeout. Waits until no other job holds a conflicting lock on any of
    // 'names', then adds one to job 'jobId's count on each. 'timeoutSeconds' may be
    // fractional; 0 tries once; negative waits without limit. 'interrupted', when given, is
    // polled while waiting (and at once after wake()). Returns true when granted, false when
    // the time ran out or 'interrupted' became true; then nothing changed.
    bool lock(int jobId, std::span<const LockName> names, double timeoutSeconds,
              const std::atomic<bool>* interrupted = nullptr);

    // LOCK (names):timeout. Releases every lock of 'jobId' first (even when the wait then
    // fails), then behaves as lock(). An empty 'names' just releases (argumentless LOCK).
    bool lockOnly(int jobId, std::span<const LockName> names, double timeoutSeconds,
                  const std::atomic<bool>* interrupted = nullptr);

    // LOCK -name: takes one from jobId's count on 'name'. Returns false when the job did not
    // hold it (M ignores that).
    bool unlock(int jobId, const LockName& name);

    // Releases every lock of 'jobId' (argumentless LOCK, job end).
    void releaseAll(int jobId);

    // Wakes every waiting lock()/lockOnly() so it re-checks its interrupt flag.
    void wake();

    // The locks 'jobId' holds with their counts, in no particular order (ZSHOW "L", tests).
    struct Held {
        LockName name;
        int count;
    };
    std::vector<Held> locksOf(int jobId) const;

private:
    struct Entry {
        std::string ref;
        int jobId;
        int count;
    };
    // Entries grouped by space and unsubscripted name: only locks within one group can conflict.
    using Groups = std::unordered_map<std::string, std::vector<Entry>>;

    static std::string groupKey(const LockName& name);
    bool grantable(int jobId, std::span<const LockName> names) const;
    void releaseAllLocked(int jobId);

    mutable std::mutex m_mutex;
    std::condition_variable m_released;  // signalled when locks are freed, and by wake()
    Groups m_groups;
};

}  // namespace mumps
