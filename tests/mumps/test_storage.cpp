// Tests of the global storage over LMDB on temporary databases: SET/GET/KILL/$D/$O/$Q tables,
// big values, persistence across reopen and across a SIGKILL right after commit, reader
// snapshots, and the errors: missing or foreign directories, read-only updates, a full map,
// and a failed commit that loses its own updates only.
#include "mumps/storage.h"

#include "mumps/keycode.h"

#include <gtest/gtest.h>
#include <lmdb.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::string_literals;
using mumps::Database;
using mumps::DatabaseFull;
using mumps::StorageError;
using mumps::SubscriptError;
using mumps::Txn;
namespace fs = std::filesystem;

namespace {

using Subs = std::vector<std::string>;

constexpr std::size_t kMapSize = std::size_t(64) << 20;

fs::path makeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ovstorage-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = makeTempDir();
        m_dbDir = m_dir / "db" / "USER";
        m_db = Database::open(m_dbDir, kMapSize, true);
    }
    void TearDown() override {
        m_db.reset();
        fs::remove_all(m_dir);
    }

    // Sets each (subs, value) of 'nodes' under ^G in one committed transaction.
    void fill(const std::vector<std::pair<Subs, std::string>>& nodes, const std::string& global = "G") {
        auto txn = m_db->beginWrite();
        for (const auto& [subs, value] : nodes) txn->set(global, subs, value);
        txn->commit();
    }

    static std::string expectStorageError(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const StorageError& e) {
            return e.what();
        }
        ADD_FAILURE() << "no StorageError";
        return {};
    }

    fs::path m_dir, m_dbDir;
    std::unique_ptr<Database> m_db;
};

const std::vector<std::pair<Subs, std::string>> kTree = {
    {{}, "root"},
    {{"-1.5"}, "neg"},
    {{"0"}, "zero"},
    {{"1"}, "one"},
    {{"1", "a"}, "1a"},
    {{"1", "a", "x"}, "1ax"},
    {{"1", "b"}, "1b"},
    {{"1.5"}, "onehalf"},
    {{"2", "k"}, "2k"},  // ^G(2) has no value of its own
    {{"10"}, "ten"},
    {{"01"}, "string 01"},
    {{"a"}, "a"},
    {{"a\0b"s}, "nul"},
    {{"ab"}, "ab"},
    {{"\xFF"s}, "ff"},
};

