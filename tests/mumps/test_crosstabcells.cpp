// The native crosstab's cell structures against plain references: IdTuples numbers tuples as a
// map would, through every change of its filing (fields widened, array to hashed table, the
// table grown, ids past 64 bits refused); ValueIds gives one id per text whatever the element's
// form; sortByKey sorts by key and keeps the order of equal keys; short byte strings compare and
// hash by every byte.
#include "mumps/crosstabcells.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using namespace mumps;
using namespace mumps::crosstab;

TEST(CrosstabCells, TuplesAreNumberedInTheOrderFirstSeen)
{
    struct Case {
        const char* name;
        size_t n;                      // ids in a tuple
        std::vector<uint32_t> limits;  // ids of each position drawn below its limit
        int tuples;
        bool counting;  // the ids count up as new values appear, as a scan meets them
    };
    for (const Case& c : {Case{"two small positions: the array throughout", 2, {12, 9}, 400, true},
                          Case{"hundreds of values: the array, widened", 3, {500, 3, 62}, 20000, true},
                          Case{"past 20 bits: a hashed table, grown", 3, {900, 700, 40}, 30000, true},
                          Case{"one position", 1, {70000}, 5000, true},
                          Case{"ids of 31 bits in any order", 2, {0x7fffffff, 5}, 3000, false}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(c.tuples);
        IdTuples tuples(c.n);
        std::map<std::vector<uint32_t>, uint32_t> want;
        std::vector<uint32_t> seen(c.n, 0);
        for (int i = 0; i < c.tuples; ++i) {
            std::vector<uint32_t> t(c.n);
            for (size_t k = 0; k < c.n; ++k) {
                t[k] = uint32_t(rng() % c.limits[k]);
                if (c.counting && t[k] > seen[k])
                    t[k] = seen[k]++;
            }
            ASSERT_TRUE(tuples.admit(t.data()));
            bool fresh = false;
            const uint32_t got = tuples.find(t.data(), fresh);
            auto [it, isNew] = want.emplace(t, uint32_t(want.size()));
            ASSERT_EQ(got, it->second) << "tuple " << i;
            ASSERT_EQ(fresh, isNew) << "tuple " << i;
        }
        for (const auto& [t, number] : want)
            EXPECT_TRUE(std::equal(t.begin(), t.end(), tuples.at(number)));
    }
}

TEST(CrosstabCells, TuplesPast64BitsAreRefusedAndTheOthersKept)
{
    IdTuples tuples(3);
    const uint32_t a[] = {0xffffff, 0xffffff, 0xffff};  // 24 + 24 + 16 bits
    const uint32_t b[] = {0xffffff, 0xffffff, 0x1ffff};  // 65 bits
    bool fresh = false;
    ASSERT_TRUE(tuples.admit(a));
    EXPECT_EQ(tuples.find(a, fresh), 0u);
    EXPECT_FALSE(tuples.admit(b));
    ASSERT_TRUE(tuples.admit(a));
    EXPECT_EQ(tuples.find(a, fresh), 0u);
    EXPECT_FALSE(fresh);
}

TEST(CrosstabCells, OneIdPerTextWhateverTheElementsForm)
{
    std::string list;
    for (const Value& v : {Value::fromInt(5), Value("5"), Value(Number::parse("2.5")), Value("2.5"), Value("2.50"), Value(""),
                           Value("a\x03"), Value("b")})
        listAppend(list, v);
    listAppendEmpty(list);
    std::vector<ListElem> elems;
    size_t pos = 0;
    ListElem e;
    while (listNext(list, pos, e))
        elems.push_back(e);
    ASSERT_EQ(elems.size(), 9u);
    ValueIds ids;
    std::vector<uint32_t> got;
    for (const ListElem& x : elems)
        got.push_back(ids.id(&x, list));
    const uint32_t missing = ids.id(nullptr, list);
    EXPECT_EQ(got[0], got[1]) << "the number 5 and the string \"5\"";
    EXPECT_EQ(got[2], got[3]) << "the number 2.5 and the string \"2.5\"";
    EXPECT_NE(got[3], got[4]) << "\"2.50\" is a text of its own";
    EXPECT_EQ(got[5], missing) << "the empty string and a missing element";
    EXPECT_EQ(got[8], missing) << "the undefined element";
    EXPECT_EQ(ids.text(got[2]), "2.5");
    EXPECT_EQ(ids.text(got[6]), "a\x03");
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_TRUE(ids.lowByte());
    ValueIds clean;
    clean.id(&elems[7], list);
    EXPECT_FALSE(clean.lowByte());
}

TEST(CrosstabCells, SortByKeyKeepsTheOrderOfEqualKeys)
{
    for (uint64_t maxKey : {uint64_t(0), uint64_t(7), uint64_t(300), uint64_t(1) << 40, ~uint64_t(0)}) {
        SCOPED_TRACE(maxKey);
        std::mt19937_64 rng(maxKey);
        std::vector<std::pair<uint64_t, uint32_t>> v;
        for (uint32_t i = 0; i < 5000; ++i)
            v.emplace_back(maxKey ? rng() % (std::min<uint64_t>(maxKey, 1000) + 1) * (maxKey / std::min<uint64_t>(maxKey, 1000)) : 0, i);
        auto want = v;
        std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        sortByKey(v, maxKey);
        EXPECT_EQ(v, want);
    }
}

TEST(CrosstabCells, ShortBytesDifferingAnywhereAreDifferent)
{
    // every length up to past two words, a difference at every place: unequal, and (nearly
    // always) hashed apart; the same bytes elsewhere in memory: equal, one hash
    for (size_t n = 0; n <= 20; ++n) {
        SCOPED_TRACE(n);
        std::string a(n, 'k');
        for (size_t i = 0; i < n; ++i)
            a[i] = char('a' + i);
        const std::string same = a;
        EXPECT_TRUE(sameBytes(a, same));
        EXPECT_EQ(hashBytes(a), hashBytes(same));
        EXPECT_FALSE(sameBytes(a, a + "x"));
        for (size_t i = 0; i < n; ++i) {
            std::string b = a;
            b[i] = char(b[i] ^ 0x20);
            EXPECT_FALSE(sameBytes(a, b)) << "differs at " << i;
            EXPECT_NE(hashBytes(a), hashBytes(b)) << "differs at " << i;
        }
    }
}

}  // namespace
