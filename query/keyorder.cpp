// Ordering header keys: text collation, dense ranks by radix sort, and the levels of a key
// folded into one rank per key.

#include "query/keyorder.h"

#include "query/cube.h"

#include "common/util.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace query {

// {====== Collation

namespace {

QCollator& collator()
{
    thread_local QCollator c = [] {
        QCollator coll{QLocale()};
        coll.setCaseSensitivity(Qt::CaseSensitive);
        return coll;
    }();
    return c;
}

// The C locale's collator compares UTF-16 code units; every other locale goes through ICU.
bool collatesByCodeUnits()
{
    return collator().locale().language() == QLocale::C;
}

} // namespace

int CompareStrings(std::string_view a, std::string_view b)
{
    if (a == b)
        return 0;
    int r = collator().compare(QString::fromUtf8(a.data(), qsizetype(a.size())),
                               QString::fromUtf8(b.data(), qsizetype(b.size())));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool BytesOrderAsUtf16(std::string_view text)
{
    // Four-byte sequences are left out: their UTF-16 surrogates order below U+E000 while
    // their bytes order above it.
    // One validity pass; a leading byte order mark would not survive the round trip.
    bool fourByte = false;
    return !text.starts_with("\xEF\xBB\xBF") && ovc::IsValidUtf8(text, &fourByte) && !fourByte;
}

// }======

// {====== Dense ranks

namespace {

// One value to rank and whose it is.
struct RankItem {
    std::uint64_t key;
    std::uint32_t idx;
};

// Sorts "items" by key, stable: least significant byte first, and only
// the digits that differ somewhere.
void radixSort(PodBuffer<RankItem>& items)
{
    const size_t n = items.size();
    if (n < 2)
        return;
    if (n <= 64) {
        std::stable_sort(items.begin(), items.end(), [](const RankItem& a, const RankItem& b) { return a.key < b.key; });
        return;
    }
    std::uint64_t diff = 0;
    for (const RankItem& it : items)
        diff |= it.key ^ items[0].key;
    constexpr unsigned kBits = 8, kBuckets = 1u << kBits; // wider digits scatter to more places than the caches follow
    PodBuffer<RankItem> scratch;
    scratch.resize(n);
    PodBuffer<std::uint32_t> count;
    count.resize(kBuckets);
    for (unsigned shift = 0; shift < 64; shift += kBits) {
        if (((diff >> shift) & (kBuckets - 1)) == 0)
            continue; // the same in every item
        std::fill(count.begin(), count.end(), 0u);
        for (const RankItem& it : items)
            ++count[(it.key >> shift) & (kBuckets - 1)];
        std::uint32_t sum = 0;
        for (auto& c : count) {
            const std::uint32_t k = c;
            c = sum;
            sum += k;
        }
        for (const RankItem& it : items)
            scratch[count[(it.key >> shift) & (kBuckets - 1)]++] = it;
        items.swap(scratch);
    }
}

// Open-addressed set of distinct values met so far, each with its number in order of first
// meeting; "Insert" gives up (returns kFull) once more than "limit" are distinct.
template <class Value, class Hash>
class DistinctSet {
public:
    static constexpr std::uint32_t kFull = 0xFFFFFFFFu;
    explicit DistinctSet(size_t limit) : m_limit(limit)
    {
        size_t capacity = 64;
        while (capacity < limit * 2)
            capacity *= 2;
        m_slots.resize(capacity, 0);
    }
    std::uint32_t Insert(const Value& v)
    {
        const size_t mask = m_slots.size() - 1;
        for (size_t i = Hash{}(v) & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = m_slots[i];
            if (slot == 0) {
                if (m_values.size() >= m_limit)
                    return kFull;
                m_values.push_back(v);
                m_slots[i] = std::uint32_t(m_values.size());
                return std::uint32_t(m_values.size()) - 1;
            }
            if (m_values[slot - 1] == v)
                return slot - 1;
        }
    }
    const PodBuffer<Value>& Values() const { return m_values; }
    // Numbers each of "values" into "ids"; false when they turn out to be too many.
    bool NumberAll(std::span<const Value> values, PodBuffer<std::uint32_t>& ids)
    {
        for (size_t i = 0; i < values.size(); ++i) {
            const std::uint32_t id = Insert(values[i]);
            if (id == kFull)
                return false;
            ids[i] = id;
        }
        return true;
    }

private:
    size_t m_limit;
    PodBuffer<std::uint32_t> m_slots; // value number + 1; 0 is free
    PodBuffer<Value> m_values;
};

struct U64Hash {
    size_t operator()(std::uint64_t v) const { return size_t((v * 0x9E3779B97F4A7C15ull) >> 20); }
};
struct TextHash {
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
};

// Values a set of distinct values is tried for before they count as mostly distinct: with
// fewer distinct values than this the values are ranked through the set, else all sorted.
constexpr size_t kDistinctLimit = 1u << 14;

// Dense ranks of "values" (equal values one rank, from 0) into "ranks"; returns how many.
std::uint32_t denseRanks(std::span<const std::uint64_t> values, PodBuffer<std::uint32_t>& ranks)
{
    const size_t n = values.size();
    ranks.resize(n);
    if (n == 0)
        return 0;
    // Few distinct values (years, months, regions): number them, sort those few.
    {
        DistinctSet<std::uint64_t, U64Hash> set(std::min(n, kDistinctLimit));
        if (set.NumberAll(values, ranks)) {
            const auto& distinct = set.Values();
            PodBuffer<std::uint32_t> order, rankOf;
            order.resize(distinct.size());
            rankOf.resize(distinct.size());
            std::iota(order.begin(), order.end(), 0u);
            std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return distinct[a] < distinct[b]; });
            for (std::uint32_t r = 0; r < order.size(); ++r)
                rankOf[order[r]] = r;
            for (size_t k = 0; k < n; ++k)
                ranks[k] = rankOf[ranks[k]];
            return std::uint32_t(distinct.size());
        }
    }
    PodBuffer<RankItem> items;
    items.resize(n);
    for (size_t i = 0; i < n; ++i)
        items[i] = {values[i], std::uint32_t(i)};
    radixSort(items);
    std::uint32_t rank = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && items[i].key != items[i - 1].key)
            ++rank;
        ranks[items[i].idx] = rank;
    }
    return rank + 1;
}

