// The two paths of the store's hot loops against each other: the engine's native built-ins
// (%OVSTORE) and the routines' own M loops store the same nodes and send the same streams, byte
// for byte, over random cubes and queries; a malformed fact is a <LIST> error on both, after the
// same chunks; a fact added to a cube with malformed metadata is refused alike; facts and cubes
// deleted while a scan runs change nothing but what is left to see.
#include "store_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

using namespace storetest;

namespace {

// The same commands on a job with the native built-ins and on one without.
class Paths : public testing::Test {
protected:
    void SetUp() override { open({}); }

    void open(const std::string& srvSource, int interruptAtChunk = 0)
    {
        native = makeRunner({true, srvSource, interruptAtChunk});
        mloops = makeRunner({false, srvSource, interruptAtChunk});
    }

    void both(const std::function<void(Runner&)>& f)
    {
        f(*native);
        f(*mloops);
    }

    // Runs 'line' on both; answers the chunks each sent and the error each raised ("" if none).
    struct Outcome {
        std::vector<std::string> chunks;
        std::string error;
    };
    std::pair<Outcome, Outcome> run(const std::string& line)
    {
        auto one = [&](Runner& r) {
            Outcome o;
            r.takeChunks();
            try {
                r.execute(line);
            } catch (const MFailure& e) {
                o.error = e.what();
            }
            o.chunks = r.takeChunks();
            return o;
        };
        Outcome a = one(*native);
        Outcome b = one(*mloops);
        return {a, b};
    }

    // Runs 'line' on both and expects the same chunks and the same error name.
    std::vector<std::string> expectSame(const std::string& line)
    {
        auto [a, b] = run(line);
        EXPECT_EQ(errorName(a.error), errorName(b.error)) << a.error << " / " << b.error;
        EXPECT_EQ(a.chunks.size(), b.chunks.size()) << line << "\n" << show(a.chunks.empty() ? "" : a.chunks.back()) << "\n"
                                                    << show(b.chunks.empty() ? "" : b.chunks.back());
        for (std::size_t i = 0; i < std::min(a.chunks.size(), b.chunks.size()); ++i)
            if (a.chunks[i] != b.chunks[i]) {
                ADD_FAILURE() << "chunk " << i << " differs: " << show(a.chunks[i]) << " / " << show(b.chunks[i]);
                break;
            }
        return a.chunks;
    }

    // Runs 'line' on both and expects each to raise the error named 'error' ("" for none) and
    // both to leave the same nodes.
    void expectSameNodes(const std::string& line, const char* error)
    {
        auto [a, b] = run(line);
        EXPECT_EQ(errorName(a.error), error) << a.error;
        EXPECT_EQ(errorName(b.error), error) << b.error;
        EXPECT_EQ(dump(*native), dump(*mloops));
    }

    static std::string errorName(const std::string& text) { return text.substr(0, text.find('>') + 1); }
    static std::string show(const std::string& s)
    {
        std::string t;
        for (unsigned char c : s)
            t += c < 32 ? "<" + std::to_string(c) + ">" : std::string(1, char(c));
        return t;
    }

    // Every node of ^R9 as reference=value, in $QUERY order.
    std::vector<std::string> dump(Runner& r)
    {
        r.takeChunks();
        r.execute("n q s q=\"^R9\" f  s q=$q(@q) q:q=\"\"  d wo^%srv(q_\"=\"_@q)");
        return r.takeChunks();
    }

