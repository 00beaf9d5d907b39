// Test helper: an in-memory Database for engine tests while the LMDB storage layer is not
// linked. Include it in exactly one file of a test program: it defines Database::open.
// Snapshots are copies, so TROLLBACK and read isolation behave as with LMDB; one writer at a
// time (a mutex held by the write transaction).
#pragma once

#include "mumps/storage.h"
#include "mumps/value.h"

#include <map>
#include <mutex>

namespace mumps {
namespace memstore {

// Orders keys by global name first (plain string compare), then each subscript by collate. When
// one key is a prefix of the other, the shorter one sorts first, so a node comes just before all
// of its descendants.
struct KeyLess {
    bool operator()(const std::vector<std::string>& a, const std::vector<std::string>& b) const
    {
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            int c = i == 0 ? a[0].compare(b[0]) : collate(Value(a[i]), Value(b[i]));
            if (c != 0)
                return c < 0;
        }
        return a.size() < b.size();
    }
};
using Map = std::map<std::vector<std::string>, std::string, KeyLess>;

// Holds the state for one directory. writer is held by a write transaction for its whole life,
// guard covers each read or swap of data, and data is the committed snapshot, which is replaced
// whole at each commit.
struct Shared {
    std::mutex writer;
    std::mutex guard;
    std::shared_ptr<const Map> data = std::make_shared<Map>();
};

// A function-local static keyed by directory text, so every open of the same path shares one
// Shared. It takes no lock of its own.
inline std::map<std::string, std::shared_ptr<Shared>>& registry()
{
    static std::map<std::string, std::shared_ptr<Shared>> r;
    return r;
}

class MemTxn : public Txn {
public:
    // A writer takes the writer lock before copying, so its copy holds the latest commit. Every
    // transaction then works on a private copy: its reads stay fixed, and its writes stay unseen
    // until commit.
    MemTxn(std::shared_ptr<Shared> s, bool write) : m_s(std::move(s)), m_write(write)
    {
        if (write)
            m_lock = std::unique_lock(m_s->writer);
        std::lock_guard g(m_s->guard);
        m_map = std::make_shared<Map>(*m_s->data);
    }
    static std::vector<std::string> key(std::string_view g, Subscripts subs)
    {
        std::vector<std::string> k{std::string(g)};
        k.insert(k.end(), subs.begin(), subs.end());
        return k;
    }
    // True when k is p or lies under it: the global names must be equal bytewise, and each of p's
    // subscripts must match k's with collate giving 0.
    static bool prefixed(const std::vector<std::string>& k, const std::vector<std::string>& p)
    {
        if (k.size() < p.size())
            return false;
        for (size_t i = 0; i < p.size(); ++i)
            if (i == 0 ? k[0] != p[0] : collate(Value(k[i]), Value(p[i])) != 0)
                return false;
        return true;
    }
    std::optional<std::string> get(std::string_view g, Subscripts subs) override
    {
        auto it = m_map->find(key(g, subs));
        if (it == m_map->end())
            return std::nullopt;
        return it->second;
    }
    // Every subscript is checked before anything is written, so a SubscriptError leaves the map
    // unchanged. m_updates counts calls, not changed nodes.
    void set(std::string_view g, Subscripts subs, std::string_view v) override
    {
        for (const auto& s : subs)
            if (s.empty())
                throw SubscriptError("null subscript");
        (*m_map)[key(g, subs)] = std::string(v);
        ++m_updates;
    }
    // Scans the whole map and erases p together with its descendants. The counter goes up even
    // when nothing matched.
    void kill(std::string_view g, Subscripts subs) override
    {
        auto p = key(g, subs);
        for (auto it = m_map->begin(); it != m_map->end();)
            it = prefixed(it->first, p) ? m_map->erase(it) : std::next(it);
        ++m_updates;
    }
    // Adds 1 for a value at p itself and 10 for any deeper key. Example: keys x(1) and x(1,2) with
    // p = x(1) give 1|10, which is 11 as bits (1011).
    int data(std::string_view g, Subscripts subs) override
    {
        auto p = key(g, subs);
        int d = 0;
        for (const auto& [k, v] : *m_map) {
            if (!prefixed(k, p))
                continue;
            if (k.size() == p.size())
                d |= 1;
            else
                d |= 10;
        }
        return d == 11 ? 11 : d;
    }
    // The last subscript is the starting point, and subs must not be empty. Children at that level
    // come out in map order, so equal ones sit next to each other and a back() check removes
    // duplicates. An empty start gives the first sibling (dir > 0) or the last.
    std::optional<std::string> order(std::string_view g, Subscripts subs, int dir) override
    {
        auto p = key(g, subs.subspan(0, subs.size() - 1));
        std::string last = subs.back();
        std::vector<std::string> sibs;
        for (const auto& [k, v] : *m_map)
            if (k.size() > p.size() && prefixed(k, p) && (sibs.empty() || sibs.back() != k[p.size()]))
                sibs.push_back(k[p.size()]);
        if (last.empty())
            return sibs.empty() ? std::nullopt : std::optional<std::string>(dir > 0 ? sibs.front() : sibs.back());
        if (dir > 0) {
            for (const auto& s : sibs)
                if (collate(Value(s), Value(last)) > 0)
                    return s;
        } else {
            for (auto it = sibs.rbegin(); it != sibs.rend(); ++it)
                if (collate(Value(*it), Value(last)) < 0)
                    return *it;
        }
        return std::nullopt;
    }
    // Going forward, upper_bound gives the next node in depth-first order because descendants
    // follow their node. Going back with a trailing empty subscript, the parent's whole subtree is
    // skipped first. Walking back never returns the bare global root, which has size 1.
    std::optional<std::vector<std::string>> query(std::string_view g, Subscripts subs, int dir) override
    {
        auto k = key(g, subs);
        bool trailingEmpty = !subs.empty() && subs.back().empty();
        if (trailingEmpty)
            k.pop_back();
        if (dir > 0) {
            auto it = m_map->upper_bound(k);
            if (it == m_map->end() || it->first[0] != g)
                return std::nullopt;
            return std::vector<std::string>(it->first.begin() + 1, it->first.end());
        }
        auto it = trailingEmpty ? m_map->upper_bound(k) : m_map->lower_bound(k);
        if (trailingEmpty)  // the end of the subtree
            while (it != m_map->end() && prefixed(it->first, k))
                ++it;
        while (it != m_map->begin()) {
            --it;
            if (it->first[0] != g)
                return std::nullopt;
            if (it->first.size() > 1)
                return std::vector<std::string>(it->first.begin() + 1, it->first.end());
        }
        return std::nullopt;
    }
    // Map order is ascending by global name, so the first name greater than after is the smallest
    // such name.
    std::optional<std::string> nextGlobal(std::string_view after) override
    {
        for (const auto& [k, v] : *m_map)
            if (k[0] > after)
                return k[0];
        return std::nullopt;
    }
    size_t updates() const override { return m_updates; }
    // Publishes this copy as the committed snapshot under guard, then releases the writer lock. A
    // read transaction does nothing here, and so does a second commit.
    void commit() override
    {
        if (m_write && m_lock.owns_lock()) {
            std::lock_guard g(m_s->guard);
            m_s->data = m_map;
            m_lock.unlock();
        }
    }
    // Changes are thrown away just by not publishing them, so releasing the lock is all an abort
    // needs.
    void abort() override
    {
        if (m_lock.owns_lock())
            m_lock.unlock();
    }

private:
    std::shared_ptr<Shared> m_s;
    bool m_write;
    std::unique_lock<std::mutex> m_lock;
    std::shared_ptr<Map> m_map;
    size_t m_updates = 0;
};

class MemDatabase : public Database {
public:
    MemDatabase(std::filesystem::path p, std::shared_ptr<Shared> s) : m_path(std::move(p)), m_s(std::move(s)) {}
    std::unique_ptr<Txn> beginWrite() override { return std::make_unique<MemTxn>(m_s, true); }
    std::unique_ptr<Txn> beginRead() override { return std::make_unique<MemTxn>(m_s, false); }
    const std::filesystem::path& path() const override { return m_path; }

private:
    std::filesystem::path m_path;
    std::shared_ptr<Shared> m_s;
};

}  // namespace memstore

// The size and flag arguments are ignored. Stores are matched by exact path text, so reopening a
// directory (as Env::restart does) sees the earlier commits.
std::unique_ptr<Database> Database::open(const std::filesystem::path& dir, std::size_t, bool)
{
    auto& slot = memstore::registry()[dir.string()];
    if (!slot)
        slot = std::make_shared<memstore::Shared>();
    return std::make_unique<memstore::MemDatabase>(dir, slot);
}

}  // namespace mumps
