// Tests of the engine's lock table: which names conflict (same node, ancestors, descendants,
// look-alike references, spaces), incremental counts, LOCK-only replacement, all-or-none
// grants, and waiting jobs on other threads that get the lock, time out or are interrupted.
#include "mumps/locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using mumps::LockName;
using mumps::LockTable;

namespace {

// Every name in these tests is in the USER space unless a row gives another.
LockName g(const std::string& ref) { return LockName{"USER", ref}; }

// A timeout of 0 asks for the lock without waiting, so the result shows at once whether it
// conflicts.
bool tryLock(LockTable& table, int job, const LockName& name) {
    return table.lock(job, std::span<const LockName>(&name, 1), 0);
}

// Returns the job's count for exactly this name, or 0 when the job does not hold it.
int countOf(const LockTable& table, int job, const LockName& name) {
    for (const LockTable::Held& h : table.locksOf(job))
        if (h.name == name) return h.count;
    return 0;
}

// Two names conflict when one equals the other or is its ancestor in the same space. The rows
// check that commas and parentheses inside strings or $C arguments are not taken as subscript
// breaks.
TEST(Locks, ConflictTable) {
    struct Row {
        const char* name;
        LockName held;
        LockName wanted;
        bool conflict;
    } rows[] = {
        {"same node", g("^X(1)"), g("^X(1)"), true},
        {"descendant of held", g("^X(1)"), g("^X(1,2)"), true},
        {"ancestor of held", g("^X(1,2,\"a\")"), g("^X(1)"), true},
        {"unsubscripted covers all", g("^X"), g("^X(5,\"a\")"), true},
        {"all under unsubscripted", g("^X(5,\"a\")"), g("^X"), true},
        {"string with quote, descendant", g("^X(\"a\"\"\")"), g("^X(\"a\"\"\",1)"), true},
        {"control bytes, descendant", g("^X(\"a\"_$C(1,2))"), g("^X(\"a\"_$C(1,2),3)"), true},
        {"parenthesis in a string", g("^X(\"(\")"), g("^X(\"(\",1)"), true},
        {"sibling", g("^X(1)"), g("^X(2)"), false},
        {"comma inside $C is no subscript break", g("^X($C(1))"), g("^X($C(1,2))"), false},
        {"comma inside a string", g("^X(\"a\",\"b\")"), g("^X(\"a,\"\"b\")"), false},
        {"number prefix", g("^X(1)"), g("^X(12)"), false},
        {"number prefix of decimal", g("^X(1)"), g("^X(1.5)"), false},
        {"string prefix", g("^X(\"a\")"), g("^X(\"ab\")"), false},
        {"string holding a comma", g("^X(\"a\")"), g("^X(\"a,b\")"), false},
        {"string holding a quote", g("^X(\"a\")"), g("^X(\"a\"\"\",1)"), false},
        {"other global with same start", g("^X"), g("^XY"), false},
        {"local and global", g("x(1)"), g("^x(1)"), false},
        {"other space", LockName{"USER", "^X(1)"}, LockName{"%SYS", "^X(1)"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LockTable table;
        ASSERT_TRUE(tryLock(table, 1, row.held));
        EXPECT_EQ(tryLock(table, 2, row.wanted), !row.conflict);
        // Releases anything job 2 was granted, so job 1's second lock is tested only against job
        // 1's own holdings.
        table.releaseAll(2);
        EXPECT_TRUE(tryLock(table, 1, row.wanted));  // a job never conflicts with itself
    }
}

TEST(Locks, IncrementalCounts) {
    LockTable table;
    LockName a = g("^A(1)");
    // A second lock on the same name raises the count; each unlock lowers it, and the name is
    // freed only at zero.
    ASSERT_TRUE(tryLock(table, 1, a));
    ASSERT_TRUE(tryLock(table, 1, a));
    EXPECT_EQ(countOf(table, 1, a), 2);
    EXPECT_TRUE(table.unlock(1, a));
    EXPECT_EQ(countOf(table, 1, a), 1);
    EXPECT_FALSE(tryLock(table, 2, a));  // still held once
    EXPECT_TRUE(table.unlock(1, a));
    EXPECT_TRUE(table.locksOf(1).empty());
    EXPECT_FALSE(table.unlock(1, a));    // not held: ignored
    EXPECT_FALSE(table.unlock(2, g("^Never")));
    EXPECT_TRUE(tryLock(table, 2, a));
}

TEST(Locks, LockOnlyReplacesTheJobsLocks) {
    LockTable table;
    std::vector<LockName> ab{g("^A"), g("^B")}, c{g("^C")};
    ASSERT_TRUE(table.lock(1, ab, 0));
    ASSERT_TRUE(tryLock(table, 1, g("^A")));  // count 2 on ^A: lockOnly drops it all the same
    // lockOnly releases every lock the job holds, whatever its count, before taking the new names.
    ASSERT_TRUE(table.lockOnly(1, c, 0));
    auto held = table.locksOf(1);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].name, g("^C"));
    EXPECT_EQ(held[0].count, 1);
    EXPECT_TRUE(tryLock(table, 2, g("^A")));

    // A failed LOCK-only still released the job's previous locks.
    std::vector<LockName> a{g("^A(7)")};
    // Job 2 now holds ^A, an ancestor of ^A(7), so this fails, yet job 1's ^C is still released.
    EXPECT_FALSE(table.lockOnly(1, a, 0));
    EXPECT_TRUE(table.locksOf(1).empty());
    EXPECT_TRUE(tryLock(table, 3, g("^C")));

    // Argumentless LOCK.
    EXPECT_TRUE(table.lockOnly(2, {}, 0));
    EXPECT_TRUE(table.locksOf(2).empty());
}

TEST(Locks, AllOrNone) {
    LockTable table;
    ASSERT_TRUE(tryLock(table, 2, g("^B(1,1)")));
    std::vector<LockName> both{g("^A"), g("^B(1)")};
    // ^B(1) conflicts with job 2's ^B(1,1), so ^A must not be granted either, even though it is
    // free.
    EXPECT_FALSE(table.lock(1, both, 0));
    EXPECT_TRUE(table.locksOf(1).empty());
    EXPECT_TRUE(tryLock(table, 3, g("^A")));
}

TEST(Locks, ReleaseAllFreesEverything) {
    LockTable table;
    // The names span two spaces and a local, and all of them are released together.
    std::vector<LockName> names{g("^A"), g("^B(1)"), LockName{"%SYS", "^A"}, g("x(\"k\")")};
    ASSERT_TRUE(table.lock(1, names, 0));
    ASSERT_TRUE(tryLock(table, 2, g("^C")));
    table.releaseAll(1);
    EXPECT_TRUE(table.locksOf(1).empty());
    EXPECT_TRUE(table.lock(3, names, 0));
    EXPECT_EQ(table.locksOf(2).size(), 1u);  // other jobs keep theirs
}

TEST(Locks, WaiterGetsTheLockWhenAnAncestorIsReleased) {
    LockTable table;
    ASSERT_TRUE(tryLock(table, 1, g("^X")));
    std::atomic<bool> granted{false};
    std::thread waiter([&] {
        LockName n = g("^X(1,2)");
        // A timeout of -1 waits with no limit until the lock is granted.
        granted = table.lock(2, std::span<const LockName>(&n, 1), -1);
    });
    // While job 1 holds ^X the waiter cannot have the lock, however long it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(granted.load());
    table.releaseAll(1);
    waiter.join();
    EXPECT_TRUE(granted.load());
    EXPECT_EQ(countOf(table, 2, g("^X(1,2)")), 1);
}

TEST(Locks, TimeoutReturnsFalseAfterTheTime) {
    LockTable table;
    ASSERT_TRUE(tryLock(table, 1, g("^T(1)")));
    LockName n = g("^T(1,5)");
    auto start = std::chrono::steady_clock::now();
    std::future<bool> result = std::async(std::launch::async, [&] {
        // Times are in seconds: 0.08 is 80 ms, and the call must not return before that.
        return table.lock(2, std::span<const LockName>(&n, 1), 0.08);
    });
    EXPECT_FALSE(result.get());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
    EXPECT_TRUE(table.locksOf(2).empty());
}

TEST(Locks, InterruptStopsAWaiter) {
    struct Row {
        const char* name;
        bool callWake;
    } rows[] = {{"woken", true}, {"seen on the next poll", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LockTable table;
        ASSERT_TRUE(tryLock(table, 1, g("^I")));
        std::atomic<bool> interrupted{false};
        std::atomic<bool> waiting{false};
        std::future<bool> result = std::async(std::launch::async, [&] {
            LockName n = g("^I(1)");
            // waiting is set just before lock is called, so the interrupt can land before or
            // during the wait; both cases must end with false.
            waiting = true;
            return table.lock(2, std::span<const LockName>(&n, 1), -1, &interrupted);
        });
        while (!waiting.load()) std::this_thread::yield();
        interrupted = true;
        // Without wake, the waiter must notice the flag by itself at its next check.
        if (row.callWake) table.wake();
        EXPECT_FALSE(result.get());
        EXPECT_TRUE(table.locksOf(2).empty());
        // The interrupted waiter gains nothing, and job 1's hold is untouched.
        EXPECT_EQ(countOf(table, 1, g("^I")), 1);
    }
}

TEST(Locks, ManyJobsTakeTurns) {
    // Eight threads lock one of ^Q, ^Q(1), ^Q(1,2) (each pair overlaps: one chain of ancestors)
    // 200 times around a non-atomic update: the lock must make every update exclusive.
    LockTable table;
    const char* refs[] = {"^Q", "^Q(1)", "^Q(1,2)"};
    long counter = 0;
    std::vector<std::thread> jobs;
    for (int job = 1; job <= 8; ++job) {
        jobs.emplace_back([&, job] {
            // job % 3 gives jobs 3 and 6 ^Q, jobs 1, 4 and 7 ^Q(1), and jobs 2, 5 and 8 ^Q(1,2).
            LockName n = g(refs[job % 3]);
            for (int i = 0; i < 200; ++i) {
                ASSERT_TRUE(table.lock(job, std::span<const LockName>(&n, 1), -1));
                long seen = counter;
                // The yield widens the gap between the read and the write, so any overlap between
                // two jobs would leave the count below 1600.
                std::this_thread::yield();
                counter = seen + 1;
                ASSERT_TRUE(table.unlock(job, n));
            }
        });
    }
    for (auto& t : jobs) t.join();
    EXPECT_EQ(counter, 8 * 200);
}

}  // namespace