    // A random cube of a String, a Number, a Date and a WeekDay dimension and two measures,
    // its facts loaded on both through AddFactData with values written in every form a loader
    // may use: quoted or bare numbers, "" or an omitted element, numbers in non-canonical text.
    void randomCube(unsigned seed, int facts)
    {
        both([&](Runner& r) { cube = makeCube(r, "R", {{"S", 0}, {"N", 1}, {"D", 2}, {"W", 3}}, {"M1", "M2"}, &dimIds); });
        std::mt19937 rng(seed);
        const std::vector<std::vector<std::string>> pools = {
            {"apple", "Banana", "10", "9", ".5", "b", "", "x y", "2.50", "-3"},
            {"1", "2", "10", "-3", "2.5", ".5", "", "007"},
            {"66840", "66841", "66900", "66840,3600", ""},
            {"1", "2", "3", "7"}};
        const std::vector<std::vector<std::string>> measures = {
            {"1", "2.5", "-4", "10", "", ".25", "7", "2.50", "1E1", "+3", "-0.5"}, {"3", "7", "0", "100", "-1.5", ""}};
        auto literal = [&](const std::string& v) -> std::string {
            if (v.empty())
                return rng() % 2 ? "\"\"" : "";
            const bool bare = !v.empty() && v.find_first_not_of("0123456789.-") == std::string::npos && v != "007" &&
                              v != "2.50" && v != "-0.5" && v.back() != '.';
            return bare && rng() % 2 ? v : mq(v);
        };
        // 40 facts a request: each request's commit waits for the disk
        for (int i = 0; i < facts; i += 40) {
            std::string line = "d ";
            for (int j = i; j < std::min(facts, i + 40); ++j) {
                line += j > i ? ",AddFactData^OV51(\"R\",$lb(" : "AddFactData^OV51(\"R\",$lb(";
                for (std::size_t k = 0; k < measures.size(); ++k)
                    line += (k ? "," : "") + literal(measures[k][rng() % measures[k].size()]);
                line += "),$lb(";
                for (std::size_t k = 0; k < pools.size(); ++k)
                    line += (k ? "," : "") + literal(pools[k][rng() % pools[k].size()]);
                line += "))";
            }
            both([&](Runner& r) { r.execute(line); });
        }
    }

    std::string conditions(std::mt19937& rng, int n)
    {
        const std::vector<std::vector<std::string>> values = {
            {"apple", "b", "Banana", "10", "9", "c", "", "b\")"}, {"0", "1", "2", "2.5", "10", "1E1", "abc"},
            {"66840,0", "66841,0", "66900", "66840"}, {"1", "3", "7"}};
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            const int dim = int(rng() % 4);
            const int kind = rng() % 12 == 0 ? 12 : int(rng() % 10);
            out.push_back(lb({dimIds[size_t(dim)], rng() % 8 ? "1" : "2", std::to_string(kind), values[size_t(dim)][rng() % values[size_t(dim)].size()],
                              values[size_t(dim)][rng() % values[size_t(dim)].size()]}));
        }
        return lb(out);
    }

    std::unique_ptr<Runner> native, mloops;
    std::string cube;
    std::vector<std::string> dimIds;
};

TEST_F(Paths, SameNodesAndStreamsOnRandomCubes)
{
    for (unsigned seed : {11u, 12u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SetUp();
        randomCube(seed, 400);
        EXPECT_EQ(dump(*native), dump(*mloops)) << "the facts and the value index";
        std::mt19937 rng(seed);
        for (int q = 0; q < 25; ++q) {
            SCOPED_TRACE("query " + std::to_string(q));
            // crosstab: random sides, subtotal flags, measures and operations, conditions
            std::vector<int> order = {0, 1, 2, 3};
            std::shuffle(order.begin(), order.end(), rng);
            const int nl = int(rng() % 3), nt = nl == 0 ? 1 + int(rng() % 2) : int(rng() % 3);
            std::vector<std::string> left, top, sums;
            for (int i = 0; i < nl + nt; ++i)
                (i < nl ? left : top).push_back(lb({dimIds[size_t(order[size_t(i)])], rng() % 6 ? "1" : "2", rng() % 2 ? "1" : "0"}));
            for (int i = 0, n = 1 + int(rng() % 3); i < n; ++i)
                sums.push_back(lb({std::to_string(1 + rng() % 2), std::to_string(rng() % 11 == 0 ? 7 : rng() % 5)}));
            const std::string xr = conditions(rng, int(rng() % 3));
            both([&](Runner& r) {
                r.set("idtable", cube);
                r.set("leftdims", lb(left));
                r.set("rightdims", lb(top));
                r.execute("s dims=$lb(leftdims,rightdims)");
                r.set("sums", lb(sums));
                r.set("restrictions", xr);
            });
            const auto chunks = expectSame("s x=$$GetData^OV51(,idtable,restrictions,dims,sums)");
            EXPECT_FALSE(chunks.empty());

            // table: random columns of dimensions and measures, limit on or off
            std::vector<std::string> cols;
            for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i)
                cols.push_back(rng() % 3 ? lb({dimIds[rng() % 4], rng() % 6 ? "1" : "2"}) : lb({std::to_string(1 + rng() % 2)}));
            const std::string limit = rng() % 2 ? lb({"0", "0"}) : lb({"1", std::to_string(rng() % 60)});
            const std::string restrictions = conditions(rng, int(rng() % 3));
            both([&](Runner& r) {
                r.set("selection", lb(cols));
                r.set("limit", limit);
                r.set("restrictions", restrictions);
            });
            expectSame("d GetData^OV5TAB(idtable,restrictions,selection,limit)");

            // rules: premise, consequence and join dimensions, bounds, conditions
            auto dims = [&](int n) {
                std::vector<std::string> d;
                for (int i = 0; i < n; ++i)
                    d.push_back(lb({dimIds[rng() % 4], "1"}));
                return lb(d);
            };
            const std::string premise = dims(1 + int(rng() % 2));
            const std::string conseq = rng() % 3 ? premise : dims(1 + int(rng() % 2));
            // joins over up to three dimensions: hundreds of transaction keys
            const std::string joins = dims(int(rng() % 4));
            const std::vector<std::string> bounds = {"0", "1", " 5 ", "20", "50", "", "100", "80"};
            const std::string perc = lb({bounds[rng() % 5], bounds[5 + rng() % 3], bounds[rng() % 5], bounds[5 + rng() % 3]});
            const std::string rr = conditions(rng, int(rng() % 2));
            both([&](Runner& r) {
                r.set("premise", premise);
                r.set("conseq", conseq);
                r.set("joins", joins);
                r.set("perc", perc);
                r.set("restrictions", rr);
            });
            expectSame("d GetData^OV5AR(idtable,premise,conseq,restrictions,joins,perc)");
            if (HasFailure())
                return;
        }
    }
}

