// Global storage over LMDB: environments shared per directory, read and write transactions,
// and the global operations ($D, $O, $Q, $G, SET, KILL) on keys built by keycode.h.
// Every LMDB call goes through check(), which turns a non-zero code into StorageError with
// mdb_strerror's text. A commit that fails (a full file system, an I/O error) loses its
// transaction's updates and nothing else: LMDB writes the meta page that links the new pages in
// last, and aborts the transaction when an earlier write fails, so the database stays as the last
// good commit left it and later write transactions try again (an environment that LMDB itself
// finds damaged refuses them with MDB_PANIC).
//
// The size limit (storage.h) without losing a transaction: LMDB marks a write transaction
// unusable when a page allocation finds the map full, and a commit needs pages of its own for
// the free list. So LMDB's map is the limit plus a reserve for commits, and updates are kept
// under the limit by this file:
//   1. An update that takes at most kMaxUpdatePages (plus its value's pages) from the end of the
//      file runs directly while the transaction's end of file (tailPages) is that far below
//      the limit.
//   2. Closer to the limit (or past it, once the file has grown there: LMDB never shrinks it,
//      but reuses freed pages) the update runs in a nested LMDB transaction, which is committed
//      into the transaction when the end of file stayed within the limit and aborted otherwise
//      (also when LMDB itself ran out of room): the update is refused with DatabaseFull and the
//      transaction is as it was.
//   3. A KILL may go half way into the reserve, so that a full database can still be emptied.
#include "mumps/storage.h"

#include "mumps/keycode.h"

#include <lmdb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/statvfs.h>

namespace mumps {

namespace fs = std::filesystem;

namespace {

// ====== Environments

// One LMDB environment; shared by every Database and Txn opened on the same directory in this
// process (LMDB forbids opening one environment twice in a process).
struct Env {
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    fs::path path;
    std::atomic<std::thread::id> writer{};         // thread holding the write transaction, if any
    std::size_t pageSize = 4096;
    std::size_t limitPages = 0;                    // size limit in pages; 0 = none checked
    std::size_t reservePages = 0;                  // map pages above the limit, for commits
    std::size_t limitBytes = 0;
    std::string sizeSetting;                       // named in the DatabaseFull text
    std::atomic<bool> tailKnown{true};             // tailPages() reads LMDB's value (see there)
    std::atomic<bool> reuseWanted{false};          // see reuseFreedPagesSooner

    ~Env() {
        if (env) mdb_env_close(env);
    }
};

// Guards the registry and the closing of environments: an environment is closed under it, so a
// new open of the same directory never overlaps the close of the old one (closing releases
// LMDB's per-process file locks). Recursive because a failed open closes under it too.
std::recursive_mutex g_registryMutex;
std::map<std::string, std::weak_ptr<Env>>& registry() {
    static std::map<std::string, std::weak_ptr<Env>> envs;
    return envs;
}

[[noreturn]] void fail(int rc, std::string_view what, const fs::path& path) {
    std::string text(what);
    text += " (";
    text += path.string();
    text += "): ";
    text += mdb_strerror(rc);
    throw StorageError(text, rc);
}

// The one checker of LMDB return codes: non-zero becomes StorageError naming the operation,
// the database directory and LMDB's text.
inline void check(int rc, std::string_view what, const fs::path& path) {
    if (rc != 0) fail(rc, what, path);
}

// Pages one update may take from the end of the file, besides its value's: LMDB copies the
// path from the root (at most 32 levels) and may split every page on it and add a root.
constexpr std::size_t kMaxUpdatePages = 2 * (32 + 2);

// Room LMDB's map keeps above a size limit of 'limitBytes' for commits: a commit writes the
// pages it freed and the free pages it took as a list (8 bytes a page, so at most 1/512 of the
// file) into LMDB's free-list tree; four times that, and half a megabyte for the tree itself.
std::size_t commitReserve(std::size_t limitBytes) { return limitBytes / 128 + (std::size_t(512) << 10); }

// "1048576 bytes (1 MiB)": a size as bytes, and in binary units when it is a whole number of them.
std::string sizeText(std::size_t bytes) {
    std::string text = std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0, value = bytes;
    const char* name = nullptr;
    while (unit < 4 && value >= 1024 && value % 1024 == 0) {
        value /= 1024;
        name = kUnits[unit++];
    }
    if (name) text += " (" + std::to_string(value) + " " + name + ")";
    return text;
}

std::string fullText(const Env& env) {
    std::string text = "database " + env.path.string() + " is full: its size limit is " + sizeText(env.limitBytes);
    text += env.sizeSetting.empty() ? std::string("; open it with a larger map size")
                                    : "; raise " + env.sizeSetting + " to let it grow";
    return text;
}

// The page a write transaction would take next from the end of the file. LMDB does not publish
// it; every 0.9 release keeps it as the third member of MDB_txn (after the parent and child
// pointers), and nested transactions share that layout. beginWrite checks the value against the
// committed size mdb_env_info reports and stops relying on it (Env::tailKnown) when they differ;
// the size limit is then left to LMDB's map.
std::size_t tailPages(MDB_txn* txn) {
    std::size_t pages = 0;
    std::memcpy(&pages, reinterpret_cast<const char*>(txn) + 2 * sizeof(void*), sizeof pages);
    return pages;
}

std::shared_ptr<Env> openEnv(const fs::path& dir, std::size_t mapSize, const std::string& sizeSetting) {
    std::shared_ptr<Env> env(new Env, [](Env* e) {
        std::lock_guard lock(g_registryMutex);
        delete e;
    });
    env->path = dir;
    env->sizeSetting = sizeSetting;
    check(mdb_env_create(&env->env), "cannot create an LMDB environment", dir);
    if (mapSize > 0)
        check(mdb_env_set_mapsize(env->env, mapSize + commitReserve(mapSize)), "cannot set the map size", dir);
    check(mdb_env_set_maxreaders(env->env, 1024), "cannot set the reader limit", dir);
    check(mdb_env_open(env->env, dir.c_str(), MDB_NOTLS, 0664), "cannot open the database", dir);
    int maxKey = mdb_env_get_maxkeysize(env->env);
    if (maxKey < int(keycode::kMaxKeyBytes))
        throw StorageError("LMDB in use allows keys of " + std::to_string(maxKey) + " bytes; the global key encoding needs " +
                               std::to_string(keycode::kMaxKeyBytes),
                           MDB_BAD_VALSIZE);
    if (mapSize > 0) {
        MDB_stat st;
        check(mdb_env_stat(env->env, &st), "cannot read the page size", dir);
        env->pageSize = st.ms_psize;
        env->limitBytes = mapSize;
        env->limitPages = mapSize / st.ms_psize;
        env->reservePages = commitReserve(mapSize) / st.ms_psize;
    }
    int dead = 0;
    check(mdb_reader_check(env->env, &dead), "cannot clear stale readers", dir);
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env->env, nullptr, MDB_RDONLY, &txn), "cannot begin a transaction", dir);
    int rc = mdb_dbi_open(txn, nullptr, 0, &env->dbi);
    mdb_txn_abort(txn);
    check(rc, "cannot open the main table", dir);
    return env;
}

