// Internals of the engine shared by its implementation files: Engine::Impl (databases,
// routine registry, lock table) and Job::Impl (the interpreter state of one job). Not for use
// outside mumps/.
//
// Transactions: a job opens a read snapshot lazily at its first global read in a database and
// turns it into the database's write transaction at the first update there (so a read-only
// request never holds the writer); everything is committed when the call (execute/evaluate/
// set/kill) returns, normally or by an M error, and every kCommitEvery updates outside TSTART
// (each commit syncs and rewrites the touched pages, so a larger interval makes bulk loads faster),
// but only where no DO or $$ call that updated since the last commit is still running, so a
// call that writes several nodes is never committed half-done (Job::Impl::intervalCommit).
// As in other M systems, a read and a later SET of the same node outside TSTART are not atomic
// (two jobs may both read the old value); $INCREMENT is (it reads in the write transaction), and
// so is everything between TSTART and TCOMMIT: TSTART commits what came before and starts a
// fresh write transaction for reads and updates alike, which TCOMMIT commits and TROLLBACK
// aborts. An open TSTART stays open across calls (holding the database's writer) until TCOMMIT,
// TROLLBACK or the end of the job; its calls must come from the thread that started it (LMDB).
// Before a job waits (LOCK, READ, HANG) it commits outside TSTART: other writers must not queue
// behind a waiting job, and a LOCK holder's updates are visible to the next holder.
#pragma once

#include "mumps/code.h"
#include "mumps/engine.h"
#include "mumps/errors.h"
#include "mumps/locals.h"
#include "mumps/locks.h"
#include "mumps/storage.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace mumps {

constexpr size_t kMaxString = size_t(32) << 20;  // 32 MiB: longer strings are <MAXSTRING>
constexpr size_t kCommitEvery = 50000;            // updates per commit outside TSTART
constexpr size_t kMaxFrames = 10000;              // M stack levels before <STACK>

struct Engine::Impl {
    EngineOptions options;
    mutable std::mutex mutex;
    std::map<std::string, std::unique_ptr<Database>> dbs;  // by upper-case name
    std::map<std::string, std::string> dbNames;            // upper-case -> name as created
    std::unordered_map<std::string, std::shared_ptr<const Routine>> builtins;
    std::map<std::pair<std::string, std::string>, NativeLabel> natives;
    std::set<std::string> nativeRoutines;
    std::string directRoutine;
    std::atomic<uint64_t> routineGen{1};
    std::atomic<int> nextJobId{1};
    LockTable locks;

    Database* find(const std::string& name, std::string* canonical = nullptr) const;
    void openDatabase(const std::string& name, bool create);
};

// Registers the built-in routine %OVSTORE and its native labels (storenatives.cpp).
void registerStoreNatives(Engine& engine);

}  // namespace mumps
