// Local variables: each name is a tree of nodes whose children are kept in M collation order.
// A job's symbol table maps interned name ids to shared nodes, so NEW can swap a name's node
// and by-reference parameters can share one node between two names.
// Layer: locals; knows values, not the interpreter.
//
// Each node's children remember a hint: the child last found, added or answered by $ORDER.
// A walk ($ORDER, then a read of the node it answered, then $ORDER from it again) and a run of
// SETs in ascending order start from the hint and compare one or two keys instead of searching
// from the root. Invariants:
//   1. The hint is an iterator into its own node's map or absent; every erase and clear drops
//      it, so it never names a freed child. Insertions leave map iterators valid.
//   2. A hint only shortens a search: each answer is the one the map's own search gives.
//
// The children's map entries are carved from blocks their parent owns (KidPool), so siblings
// added one after another lie next to each other and a walk reads memory in order, not one
// scattered allocation per node. Nodes are never copied or moved (the blocks and the hint
// belong to one node); an emptied node gives its blocks back.
#pragma once

#include "mumps/value.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace mumps {

// collate() with two numbers, the usual subscripts, compared in line (no call).
inline int keyCompare(const Value& a, const Value& b)
{
    if (a.isCanonical() && b.isCanonical())
        return numCompare(a.num(), b.num());
    return collate(a, b);
}

struct SubscriptLess {
    bool operator()(const Value& a, const Value& b) const { return keyCompare(a, b) < 0; }
};

struct LNode;

// The memory of one node's children: entries of one size, taken from blocks that double from
// 1 to 256 entries, freed entries kept on a list for the next insertion; all blocks go back
// when the node has no children left (release) or goes itself.
class KidPool {
public:
    KidPool() = default;
    KidPool(const KidPool&) = delete;
    KidPool& operator=(const KidPool&) = delete;
    ~KidPool() { release(); }

    void* take(size_t bytes)
    {
        if (m_free) {
            void* p = m_free;
            m_free = *static_cast<void**>(p);
            return p;
        }
        if (!m_block || m_block->used == m_block->capacity)
            grow(bytes);
        return reinterpret_cast<char*>(m_block + 1) + size_t(m_block->used++) * bytes;
    }
    void give(void* p) noexcept
    {
        *static_cast<void**>(p) = m_free;
        m_free = p;
    }
    // Frees every block; only while no entry is in use.
    void release() noexcept
    {
        while (m_block) {
            Block* next = m_block->next;
            ::operator delete(m_block);
            m_block = next;
        }
        m_free = nullptr;
    }

private:
    struct alignas(16) Block {
        Block* next;
        uint32_t used, capacity;
    };
    void grow(size_t bytes)
    {
        const uint32_t capacity = m_block ? std::min<uint32_t>(m_block->capacity * 2, 256) : 1;
        Block* b = static_cast<Block*>(::operator new(sizeof(Block) + capacity * bytes));
        b->next = m_block;
        b->used = 0;
        b->capacity = capacity;
        m_block = b;
    }

    Block* m_block = nullptr;  // the newest block, linked to the older ones
    void* m_free = nullptr;    // freed entries, each holding the next
};

// The map's allocator: its entries come from the owning node's KidPool.
template <class T>
struct KidAlloc {
    using value_type = T;
    KidPool* pool;
    explicit KidAlloc(KidPool* p) noexcept : pool(p) {}
    template <class U>
    KidAlloc(const KidAlloc<U>& o) noexcept : pool(o.pool) {}
    T* allocate(size_t n)
    {
        static_assert(alignof(T) <= 16);
        return n == 1 ? static_cast<T*>(pool->take(sizeof(T))) : std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n == 1)
            pool->give(p);
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const KidAlloc<U>& o) const noexcept { return pool == o.pool; }
};

// The children of a local node, keyed by subscript, with the hint described above; a node
// without children (a leaf, the most of them) holds only a null pointer. A job's locals are
// used by one thread at a time, so const look-ups may move the hint.
class LKids {
public:
    using Map = std::map<Value, LNode, SubscriptLess, KidAlloc<std::pair<const Value, LNode>>>;

    LKids() = default;
    LKids(const LKids&) = delete;
    LKids& operator=(const LKids&) = delete;

    bool empty() const { return !m_p; }
    inline size_t size() const;
    // The children in collation order, for walks that visit many (no hint used or moved).
    inline const Map& map() const;