// True when the file system holding 'dir' has (next to) no room left for an ordinary process:
// what a failed write most likely ran into.
bool fileSystemFull(const fs::path& dir) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return false;
    return std::uint64_t(st.f_bavail) * st.f_frsize < (std::uint64_t(1) << 20);
}

// ====== Transactions

// LMDB reuses the pages a transaction freed only from the second write transaction after it on;
// one that changes nothing commits nothing and does not count. Near its size limit a database
// whose space a KILL just freed, or whose updates were refused (their transaction committing
// nothing), would so refuse every update until some other write came by. After such a commit
// this commits one tiny write transaction (a key stored and removed again); it frees the pages
// it copies, so repeating it does not grow the file for long. It is only a help: a failure of it
// is let go (the next real write counts as well).
void reuseFreedPagesSooner(Env& env) {
    if (!env.limitPages || !env.tailKnown.load(std::memory_order_relaxed)) return;
    MDB_envinfo info;
    if (mdb_env_info(env.env, &info) != 0 || info.me_last_pgno + 1 + 4 * kMaxUpdatePages < env.limitPages) return;
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env.env, nullptr, 0, &txn) != 0) return;
    char byte = 0;  // no global name is empty, so no node has this key
    MDB_val k{1, &byte}, v{0, nullptr};
    if (mdb_put(txn, env.dbi, &k, &v, 0) == 0 && mdb_del(txn, env.dbi, &k, nullptr) == 0)
        mdb_txn_commit(txn);
    else
        mdb_txn_abort(txn);
}

bool startsWith(const MDB_val& key, std::string_view prefix) {
    return key.mv_size >= prefix.size() && std::memcmp(key.mv_data, prefix.data(), prefix.size()) == 0;
}

std::string_view view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

std::uint64_t nextSerial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

// A hash of 'key' and 'seed' (kept updates' table, ChildParent::keyHash), eight bytes a step;
// the last steps mix every bit into the low ones.
std::size_t hashKey(std::string_view key, std::size_t seed) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    const char* p = key.data();
    const std::size_t n = key.size();
    std::uint64_t h = (std::uint64_t(seed) ^ n) * kMul, w = 0;
    auto step = [&h](std::uint64_t word) {
        h = (h ^ word) * kMul;
        h ^= h >> 32;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&w, p + i, 8);
            step(w);
        }
        std::memcpy(&w, p + n - 8, 8);  // the last eight bytes (overlapping the step before)
    } else {
        for (std::size_t i = 0; i < n; ++i) w = w << 8 | static_cast<unsigned char>(p[i]);
    }
    step(w);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return std::size_t(h);
}

// The parent's subscripts followed by 'last'.
std::vector<std::string> childSubs(const ChildParent& parent, const std::string& last) {
    std::vector<std::string> subs = parent.subs;
    subs.push_back(last);
    return subs;
}

class LmdbTxn final : public Txn {
public:
    LmdbTxn(std::shared_ptr<Env> env, bool write) : m_env(std::move(env)), m_write(write) {
        if (write) {
            if (m_env->writer.load() == std::this_thread::get_id())
                throw StorageError("database " + m_env->path.string() +
                                       ": this thread already holds its write transaction",
                                   EDEADLK);
        }
        check(mdb_txn_begin(m_env->env, nullptr, write ? 0 : MDB_RDONLY, &m_txn), "cannot begin a transaction",
              m_env->path);
        if (write) {
            m_env->writer.store(std::this_thread::get_id());
            if (m_env->limitPages && m_env->tailKnown.load(std::memory_order_relaxed)) {
                MDB_envinfo info;
                if (mdb_env_info(m_env->env, &info) != 0 || tailPages(m_txn) != info.me_last_pgno + 1)
                    m_env->tailKnown.store(false);
            }
        }
    }

    // A nested write transaction inside 'parent'.
    struct Nested {};
    LmdbTxn(LmdbTxn& parent, Nested) : m_env(parent.m_env), m_write(true), m_parent(&parent) {
        check(mdb_txn_begin(m_env->env, parent.m_txn, 0, &m_txn), "cannot begin a nested transaction", m_env->path);
        parent.m_child = this;
        m_nested = true;
    }

    ~LmdbTxn() override {
        if (m_txn) end();
    }

    std::unique_ptr<Txn> beginNested() override {
        requireWritable();
        settle();
        return std::make_unique<LmdbTxn>(*this, Nested{});
    }

    std::optional<std::string> get(std::string_view global, Subscripts subs) override {
        requireOpen();
        settle();
        if (encodeFull(global, subs) && m_lastValueKnown && m_lastValueUpdates == m_updates && m_failure.empty())
            return m_lastValue;
        MDB_val k{m_key.size(), m_key.data()}, v;
        // Through the kept cursor: LMDB looks at its current page first, which makes the usual
        // $O-then-$G walk cheaper than a search from the root.
        int rc = mdb_cursor_get(cursor(), &k, &v, MDB_SET);
        if (rc == MDB_NOTFOUND) return std::nullopt;
        checkOp(rc, "get");
        return std::string(view(v));
    }

    void set(std::string_view global, Subscripts subs, std::string_view value) override {
        requireWritable();
        settle();
        encodeFull(global, subs);
        MDB_val k{m_key.size(), m_key.data()};
        MDB_val v{value.size(), const_cast<char*>(value.data())};
        if (nearLimit(value.size(), 0)) {
            withinLimit(0, "set", [&](MDB_cursor* c) { return mdb_cursor_put(c, &k, &v, 0); });
        } else {
            // Through the kept cursor: its search starts from the page it is on, which is where
            // keys set one after another in order (loads, copies) land.
            checkOp(mdb_cursor_put(cursor(), &k, &v, 0), "set");
        }
        ++m_updates;
    }

    std::string update(std::string_view global, Subscripts subs,
                       const std::function<std::string(std::optional<std::string_view>)>& change) override {
        requireWritable();
        settle();
        encodeFull(global, subs);
        // Through the cursor kept for the node's parent: a load increments counts under a few
        // parents in turn (one per index), and each parent's cursor stays on the page its last
        // count was on, where LMDB looks before it searches from the root.
        return updateKey(subs.empty() ? cursor() : prefixCursor(m_lastPrefix), m_key, change);
    }