// An M expression of 'text': a string literal, with $C() for the bytes below 32.
std::string textExpr(const std::string& text)
{
    std::string out, run;
    auto flush = [&] {
        if (!run.empty() || out.empty())
            out += (out.empty() ? "" : "_") + mq(run);
        run.clear();
    };
    for (unsigned char c : text) {
        if (c >= 32) {
            run += char(c);
            continue;
        }
        flush();
        out += "_$c(" + std::to_string(c) + ")";
    }
    if (!run.empty() || out.empty())
        flush();
    return out;
}

// 'n' values of one dimension: texts sharing prefixes ("k", "k1", "k10", "k2"...), numbers
// as text, decimals, negatives, the empty value: hundreds of values whose byte order is not
// their numeric order. With 'lowBytes', some texts hold bytes 1 to 4, which sort before the
// separator of the key pieces.
std::vector<std::string> manyValues(int n, unsigned seed, bool lowBytes)
{
    std::mt19937 rng(seed);
    std::set<std::string> out{""};
    for (int i = 0; int(out.size()) < n; ++i) {
        std::string v;
        switch (rng() % 5) {
        case 0: v = "k" + std::to_string(i); break;
        case 1: v = std::to_string(int(rng() % 2000) - 1000); break;
        case 2: v = std::to_string(int(rng() % 200)) + "." + std::to_string(1 + rng() % 9); break;
        case 3: v = std::string(1 + rng() % 3, char('a' + rng() % 3)) + std::to_string(rng() % 50); break;
        default: v = "K " + std::to_string(i % 37); break;
        }
        if (lowBytes && rng() % 6 == 0)
            v.insert(rng() % (v.size() + 1), 1, char(1 + rng() % 4));
        out.insert(v);
    }
    return {out.begin(), out.end()};
}