    // The child 'key', or null.
    inline const LNode* find(const Value& key) const;
    LNode* find(const Value& key) { return const_cast<LNode*>(std::as_const(*this).find(key)); }
    // The child 'key', added (empty) when missing.
    inline LNode& child(const Value& key);
    // The first key after 'key' (dir > 0) or before it (dir < 0), or null. The returned key
    // stays valid until the next erase here.
    inline const Value* next(const Value& key, int dir) const;
    // Removes the child 'key' and its subtree; false when there is none. The last child
    // takes the map and its blocks with it.
    inline bool erase(const Value& key);
    inline void clear();

private:
    using It = Map::const_iterator;
    struct Impl;
    // Where 'key' falls relative to the hint: 0 at it (the hint moved on when 'key' is its
    // successor), 1 strictly between it and its successor 'succ' (maybe the end), -1 elsewhere
    // or with no hint: the caller then searches the map.
    static inline int nearHint(Impl& p, const Value& key, It& succ);
    static inline void hint(Impl& p, It it);

    std::unique_ptr<Impl> m_p;  // null while there are no children
};

struct LNode {
    bool has = false;  // the node holds a value
    Value val;
    LKids kids;

    int data() const { return (has ? 1 : 0) + (kids.empty() ? 0 : 10); }
    bool empty() const { return !has && kids.empty(); }
    void clear()
    {
        has = false;
        val.clear();
        kids.clear();
    }
};

struct LKids::Impl {
    KidPool pool;  // before the map: it outlives the map's entries
    Map map{SubscriptLess(), Map::allocator_type(&pool)};
    It hint;
    bool hinted = false;
};

inline void LKids::hint(Impl& p, It it)
{
    p.hint = it;
    p.hinted = true;
}

inline size_t LKids::size() const
{
    return m_p ? m_p->map.size() : 0;
}

inline const LKids::Map& LKids::map() const
{
    static const Map kNone(SubscriptLess(), Map::allocator_type(nullptr));
    return m_p ? m_p->map : kNone;
}

inline bool LKids::erase(const Value& key)
{
    if (!m_p)
        return false;
    m_p->hinted = false;
    const bool erased = m_p->map.erase(key) != 0;
    if (m_p->map.empty())
        m_p.reset();
    return erased;
}

inline void LKids::clear()
{
    m_p.reset();
}

inline int LKids::nearHint(Impl& p, const Value& key, It& succ)
{
    if (!p.hinted)
        return -1;
    const int c = keyCompare(key, p.hint->first);
    if (c == 0)
        return 0;
    if (c < 0)
        return -1;
    // The last child is known without a climb up the tree (a run of appends asks each time).
    if (p.hint == std::prev(p.map.end())) {
        succ = p.map.end();
        return 1;
    }
    succ = std::next(p.hint);
    const int d = keyCompare(key, succ->first);
    if (d < 0)
        return 1;
    if (d == 0) {
        p.hint = succ;
        return 0;
    }
    return -1;
}

inline const LNode* LKids::find(const Value& key) const
{
    if (!m_p)
        return nullptr;
    Impl& p = *m_p;
    It succ;
    switch (nearHint(p, key, succ)) {
    case 0:
        return &p.hint->second;
    case 1:
        return nullptr;  // between two neighbours: absent
    default:
        break;
    }
    It it = p.map.find(key);
    if (it == p.map.end())
        return nullptr;
    hint(p, it);
    return &it->second;
}

inline LNode& LKids::child(const Value& key)
{
    if (!m_p)
        m_p = std::make_unique<Impl>();
    Impl& p = *m_p;
    It succ;
    It it;
    switch (nearHint(p, key, succ)) {
    case 0:
        return const_cast<LNode&>(p.hint->second);
    case 1:
        // Right after the hint: an insertion with the place known (a run of ascending SETs).
        it = p.map.emplace_hint(succ, std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
        break;
    default:
        it = p.map.try_emplace(key).first;
        break;
    }
    hint(p, it);
    return const_cast<LNode&>(it->second);
}

inline const Value* LKids::next(const Value& key, int dir) const
{
    if (!m_p)
        return nullptr;
    Impl& p = *m_p;
    It it;
    if (key.str().empty()) {
        it = dir > 0 ? p.map.begin() : std::prev(p.map.end());
    } else if (dir > 0) {
        It succ;
        switch (nearHint(p, key, succ)) {
        case 0:
            it = std::next(p.hint);
            break;
        case 1:
            it = succ;
            break;
        default:
            it = p.map.upper_bound(key);
            break;
        }
        if (it == p.map.end())
            return nullptr;
    } else {
        It succ;
        switch (nearHint(p, key, succ)) {
        case 0:
            it = p.hint;
            break;
        case 1:
            it = succ;  // maybe the end: the hint is then the last key
            break;
        default:
            it = p.map.lower_bound(key);
            break;
        }
        if (it == p.map.begin())
            return nullptr;
        --it;
    }
    hint(p, it);
    return &it->first;
}

using LVar = std::shared_ptr<LNode>;

}  // namespace mumps