    void setChild(const ChildParent& parent, const std::string& last, std::string_view value) override {
        requireWritable();
        encodeChild(parent, last);
        if (!m_kept.empty() && (!mayKeep(m_kept.size(), value.size()) || keptHolds(parent, last))) flushKept();
        MDB_val k{m_key.size(), m_key.data()};
        MDB_val v{value.size(), const_cast<char*>(value.data())};
        if (nearLimit(value.size(), 0))
            withinLimit(0, "set", [&](MDB_cursor* c) { return mdb_cursor_put(c, &k, &v, 0); });
        else
            checkOp(mdb_cursor_put(laneCursor(parent.lane), &k, &v, 0), "set");
        ++m_updates;
    }

    std::string updateChild(const ChildParent& parent, const std::string& last,
                            const std::function<std::string(std::optional<std::string_view>)>& change) override {
        requireWritable();
        encodeChild(parent, last);
        if (!m_kept.empty() && (!mayKeep(m_kept.size(), 0) || keptHolds(parent, last))) flushKept();
        // Through the parent's own cursor: it stays on the page the parent's last child was on,
        // where LMDB looks before it searches from the root.
        return updateKey(laneCursor(parent.lane), m_key, change);
    }

    void updateChildLater(const ChildParent& parent, const std::string& last, ChangeFn change) override {
        requireWritable();
        // A kept update's key is encoded when it is written. An empty subscript, or one that
        // could make the key too long (a subscript takes at most twice its bytes and two), is
        // encoded now for its error.
        if (last.empty() || parent.key.size() + 2 * last.size() + 2 > keycode::kMaxKeyBytes) encodeChild(parent, last);
        if (mayKeep(m_kept.size() + 1, 0) && keep(parent, last, change)) {
            ++m_updates;
            return;
        }
        encodeChild(parent, last);
        settle();
        updateKey(laneCursor(parent.lane), m_key, [change](std::optional<std::string_view> old) { return change(old, 1); });
    }

    void kill(std::string_view global, Subscripts subs) override {
        requireWritable();
        settle();
        keycode::encodeKey(m_key, global, subs);
        // Removes the nodes through cursor 'c': 0 or LMDB's failure, the count in 'removed'.
        std::size_t removed = 0;
        auto removeAll = [&](MDB_cursor* c) {
            for (;;) {
                // Seek again after each delete: the first key >= the node is the next one to go.
                MDB_val k{m_key.size(), m_key.data()}, v;
                int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
                if (rc == MDB_NOTFOUND) return 0;
                if (rc != 0) return rc;
                if (!startsWith(k, m_key)) return 0;
                if ((rc = mdb_cursor_del(c, 0)) != 0) return rc;
                ++removed;
            }
        };
        if (nearLimit(0, m_env->reservePages / 2)) {
            withinLimit(m_env->reservePages / 2, "kill", removeAll);
        } else {
            checkOp(removeAll(cursor()), "kill");
        }
        m_updates += removed;
        if (removed && m_env->limitPages) m_env->reuseWanted.store(true);
    }

    int data(std::string_view global, Subscripts subs) override {
        requireOpen();
        settle();
        keycode::encodeKey(m_key, global, subs);
        MDB_cursor* c = cursor();
        MDB_val k{m_key.size(), m_key.data()}, v;
        int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        if (rc == MDB_NOTFOUND) return 0;
        checkOp(rc, "$DATA");
        bool hasValue = k.mv_size == m_key.size() && startsWith(k, m_key);
        if (hasValue) {
            rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
            if (rc == MDB_NOTFOUND) return 1;
            checkOp(rc, "$DATA");
        }
        bool hasChild = k.mv_size > m_key.size() && startsWith(k, m_key);
        return (hasValue ? 1 : 0) + (hasChild ? 10 : 0);
    }

    std::optional<std::string> order(std::string_view global, Subscripts subs, int dir) override {
        requireOpen();
        settle();
        checkDir(dir);
        if (subs.empty()) throw SubscriptError("$ORDER needs a subscript: ^" + std::string(global));
        const std::string& parent = encodePrefix(global, subs.first(subs.size() - 1), subs.first(subs.size() - 1));
        keycode::checkKeySize(parent, global, subs.first(subs.size() - 1));
        const std::string& last = subs.back();
        if (last.empty()) {
            // 0x00 sorts after the parent and before its first child; 0xFF after its last child.
            m_seek = parent;
            m_seek += dir > 0 ? '\0' : '\xFF';
        } else {
            if (holdsLastKey(last)) {
                m_seek = m_lastKey;
            } else {
                m_seek = parent;
                keycode::appendSubscript(m_seek, last);
            }
            keycode::checkKeySize(m_seek, global, subs);
            if (dir > 0) m_seek += '\xFF';  // after every descendant of the given subscript
        }
        MDB_val k, v;
        if (!nextAfterCurrent(k, v, dir, last.empty()) && !seek(k, v, dir, "$ORDER")) return std::nullopt;
        if (k.mv_size <= parent.size() || !startsWith(k, parent)) return std::nullopt;
        std::string sub;
        const std::size_t end = keycode::decodeSubscript(view(k), parent.size(), sub);
        m_lastKey.assign(static_cast<const char*>(k.mv_data), end);
        m_lastSub = sub;
        m_lastKeyGen = m_prefixes[m_lastPrefix].gen;
        // The answer's own key found: its value is at hand for the walk's $GET of it.
        m_lastValueKnown = end == k.mv_size;
        if (m_lastValueKnown) {
            m_lastValue.assign(view(v));
            m_lastValueUpdates = m_updates;
        }
        return sub;
    }

    std::optional<std::vector<std::string>> query(std::string_view global, Subscripts subs, int dir) override {
        requireOpen();
        settle();
        checkDir(dir);
        bool trailingEmpty = !subs.empty() && subs.back().empty();
        keycode::encodeKey(m_key, global, trailingEmpty ? subs.first(subs.size() - 1) : subs);
        std::size_t globalSize = keycode::globalPartSize(m_key);
        m_seek = m_key;
        if (dir > 0) m_seek += '\0';                 // the first key after the node itself
        else if (trailingEmpty) m_seek += '\xFF';    // from after the node's last descendant
        MDB_val k, v;
        if (!seek(k, v, dir, "$QUERY")) return std::nullopt;
        if (!startsWith(k, std::string_view(m_key).substr(0, globalSize))) return std::nullopt;
        std::vector<std::string> result;
        std::string_view key = view(k);
        std::size_t pos = globalSize;
        while (pos < key.size()) {
            result.emplace_back();
            pos = keycode::decodeSubscript(key, pos, result.back());
        }
        return result;
    }

    std::optional<std::string> nextGlobal(std::string_view after) override {
        requireOpen();
        settle();
        if (!after.empty() && after[0] == '^') after.remove_prefix(1);
        MDB_cursor* c = cursor();
        MDB_val k, v;
        int rc;
        if (after.empty()) {
            rc = mdb_cursor_get(c, &k, &v, MDB_FIRST);
        } else {
            m_seek.assign(after);
            m_seek += '\x01';  // after every key of 'after' ("name" 0x00 ...)
            k = MDB_val{m_seek.size(), m_seek.data()};
            rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        }
        if (rc == MDB_NOTFOUND) return std::nullopt;
        checkOp(rc, "next global");
        std::string_view key = view(k);
        return std::string(key.substr(0, keycode::globalPartSize(key) - 1));
    }