TEST_F(StorageTest, SetGetData) {
    fill(kTree);
    fill({{{"1"}, "other global"}}, "H");
    auto txn = m_db->beginRead();
    for (const auto& [subs, value] : kTree) {
        SCOPED_TRACE(subs.empty() ? "root" : subs.back());
        EXPECT_EQ(txn->get("G", subs), value);
    }
    struct Row {
        const char* name;
        Subs subs;
        int data;
    } rows[] = {
        {"root with value and children", {}, 11},
        {"value only", {"0"}, 1},
        {"value and children", {"1"}, 11},
        {"value and grandchild", {"1", "a"}, 11},
        {"leaf", {"1", "a", "x"}, 1},
        {"children only", {"2"}, 10},
        {"missing between", {"3"}, 0},
        {"missing below leaf", {"1", "b", "c"}, 0},
        {"number 1 is not string 01", {"01"}, 1},
        {"prefix string a is not ab", {"a"}, 1},
        {"embedded NUL", {"a\0b"s}, 1},
        {"missing after last", {"zzz"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(txn->data("G", row.subs), row.data);
    }
    EXPECT_EQ(txn->get("G", Subs{"2"}), std::nullopt);
    EXPECT_EQ(txn->get("H", Subs{"1"}), "other global");
    EXPECT_EQ(txn->data("Nothing", Subs{}), 0);
    EXPECT_EQ(txn->get("^G", Subs{"1"}), "one");  // a leading caret is accepted
}

TEST_F(StorageTest, OrderTable) {
    fill(kTree);
    auto txn = m_db->beginRead();
    struct Row {
        const char* name;
        Subs subs;
        int dir;
        std::optional<std::string> next;
    } rows[] = {
        {"first from start", {""}, 1, "-1.5"},
        {"last from end", {""}, -1, "\xFF"s},
        {"after negative", {"-1.5"}, 1, "0"},
        {"after 1 skips its children", {"1"}, 1, "1.5"},
        {"after 2 (no value, children)", {"2"}, 1, "10"},
        {"numbers before strings", {"10"}, 1, "01"},
        {"strings by bytes", {"01"}, 1, "a"},
        {"NUL byte sorts before b", {"a"}, 1, "a\0b"s},
        {"after NUL string", {"a\0b"s}, 1, "ab"},
        {"after last", {"\xFF"s}, 1, std::nullopt},
        {"before first", {"-1.5"}, -1, std::nullopt},
        {"backwards over children", {"1.5"}, -1, "1"},
        {"backwards from string to number", {"01"}, -1, "10"},
        {"missing start between", {"5"}, 1, "10"},
        {"missing start backwards", {"5"}, -1, "2"},
        {"level 2 first", {"1", ""}, 1, "a"},
        {"level 2 last", {"1", ""}, -1, "b"},
        {"level 2 next", {"1", "a"}, 1, "b"},
        {"level 2 end", {"1", "b"}, 1, std::nullopt},
        {"children of a leaf", {"0", ""}, 1, std::nullopt},
        {"children of a leaf backwards", {"0", ""}, -1, std::nullopt},
        {"children of missing node", {"3", ""}, 1, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(txn->order("G", row.subs, row.dir), row.next);
    }
    EXPECT_EQ(txn->order("Empty", Subs{""}, 1), std::nullopt);
    EXPECT_THROW(txn->order("G", Subs{}, 1), SubscriptError);
    EXPECT_THROW(txn->order("G", Subs{"", "1"}, 1), SubscriptError);
}

TEST_F(StorageTest, QueryWalksEveryNodeWithData) {
    fill(kTree);
    fill({{{"x"}, "1"}}, "A");  // neighbours on both sides must not leak in
    fill({{{"x"}, "1"}}, "H");
    std::vector<Subs> expected;
    for (const auto& [subs, value] : kTree)
        if (!subs.empty()) expected.push_back(subs);
    // kTree lists the nodes in collation order already.
    auto txn = m_db->beginRead();
    std::vector<Subs> forward;
    Subs at;
    while (auto next = txn->query("G", at, 1)) {
        forward.push_back(*next);
        at = *next;
    }
    EXPECT_EQ(forward, expected);

    std::vector<Subs> backward;
    at = Subs{""};
    while (auto prev = txn->query("G", at, -1)) {
        if (prev->empty()) break;  // the unsubscripted root, which has a value
        backward.push_back(*prev);
        at = *prev;
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);

    struct Row {
        const char* name;
        Subs subs;
        int dir;
        std::optional<Subs> result;
    } rows[] = {
        {"into children", {"1"}, 1, Subs{"1", "a"}},
        {"into grandchild", {"1", "a"}, 1, Subs{"1", "a", "x"}},
        {"out of a subtree", {"1", "b"}, 1, Subs{"1.5"}},
        {"skips a node without value", {"1.5"}, 1, Subs{"2", "k"}},
        {"from a missing node", {"3"}, 1, Subs{"10"}},
        {"trailing empty starts below", {"1", ""}, 1, Subs{"1", "a"}},
        {"trailing empty backwards from last child", {"1", ""}, -1, Subs{"1", "b"}},
        {"backwards into deepest", {"1", "b"}, -1, Subs{"1", "a", "x"}},
        {"backwards to root", {"-1.5"}, -1, Subs{}},
        {"end", {"\xFF"s}, 1, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(txn->query("G", row.subs, row.dir), row.result);
    }
    EXPECT_EQ(txn->query("Empty", Subs{}, 1), std::nullopt);
}

// Random SETs and KILLs on neighbouring globals, checked after each step against a plain model
// (a sorted map of keys, searched by brute force): $D, $O both ways from every kind of start,
// and $Q both ways. Catches seek mistakes at subtree and global boundaries.
TEST_F(StorageTest, RandomOperationsMatchAModel) {
    namespace kc = mumps::keycode;
    const std::vector<std::string> pool = {"-10", "-1", "-.5", "0", ".5", "1", "10", "2", "01", "a", "a\0"s, "ab", "\xFF"s};
    const std::vector<std::string> globals = {"F", "G", "GA"};
    std::mt19937 rng(42);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    auto randomSubs = [&](int maxDepth) {
        Subs subs;
        int depth = pick(maxDepth + 1);
        for (int i = 0; i < depth; ++i) subs.push_back(pool[std::size_t(pick(int(pool.size())))]);
        return subs;
    };
    std::map<std::string, std::string> model;  // encoded key -> value

    auto startsWith = [](const std::string& s, const std::string& prefix) {
        return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
    };
    auto modelData = [&](const std::string& key) {
        bool value = model.count(key) > 0, child = false;
        for (const auto& [k, v] : model) child = child || (k.size() > key.size() && startsWith(k, key));
        return (value ? 1 : 0) + (child ? 10 : 0);
    };
    auto modelOrder = [&](const std::string& g, const Subs& subs, int dir) -> std::optional<std::string> {
        std::string prefix = kc::encodeKey(g, Subs(subs.begin(), subs.end() - 1));
        std::map<std::string, std::string> children;  // encoded subscript -> text
        for (const auto& [k, v] : model) {
            if (k.size() <= prefix.size() || !startsWith(k, prefix)) continue;
            std::string sub;
            std::size_t end = kc::decodeSubscript(k, prefix.size(), sub);
            children[k.substr(prefix.size(), end - prefix.size())] = sub;
        }
        if (children.empty()) return std::nullopt;
        if (subs.back().empty()) return dir > 0 ? children.begin()->second : children.rbegin()->second;
        std::string at;
        kc::appendSubscript(at, subs.back());
        if (dir > 0) {
            auto it = children.upper_bound(at);
            return it == children.end() ? std::nullopt : std::optional(it->second);
        }
        auto it = children.lower_bound(at);
        return it == children.begin() ? std::nullopt : std::optional(std::prev(it)->second);
    };
    auto modelQuery = [&](const std::string& g, const Subs& subs, int dir) -> std::optional<Subs> {
        bool trailing = !subs.empty() && subs.back().empty();
        std::string key = kc::encodeKey(g, trailing ? Subs(subs.begin(), subs.end() - 1) : subs);
        std::string root = kc::encodeKey(g, Subs{});
        std::optional<std::string> found;
        for (const auto& [k, v] : model) {
            if (!startsWith(k, root)) continue;
            bool take = dir > 0 ? k > key : (k < key || (trailing && startsWith(k, key)));
            if (!take) continue;
            if (dir > 0) {
                found = k;
                break;
            }
            found = k;
        }
        if (!found) return std::nullopt;
        return kc::decodeKey(*found).subs;
    };

    for (int step = 0; step < 400; ++step) {
        auto txn = m_db->beginWrite();
        auto modelGet = [&](const std::string& g, const Subs& subs) -> std::optional<std::string> {
            auto it = model.find(kc::encodeKey(g, subs));
            return it == model.end() ? std::nullopt : std::optional(it->second);
        };
        for (int op = 0; op < 5; ++op) {
            std::string g = globals[std::size_t(pick(3))];
            // A walk's step in the writer: $ORDER, an update (often of the node it answered),
            // then a read of that node and the next step from it.
            Subs at = randomSubs(3);
            if (at.empty()) at.push_back("");
            const int dir = pick(2) ? 1 : -1;
            const auto next = txn->order(g, at, dir);
            ASSERT_EQ(next, modelOrder(g, at, dir));
            Subs node = at;
            if (next) node.back() = *next;
            Subs subs = next && pick(3) == 0 ? node : randomSubs(3);
            std::string key = kc::encodeKey(g, subs);
            if (pick(6) == 0) {
                txn->kill(g, subs);
                std::erase_if(model, [&](const auto& kv) { return startsWith(kv.first, key); });
            } else {
                std::string value = std::to_string(step * 10 + op);
                // also as a child of a parent encoded beforehand, on one of a few cursors, and
                // as an update that may be kept for later (written before any other call sees it)
                const int via = subs.empty() ? 0 : pick(4);
                if (via == 0) {
                    txn->set(g, subs, value);
                } else {
                    mumps::ChildParent parent;
                    parent.assign(g, Subs(subs.begin(), subs.end() - 1), unsigned(pick(20)));
                    if (via == 3) {
                        // the node and a few siblings, so that one write of the kept updates
                        // has several keys to find
                        auto later = [&](const std::string& sub, int times) {
                            Subs at = subs;
                            at.back() = sub;
                            const auto old = modelGet(g, at);
                            for (int i = 0; i < times; ++i)
                                txn->updateChildLater(parent, sub, [](std::optional<std::string_view> had, std::uint32_t n) {
                                    return (had ? std::string(*had) : std::string("new")) + std::string(n, '+');
                                });
                            return (old ? *old : std::string("new")) + std::string(std::size_t(times), '+');
                        };
                        for (int i = pick(4); i > 0; --i) {
                            Subs sibling = subs;
                            sibling.back() = pool[std::size_t(pick(int(pool.size())))];
                            if (sibling == subs) continue;
                            const std::string v = later(sibling.back(), 1 + pick(2));
                            model[kc::encodeKey(g, sibling)] = v;
                        }
                        value = later(subs.back(), 1 + pick(3));
                    } else if (via == 1) {
                        txn->setChild(parent, subs.back(), value);
                    } else {
                        const auto old = modelGet(g, subs);
                        const std::string answer = txn->updateChild(parent, subs.back(), [&](std::optional<std::string_view> had) {
                            EXPECT_EQ(had ? std::optional<std::string>(*had) : std::nullopt, old);
                            return value;
                        });
                        EXPECT_EQ(answer, value);
                    }
                }
                model[key] = value;
            }
            if (next) {
                ASSERT_EQ(txn->get(g, node), modelGet(g, node));
                ASSERT_EQ(txn->order(g, node, dir), modelOrder(g, node, dir));
            }
        }
        txn->commit();
        auto r = m_db->beginRead();
        for (int check = 0; check < 10; ++check) {
            Subs subs = randomSubs(3);
            SCOPED_TRACE("step " + std::to_string(step) + " " + kc::referenceText("G", subs));
            ASSERT_EQ(r->data("G", subs), modelData(kc::encodeKey("G", subs)));
            std::optional<std::string> value;
            if (auto it = model.find(kc::encodeKey("G", subs)); it != model.end()) value = it->second;
            ASSERT_EQ(r->get("G", subs), value);
            Subs withEdge = subs;
            withEdge.push_back("");
            for (int dir : {1, -1}) {
                ASSERT_EQ(r->query("G", subs, dir), modelQuery("G", subs, dir)) << dir;
                ASSERT_EQ(r->query("G", withEdge, dir), modelQuery("G", withEdge, dir)) << dir;
                ASSERT_EQ(r->order("G", withEdge, dir), modelOrder("G", withEdge, dir)) << dir;
                if (!subs.empty()) {
                    ASSERT_EQ(r->order("G", subs, dir), modelOrder("G", subs, dir)) << dir;
                }
            }
        }
    }
}

TEST_F(StorageTest, KillRemovesExactlyTheSubtree) {
    fill(kTree);
    auto txn = m_db->beginWrite();
    txn->kill("G", Subs{"1"});
    txn->kill("G", Subs{"a"});
    txn->kill("G", Subs{"missing"});
    EXPECT_EQ(txn->updates(), 4u + 1u);  // ^G(1), (1,a), (1,a,x), (1,b) and ^G("a")
    txn->commit();
    auto r = m_db->beginRead();
    EXPECT_EQ(r->data("G", Subs{"1"}), 0);
    EXPECT_EQ(r->data("G", Subs{"1", "a", "x"}), 0);
    EXPECT_EQ(r->get("G", Subs{"1.5"}), "onehalf");  // siblings sharing leading bytes survive
    EXPECT_EQ(r->get("G", Subs{"10"}), "ten");
    EXPECT_EQ(r->get("G", Subs{"a\0b"s}), "nul");
    EXPECT_EQ(r->get("G", Subs{"ab"}), "ab");
    EXPECT_EQ(r->data("G", Subs{}), 11);
    r->abort();

    fill({{{"1"}, "x"}}, "GA");  // a global whose name starts with G's name
    auto w = m_db->beginWrite();
    w->kill("G", Subs{});
    w->commit();
    auto r2 = m_db->beginRead();
    EXPECT_EQ(r2->data("G", Subs{}), 0);
    EXPECT_EQ(r2->get("GA", Subs{"1"}), "x");
}

TEST_F(StorageTest, NextGlobal) {
    fill({{{"1"}, "x"}}, "B");
    fill({{{}, "x"}}, "A");
    fill({{{"1", "2"}, "x"}}, "AB");
    fill({{{"1"}, "x"}}, "%Z");
    auto txn = m_db->beginRead();
    std::vector<std::string> names;
    std::string at;
    while (auto next = txn->nextGlobal(at)) {
        names.push_back(*next);
        at = *next;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"%Z", "A", "AB", "B"}));
    EXPECT_EQ(txn->nextGlobal("^A"), "AB");
    EXPECT_EQ(txn->nextGlobal("AA"), "AB");
}

TEST_F(StorageTest, ValuesOfAnySize) {
    std::string big(5 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 % 251);
    fill({{{"big"}, big}, {{"empty"}, ""}, {{"bytes"}, "\0\xFF\x01"s}});
    auto txn = m_db->beginRead();
    EXPECT_EQ(txn->get("G", Subs{"big"}), big);
    EXPECT_EQ(txn->get("G", Subs{"empty"}), "");  // a value that is "" still exists
    EXPECT_EQ(txn->data("G", Subs{"empty"}), 1);
    EXPECT_EQ(txn->get("G", Subs{"bytes"}), "\0\xFF\x01"s);
}

TEST_F(StorageTest, LongestKeyWorksInEveryOperation) {
    Subs longest{std::string(507, 'x')};  // a key of exactly 511 bytes
    Subs tooLong{std::string(508, 'x')};
    fill({{longest, "v"}, {{"y"}, "after"}});
    auto txn = m_db->beginWrite();
    EXPECT_EQ(txn->get("G", longest), "v");
    EXPECT_EQ(txn->data("G", longest), 1);
    EXPECT_EQ(txn->order("G", longest, 1), "y");
    EXPECT_EQ(txn->order("G", longest, -1), std::nullopt);
    EXPECT_EQ(txn->query("G", longest, 1), Subs{"y"});
    Subs below = longest;
    below.push_back("");
    EXPECT_EQ(txn->order("G", below, 1), std::nullopt);
    EXPECT_THROW(txn->set("G", tooLong, "v"), SubscriptError);
    EXPECT_THROW(txn->get("G", tooLong), SubscriptError);
    EXPECT_THROW(txn->order("G", tooLong, 1), SubscriptError);
    EXPECT_THROW(txn->set("G", Subs{"a", ""}, "v"), SubscriptError);
    // A child of a parent encoded beforehand: the same limit and the same errors.
    auto errorOf = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const SubscriptError& e) {
            return std::string(e.what());
        }
        ADD_FAILURE() << "no SubscriptError";
        return std::string();
    };
    mumps::ChildParent root, a;
    root.assign("G", Subs{}, 0);
    a.assign("G", Subs{"a"}, 1);
    auto count = [](std::optional<std::string_view> old) { return old ? std::string(*old) + "+" : std::string("1"); };
    txn->setChild(root, longest[0], "w");
    EXPECT_EQ(txn->updateChild(root, longest[0], count), "w+");
    EXPECT_EQ(txn->get("G", longest), "w+");
    EXPECT_EQ(errorOf([&] { txn->setChild(root, tooLong[0], "v"); }), errorOf([&] { txn->set("G", tooLong, "v"); }));
    EXPECT_EQ(errorOf([&] { txn->updateChild(root, tooLong[0], count); }), errorOf([&] { txn->set("G", tooLong, "v"); }));
    EXPECT_EQ(errorOf([&] { txn->setChild(a, "", "v"); }), errorOf([&] { txn->set("G", Subs{"a", ""}, "v"); }));
    EXPECT_EQ(errorOf([&] { txn->updateChild(a, "", count); }), errorOf([&] { txn->set("G", Subs{"a", ""}, "v"); }));
    // kept for later: the key is checked at once, and the longest key is kept and written
    mumps::ChangeFn plus = [](std::optional<std::string_view> old, std::uint32_t n) { return std::string(old.value_or("")) + std::string(n, '+'); };
    txn->updateChildLater(root, longest[0], plus);
    txn->updateChildLater(root, longest[0], plus);
    EXPECT_EQ(txn->get("G", longest), "w+++");
    EXPECT_EQ(errorOf([&] { txn->updateChildLater(root, tooLong[0], plus); }), errorOf([&] { txn->set("G", tooLong, "v"); }));
    EXPECT_EQ(errorOf([&] { txn->updateChildLater(a, "", plus); }), errorOf([&] { txn->set("G", Subs{"a", ""}, "v"); }));
    EXPECT_THROW(mumps::ChildParent().assign("G", Subs{"a", ""}, 0), SubscriptError);
    txn->kill("G", longest);
    EXPECT_EQ(txn->data("G", longest), 0);
    txn->commit();  // refused subscripts do not spoil the transaction
}