// Ranks of texts by their bytes, texts mostly distinct. The bytes all texts share in front
// are skipped; the next seven bytes and how many remain (up to eight, "more") make one number
// per text, radix sorted; texts equal in that number with more to come are ordered by the
// rest of their bytes.
void byteRanks(std::span<const std::string_view> texts, PodBuffer<std::uint32_t>& ranks)
{
    const size_t n = texts.size();
    size_t common = texts[0].size();
    for (const auto& t : texts) {
        const size_t m = std::min(common, t.size());
        size_t i = 0;
        while (i < m && t[i] == texts[0][i])
            ++i;
        common = i;
        if (common == 0)
            break;
    }
    constexpr size_t kChunk = 7;
    auto head = [&](std::string_view t) {
        t.remove_prefix(common);
        std::uint64_t v = 0;
        for (size_t i = 0; i < kChunk; ++i)
            v = (v << 8) | (i < t.size() ? static_cast<unsigned char>(t[i]) : 0u);
        return (v << 8) | std::uint64_t(std::min(t.size(), kChunk + 1));
    };
    PodBuffer<RankItem> items;
    items.resize(n);
    for (size_t i = 0; i < n; ++i)
        items[i] = {head(texts[i]), std::uint32_t(i)};
    radixSort(items);
    auto tail = [&](const RankItem& it) { return texts[it.idx].substr(common + kChunk); };
    const std::uint64_t kMore = kChunk + 1;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && items[j].key == items[i].key)
            ++j;
        if (j - i > 1 && (items[i].key & 0xFF) == kMore)
            std::stable_sort(items.begin() + i, items.begin() + j,
                             [&](const RankItem& a, const RankItem& b) { return tail(a) < tail(b); });
        i = j;
    }
    ranks.resize(n);
    std::uint32_t rank = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (items[i].key != items[i - 1].key || ((items[i].key & 0xFF) == kMore && tail(items[i]) != tail(items[i - 1]))))
            ++rank;
        ranks[items[i].idx] = rank;
    }
}

// Rank of each of "distinct" texts (all different): by their bytes when "byBytes", else by
// the collator's comparison, neighbours it holds equal sharing a rank.
PodBuffer<std::uint32_t> rankDistinct(std::span<const std::string_view> distinct, bool byBytes)
{
    PodBuffer<std::uint32_t> order, rankOf;
    order.resize(distinct.size());
    rankOf.resize(distinct.size());
    std::iota(order.begin(), order.end(), 0u);
    if (byBytes) {
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return distinct[a] < distinct[b]; });
        for (std::uint32_t r = 0; r < order.size(); ++r)
            rankOf[order[r]] = r;
        return rankOf;
    }
    std::vector<QString> texts;
    texts.reserve(distinct.size());
    for (std::string_view t : distinct)
        texts.push_back(QString::fromUtf8(t.data(), qsizetype(t.size())));
    QCollator& coll = collator();
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return coll.compare(texts[a], texts[b]) < 0; });
    std::uint32_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && coll.compare(texts[order[i - 1]], texts[order[i]]) != 0)
            ++rank;
        rankOf[order[i]] = rank;
    }
    return rankOf;
}