    void beginChildWalk(ChildWalk& walk, std::string_view global, Subscripts subs) override {
        requireOpen();
        settle();
        keycode::encodeKey(walk.prefix, global, subs);
        walk.last.clear();
        walk.txnSerial = 0;
    }

    bool nextChild(ChildWalk& walk, std::string& value) override {
        requireOpen();
        settle();
        MDB_cursor* c = walkCursor();
        MDB_val k, v;
        int rc;
        if (m_walkOwner == &walk && walk.txnSerial == m_serial && walk.updates == m_updates && !walk.last.empty()) {
            rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);  // the cursor still stands on walk.last
        } else {
            // First step, or the data or transaction changed since the last one: search again,
            // from the parent's first child or from after the last child and its descendants.
            m_seek = walk.last.empty() ? walk.prefix : walk.last;
            m_seek += walk.last.empty() ? '\0' : '\xFF';
            k = MDB_val{m_seek.size(), m_seek.data()};
            rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
            m_walkOwner = &walk;
        }
        for (;;) {
            if (rc == MDB_NOTFOUND) break;
            checkOp(rc, "walk");
            if (k.mv_size <= walk.prefix.size() || !startsWith(k, walk.prefix)) break;
            const std::string_view key = view(k);
            const std::size_t end = keycode::skipSubscript(key, walk.prefix.size());
            if (end == key.size()) {
                walk.last.assign(key);
                value.assign(view(v));
                walk.txnSerial = m_serial;
                walk.updates = m_updates;
                return true;
            }
            // A descendant of a child without a value of its own: on to the next child.
            m_seek.assign(key.substr(0, end));
            m_seek += '\xFF';
            k = MDB_val{m_seek.size(), m_seek.data()};
            rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        }
        walk.last = walk.prefix + '\xFF';  // the end: later steps find nothing either
        walk.txnSerial = 0;
        return false;
    }

    std::size_t updates() const override { return m_updates; }
    std::uint64_t serial() const override { return m_serial; }

    void commit() override {
        requireOpen();
        if (!m_write) {
            end();
            return;
        }
        if (!m_kept.empty()) {
            try {
                flushKept();
            } catch (...) {
                // (flushKept has recorded the failure: the commit below refuses)
            }
        }
        if (!m_failure.empty()) {
            std::string text = "commit refused (" + m_env->path.string() + "): an update failed earlier: " + m_failure;
            end();
            throw StorageError(text, m_failureCode);
        }
        if (m_parent) {
            commitNested();
            return;
        }
        closeCursor();
        m_env->writer.store(std::thread::id());
        int rc = mdb_txn_commit(m_txn);
        m_txn = nullptr;  // LMDB frees the transaction whether the commit worked or not
        if (rc == MDB_MAP_FULL) {
            // LMDB ran out of room while writing the free list, before any page reached the
            // file: nothing is uncertain, the database stays usable.
            throw DatabaseFull(fullText(*m_env) + " (commit failed: its updates are lost)", rc);
        }
        if (rc != 0) {
            // (LMDB has aborted the transaction: the database is as the last commit left it)
            std::string text = "commit failed (" + m_env->path.string() + "): " + mdb_strerror(rc) + "; its updates are lost";
            if (fileSystemFull(m_env->path))
                text += " (the file system holding the database is full: writes work again once room is made)";
            throw StorageError(text, rc);
        }
        if (m_env->reuseWanted.exchange(false)) reuseFreedPagesSooner(*m_env);
    }

    void abort() override {
        requireOpen();
        end();
    }