TEST_F(StorageTest, PersistsAcrossReopen) {
    fill(kTree);
    {
        auto txn = m_db->beginWrite();
        txn->set("G", Subs{"uncommitted"}, "x");
        txn->abort();
    }
    {
        auto txn = m_db->beginWrite();
        txn->set("G", Subs{"dropped"}, "x");
    }  // destroyed without commit: aborted
    m_db.reset();
    m_db = Database::open(m_dbDir, kMapSize, false);
    auto txn = m_db->beginRead();
    for (const auto& [subs, value] : kTree) EXPECT_EQ(txn->get("G", subs), value);
    EXPECT_EQ(txn->data("G", Subs{"uncommitted"}), 0);
    EXPECT_EQ(txn->data("G", Subs{"dropped"}), 0);
}

TEST_F(StorageTest, CommitSurvivesSigkill) {
    m_db.reset();  // the child opens its own environment
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto db = Database::open(m_dbDir, kMapSize, false);
        auto txn = db->beginWrite();
        for (int i = 0; i < 1000; ++i) txn->set("K", Subs{std::to_string(i)}, "v" + std::to_string(i));
        txn->commit();
        auto open = db->beginWrite();
        open->set("K", Subs{"never"}, "x");  // killed before this commits
        kill(getpid(), SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    m_db = Database::open(m_dbDir, kMapSize, false);
    auto txn = m_db->beginRead();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(txn->get("K", Subs{std::to_string(i)}), "v" + std::to_string(i));
    EXPECT_EQ(txn->data("K", Subs{"never"}), 0);
    txn->abort();
    // The dead writer's lock is recovered: a new write transaction starts.
    auto w = m_db->beginWrite();
    w->set("K", Subs{"after"}, "1");
    w->commit();
}

TEST_F(StorageTest, ReaderKeepsItsSnapshot) {
    fill({{{"n"}, "1"}});
    auto reader = m_db->beginRead();
    std::thread writer([&] {
        auto w = m_db->beginWrite();
        w->set("G", Subs{"n"}, "2");
        w->set("G", Subs{"new"}, "x");
        w->commit();
    });
    writer.join();
    EXPECT_EQ(reader->get("G", Subs{"n"}), "1");
    EXPECT_EQ(reader->data("G", Subs{"new"}), 0);
    EXPECT_EQ(reader->order("G", Subs{"n"}, 1), std::nullopt);
    auto fresh = m_db->beginRead();
    EXPECT_EQ(fresh->get("G", Subs{"n"}), "2");
}

TEST_F(StorageTest, SecondWriterWaitsForTheFirst) {
    auto first = m_db->beginWrite();
    first->set("G", Subs{"first"}, "1");
    std::atomic<bool> begun{false};
    std::optional<std::string> seen;
    std::thread second([&] {
        auto w = m_db->beginWrite();
        begun = true;
        seen = w->get("G", Subs{"first"});
        w->set("G", Subs{"second"}, "2");
        w->commit();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(begun.load());  // one writer per database
    first->commit();
    second.join();
    EXPECT_EQ(seen, "1");  // the second writer starts from the first one's commit
    EXPECT_EQ(m_db->beginRead()->get("G", Subs{"second"}), "2");
}

TEST_F(StorageTest, WriteSeesItsOwnUpdatesAndCounts) {
    auto txn = m_db->beginWrite();
    for (int i = 0; i < 10; ++i) txn->set("G", Subs{std::to_string(i)}, "v");
    EXPECT_EQ(txn->updates(), 10u);
    EXPECT_EQ(txn->order("G", Subs{""}, -1), "9");
    EXPECT_EQ(txn->get("G", Subs{"3"}), "v");
    txn->commit();
    EXPECT_THROW(txn->set("G", Subs{"1"}, "x"), StorageError);  // ended
}

// Nested transactions carry TSTART/TROLLBACK: a rolled-back level loses only its own updates.
TEST_F(StorageTest, NestedTransactions) {
    std::string where = " (" + m_dbDir.string() + ")";
    auto txn = m_db->beginWrite();
    txn->set("G", Subs{"outer"}, "1");
    {
        auto kept = txn->beginNested();
        kept->set("G", Subs{"kept"}, "2");
        kept->kill("G", Subs{"outer"});
        EXPECT_EQ(expectStorageError([&] { txn->get("G", Subs{"kept"}); }),
                  "transaction in use by its nested transaction" + where);
        auto inner = kept->beginNested();
        inner->set("G", Subs{"inner"}, "3");
        inner->commit();
        EXPECT_EQ(kept->get("G", Subs{"inner"}), "3");
        kept->commit();
    }
    EXPECT_EQ(txn->updates(), 1u + 3u);
    {
        auto dropped = txn->beginNested();
        dropped->set("G", Subs{"dropped"}, "4");
        dropped->kill("G", Subs{"kept"});
        dropped->abort();
    }
    {
        auto forgotten = txn->beginNested();
        forgotten->set("G", Subs{"forgotten"}, "5");
    }  // destroyed open: rolled back
    auto leftOpen = txn->beginNested();
    leftOpen->set("G", Subs{"leftOpen"}, "6");
    leftOpen->abort();
    EXPECT_EQ(txn->get("G", Subs{"kept"}), "2");
    EXPECT_EQ(txn->data("G", Subs{"outer"}), 0);
    EXPECT_EQ(txn->data("G", Subs{"dropped"}), 0);
    EXPECT_EQ(txn->data("G", Subs{"forgotten"}), 0);
    txn->commit();
    auto r = m_db->beginRead();
    EXPECT_EQ(r->get("G", Subs{"inner"}), "3");
    EXPECT_EQ(r->data("G", Subs{"leftOpen"}), 0);
    EXPECT_EQ(expectStorageError([&] { r->beginNested(); }), "update in a read-only transaction" + where);

    // Ending the outer transaction ends an open nested one, which then refuses calls.
    auto outer = m_db->beginWrite();
    auto nested = outer->beginNested();
    nested->set("G", Subs{"lost"}, "x");
    outer.reset();
    EXPECT_EQ(expectStorageError([&] { nested->get("G", Subs{"lost"}); }), "transaction already ended" + where);
    nested.reset();
    auto again = m_db->beginWrite();  // the writer slot was given back
    EXPECT_EQ(again->data("G", Subs{"lost"}), 0);
}

TEST_F(StorageTest, SameDirectoryOpenedTwiceSharesOneEnvironment) {
    auto second = Database::open(m_dbDir, kMapSize, false);
    fill({{{"1"}, "x"}});
    EXPECT_EQ(second->beginRead()->get("G", Subs{"1"}), "x");
    auto w = second->beginWrite();
    // The environment has one writer; this thread holds it, so a second one would deadlock.
    EXPECT_EQ(expectStorageError([&] { m_db->beginWrite(); }),
              "database " + fs::canonical(m_dbDir).string() + ": this thread already holds its write transaction");
}

TEST_F(StorageTest, OpenErrors) {
    fs::path missing = m_dir / "missing";
    EXPECT_EQ(expectStorageError([&] { Database::open(missing, kMapSize, false); }),
              "database directory " + missing.string() + " does not exist");
    fs::path empty = m_dir / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(expectStorageError([&] { Database::open(empty, kMapSize, false); }),
              "database directory " + empty.string() + " holds no LMDB database (data.mdb missing)");
    fs::path file = m_dir / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(expectStorageError([&] { Database::open(file, kMapSize, false); }),
              "database path " + file.string() + " is not a directory");
    fs::path foreign = m_dir / "foreign";
    fs::create_directories(foreign);
    std::ofstream(foreign / "data.mdb") << std::string(16384, 'z');
    EXPECT_EQ(expectStorageError([&] { Database::open(foreign, kMapSize, false); }),
              "cannot open the database (" + fs::canonical(foreign).string() + "): MDB_INVALID: File is not an LMDB file");
}

TEST_F(StorageTest, ReadOnlyTransactionRefusesUpdates) {
    auto txn = m_db->beginRead();
    std::string where = " (" + m_dbDir.string() + ")";
    EXPECT_EQ(expectStorageError([&] { txn->set("G", Subs{"1"}, "x"); }), "update in a read-only transaction" + where);
    EXPECT_EQ(expectStorageError([&] { txn->kill("G", Subs{}); }), "update in a read-only transaction" + where);
}

// A full map fails the transaction it happens in (a nested one: only that one), not the database.
// An update that would take a database past its size limit is refused with a text naming the
// limit and the setting; the transaction keeps its earlier updates and commits them, also inside
// a nested transaction, and a KILL makes room again. Small values fill leaf pages, large ones
// overflow pages.
TEST_F(StorageTest, FullDatabaseRefusesTheUpdateOnly) {
    m_db.reset();
    struct Row {
        const char* name;
        std::size_t valueBytes;
        bool nested;
        bool byUpdate = false;  // through update() ($INCREMENT, the fact counts) rather than set()
        bool asChild = false;   // through setChild() / updateChild() under a parent encoded beforehand
        bool later = false;     // through updateChildLater() (kept while far from the limit)
    };
    for (const Row& row : {Row{"small values", 20, false}, Row{"64 KiB values", 64 << 10, false},
                           Row{"inside a nested transaction", 20, true},
                           Row{"small values by update", 20, false, true},
                           Row{"64 KiB values by update", 64 << 10, false, true},
                           Row{"small values as children", 20, false, false, true},
                           Row{"64 KiB values as children by update", 64 << 10, false, true, true},
                           Row{"small values as children updated later", 20, false, true, true, true}}) {
        SCOPED_TRACE(row.name);
        fs::path small = m_dir / row.name;
        auto db = Database::open(small, std::size_t(1) << 20, true, "Size in the test settings");
        const std::string fullText = "database " + fs::canonical(small).string() +
                                     " is full: its size limit is 1048576 bytes (1 MiB); raise Size in the "
                                     "test settings to let it grow";
        auto outer = db->beginWrite();
        outer->set("G", Subs{"outer"}, "kept");
        std::unique_ptr<Txn> nested = row.nested ? outer->beginNested() : nullptr;
        Txn& txn = nested ? *nested : *outer;
        std::string value(row.valueBytes, 'v');
        mumps::ChildParent parent;
        parent.assign("G", Subs{}, 3);
        auto store = [&](const std::string& sub) {
            if (row.later)
                txn.updateChildLater(parent, sub, [](std::optional<std::string_view>, std::uint32_t) { return std::string(20, 'v'); });
            else if (row.asChild && row.byUpdate)
                txn.updateChild(parent, sub, [&](std::optional<std::string_view>) { return value; });
            else if (row.asChild)
                txn.setChild(parent, sub, value);
            else if (row.byUpdate)
                txn.update("G", Subs{sub}, [&](std::optional<std::string_view>) { return value; });
            else
                txn.set("G", Subs{sub}, value);
        };
        int stored = 0;
        try {
            for (; stored < 1000000; ++stored) store(std::to_string(stored));
        } catch (const DatabaseFull& e) {
            EXPECT_EQ(e.code(), MDB_MAP_FULL);
            EXPECT_EQ(std::string(e.what()), fullText);
        }
        ASSERT_GT(stored, 10);
        ASSERT_LT(stored, 1000000);
        // Still full, still usable.
        EXPECT_THROW(store("more"), DatabaseFull);
        EXPECT_EQ(txn.get("G", Subs{std::to_string(stored - 1)}), value);
        if (nested) nested->commit();
        outer->commit();

        auto r = db->beginRead();
        EXPECT_EQ(r->get("G", Subs{"outer"}), "kept");
        EXPECT_EQ(r->data("G", Subs{"0"}), 1);
        EXPECT_EQ(r->data("G", Subs{std::to_string(stored - 1)}), 1);
        EXPECT_EQ(r->data("G", Subs{std::to_string(stored)}), 0);
        r.reset();
        // The file stays within the limit and the room kept above it for commits.
        EXPECT_LE(fs::file_size(small / "data.mdb"), (std::size_t(3) << 19) + (std::size_t(8) << 10));

        // A KILL frees the space for the next transactions.
        auto kill = db->beginWrite();
        kill->kill("G", Subs{});
        kill->commit();
        auto again = db->beginWrite();
        again->set("G", Subs{"again"}, value);
        again->commit();
        EXPECT_EQ(db->beginRead()->get("G", Subs{"again"}), value);
    }
}

// A commit whose write fails (here: the file size limit, as a full file system does) loses its
// own updates and nothing else: readers go on, and once there is room again the next write
// transaction works without reopening the database.
TEST_F(StorageTest, FailedCommitLosesItsUpdatesAndLaterWritesWork) {
    fill({{{"before"}, "1"}});
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = fs::file_size(m_dbDir / "data.mdb") + 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string commitError;
    int code = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto txn = m_db->beginWrite();  // the second one: after a failed commit
        txn->set("G", Subs{"big"}, std::string(1 << 20, 'b'));
        try {
            txn->commit();
            ADD_FAILURE() << "commit past the file size limit worked";
        } catch (const StorageError& e) {
            commitError = e.what();
            code = e.code();
        }
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    std::string canon = fs::canonical(m_dbDir).string();
    // LMDB reports a short write as EIO, a write refused outright as EFBIG.
    EXPECT_TRUE(code == EIO || code == EFBIG) << code;
    EXPECT_EQ(commitError, "commit failed (" + canon + "): " + strerror(code) + "; its updates are lost");
    EXPECT_EQ(m_db->beginRead()->get("G", Subs{"before"}), "1");
    EXPECT_EQ(m_db->beginRead()->data("G", Subs{"big"}), 0);
    fill({{{"after"}, "2"}});
    EXPECT_EQ(m_db->beginRead()->get("G", Subs{"after"}), "2");
    m_db.reset();
    m_db = Database::open(m_dbDir, kMapSize, false);
    EXPECT_EQ(m_db->beginRead()->data("G", Subs{"big"}), 0);
    EXPECT_EQ(m_db->beginRead()->get("G", Subs{"after"}), "2");
}

}  // namespace