// Ranks of "texts" (CollationRanks) into "ranks"; returns one more than the highest rank.
std::uint32_t collationRanks(std::span<const std::string_view> texts, PodBuffer<std::uint32_t>& ranks)
{
    const size_t n = texts.size();
    ranks.resize(n);
    if (n == 0)
        return 0;
    const bool cLocale = collatesByCodeUnits();
    // Few distinct texts: number them and rank those few. The collator is asked about
    // distinct texts only, whatever their number.
    DistinctSet<std::string_view, TextHash> set(cLocale ? std::min(n, kDistinctLimit) : n);
    if (set.NumberAll(texts, ranks)) {
        const auto& distinct = set.Values();
        const std::span<const std::string_view> all(distinct.data(), distinct.size());
        const bool byBytes = cLocale && std::all_of(all.begin(), all.end(), BytesOrderAsUtf16);
        const PodBuffer<std::uint32_t> rankOf = rankDistinct(all, byBytes);
        std::uint32_t top = 0;
        for (std::uint32_t r : rankOf)
            top = std::max(top, r + 1);
        for (size_t k = 0; k < n; ++k)
            ranks[k] = rankOf[ranks[k]];
        return top;
    }
    // Mostly distinct texts in the C locale.
    if (std::all_of(texts.begin(), texts.end(), BytesOrderAsUtf16)) {
        byteRanks(texts, ranks);
    } else {
        DistinctSet<std::string_view, TextHash> every(n);
        every.NumberAll(texts, ranks);
        const auto& distinct = every.Values();
        const PodBuffer<std::uint32_t> rankOf = rankDistinct(std::span(distinct.data(), distinct.size()), false);
        for (size_t k = 0; k < n; ++k)
            ranks[k] = rankOf[ranks[k]];
    }
    std::uint32_t top = 0;
    for (std::uint32_t r : ranks)
        top = std::max(top, r + 1);
    return top;
}

} // namespace

PodBuffer<std::uint32_t> CollationRanks(std::span<const std::string_view> texts)
{
    PodBuffer<std::uint32_t> ranks;
    collationRanks(texts, ranks);
    return ranks;
}

// }======

// {====== Key order

namespace {

// A number as an unsigned integer of the same order (no NaN comes here; -0 is 0).
std::uint64_t orderOfNumber(double x)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x + 0.0);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t(1) << 63);
}

std::uint64_t orderOfInteger(std::int64_t x)
{
    return std::uint64_t(x) ^ (std::uint64_t(1) << 63);
}

// Piece after "pos" of "key", moving "pos" past it, as CompareHeaderKeys walks keys: a
// position past the end gives the empty piece (the empty key has none at all).
std::string_view nextPiece(std::string_view key, std::uint32_t& pos)
{
    if (pos > key.size())
        return {};
    const void* sep = std::memchr(key.data() + pos, kKeySep, key.size() - pos);
    const size_t end = sep ? size_t(static_cast<const char*>(sep) - key.data()) : key.size();
    std::string_view piece = key.substr(pos, end - pos);
    pos = std::uint32_t(end + 1);
    return piece;
}

bool isValueMarker(unsigned char m)
{
    return m == kMarkValue || m == kMarkSubtotal;
}

bool isIntegerMarker(unsigned char m)
{
    return m == kMarkIntValue || m == kMarkIntSubtotal || m == kMarkIntTotal;
}

// Stable counting sort of "order" by "rank" (each below "range") of its elements.
void sortByRank(PodBuffer<std::uint32_t>& order, const PodBuffer<std::uint32_t>& rank, std::uint32_t range,
                PodBuffer<std::uint32_t>& scratch)
{
    PodBuffer<std::uint32_t> start;
    start.resize(size_t(range) + 1, 0);
    for (std::uint32_t k : order)
        ++start[rank[k] + 1];
    for (size_t r = 1; r <= range; ++r)
        start[r] += start[r - 1];
    scratch.resize(order.size());
    for (std::uint32_t k : order)
        scratch[start[rank[k]]++] = k;
    order.swap(scratch);
}

} // namespace