private:
    // Ends the transaction without committing; a nested one open inside it ends first.
    void end() {
        if (m_child) m_child->end();
        if (!m_kept.empty()) dropKept();
        closeCursor();
        mdb_txn_abort(m_txn);
        m_txn = nullptr;
        if (m_parent) {
            m_parent->m_child = nullptr;
            m_parent = nullptr;
        }
        if (m_write && !m_nested) m_env->writer.store(std::thread::id());
    }

    // Commits a nested transaction into its parent. Nothing reaches the disk here, so a failure
    // spoils the parent (its commit is refused) but not the database.
    void commitNested() {
        closeCursor();
        LmdbTxn* parent = m_parent;
        int rc = mdb_txn_commit(m_txn);
        m_txn = nullptr;
        parent->m_child = nullptr;
        m_parent = nullptr;
        if (rc != 0) {
            if (parent->m_failure.empty()) {
                parent->m_failure = std::string("nested commit: ") + mdb_strerror(rc);
                parent->m_failureCode = rc;
            }
            fail(rc, "nested commit failed", m_env->path);
        }
        parent->m_updates += m_updates;
    }

    // Encodes ^global(subs...) into m_key as keycode::encodeKey does (same checks, same errors).
    // True when that is the node $ORDER answered last (m_lastKey).
    bool encodeFull(std::string_view global, Subscripts subs) {
        if (subs.empty()) {
            keycode::encodeKey(m_key, global, subs);
            return false;
        }
        const std::string& parent = encodePrefix(global, subs.first(subs.size() - 1), subs);
        const std::string& last = subs.back();
        if (last.empty()) throw SubscriptError("empty subscript in " + keycode::referenceText(global, subs));
        const bool answered = holdsLastKey(last);
        if (answered) {
            m_key.assign(m_lastKey);
        } else {
            m_key.assign(parent);
            keycode::appendSubscript(m_key, last);
        }
        keycode::checkKeySize(m_key, global, subs);
        return answered;
    }

    // Encodes the key of the parent's child 'last' into m_key, with encodeFull's checks.
    void encodeChild(const ChildParent& parent, const std::string& last) {
        if (last.empty())
            throw SubscriptError("empty subscript in " + keycode::referenceText(parent.global, childSubs(parent, last)));
        m_key.assign(parent.key);
        keycode::appendSubscript(m_key, last);
        if (m_key.size() > keycode::kMaxKeyBytes) keycode::checkKeySize(m_key, parent.global, childSubs(parent, last));
    }

    // True when m_lastKey is the key of the parent encodePrefix just gave followed by
    // subscript 'last'.
    bool holdsLastKey(const std::string& last) const {
        return m_lastKeyGen == m_prefixes[m_lastPrefix].gen && keycode::sameBytes(last, m_lastSub);
    }

    // The encoding of ^global(prefix...), without the size check; valid until the next call
    // of encodePrefix. Walks and loads address many siblings under one parent in a row, so the
    // last prefix's encoding is kept and reused while the global and the prefix texts stay the
    // same. 'whole' names the reference in the error about an empty subscript.
    const std::string& encodePrefix(std::string_view global, Subscripts prefix, Subscripts whole) {
        // A few prefixes are kept: the last one used (a walk or load under one parent), and
        // others found by a hash of their texts (a load that updates several index nodes per
        // fact, one parent each, alternates between them; each parent keeps its own slot, and
        // with it its own cursor, as long as it is in use).
        auto holds = [&](const PrefixSlot& slot) {
            if (!slot.valid || !keycode::sameBytes(global, slot.global) || prefix.size() != slot.subs.size())
                return false;
            for (std::size_t i = 0; i < prefix.size(); ++i)
                if (!keycode::sameBytes(prefix[i], slot.subs[i])) return false;
            return true;
        };
        ++m_prefixUse;
        if (holds(m_prefixes[m_lastPrefix])) {
            m_prefixes[m_lastPrefix].used = m_prefixUse;
            return m_prefixes[m_lastPrefix].key;
        }
        // FNV-1a over the sizes and bytes (the first and last 16 of a long text)
        auto mix = [](std::uint64_t h, std::string_view t) {
            constexpr std::uint64_t kPrime = 0x100000001b3ULL;
            h = (h ^ t.size()) * kPrime;
            const std::size_t head = std::min<std::size_t>(t.size(), 16);
            for (std::size_t i = 0; i < head; ++i) h = (h ^ static_cast<unsigned char>(t[i])) * kPrime;
            for (std::size_t i = std::max(head, t.size() - std::min<std::size_t>(t.size(), 16)); i < t.size(); ++i)
                h = (h ^ static_cast<unsigned char>(t[i])) * kPrime;
            return h;
        };
        std::uint64_t h = mix(0xcbf29ce484222325ULL ^ prefix.size(), global);
        for (const std::string& sub : prefix) h = mix(h, sub);
        h ^= h >> 32;
        h ^= h >> 16;
        // The slots from the hash's own one on are tried in turn; on a miss the one used least
        // lately among them takes the prefix.
        const std::size_t first = h % kPrefixSlots;
        std::size_t victim = first;
        for (std::size_t i = 0; i < kPrefixProbes; ++i) {
            const std::size_t at = (first + i) % kPrefixSlots;
            PrefixSlot& slot = m_prefixes[at];
            if (slot.valid && slot.hash == h && holds(slot)) {
                m_lastPrefix = at;
                slot.used = m_prefixUse;
                return slot.key;
            }
            if (m_prefixes[victim].valid && (!slot.valid || slot.used < m_prefixes[victim].used)) victim = at;
        }
        m_lastPrefix = victim;
        PrefixSlot& slot = m_prefixes[victim];
        slot.valid = false;
        slot.key.clear();
        keycode::appendGlobal(slot.key, global);
        for (const std::string& sub : prefix) {
            if (sub.empty()) throw SubscriptError("empty subscript in " + keycode::referenceText(global, whole));
            keycode::appendSubscript(slot.key, sub);
        }
        slot.global.assign(global);
        slot.subs.assign(prefix.begin(), prefix.end());
        slot.gen = ++m_prefixGen;
        slot.hash = h;
        slot.used = m_prefixUse;
        slot.valid = true;
        return slot.key;
    }

    void closeCursor() {
        if (m_cursor) mdb_cursor_close(m_cursor);
        m_cursor = nullptr;
        if (m_walkCursor) mdb_cursor_close(m_walkCursor);
        m_walkCursor = nullptr;
        m_walkOwner = nullptr;
        for (MDB_cursor*& c : m_prefixCursors) {
            if (c) mdb_cursor_close(c);
            c = nullptr;
        }
        for (MDB_cursor*& c : m_laneCursors) {
            if (c) mdb_cursor_close(c);
            c = nullptr;
        }
        if (m_keptCursor) mdb_cursor_close(m_keptCursor);
        m_keptCursor = nullptr;
    }

    // The cursor of child walks, apart from m_cursor so that reads between two steps do not
    // move it.
    MDB_cursor* walkCursor() {
        if (!m_walkCursor) checkOp(mdb_cursor_open(m_txn, m_env->dbi, &m_walkCursor), "cannot open a cursor");
        return m_walkCursor;
    }

    // The cursor of $INCREMENTs whose parent is in prefix slot 'slot' (whichever parent holds it
    // now: a cursor on another page only costs the search from the root).
    MDB_cursor* prefixCursor(std::size_t slot) {
        MDB_cursor*& c = m_prefixCursors[slot];
        if (!c) checkOp(mdb_cursor_open(m_txn, m_env->dbi, &c), "cannot open a cursor");
        return c;
    }

    // The cursor of setChild and updateChild for lane 'lane' (lanes beyond the kept ones share).
    MDB_cursor* laneCursor(unsigned lane) {
        MDB_cursor*& c = m_laneCursors[lane % kLaneCursors];
        if (!c) checkOp(mdb_cursor_open(m_txn, m_env->dbi, &c), "cannot open a cursor");
        return c;
    }

    MDB_cursor* cursor() {
        if (!m_cursor) checkOp(mdb_cursor_open(m_txn, m_env->dbi, &m_cursor), "cannot open a cursor");
        return m_cursor;
    }

    // The step of a forward $ORDER walk: when the cursor stands on the given node itself (the
    // previous $ORDER or $GET left it there) and the next key is not below that node, the next
    // key is the answer and no search is needed. m_seek holds the node's key plus 0xFF. False
    // (leaving the search to seek()) in every other case.
    bool nextAfterCurrent(MDB_val& k, MDB_val& v, int dir, bool fromEdge) {
        if (dir < 0 || fromEdge || !m_cursor) return false;
        std::string_view node = std::string_view(m_seek).substr(0, m_seek.size() - 1);
        if (mdb_cursor_get(m_cursor, &k, &v, MDB_GET_CURRENT) != 0 || !keycode::sameBytes(view(k), node)) return false;
        int rc = mdb_cursor_get(m_cursor, &k, &v, MDB_NEXT);
        if (rc == MDB_NOTFOUND) {
            k = MDB_val{0, nullptr};  // no key after the node: the caller finds no sibling
            return true;
        }
        checkOp(rc, "$ORDER");
        return !startsWith(k, node);
    }

    // Positions on the first key >= m_seek (dir 1) or the last key < m_seek (dir -1); false when
    // there is none.
    bool seek(MDB_val& k, MDB_val& v, int dir, const char* op) {
        MDB_cursor* c = cursor();
        k = MDB_val{m_seek.size(), m_seek.data()};
        int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        if (dir < 0) {
            if (rc == MDB_NOTFOUND) rc = mdb_cursor_get(c, &k, &v, MDB_LAST);
            else if (rc == 0) rc = mdb_cursor_get(c, &k, &v, MDB_PREV);
        }
        if (rc == MDB_NOTFOUND) return false;
        checkOp(rc, op);
        return true;
    }

    void requireOpen() const {
        if (!m_txn) throw StorageError("transaction already ended (" + m_env->path.string() + ")", EINVAL);
        if (m_child)
            throw StorageError("transaction in use by its nested transaction (" + m_env->path.string() + ")", EINVAL);
    }

    void requireWritable() {
        requireOpen();
        if (!m_write) throw StorageError("update in a read-only transaction (" + m_env->path.string() + ")", EACCES);
        if (!m_failure.empty())
            throw StorageError("transaction refuses updates after a failed one (" + m_env->path.string() +
                                   "): " + m_failure,
                               m_failureCode);
    }

    // The read-change-write of update() and updateChild() on 'key', through 'c' (a cursor
    // kept near the key's parent, so LMDB looks on its page before searching the tree).
    // 'found': the cursor stands on the key already, this its value.
    template <class Change>
    std::string updateKey(MDB_cursor* c, std::string_view key, const Change& change, const MDB_val* found = nullptr) {
        MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
        int rc = 0;
        if (found) {
            v = *found;
        } else {
            rc = mdb_cursor_get(c, &k, &v, MDB_SET);
            if (rc != MDB_NOTFOUND) checkOp(rc, "update");
        }
        std::string value = change(rc == 0 ? std::optional<std::string_view>(view(v)) : std::nullopt);
        k = MDB_val{key.size(), const_cast<char*>(key.data())};
        MDB_val nv{value.size(), value.data()};
        if (nearLimit(value.size(), 0))  // as set(): near the size limit the put runs nested
            withinLimit(0, "set", [&](MDB_cursor* nested) { return mdb_cursor_put(nested, &k, &nv, 0); });
        else
            checkOp(mdb_cursor_put(c, &k, &nv, rc == 0 ? MDB_CURRENT : 0), "set");
        ++m_updates;
        return value;
    }

    static void checkDir(int dir) {
        if (dir != 1 && dir != -1) throw std::invalid_argument("direction must be 1 or -1");
    }

    // Checks an operation inside the transaction. LMDB marks a write transaction unusable after
    // most failures; remember it so later updates and the commit say why.
    void checkOp(int rc, const char* op) {
        if (rc == 0) return;
        if (m_write && m_failure.empty()) {
            m_failure = std::string(op) + ": " + mdb_strerror(rc);
            m_failureCode = rc;
        }
        if (rc == MDB_MAP_FULL && m_env->limitPages)
            throw StorageError(fullText(*m_env) + " (" + op + ": the transaction's updates are lost)", rc);
        fail(rc, op, m_env->path);
    }

    // {------ Updates kept for later (updateChildLater)
    //
    // A load increments a few index counts per fact, and most of a request's increments fall
    // on nodes it has incremented before. updateChildLater keeps them, one entry per node with
    // the number of times its change applies, and flushKept writes each node once, in key
    // order. Every other call writes them first (settle), so nothing can tell them from
    // updates made at once: only their moment of writing differs. They are kept only while
    // writing them all cannot reach the size limit (mayKeep), so they never meet DatabaseFull;
    // any other failure in writing them spoils the transaction like a failed update.

    // A node's kept updates. The node is named by its parent's key followed by its last
    // subscript's text (in m_keptKeys, 'parentSize' bytes of it the parent's key): a parent key
    // and a text name one node, as a whole key does. Then the name's hash, the change and how
    // many times it applies.
    struct KeptUpdate {
        std::uint32_t keyAt, keySize, parentSize;
        std::size_t hash;
        ChangeFn change;
        std::uint32_t times;
    };

    // A kept update as flushKept writes it: its encoded key (in m_keptEncoded), the key's first
    // 24 bytes as big-endian words for sorting, the change and how many times it applies.
    struct KeptOrder {
        std::uint64_t words[3];
        std::uint32_t keyAt, keySize;
        ChangeFn change;
        std::uint32_t times;
    };

    // Writes the kept updates before a call that could see them.
    void settle() {
        if (!m_kept.empty()) flushKept();
    }

    // True when 'count' kept updates and one update storing 'valueBytes' could all run directly
    // (each may take kMaxUpdatePages from the end of the file) and stay under the size limit.
    // Without a limit checked here (none set, or LMDB's end of file unknown), nothing is kept.
    bool mayKeep(std::size_t count, std::size_t valueBytes) const {
        if (!m_env->limitPages || !m_env->tailKnown.load(std::memory_order_relaxed) || valueBytes >= m_env->pageSize)
            return false;
        return tailPages(m_txn) + (count + 1) * kMaxUpdatePages + 1 <= m_env->limitPages;
    }

    std::string_view keptName(const KeptUpdate& u) const { return std::string_view(m_keptKeys).substr(u.keyAt, u.keySize); }

    // The slot of m_keptSlots holding the entry of the node named by 'parentKey' and 'last'
    // (see KeptUpdate), or the free slot where it would go; 'hash' is keptHash's.
    std::size_t keptSlot(std::string_view parentKey, std::string_view last, std::size_t hash) const {
        const std::size_t mask = m_keptSlots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t i = m_keptSlots[at];
            if (i == 0) return at;
            const KeptUpdate& u = m_kept[i - 1];
            if (u.parentSize == parentKey.size() && u.keySize == parentKey.size() + last.size()) {
                const std::string_view name = keptName(u);
                if (name.substr(0, u.parentSize) == parentKey && name.substr(u.parentSize) == last) return at;
            }
        }
    }

    // The hash of the name of the child 'last' of 'parent'.
    static std::size_t keptHash(const ChildParent& parent, const std::string& last) { return hashKey(last, parent.keyHash); }

    bool keptHolds(const ChildParent& parent, const std::string& last) const {
        return m_keptSlots[keptSlot(parent.key, last, keptHash(parent, last))] != 0;
    }

    // Keeps one more update of the child 'last' of 'parent' by 'change'; false (nothing kept)
    // when the node's kept updates have another change.
    bool keep(const ChildParent& parent, const std::string& last, ChangeFn change) {
        if ((m_kept.size() + 1) * 2 > m_keptSlots.size()) {
            // twice as many slots (at least 256), the entries placed again
            m_keptSlots.assign(std::max<std::size_t>(256, m_keptSlots.size() * 2), 0);
            for (std::size_t i = 0; i < m_kept.size(); ++i) {
                const KeptUpdate& u = m_kept[i];
                const std::string_view name = keptName(u);
                m_keptSlots[keptSlot(name.substr(0, u.parentSize), name.substr(u.parentSize), u.hash)] = std::uint32_t(i + 1);
            }
        }
        const std::size_t hash = keptHash(parent, last);
        std::uint32_t& slot = m_keptSlots[keptSlot(parent.key, last, hash)];
        if (slot != 0) {
            KeptUpdate& u = m_kept[slot - 1];
            if (u.change != change) return false;
            ++u.times;
            return true;
        }
        m_kept.push_back(KeptUpdate{std::uint32_t(m_keptKeys.size()), std::uint32_t(parent.key.size() + last.size()),
                                    std::uint32_t(parent.key.size()), hash, change, 1});
        m_keptKeys.append(parent.key);
        m_keptKeys.append(last);
        slot = std::uint32_t(m_kept.size());
        return true;
    }

    // Forgets the kept updates (the transaction ends without them, or has written them).
    void dropKept() {
        m_kept.clear();
        m_keptKeys.clear();
        std::fill(m_keptSlots.begin(), m_keptSlots.end(), 0);
    }

    // Writes the kept updates, each node once and in key order (one cursor moving forwards).
    // updates() counted them when they were kept. A failure spoils the transaction: the rest
    // of them are lost, so it must not commit.
    void flushKept() {
        // Each key encoded (as encodeChild would: updateChildLater has checked it can be), then
        // sorted by their first 24 bytes as three big-endian words (memcmp's order; a shorter
        // key padded with zero bytes), whole keys compared only where those are equal.
        m_keptOrder.clear();
        m_keptEncoded.clear();
        for (const KeptUpdate& u : m_kept) {
            const std::string_view name = keptName(u);
            const std::size_t at = m_keptEncoded.size();
            m_keptEncoded.append(name.substr(0, u.parentSize));
            keycode::appendSubscript(m_keptEncoded, name.substr(u.parentSize));
            const std::string_view key = std::string_view(m_keptEncoded).substr(at);
            KeptOrder o{{0, 0, 0}, std::uint32_t(at), std::uint32_t(key.size()), u.change, u.times};
            for (std::size_t w = 0; w < 3 && w * 8 < key.size(); ++w) {
                unsigned char bytes[8] = {};
                std::memcpy(bytes, key.data() + w * 8, std::min<std::size_t>(8, key.size() - w * 8));
                for (unsigned char b : bytes) o.words[w] = o.words[w] << 8 | b;
            }
            m_keptOrder.push_back(o);
        }
        auto keyOf = [this](const KeptOrder& o) { return std::string_view(m_keptEncoded).substr(o.keyAt, o.keySize); };
        std::sort(m_keptOrder.begin(), m_keptOrder.end(), [&](const KeptOrder& a, const KeptOrder& b) {
            if (a.words[0] != b.words[0]) return a.words[0] < b.words[0];
            if (a.words[1] != b.words[1]) return a.words[1] < b.words[1];
            if (a.words[2] != b.words[2]) return a.words[2] < b.words[2];
            return keyOf(a) < keyOf(b);
        });
        // Forgotten first: the writes below must neither find them nor write them again.
        dropKept();
        const std::size_t updates = m_updates;
        try {
            for (const KeptOrder& o : m_keptOrder) {
                // The keys come in order, mostly a few keys apart: the cursor steps to the next
                // one from the one before, and searches for it when that takes long.
                MDB_cursor* c = keptCursor();
                MDB_val v;
                const bool found = &o != &m_keptOrder.front() && stepTo(c, keyOf(o), v);
                updateKey(c, keyOf(o), [&o](std::optional<std::string_view> old) { return o.change(old, o.times); },
                          found ? &v : nullptr);
            }
        } catch (const std::exception& e) {
            if (m_failure.empty()) {
                m_failure = std::string("writing kept updates: ") + e.what();
                m_failureCode = EIO;
            }
            m_updates = updates;
            throw;
        }
        m_updates = updates;
    }

    // True when cursor 'c' reaches 'key' within a few steps forward, with its value in 'v';
    // false when it did not (a greater key, the end, or the steps ran out).
    bool stepTo(MDB_cursor* c, std::string_view key, MDB_val& v) {
        for (int i = 0; i < 8; ++i) {
            MDB_val k;
            const int rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
            if (rc == MDB_NOTFOUND) return false;
            checkOp(rc, "update");
            const int order = view(k).compare(key);  // LMDB's order: bytes, then the shorter first
            if (order >= 0) return order == 0;
        }
        return false;
    }

    // The cursor flushKept writes through.
    MDB_cursor* keptCursor() {
        if (!m_keptCursor) checkOp(mdb_cursor_open(m_txn, m_env->dbi, &m_keptCursor), "cannot open a cursor");
        return m_keptCursor;
    }

    // }------

    // {------ Size limit (see the top of this file)

    // True when an update storing 'valueBytes' could take the file past the limit plus
    // 'allowance' pages: it must then run through withinLimit().
    bool nearLimit(std::size_t valueBytes, std::size_t allowance) const {
        if (!m_env->limitPages || !m_env->tailKnown.load(std::memory_order_relaxed)) return false;
        std::size_t tail = tailPages(m_txn), limit = m_env->limitPages + allowance;
        if (tail + kMaxUpdatePages + 1 > limit) return true;
        // The value's pages; most values are far smaller than a page.
        return valueBytes >= m_env->pageSize && valueBytes / m_env->pageSize > limit - tail - kMaxUpdatePages - 1;
    }

    // Runs 'op' (given a cursor, answering 0 or an LMDB code) in a nested LMDB transaction and
    // keeps its work only when the end of the file stayed within the limit plus 'allowance'
    // pages, or did not move; otherwise, or when LMDB found no room, throws DatabaseFull with this transaction as
    // it was. Any other failure of 'op' counts as a failure of 'what' in this transaction.
    template <class Op>
    void withinLimit(std::size_t allowance, const char* what, Op&& op) {
        settle();  // (mayKeep keeps updates only far from the limit)
        closeCursor();  // the parent's cursor is not used while the nested transaction runs
        std::size_t tailBefore = tailPages(m_txn);
        MDB_txn* child = nullptr;
        checkOp(mdb_txn_begin(m_env->env, m_txn, 0, &child), what);
        MDB_cursor* c = nullptr;
        int rc = mdb_cursor_open(child, m_env->dbi, &c);
        if (rc == 0) rc = op(c);
        // Pages reused from the free list cost nothing: once the file has grown past the limit,
        // an update that stays in it still fits.
        bool fits = rc == 0 && tailPages(child) <= std::max(tailBefore, m_env->limitPages + allowance);
        if (c) mdb_cursor_close(c);
        if (!fits) {
            mdb_txn_abort(child);
            if (rc == 0 || rc == MDB_MAP_FULL) {
                m_env->reuseWanted.store(true);
                throw DatabaseFull(fullText(*m_env), MDB_MAP_FULL);
            }
            checkOp(rc, what);
        }
        checkOp(mdb_txn_commit(child), what);
    }

    // }------

    std::shared_ptr<Env> m_env;
    bool m_write;
    MDB_txn* m_txn = nullptr;
    bool m_nested = false;           // begun inside another write transaction
    LmdbTxn* m_parent = nullptr;     // the transaction this nested one lives in (while open)
    LmdbTxn* m_child = nullptr;      // the open nested transaction; this one waits for it
    MDB_cursor* m_cursor = nullptr;  // opened on first use, kept for the transaction's life
    MDB_cursor* m_walkCursor = nullptr;  // the child walks' cursor (see nextChild)
    const ChildWalk* m_walkOwner = nullptr;  // the walk whose last child m_walkCursor is on
    const std::uint64_t m_serial = nextSerial();  // tells this transaction from any other
    std::size_t m_updates = 0;
    std::string m_key;               // reused key buffer
    std::string m_seek;              // reused seek buffer
    struct PrefixSlot {              // 'key' encodes ^global(subs...) when 'valid'
        bool valid = false;
        std::string global;
        std::vector<std::string> subs;
        std::string key;
        std::uint64_t gen = 0;       // tells this filling of the slot from any other
        std::uint64_t hash = 0;      // encodePrefix's hash of global and subs
        std::uint64_t used = 0;      // m_prefixUse when it was last asked for
    };
    static constexpr std::size_t kPrefixSlots = 16;
    static constexpr std::size_t kPrefixProbes = 4;
    PrefixSlot m_prefixes[kPrefixSlots];
    MDB_cursor* m_prefixCursors[kPrefixSlots] = {};  // prefixCursor's, opened on first use
    static constexpr unsigned kLaneCursors = 16;
    MDB_cursor* m_laneCursors[kLaneCursors] = {};    // laneCursor's, opened on first use
    std::size_t m_lastPrefix = 0;    // the slot used last
    std::uint64_t m_prefixGen = 0;
    std::uint64_t m_prefixUse = 0;   // counts encodePrefix calls (PrefixSlot::used)
    // The node $ORDER answered last: its key (the parent's, from the slot filled as
    // m_lastKeyGen, then subscript m_lastSub). A walk addresses that node next ($GET, the next
    // $ORDER), which then takes the key from here instead of encoding the subscript again. It
    // only caches an encoding: updates leave it valid.
    std::string m_lastKey, m_lastSub;
    std::uint64_t m_lastKeyGen = 0;
    // That node's value, as $ORDER's cursor step found it, while no update came after it
    // (m_updates counts every change this transaction makes; nothing else changes what it
    // sees): the walk's $GET of the node needs no search.
    bool m_lastValueKnown = false;
    std::string m_lastValue;
    std::size_t m_lastValueUpdates = 0;
    std::string m_failure;           // first failed update in this transaction
    int m_failureCode = 0;
    // Updates kept by updateChildLater (see flushKept). m_keptSlots is an open addressing table
    // over m_kept (entry index + 1; 0 = free; its size a power of two).
    std::vector<KeptUpdate> m_kept;
    std::string m_keptKeys;     // the kept nodes' names (see KeptUpdate)
    std::string m_keptEncoded;  // flushKept's encoded keys
    std::vector<std::uint32_t> m_keptSlots;
    std::vector<KeptOrder> m_keptOrder;  // flushKept's order of writing
    MDB_cursor* m_keptCursor = nullptr;
};

