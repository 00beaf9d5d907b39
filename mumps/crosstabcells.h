// The crosstab's cells by integers (the native crosstab of storenatives.cpp): the ids of a
// dimension's texts, the finest cells found by their ids' tuples, the aggregates of cells, and
// a stable sort of integer keys. Internal to the engine; knows M list elements and numbers, no
// job, no storage.
//
// Invariants:
//   1. ValueIds gives one id per text whatever the raw form of the element holding it
//      (the number 5 and the string "5" are one text); ids count up from 0.
//   2. IdTuples numbers tuples in the order first seen, from 0; a tuple's number never
//      changes, whatever the filing underneath (array or hashed table, fields widened).
//   3. sortByKey keeps the order of equal keys.
#pragma once

#include "mumps/mlist.h"
#include "mumps/number.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mumps::crosstab {

struct Extreme {
    bool has = false;
    Number num;
    std::string text;  // the value as the fact holds it: the text the stream shows
    void keep(const Number& n, std::string_view t, bool lower)
    {
        if (!has || (lower ? numCompare(n, num) < 0 : numCompare(n, num) > 0)) {
            has = true;
            num = n;
            text.assign(t);
        }
    }
};

// The aggregates of cells, one row of 'slots' per cell: count and sum of every slot; the
// smallest and largest value only when an operation asks for them.
class Aggregates {
public:
    Aggregates(size_t slots, bool extremes) : m_slots(slots), m_extremes(extremes) {}
    void add()
    {
        m_sums.resize(m_sums.size() + m_slots);
        if (m_extremes) {
            m_min.resize(m_min.size() + m_slots);
            m_max.resize(m_max.size() + m_slots);
        }
    }
    void clear()
    {
        m_sums.clear();
        m_min.clear();
        m_max.clear();
    }
    bool extremes() const { return m_extremes; }
    int64_t& count(size_t cell, size_t k) { return m_sums[cell * m_slots + k].count; }
    Number& sum(size_t cell, size_t k) { return m_sums[cell * m_slots + k].sum; }
    Extreme& min(size_t cell, size_t k) { return m_min[cell * m_slots + k]; }
    Extreme& max(size_t cell, size_t k) { return m_max[cell * m_slots + k]; }
    int64_t count(size_t cell, size_t k) const { return m_sums[cell * m_slots + k].count; }
    const Number& sum(size_t cell, size_t k) const { return m_sums[cell * m_slots + k].sum; }
    const Extreme& min(size_t cell, size_t k) const { return m_min[cell * m_slots + k]; }
    const Extreme& max(size_t cell, size_t k) const { return m_max[cell * m_slots + k]; }
    // Begins to fetch the aggregates of 'cell': the first and the last byte of its row. (On
    // addresses as integers: GCC 12 drops these prefetches when the row's end is pointer
    // arithmetic under a test.)
    void prefetch(size_t cell) const
    {
        const uintptr_t row = reinterpret_cast<uintptr_t>(m_sums.data()) + cell * m_slots * sizeof(Sum);
        __builtin_prefetch(reinterpret_cast<const void*>(row));
        __builtin_prefetch(reinterpret_cast<const void*>(row + m_slots * sizeof(Sum) - 1));
    }

private:
    struct Sum {
        int64_t count = 0;
        Number sum;
    };
    size_t m_slots;
    bool m_extremes;
    std::vector<Sum> m_sums;  // a cell's slots side by side: one fact touches one stretch
    std::vector<Extreme> m_min, m_max;
};

// Open addressing over 64-bit hashes: the slots hold entry + 1 (0 is free) with the hash's high
// half, so that a probe compares entries only when their hashes agree.
class Slots {
public:
    Slots() : m_slots(16) {}
    // Entry of hash 'h' for which 'same(entry)' holds, or -1 (the slot for adding it is kept).
    template <class Same>
    int64_t find(uint64_t h, Same same)
    {
        const uint32_t tag = uint32_t(h >> 32);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            const Slot& s = m_slots[i];
            if (!s.entry) {
                m_free = i;
                return -1;
            }
            if (s.tag == tag && same(s.entry - 1))
                return s.entry - 1;
        }
    }
    // Adds 'entry' of hash 'h' at the slot the last find() missed on; 'hashOf(e)' rehashes.
    template <class HashOf>
    void add(uint64_t h, uint32_t entry, HashOf hashOf)
    {
        m_slots[m_free] = {uint32_t(h >> 32), entry + 1};
        if (2 * ++m_used > m_slots.size()) {
            std::vector<Slot> old(m_slots.size() * 2);
            old.swap(m_slots);
            const size_t mask = m_slots.size() - 1;
            for (const Slot& s : old)
                if (s.entry) {
                    const uint64_t g = hashOf(s.entry - 1);
                    size_t i = size_t(g) & mask;
                    while (m_slots[i].entry)
                        i = (i + 1) & mask;
                    m_slots[i] = s;
                }
        }
    }