PodBuffer<std::uint32_t> HeaderKeyOrder(std::span<const std::string_view> keys, int count, const std::vector<int>& types)
{
    const size_t n = keys.size();
    PodBuffer<std::uint32_t> order;
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
    if (n < 2 || count <= 0)
        return order;

    // Each level becomes a rank per key with the order CompareHeaderKeys gives that level:
    // marker byte first, then within the marker the value's rank. Keys that a 17 piece
    // decided at an earlier level get rank 0 from then on: they only ever meet keys decided
    // by the same piece, which are equal to them.
    PodBuffer<std::uint32_t> cursor; // keys are parts of one buffer of at most 4 GiB
    cursor.resize(n, 0);
    for (size_t k = 0; k < n; ++k)
        if (keys[k].empty())
            cursor[k] = 1; // no pieces
    PodBuffer<char> decided;
    decided.resize(n, 0);
    PodBuffer<unsigned char> marker;
    marker.resize(n);
    PodBuffer<std::string_view> texts;
    PodBuffer<std::uint64_t> numbers, integers;
    PodBuffer<std::uint32_t> valueKeys, integerKeys, valueRanks, integerRanks;
    std::vector<PodBuffer<std::uint32_t>> levelRanks;
    std::vector<std::uint32_t> levelRange;

    for (int level = 0; level < count; ++level) {
        const int type = size_t(level) < types.size() ? types[size_t(level)] : 0;
        const bool numeric = type >= 1 && type <= 8;
        texts.clear();
        numbers.clear();
        integers.clear();
        valueKeys.clear();
        integerKeys.clear();
        // Most keys have a value at most levels.
        valueKeys.reserve(n);
        if (numeric)
            numbers.reserve(n);
        else
            texts.reserve(n);
        bool present[256] = {};
        bool allDecided = true;
        for (size_t k = 0; k < n; ++k) {
            const std::string_view piece = nextPiece(keys[k], cursor[k]);
            if (decided[k])
                continue;
            allDecided = false;
            const unsigned char m = piece.empty() ? 0 : static_cast<unsigned char>(piece[0]);
            marker[k] = m;
            present[m] = true;
            const std::string_view body = piece.empty() ? piece : piece.substr(1);
            if (isValueMarker(m)) {
                valueKeys.push_back(std::uint32_t(k));
                if (numeric)
                    numbers.push_back(orderOfNumber(LeadingNumber(body)));
                else
                    texts.push_back(body);
            } else if (isIntegerMarker(m)) {
                integerKeys.push_back(std::uint32_t(k));
                integers.push_back(orderOfInteger(LeadingInteger(body)));
            }
        }
        if (allDecided)
            break;
        const std::uint32_t nValues = numeric ? denseRanks(std::span(numbers.data(), numbers.size()), valueRanks)
                                              : collationRanks(std::span(texts.data(), texts.size()), valueRanks);
        const std::uint32_t nIntegers = denseRanks(std::span(integers.data(), integers.size()), integerRanks);
        // Where each marker's ranks start.
        std::uint32_t base[256];
        std::uint32_t range = 0;
        for (unsigned m = 0; m < 256; ++m) {
            base[m] = range;
            if (present[m])
                range += isValueMarker(static_cast<unsigned char>(m)) ? nValues
                         : isIntegerMarker(static_cast<unsigned char>(m)) ? nIntegers : 1;
        }
        PodBuffer<std::uint32_t> rank;
        rank.resize(n);
        for (size_t k = 0; k < n; ++k)
            rank[k] = decided[k] ? 0 : base[marker[k]];
        for (size_t i = 0; i < valueKeys.size(); ++i)
            rank[valueKeys[i]] += valueRanks[i];
        for (size_t i = 0; i < integerKeys.size(); ++i)
            rank[integerKeys[i]] += integerRanks[i];
        for (size_t k = 0; k < n; ++k)
            if (!decided[k] && marker[k] == kMarkIntValue)
                decided[k] = 1;
        if (range > 1) {
            levelRanks.push_back(std::move(rank));
            levelRange.push_back(range);
        }
    }

    // Least significant level first; each pass is stable, so the order is the lexicographic
    // one over the levels, equal keys in their given order.
    PodBuffer<std::uint32_t> scratch;
    for (size_t l = levelRanks.size(); l-- > 0;)
        sortByRank(order, levelRanks[l], levelRange[l], scratch);
    return order;
}

void SortHeaderKeys(strings& keys, int count, const ints& types)
{
    std::vector<std::string_view> views(keys.begin(), keys.end());
    const PodBuffer<std::uint32_t> order = HeaderKeyOrder(views, count, types);
    strings sorted;
    sorted.reserve(keys.size());
    for (std::uint32_t i : order)
        sorted.push_back(std::move(keys[i]));
    keys = std::move(sorted);
}

// }======

} // namespace query