// ====== Databases

class LmdbDatabase final : public Database {
public:
    LmdbDatabase(std::shared_ptr<Env> env, fs::path path) : m_env(std::move(env)), m_path(std::move(path)) {}

    std::unique_ptr<Txn> beginWrite() override { return std::make_unique<LmdbTxn>(m_env, true); }
    std::unique_ptr<Txn> beginRead() override { return std::make_unique<LmdbTxn>(m_env, false); }
    const fs::path& path() const override { return m_path; }

private:
    std::shared_ptr<Env> m_env;
    fs::path m_path;
};

}  // namespace

std::unique_ptr<Txn> Txn::beginNested() {
    throw StorageError("nested transactions are not supported here", ENOTSUP);
}

std::string Txn::update(std::string_view global, Subscripts subs,
                        const std::function<std::string(std::optional<std::string_view>)>& change) {
    const auto old = get(global, subs);
    std::string value = change(old ? std::optional<std::string_view>(*old) : std::nullopt);
    set(global, subs, value);
    return value;
}

void ChildParent::assign(std::string_view g, Subscripts s, unsigned cursorLane) {
    // (the size is checked on each child's key: a parent that is too long makes every child so)
    key.clear();
    keycode::appendGlobal(key, g);
    for (const std::string& sub : s) {
        if (sub.empty()) throw SubscriptError("empty subscript in " + keycode::referenceText(g, s));
        keycode::appendSubscript(key, sub);
    }
    global.assign(g);
    subs.assign(s.begin(), s.end());
    lane = cursorLane;
    keyHash = hashKey(key, 0);
}