TEST_F(Paths, SameStreamsOnCrosstabsOfHundredsOfValuesPerDimension)
{
    // Large answers with subtotals and totals on both paths, byte for byte: the native crosstab
    // finds its cells by ids packed into one integer (in an array, or hashed past 20 bits) and
    // sorts them as integers; texts holding bytes below 5, and keys needing more than 64 bits
    // during the scan or when ranked, make it go on with the key texts.
    struct Case {
        const char* name;
        int dims, values, facts, queries;
        bool lowBytes, allDimensions;  // every query puts every dimension on a side
    };
    for (const Case& c : {Case{"hundreds of values in four dimensions", 4, 300, 2500, 8, false, false},
                          Case{"texts holding bytes 1 to 4 from the middle of the scan", 4, 200, 1500, 6, true, false},
                          Case{"eight dimensions of 256 values: ranked keys past 64 bits", 8, 256, 1200, 2, false, true},
                          Case{"ten dimensions of 200 values: ids past 64 bits during the scan", 10, 200, 1200, 2, false, true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<std::pair<std::string, int>> dims;
        std::vector<std::vector<std::string>> pools;
        for (int d = 0; d < c.dims; ++d) {
            dims.emplace_back("D" + std::to_string(d), c.dims == 4 ? d : 0);
            pools.push_back(manyValues(c.values, unsigned(d + 1) * 7919u, c.lowBytes));
        }
        if (c.dims == 4) {  // a Number, a Date and a WeekDay dimension beside the String one
            pools[1].clear();
            for (int v = -150; v < 150; ++v)
                pools[1].push_back(v % 3 ? std::to_string(v) : std::to_string(v) + ".5");
            pools[2].clear();
            for (int v = 0; v < 100; ++v)
                pools[2].push_back(std::to_string(66800 + v * 3) + (v % 10 ? "" : ",3600"));
            pools[3] = {"1", "2", "3", "4", "5", "6", "7"};
        }
        both([&](Runner& r) { cube = makeCube(r, "W", dims, {"M1", "M2"}, &dimIds); });
        std::mt19937 rng(c.facts);
        const std::vector<std::string> measures = {"1", "2.5", "-4", "10", "", ".25", "7", "123456.78"};
        // Facts go in by requests of 250; the values of the first facts have no byte below 5,
        // so that a scan meets the first of them after it has found cells.
        for (int i = 0; i < c.facts; i += 250) {
            std::string line = "d ";
            for (int j = i; j < std::min(c.facts, i + 250); ++j) {
                line += std::string(j > i ? "," : "") + "AddFactData^OV51(\"W\",$lb(" + measures[rng() % measures.size()] + "," +
                        measures[rng() % measures.size()] + "),$lb(";
                for (int d = 0; d < c.dims; ++d) {
                    const auto& pool = pools[size_t(d)];
                    // every value of a dimension within its first facts: all its ids are in use
                    std::string v = j < int(pool.size()) ? pool[size_t(j)] : pool[rng() % pool.size()];
                    if (j < 100)
                        v.erase(std::remove_if(v.begin(), v.end(), [](char ch) { return ch > 0 && ch < 5; }), v.end());
                    line += (d ? "," : "") + textExpr(v);
                }
                line += "))";
            }
            both([&](Runner& r) { r.execute(line); });
        }
        for (int q = 0; q < c.queries; ++q) {
            SCOPED_TRACE("query " + std::to_string(q));
            // the two widest dimensions on the sides, in either order, then the others
            std::vector<int> order(size_t(c.dims));
            for (int d = 0; d < c.dims; ++d)
                order[size_t(d)] = d;
            if (rng() % 2)
                std::swap(order[0], order[1]);
            std::shuffle(order.begin() + 2, order.end(), rng);
            const int nl = c.allDimensions ? c.dims / 2 : 1 + int(rng() % 2);
            const int nt = c.allDimensions ? c.dims - nl : 1 + int(rng() % 2);
            std::vector<std::string> left, top, sums;
            for (int i = 0; i < nl + nt; ++i)
                (i < nl ? left : top).push_back(lb({dimIds[size_t(order[size_t(i)])], "1", rng() % 3 ? "1" : "0"}));
            for (int i = 0; i < 3; ++i)
                sums.push_back(lb({std::to_string(1 + rng() % 2), std::to_string(rng() % 5)}));
            const std::string restrictions = c.dims == 4 && q % 3 == 2 ? conditions(rng, 1) : "";
            both([&](Runner& r) {
                r.set("idtable", cube);
                r.set("leftdims", lb(left));
                r.set("rightdims", lb(top));
                r.execute("s dims=$lb(leftdims,rightdims)");
                r.set("sums", lb(sums));
                r.set("restrictions", restrictions);
            });
            const auto chunks = expectSame("s x=$$GetData^OV51(,idtable,restrictions,dims,sums)");
            EXPECT_GT(chunks.size(), restrictions.empty() ? size_t(c.facts) / 2 : 0u) << "a large answer";
            if (HasFailure())
                return;
        }
    }
}

TEST_F(Paths, MalformedFactIsAListErrorOnEveryPathAfterTheSameChunks)
{
    struct Case {
        const char* name;
        const char* node;  // M expression of the fact node put in the middle of the cube
    };
    for (const Case& c : {Case{"not a list", "\"garbage\""}, Case{"dimension list malformed", "$lb($c(9,1)_\"ab\",$lb(1,2))"},
                          Case{"measure list malformed", "$lb($lb(\"North\",\"Bread\",66900,3,2025,4),$c(9,1)_\"ab\")"}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        both([&](Runner& r) {
            r.execute("d Sales^OVDEMO(300)");
            r.execute("s idtable=$$CubeByName^OV51(\"Sales\"),d=$$GetDimsMD^OV5MD(,idtable),^R9(\"F\",idtable,150)=" + std::string(c.node));
            r.execute("s restrictions=\"\",dims=$lb($lb($lb($li(d,1),1,1)),$lb($lb($li(d,2),1,0))),sums=$lb($lb(1,1),$lb(2,3))");
            r.execute("s selection=$lb($lb($li(d,1),1),$lb(2)),limit=$lb(0,0)");
            r.execute("s premise=$lb($lb($li(d,2),1)),conseq=premise,joins=$lb($lb($li(d,3),1)),perc=$lb(0,100,0,100)");
        });
        for (const char* line : {"s x=$$GetData^OV51(,idtable,restrictions,dims,sums)", "d GetData^OV5TAB(idtable,restrictions,selection,limit)",
                                 "d GetData^OV5AR(idtable,premise,conseq,restrictions,joins,perc)"}) {
            SCOPED_TRACE(line);
            auto [a, b] = run(line);
            // the rule miner reads no measures
            if (std::string(c.name) != "measure list malformed" || std::string(line).find("OV5AR") == std::string::npos) {
                EXPECT_NE(a.error.find("<LIST>"), std::string::npos) << a.error;
            }
            EXPECT_EQ(errorName(a.error), errorName(b.error)) << b.error;
            EXPECT_EQ(a.chunks, b.chunks);
        }
    }
}

TEST_F(Paths, FactAddedToACubeWithMalformedNodesFailsAlikeOnBothPaths)
{
    // AddFact reads the cube's metadata and its counters: whatever they hold, both paths raise
    // the same error (or store the same nodes), and a refused fact writes nothing
    struct Case {
        const char* name;
        const char* damage;  // M run on the cube 'c' before the fact is added
        const char* error;   // the error's name, "" for none
    };
    for (const Case& c : {Case{"dimension list not a list", "s ^R9(\"WH\",\"MD\",\"F\",c,\"meta dims\")=\"garbage\"", "<LIST>"},
                          Case{"dimension entry malformed", "s ^R9(\"WH\",\"MD\",\"F\",c,\"meta dims\")=$lb($c(9,1)_\"ab\",2)", "<LIST>"},
                          Case{"measure list malformed", "s ^R9(\"WH\",\"MD\",\"F\",c,\"meta meas\")=$c(9,1)_\"ab\"", "<LIST>"},
                          Case{"fact counter holds text", "s ^R9(\"F\",c)=\"12abc\"", ""},
                          Case{"index count holds text", "s ^R9(\"I\",c,$li($li(^R9(\"WH\",\"MD\",\"F\",c,\"meta dims\"),1),1),1,\"a\")=\"x\"", ""}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        both([&](Runner& r) {
            cube = makeCube(r, "M", {{"S", 0}, {"N", 1}}, {"M1"}, &dimIds);
            r.execute("s c=" + cube + " d AddFactData^OV51(\"M\",$lb(1),$lb(\"a\",2))");
            r.execute(c.damage);
        });
        expectSameNodes("d AddFactData^OV51(\"M\",$lb(2),$lb(\"a\",3)),AddFactData^OV51(\"M\",$lb(3),$lb(\"a\",3))", c.error);
    }
}

TEST_F(Paths, MetadataChangedBetweenTwoFactsOfOneTransactionIsSeenAlike)
{
    // the native AddFact keeps what it read of the cube for the next fact of the same write
    // transaction: an update in between (here M code on the same line, so the same transaction)
    // must be seen by the next fact exactly as the M path sees it
    struct Case {
        const char* name;
        const char* change;  // M run between the two facts, on the cube 'c'
        const char* error;   // the second fact's error's name, "" for none
    };
    for (const Case& c : {Case{"cube renamed", "k ^R9(\"WH\",\"MD\",\"FN\",\"M\") s ^R9(\"WH\",\"MD\",\"FN\",\"N\")=c", "<U-OVNOCUBE>"},
                          Case{"dimension added", "s ^R9(\"WH\",\"MD\",\"F\",c,\"meta dims\")=^R9(\"WH\",\"MD\",\"F\",c,\"meta dims\")_$lb($lb(99))", "<U-OVDIMCOUNT>"},
                          Case{"dimension id changed", "n d s d=^R9(\"WH\",\"MD\",\"F\",c,\"meta dims\"),$li(d,2)=$lb(77),^R9(\"WH\",\"MD\",\"F\",c,\"meta dims\")=d", ""},
                          Case{"measure removed", "s ^R9(\"WH\",\"MD\",\"F\",c,\"meta meas\")=\"\"", "<U-OVMEASCOUNT>"},
                          Case{"cube name points to another cube", "s ^R9(\"WH\",\"MD\",\"FN\",\"M\")=c+1000,^R9(\"WH\",\"MD\",\"F\",c+1000,\"meta dims\")=$lb($lb(5),$lb(6)),^R9(\"WH\",\"MD\",\"F\",c+1000,\"meta meas\")=$lb(1)", ""}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        both([&](Runner& r) { cube = makeCube(r, "M", {{"S", 0}, {"N", 1}}, {"M1"}, &dimIds); });
        expectSameNodes("s c=" + cube + " d AddFactData^OV51(\"M\",$lb(1),$lb(\"a\",2)) " + c.change +
                            " d AddFactData^OV51(\"M\",$lb(2),$lb(\"b\",3))",
                        c.error);
    }
}

TEST_F(Paths, IndexCountsWrittenLaterAreWhatTheMPathWrites)
{
    // past a cube's first thousand facts the native AddFact keeps a request's index counts and
    // fact counter and writes each node once, before anything else reads or writes the store: whatever M code
    // does between two facts, and whatever the counts held before, both paths leave the same
    // nodes and raise the same error
    struct Case {
        const char* name;
        const char* before;   // M run on the cube 'c' before the request ('n' the index parent)
        const char* between;  // M run between the facts of the request
        const char* error;    // the request's error's name, "" for none
    };
    for (const Case& c : {Case{"facts of one request", "", "", ""},
                          Case{"the thousandth fact in the request", "s ^R9(\"F\",c)=990", "", ""},
                          Case{"a count read between", "", "s ^R9(\"X\",$i(^R9(\"X\")))=$g(@n@(\"a\"))", ""},
                          Case{"a count set between", "", "s @n@(\"a\")=100", ""},
                          Case{"a count incremented between", "", "s x=$i(@n@(\"b\"))", ""},
                          Case{"the index killed between", "", "k ^R9(\"I\",c)", ""},
                          Case{"the index walked between", "", "s ^R9(\"X\",$i(^R9(\"X\")))=$o(@n@(\"\"),-1)_$q(@n@(\"a\"))_$d(@n)", ""},
                          Case{"the fact counter read between", "", "s ^R9(\"X\",$i(^R9(\"X\")))=^R9(\"F\",c)", ""},
                          Case{"the fact counter set between", "", "s ^R9(\"F\",c)=^R9(\"F\",c)+7", ""},
                          Case{"the fact counter holding text", "s ^R9(\"F\",c)=\"1200abc\"", "", ""},
                          Case{"a count holding a decimal", "s @n@(\"a\")=1.5", "", ""},
                          Case{"a count holding text", "s @n@(\"a\")=\"x1\"", "", ""},
                          Case{"a count of 15 digits", "s @n@(\"a\")=999999999999998", "", ""},
                          Case{"a count of 16 digits", "s @n@(\"a\")=9999999999999998", "", ""},
                          Case{"a count of 18 digits", "s @n@(\"a\")=999999999999999998", "", ""},
                          Case{"a refused fact after others", "", "d AddFactData^OV51(\"M\",$lb(1),$lb(\"a\"_$c(5),2))", "<U-OVBADVALUE>"},
                          Case{"a transaction rolled back", "", "ts  d AddFactData^OV51(\"M\",$lb(4),$lb(\"a\",9)) tro ", ""},
                          Case{"a transaction committed", "", "ts  d AddFactData^OV51(\"M\",$lb(4),$lb(\"a\",9)) tc ", ""}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        both([&](Runner& r) {
            cube = makeCube(r, "M", {{"S", 0}, {"N", 1}}, {"M1"}, &dimIds);
            r.execute("s c=" + cube + ",n=$na(^R9(\"I\",c," + dimIds[0] + ",1)),^R9(\"F\",c)=1000");
            r.execute("d AddFactData^OV51(\"M\",$lb(1),$lb(\"a\",2))");
            if (*c.before)
                r.execute(c.before);
        });
        std::string line;
        for (int i = 0; i < 24; ++i) {
            line += "d AddFactData^OV51(\"M\",$lb(" + std::to_string(i) + "),$lb(\"" + "abc"[i % 3] + "\"," +
                    std::to_string(i % 4) + ")) ";
            if (i % 8 == 3 && *c.between)
                line += std::string(c.between) + " ";
        }
        expectSameNodes(line, c.error);
    }
}

TEST_F(Paths, FactsAndCubesDeletedUnderARunningScan)
{
    // %srv of this test keeps each chunk in ^CH and, at the third, deletes part of the cube: the
    // scan goes on over what is left, on both paths alike (a native scan reads on after the
    // last fact it saw)
    struct Case {
        const char* name;
        const char* deletion;
    };
    for (const Case& c : {Case{"facts after id 120", "n i s i=120 f  s i=$o(^R9(\"F\",^CUBE,i)) q:i=\"\"  k ^R9(\"F\",^CUBE,i)"},
                          Case{"the whole cube", "n i s i=$$KillFactsData^OV51(,^CUBE),i=$$KillFactsMD^OV5MD(,^CUBE)"}}) {
        SCOPED_TRACE(c.name);
        open(std::string("%srv ; test: chunks into ^CH, a deletion at the third\n q\nwo(x) s ^CH($i(^CH))=x i ^CH=3 ") + c.deletion +
             "\n q\n");
        for (const char* line : {"s x=$$GetData^OV51(,idtable,restrictions,dims,sums)", "d GetData^OV5TAB(idtable,restrictions,selection,limit)"}) {
            SCOPED_TRACE(line);
            std::vector<std::string> chunks[2];
            int k = 0;
            both([&](Runner& r) {
                r.execute("k ^CH d Sales^OVDEMO(400) s (idtable,^CUBE)=$$CubeByName^OV51(\"Sales\"),d=$$GetDimsMD^OV5MD(,idtable)");
                r.execute("s restrictions=\"\",dims=$lb($lb($lb($li(d,1),1,1)),$lb($lb($li(d,5),1,0))),sums=$lb($lb(1,1),$lb(2,4))");
                r.execute("s selection=$lb($lb($li(d,1),1),$lb(1)),limit=$lb(0,0)");
                r.execute(line);
                for (int i = 1, n = std::stoi(r.evaluate("^CH")); i <= n; ++i)
                    chunks[k].push_back(r.evaluate("^CH(" + std::to_string(i) + ")"));
                ++k;
            });
            EXPECT_GT(chunks[0].size(), 3u);
            EXPECT_EQ(chunks[0], chunks[1]);
        }
    }
}

TEST_F(Paths, AnInterruptStopsAScanWithZbrkf)
{
    open({}, 1);  // the job is interrupted at the first chunk, a progress record
    both([&](Runner& r) {
        r.execute("d Sales^OVDEMO(3000) s idtable=$$CubeByName^OV51(\"Sales\"),d=$$GetDimsMD^OV5MD(,idtable)");
        r.execute("s restrictions=\"\",dims=$lb($lb($lb($li(d,1),1,1)),\"\"),sums=$lb($lb(1,1))");
        r.execute("s selection=$lb($lb($li(d,1),1)),limit=$lb(0,0)");
    });
    for (const char* line : {"s x=$$GetData^OV51(,idtable,restrictions,dims,sums)", "d GetData^OV5TAB(idtable,restrictions,selection,limit)"}) {
        SCOPED_TRACE(line);
        auto [a, b] = run(line);
        EXPECT_EQ(errorName(a.error), "<ZBRKF>") << a.error;
        EXPECT_EQ(errorName(b.error), "<ZBRKF>") << b.error;
        EXPECT_LT(a.chunks.size(), 1500u) << "the scan stopped well before its 3,000 facts";
    }
}

}  // namespace