private:
    struct Slot {
        uint32_t tag = 0, entry = 0;
    };
    std::vector<Slot> m_slots;
    size_t m_used = 0, m_free = 0;
};

inline uint64_t mix(uint64_t h)
{
    h ^= h >> 31;
    h *= 0x9e3779b97f4a7c15ULL;
    return h ^ (h >> 29);
}

// Loads of 8 and 4 bytes at 'p', whatever its alignment.
inline uint64_t load64(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline uint64_t load32(const char* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The bytes of 's', of up to 8 bytes, in one word (overlapping loads from both ends: no loop,
// no call); two strings of one length are equal when their words are.
inline uint64_t shortWord(std::string_view s)
{
    const size_t n = s.size();
    const char* p = s.data();
    if (n >= 4)
        return load32(p) | (load32(p + n - 4) << 32);
    if (n == 0)
        return 0;
    return uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
}

// A hash of a short byte string (a list element: a few to a few dozen bytes), eight bytes at a
// step; the last step reads the string's last eight bytes.
inline uint64_t hashBytes(std::string_view s)
{
    const size_t n = s.size();
    uint64_t h = n * 0x9e3779b97f4a7c15ULL;
    if (n <= 8)
        return mix((h ^ shortWord(s)) * 0xff51afd7ed558ccdULL);
    for (size_t i = 0; i + 8 < n; i += 8) {
        h = (h ^ load64(s.data() + i)) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    return mix((h ^ load64(s.data() + n - 8)) * 0xff51afd7ed558ccdULL);
}

// 'a' == 'b' for short strings, without a call.
inline bool sameBytes(std::string_view a, std::string_view b)
{
    const size_t n = a.size();
    if (n != b.size())
        return false;
    if (n <= 8)
        return shortWord(a) == shortWord(b);  // (every byte is in the word, for a given length)
    if (n > 16)
        return a == b;
    return load64(a.data()) == load64(b.data()) && load64(a.data() + n - 8) == load64(b.data() + n - 8);
}

// Sorts 'v' by key (at most 'maxKey'), keeping the order of equal keys: least significant
// byte first, as many passes as 'maxKey' has bytes.
inline void sortByKey(std::vector<std::pair<uint64_t, uint32_t>>& v, uint64_t maxKey)
{
    std::vector<std::pair<uint64_t, uint32_t>> tmp(v.size());
    for (unsigned shift = 0; shift < 64 && (maxKey >> shift); shift += 8) {
        size_t count[257] = {};
        for (const auto& e : v)
            ++count[((e.first >> shift) & 0xff) + 1];
        for (size_t d = 1; d < 257; ++d)
            count[d] += count[d - 1];
        for (const auto& e : v)
            tmp[count[(e.first >> shift) & 0xff]++] = e;
        v.swap(tmp);
    }
}

// The values of one key dimension: the raw bytes of an element (its list header and data) give
// the id of its text; a missing or undefined element has the text "".
class ValueIds {
public:
    // The id of element 'e' of 'list' (null: missing).
    uint32_t id(const ListElem* e, std::string_view list)
    {
        if (!e || !e->defined) {
            if (m_missing < 0)
                m_missing = textId("");
            return uint32_t(m_missing);
        }
        const std::string_view raw = list.substr(e->start, e->end - e->start);
        const uint64_t h = hashBytes(raw);
        const int64_t found = m_raws.find(h, [&](uint32_t r) { return sameBytes(rawOf(r), raw); });
        if (found >= 0)
            return m_rawText[size_t(found)];
        m_text.clear();
        listElemText(*e, m_text);
        const uint32_t t = textId(m_text);
        m_rawStart.push_back(m_rawBytes.size());
        m_rawBytes.append(raw);
        m_rawText.push_back(t);
        m_raws.add(h, uint32_t(m_rawText.size() - 1), [&](uint32_t r) { return hashBytes(rawOf(r)); });
        return t;
    }
    const std::string& text(uint32_t id) const { return m_texts[id]; }
    size_t size() const { return m_texts.size(); }
    // True when a text holds a byte up to 5 (see above: key order is then the texts' own).
    bool lowByte() const { return m_lowByte; }

private:
    uint32_t textId(const std::string& text)
    {
        auto [it, fresh] = m_byText.emplace(text, uint32_t(m_texts.size()));
        if (fresh) {
            m_texts.push_back(text);
            for (unsigned char c : text)
                m_lowByte |= c <= 5;
        }
        return it->second;
    }
    std::string_view rawOf(uint32_t r) const
    {
        const size_t end = r + 1 < m_rawStart.size() ? m_rawStart[r + 1] : m_rawBytes.size();
        return std::string_view(m_rawBytes).substr(m_rawStart[r], end - m_rawStart[r]);
    }

    Slots m_raws;
    std::string m_rawBytes;              // the raw forms met, one after another
    std::vector<size_t> m_rawStart;
    std::vector<uint32_t> m_rawText;     // raw form -> text id
    std::unordered_map<std::string, uint32_t> m_byText;
    std::vector<std::string> m_texts;    // text id -> text
    int64_t m_missing = -1;
    bool m_lowByte = false;
    std::string m_text;
};

// Tuples of 'n' 32-bit ids, each numbered in the order first seen. A tuple is found by its ids
// packed into one integer, each in as many bits as its largest id so far needs (a new id past
// them widens its field and every tuple is filed again): while the fields take up to
// kDenseBits bits in all, an array indexed by that integer holds the numbers and a fact finds
// its cell without hashing or comparing; past that, a table hashed on the integer. 0 marks a
// free entry of either.
class IdTuples {
public:
    explicit IdTuples(size_t n) : m_n(n), m_bits(n, 0), m_array(1, 0) {}
    // Makes room for 'tuple' (m_n ids) and begins to fetch its entry; false when its ids need
    // more than 64 bits.
    bool admit(const uint32_t* tuple)
    {
        uint64_t key;
        if (!pack(tuple, key)) [[unlikely]] {
            if (!widen(tuple))
                return false;
            pack(tuple, key);
        }
        if (m_dense)
            __builtin_prefetch(&m_array[key]);
        else
            __builtin_prefetch(&m_slots[size_t(mix(key)) & (m_slots.size() - 1)]);
        return true;
    }
    // The number of 'tuple', admitted before; 'fresh' tells whether it was new.
    uint32_t find(const uint32_t* tuple, bool& fresh)
    {
        uint64_t key;
        pack(tuple, key);
        uint32_t* entry;
        if (m_dense) {
            entry = &m_array[key];
        } else {
            const size_t mask = m_slots.size() - 1;
            size_t i = size_t(mix(key)) & mask;
            while (m_slots[i].entry && m_slots[i].key != key)
                i = (i + 1) & mask;
            m_slots[i].key = key;
            entry = &m_slots[i].entry;
        }
        fresh = !*entry;
        if (!fresh)
            return *entry - 1;
        const uint32_t e = uint32_t(m_count++);
        *entry = e + 1;
        m_ids.insert(m_ids.end(), tuple, tuple + m_n);
        if (!m_dense && 2 * m_count > m_slots.size())
            file();
        return e;
    }
    const uint32_t* at(uint32_t e) const { return &m_ids[e * m_n]; }

private:
    static constexpr unsigned kDenseBits = 20;  // an array of 4 MB at most
    struct Slot {
        uint64_t key = 0;
        uint32_t entry = 0;
    };

    bool pack(const uint32_t* tuple, uint64_t& key) const
    {
        key = 0;
        for (size_t i = 0; i < m_n; ++i) {
            if (uint64_t(tuple[i]) >> m_bits[i])
                return false;
            key = (key << m_bits[i]) | tuple[i];
        }
        return true;
    }
    // Widens the fields 'tuple' does not fit and files every tuple again; false (and nothing
    // changed) past 64 bits.
    bool widen(const uint32_t* tuple)
    {
        std::vector<unsigned> bits(m_n);
        unsigned total = 0;
        for (size_t i = 0; i < m_n; ++i) {
            bits[i] = std::max(m_bits[i], unsigned(std::bit_width(tuple[i])));
            total += bits[i];
        }
        if (total > 64)
            return false;
        m_bits.swap(bits);
        m_dense = total <= kDenseBits;
        file();
        return true;
    }
    // Files every tuple anew (the fields changed, or the hashed table is half full).
    void file()
    {
        unsigned total = 0;
        for (unsigned b : m_bits)
            total += b;
        m_array.clear();
        m_slots.clear();
        if (m_dense)
            m_array.assign(size_t(1) << total, 0);
        else
            m_slots.assign(std::max<size_t>(std::bit_ceil(4 * m_count), 1024), Slot());
        for (uint32_t e = 0; e < m_count; ++e) {
            uint64_t key;
            pack(at(e), key);
            if (m_dense) {
                m_array[key] = e + 1;
                continue;
            }
            const size_t mask = m_slots.size() - 1;
            size_t i = size_t(mix(key)) & mask;
            while (m_slots[i].entry)
                i = (i + 1) & mask;
            m_slots[i] = {key, e + 1};
        }
    }

    size_t m_n;
    std::vector<unsigned> m_bits;  // the field of each position
    bool m_dense = true;
    std::vector<uint32_t> m_array;  // dense: packed key -> number + 1
    std::vector<Slot> m_slots;      // hashed
    std::vector<uint32_t> m_ids;    // the tuples, in number order
    size_t m_count = 0;
};

}  // namespace mumps::crosstab