void Txn::setChild(const ChildParent& parent, const std::string& last, std::string_view value) {
    set(parent.global, childSubs(parent, last), value);
}

std::string Txn::updateChild(const ChildParent& parent, const std::string& last,
                             const std::function<std::string(std::optional<std::string_view>)>& change) {
    return update(parent.global, childSubs(parent, last), change);
}

void Txn::updateChildLater(const ChildParent& parent, const std::string& last, ChangeFn change) {
    updateChild(parent, last, [change](std::optional<std::string_view> old) { return change(old, 1); });
}

void Txn::beginChildWalk(ChildWalk&, std::string_view, Subscripts) {
    throw StorageError("child walks are not supported here", ENOTSUP);
}

bool Txn::nextChild(ChildWalk&, std::string&) {
    throw StorageError("child walks are not supported here", ENOTSUP);
}

std::unique_ptr<Database> Database::open(const fs::path& dir, std::size_t mapSize, bool create,
                                         const std::string& sizeSetting) {
    std::error_code ec;
    if (create) {
        fs::create_directories(dir, ec);
        if (ec) throw StorageError("cannot create database directory " + dir.string() + ": " + ec.message(), ec.value());
    }
    if (!fs::exists(dir, ec)) throw StorageError("database directory " + dir.string() + " does not exist", ENOENT);
    if (!fs::is_directory(dir, ec)) throw StorageError("database path " + dir.string() + " is not a directory", ENOTDIR);
    if (!create && !fs::exists(dir / "data.mdb", ec))
        throw StorageError("database directory " + dir.string() + " holds no LMDB database (data.mdb missing)", ENOENT);
    fs::path canonical = fs::canonical(dir, ec);
    if (ec) throw StorageError("cannot resolve database directory " + dir.string() + ": " + ec.message(), ec.value());

    std::lock_guard lock(g_registryMutex);
    auto& envs = registry();
    std::shared_ptr<Env> env;
    if (auto it = envs.find(canonical.string()); it != envs.end()) env = it->second.lock();
    if (!env) {
        env = openEnv(canonical, mapSize, sizeSetting);
        envs[canonical.string()] = env;
    }
    for (auto it = envs.begin(); it != envs.end();) {
        if (it->second.expired()) it = envs.erase(it);
        else ++it;
    }
    return std::make_unique<LmdbDatabase>(std::move(env), dir);
}

}  // namespace mumps
