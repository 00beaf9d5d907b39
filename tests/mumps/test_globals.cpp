// Globals through the engine: collation, $O/$Q/$D/$G/$NA/$I/MERGE/KILL on LMDB, transactions
// (updates stay after an error, TSTART/TROLLBACK/TCOMMIT, $TLEVEL), persistence across engine
// restarts, big values, invalid subscripts, and LOCK between two jobs.
#include "mtable.h"

#include <deque>
#include <thread>

namespace {

using mtest::Env;
using mtest::runTable;

TEST(Globals, Operations)
{
    runTable({
        {"order", "s ^G(1)=1,^G(2)=2,^G(1,5)=3 s x=\"\" f  s x=$o(^G(x)) q:x=\"\"  w x,\",\"", "1,2,"},
        {"orderBack", "s ^G(1)=1,^G(2)=2 s x=\"\" f  s x=$o(^G(x),-1) q:x=\"\"  w x,\",\"", "2,1,"},
        {"collation", "s ^G(\"012\")=1,^G(12)=2,^G(-1)=3,^G(\"a\")=4,^G(.5)=5,^G(1E3)=6 s x=\"\" f  s x=$o(^G(x)) q:x=\"\"  w x,\",\"", "-1,.5,12,1000,012,a,"},
        {"query", "s ^G(1)=1,^G(2)=2,^G(1,5)=3 s x=\"^G\" f  s x=$q(@x) q:x=\"\"  w x,\"=\",@x,\",\"", "^G(1)=1,^G(1,5)=3,^G(2)=2,"},
        {"queryBack", "s ^G(1)=1,^G(1,5)=3,^G(2)=2 s x=\"^G(3)\" f  s x=$q(@x,-1) q:x=\"\"  w x,\",\"", "^G(2),^G(1,5),^G(1),"},
        {"queryBackToRoot", "s ^G=0,^G(1)=1 s x=\"^G(1)\" f  s x=$q(@x,-1) q:x=\"\"  w x,\",\"", "^G,"},
        {"data", "s ^G(1)=1,^G(1,5)=3 w $d(^G),$d(^G(1)),$d(^G(2)),$d(^G(1,5))", "101101"},
        {"kill", "s ^G(\"a\")=1,^G(\"a\",1)=2,^G(\"b\")=3 k ^G(\"a\") w $d(^G(\"a\")),$g(^G(\"a\",1),\"none\"),^G(\"b\")", "0none3"},
        {"killWhole", "s ^G(1)=1,^G=0 k ^G w $d(^G)", "0"},
        {"increment", "s ^G(1)=1 w $i(^G(1)),$i(^G(2),5)", "25"},
        {"merge", "s ^G(1)=1,^G(1,2)=2 m ^H=^G w ^H(1),^H(1,2)", "12"},
        {"mergeLocalToGlobal", "s x(1)=\"a\",x(2,3)=\"b\" m ^G(\"x\")=x w ^G(\"x\",1),^G(\"x\",2,3)", "ab"},
        {"mergeGlobalToLocal", "s ^G(7,1)=1,^G(7,2)=2 m y=^G(7) w y(1),y(2),$d(y)", "1210"},
        {"name", "w $na(^G(1,\"x\"))", "^G(1,\"x\")"},
        {"numericStringSame", "s ^G(\"12\")=1 w $d(^G(12)) s ^G(12.0)=2 w ^G(\"12\")", "12"},
        {"nullSubscript", "s ^G(\"\")=1", "<SUBSCRIPT> *empty subscript in ^G(\"\")"},
        {"undefinedGlobal", "w ^G(\"none\")", "<UNDEFINED> *^G(\"none\")"},
        {"naked", "s ^G(1,2)=\"a\",^(3)=\"b\" w ^G(1,3),$d(^(2)) s x=^G(5,\"k\")_^(\"k\")", "b1<UNDEFINED> *^G(5,\"k\")"},
        {"nakedUnset", "k  s y=$d(^G) w ^(1)", "<NAKED>"},
        {"nakedAfterUnsubscriptedSet", "s ^G(1,2)=3,^G=2 w ^(2)", "<NAKED>"},
        {"nakedAfterUnsubscriptedGet", "s ^G(1,1)=1 w $g(^G) w ^(1)", "<NAKED>"},
        {"nakedAfterUnsubscriptedKill", "s ^G(1,1)=1 k ^H w ^(1)", "<NAKED>"},
        {"nakedAfterMerge", "s ^H=1,^H(2)=2 m ^G(5)=^H w ^(5),$d(^(5,2))", "11"},
        {"nakedNamesTheSetTarget", "s ^H(1,1)=5,^G(1,2)=6 s ^G(1,1)=^H(1,1) w ^(2)", "6"},
        {"nakedTargetBeforeValue", "s ^H(5,1)=7,^G(1,1)=1 s ^(2)=^H(5,1) w ^G(1,2),$d(^H(5,2))", "70"},
        {"mergeIntoDescendant", "s a(1)=1 m a(1,1)=a", "<MERGE> *a(1,1)=a"},
        {"mergeAncestorIntoItself", "s a(1,1)=1 m a=a(1)", "<MERGE> *a=a(1)"},
        {"mergeGlobalIntoItself", "s ^G(1)=1 m ^G(1,2)=^G", "<MERGE> *^G(1,2)=^G"},
        {"mergeNodeOntoItself", "s a(1)=1,a(1,2)=2 m a(1)=a(1) w a(1),a(1,2),$d(a(1,1))", "120"},
        {"zkill", "s ^G(1)=1,^G(1,2)=2 zk ^G(1) w $d(^G(1)),^G(1,2)", "102"},
        // Walks that step from the node the cursor stands on: past a node's children, after a
        // SET or KILL in the same request, over string subscripts with escaped bytes.
        {"orderWalkSkipsChildren", "s ^G(1)=1,^G(1,1)=2,^G(1,2)=3,^G(2)=4,^G(3,1)=5 s x=\"\" f  s x=$o(^G(x)) q:x=\"\"  w x,\"=\",$g(^G(x)),\",\"", "1=1,2=4,3=,"},
        {"orderAfterSetAndKill", "s ^G(1)=1,^G(3)=3 s x=\"\" f  s x=$o(^G(x)) q:x=\"\"  w x,\",\" s:x=1 ^G(2)=2 k:x=2 ^G(2),^G(3) s:x=2 ^G(4)=4", "1,2,4,"},
        {"orderLastNode", "s ^G(\"a\")=1,^H(1)=2 w $g(^G(\"a\")),\"[\",$o(^G(\"a\")),\"]\"", "1[]"},
        {"orderEscapedStrings", "s ^G(\"a\"_$c(0))=1,^G(\"a\"_$c(1))=2,^G(\"a\"_$c(0),1)=3,^G(\"a\")=4 s x=\"\" f  s x=$o(^G(x)) q:x=\"\"  w $a(x,2),\"=\",$g(^G(x)),\",\"", "-1=4,0=1,1=2,"},
        {"queryControlBytes", "s ^G($c(1),\"x\"_$c(127))=1 s y=$q(^G) w y,\"|\",@y,\"|\",$o(@y)", "^G($C(1),\"x\"_$C(127))|1|"},
        {"zwriteGlobal", "s ^G(1)=\"a\",^G(1,\"x\")=2 zw ^G", "^G(1)=\"a\"\r\n^G(1,\"x\")=2\r\n"},
    });
}

// Walks interleaved with SET and KILL, on globals and locals alike (the step's fast path for
// plain references and the general one for naked, indirect and impure ones): both directions,
// "" as the start, numbers before strings, the naked indicator after $ORDER and $GET, errors.
TEST(Globals, OrderWalksWithUpdates)
{
    std::vector<mtest::Row> rows;
    const char* const kWalks[][3] = {
        {"forward", "s x=\"\" f  s x=$o(@R@(1,x)) q:x=\"\"  w x,\",\"", "-2,0,.5,2,10,01,a,a\"b,"},
        {"reverse", "s x=\"\" f  s x=$o(@R@(1,x),-1) q:x=\"\"  w x,\",\"", "a\"b,a,01,10,2,.5,0,-2,"},
        {"fromSubscript", "w $o(@R@(1,2)),\"|\",$o(@R@(1,2),-1),\"|\",$o(@R@(1,\"01\")),\"|\",$o(@R@(1,\"b\")),\"|\",$o(@R@(1,\"z\"),-1)",
         "10|.5|a||a\"b"},
        {"canonicalLookup", "w $o(@R@(1,\"2.0\")),\"|\",$o(@R@(1,2.0)),\"|\",$o(@R@(1,1E1),-1)", "a|10|2"},
        {"setAhead", "s x=\"\" f  s x=$o(@R@(1,x)) q:x=\"\"  w x,\",\" s:x=.5 @R@(1,1)=1,@R@(1,\"a\",\"c\")=1 k:x=2 @R@(1,10)",
         "-2,0,.5,1,2,01,a,a\"b,"},
        {"killBehind", "s x=\"\" f  s x=$o(@R@(1,x),-1) q:x=\"\"  w x,\",\" k:x=\"a\" @R@(1,\"a\"),@R@(1,\"01\") s:x=10 @R@(1,5)=1",
         "a\"b,a,10,5,2,.5,0,-2,"},
        {"killAll", "s x=$o(@R@(1,\"\")) k @R@(1) w x,\"[\",$o(@R@(1,x)),\"]\"", "-2[]"},
        {"missingParent", "w \"[\",$o(@R@(9,\"\")),$o(@R@(9,8,\"\")),\"]\"", "[]"},
        {"emptyTopSubscript", "w \"[\",$o(@R@(\"\")),\"]\"", "[1]"},
        {"undefinedAfterMissingParent", "w $o(@R@(9,undef))", "<UNDEFINED> *undef"},
        {"badDirection", "w $o(@R@(1,\"\"),2)", "<FUNCTION>"},
    };
    // The same walks through plain references (the caller's text names the array directly).
    for (const char* array : {"^G", "L"}) {
        for (const auto& w : kWalks) {
            std::string code = w[1];
            for (size_t at; (at = code.find("@R@")) != std::string::npos;)
                code.replace(at, 3, array);
            std::string setup = std::string("s R=\"") + array + "\" f s=-2,0,.5,2,10,\"01\",\"a\",\"a\"\"b\" s " + array + "(1,s)=s\n";
            static std::deque<std::string> keep;  // (a deque: the texts stay where they are as it grows)
            keep.push_back(std::string(array) + "." + w[0]);
            keep.push_back(setup + code);
            rows.push_back({keep[keep.size() - 2].c_str(), keep.back().c_str(), w[2]});
            keep.push_back(std::string(array) + ".indirect." + w[0]);
            keep.push_back(setup + w[1]);
            rows.push_back({keep[keep.size() - 2].c_str(), keep.back().c_str(), w[2]});
        }
    }
    // The naked indicator after a walk's step names the parent of the node asked for; $GET's
    // fast path sets it too; naked and impure references take the general path.
    rows.push_back({"nakedAfterOrder", "s ^G(1,2)=5,^H(3)=1 s x=$o(^G(1,\"\")) w x,^(x),$d(^(7))", "250"});
    rows.push_back({"nakedAfterGet", "s ^G(4,1)=6,^H(1)=2 w $g(^G(4,1)),$g(^(1)),$g(^(2),\"u\")", "66u"});
    rows.push_back({"nakedOrder", "s ^G(1,2)=5,^G(1,3)=6 s x=^G(1,2) w $o(^(2)),$o(^(\"\"),-1)", "33"});
    rows.push_back({"impureSubscript", "s ^G(1)=1,^G(2)=2,^H(1)=2 w $o(^G(^H(1))),\"|\",$o(^G($o(^G(\"\")))),\"|\",^(1)", "|2|1"});
    // The node $ORDER answered is addressed next by its key; a node with the same last
    // subscript under another parent or global is another node.
    rows.push_back({"sameSubscriptElsewhere", "s ^G(1,5)=1,^G(2,5)=2,^H(1,5)=3,^G(1,5,1)=4 s x=$o(^G(1,\"\")) w x,^G(1,x),^G(2,x),^H(1,x),^G(1,x,1),$o(^G(2,x),-1),$o(^G(1,x,\"\"))", "512341"});
    // ... and its value, found by $ORDER's step, is what a later read gives only until an update.
    rows.push_back({"valueAfterUpdates", "s ^G(1,5)=1,^G(1,6)=1 s x=$o(^G(1,\"\")) s ^G(1,5)=2 w ^G(1,x) s x=$o(^G(1,\"\")) k ^G(1,5) w $g(^G(1,x),\"u\") s x=$o(^G(1,\"\")) s ^G(1,x)=3,y=$o(^G(1,x),-1) w y,^G(1,x)", "2u3"});
    rows.push_back({"valueInTransactions", "s ^G(1,5)=1 s x=$o(^G(1,\"\")) ts  s ^G(1,5)=2 s x=$o(^G(1,\"\")) w ^G(1,x) tro  w ^G(1,x) ts  s x=$o(^G(1,\"\")) s ^G(1,x)=5 tc  w $o(^G(1,x),-1),^G(1,x)", "215"});
    rows.push_back({"undefinedGlobal", "s ^G(1)=1 w ^G(1,2)", "<UNDEFINED> *^G(1,2)"});
    rows.push_back({"emptyGlobalSubscript", "w $o(^G(\"\",1))", "<SUBSCRIPT> *empty subscript in ^G(\"\")"});
    rows.push_back({"percentGlobal", "s ^%T(1)=1,^%T(2)=2 w $o(^%T(1)),$g(^%T(2)),$o(^%T(2),-1) k ^%T", "221"});
    mtest::runTable(rows);
}

// A second job's SET and KILL between two steps of a walk are seen by the next step.
TEST(Globals, OrderSeesAnotherJobsUpdates)
{
    mtest::Env env;
    auto other = env.newJob();
    env.run("k ^G f i=1:1:5 s ^G(i)=i");
    EXPECT_EQ(env.run("s x=$o(^G(\"\")) w x s x=$o(^G(x)) w x"), "12");
    other->execute("k ^G(3) s ^G(2.5)=1");
    EXPECT_EQ(env.run("s x=$o(^G(x)) w x s x=$o(^G(x)) w x"), "2.54");
    other->execute("k ^G(5) s ^G(4,1)=1");
    EXPECT_EQ(env.run("s x=$o(^G(x)) w \"[\",x,\"]\",$g(^G(4,1))"), "[]1");
    other->execute("s ^G(4)=40");
    EXPECT_EQ(env.run("s x=$o(^G(3)) w ^G(x)"), "40");
    other->execute("s ^G(\"a\")=1");
    EXPECT_EQ(env.run("w $o(^G(4)),$o(^G(\"a\"),-1)"), "a4");
}

// ^|"ns"|name and ^["ns"]name reach the database of another namespace from anywhere a global
// reference may stand; $NAME and $QUERY keep the environment.
TEST(Globals, ExtendedReferences)
{
    Env env;
    env.engine->createDatabase("OTHER");
    struct Case { const char* name; const char* code; const char* expect; };
    const Case cases[] = {
        {"setAndRead", "s ^|\"OTHER\"|G(1)=7 w $d(^G(1)),^|\"other\"|G(1),^[\"OTHER\"]G(1)", "077"},
        {"nameKeepsEnvironment", "s X=\"^|\"\"OTHER\"\"|G(1,2)\" w $na(@X,0),\"|\",$na(@X,1)", "^|\"OTHER\"|G|^|\"OTHER\"|G(1)"},
        {"queryAndOrder", "w $q(^|\"OTHER\"|G),\"|\",$o(^|\"OTHER\"|G(\"\")),\"|\",@$q(^|\"OTHER\"|G)", "^|\"OTHER\"|G(1)|1|7"},
        {"nakedKeepsEnvironment", "w ^|\"OTHER\"|G(1),^(1)", "77"},
        {"indirectSet", "s @\"^|\"\"OTHER\"\"|G(2)\"=8 w ^|\"OTHER\"|G(2),$d(^G(2))", "80"},
        {"environmentExpression", "s ns=\"OTH\" w ^|ns_\"ER\"|G(2)", "8"},
        {"qsubscript", "w $qs(\"^|\"\"OTHER\"\"|G(1)\",-1),$qs(\"^|\"\"OTHER\"\"|G(1)\",0)", "OTHER^G"},
        {"mergeAcross", "m ^G=^|\"OTHER\"|G w ^G(1),^G(2)", "78"},
        {"kill", "k ^|\"OTHER\"|G w $d(^|\"OTHER\"|G),$d(^G)", "010"},
        {"noSuchNamespace", "w ^|\"NOPE\"|G", "<NAMESPACE> *NOPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(env.run(c.code), c.expect) << c.code;
    }
}

TEST(Globals, SubscriptTooLong)
{
    Env env;
    EXPECT_EQ(env.run("s ^G($j(\"\",3000))=1").rfind("<SUBSCRIPT> *", 0), 0u);
    EXPECT_EQ(env.run("s ^G(1)=1 w ^G(1)"), "1");
}

TEST(Globals, ValuesOfAnySize)
{
    Env env;
    std::string big(100000, 'x');
    big[5] = '\0';
    big[99999] = '\xff';
    env.job->set("^G(\"big\")", big);
    EXPECT_EQ(env.eval("$l(^G(\"big\"))"), "100000");
    EXPECT_EQ(env.eval("^G(\"big\")"), big);
    EXPECT_EQ(env.eval("$a(^G(\"big\"),6)"), "0");
}

TEST(Globals, UpdatesStayAfterAnError)
{
    Env env;
    EXPECT_EQ(env.run("s ^G(1)=1 w 1/0"), "<DIVIDE>");
    auto other = env.newJob();
    EXPECT_EQ(other->evaluate("$g(^G(1))"), "1");
}

TEST(Globals, Transactions)
{
    Env env;
    auto other = env.newJob();
    EXPECT_EQ(env.run("s ^T(0)=0 ts  s ^T(1)=1 w $tl tro  w $tl,$d(^T(1)),$d(^T(0))"), "1001");
    EXPECT_EQ(env.run("ts  ts  s ^T(2)=2 tc  w $tl tc  w $tl"), "10");
    EXPECT_EQ(other->evaluate("$g(^T(2))"), "2");
    // An open TSTART spans calls; readers see the state before it until TCOMMIT.
    env.run("ts  s ^T(3)=3");
    EXPECT_EQ(other->evaluate("$d(^T(3))"), "0");
    EXPECT_EQ(env.eval("$tl_\":\"_^T(3)"), "1:3");
    env.run("tc");
    EXPECT_EQ(other->evaluate("^T(3)"), "3");
    // A job that ends inside TSTART rolls back.
    auto third = env.newJob();
    third->execute("ts  s ^T(4)=4");
    third.reset();
    EXPECT_EQ(other->evaluate("$d(^T(4))"), "0");
    EXPECT_EQ(env.run("tc"), "<TCOMMIT> *no transaction in progress");
}

TEST(Globals, ManyUpdatesInOneCall)
{
    Env env;
    EXPECT_EQ(env.run("f i=1:1:12000 s ^G(i#100,i)=i\nw ^G(0,12000)"), "12000");
    EXPECT_EQ(env.eval("$o(^G(99,\"\"),-1)"), "11999");
}

TEST(Globals, PersistAcrossRestart)
{
    Env env;
    env.run("s ^G(\"p\",1)=\"kept\",^%S=\"sys\"");
    env.routine("RP", "a q \"routine\"\n");
    env.restart();
    EXPECT_EQ(env.eval("^G(\"p\",1)_^%S_$$a^RP"), "keptsysroutine");
}

TEST(Locks, TwoJobs)
{
    Env env;
    auto other = env.newJob();
    std::string otherId = std::to_string(other->id());
    EXPECT_EQ(env.run("l +^BLOB(1):1 w $t"), "1");
    other->execute("l +^BLOB(1):0 e  s LockResult(\"" + otherId + "\")=-1");
    EXPECT_EQ(other->evaluate("$g(LockResult(\"" + otherId + "\"))"), "-1");
    // An ancestor conflicts with a held descendant; an unrelated node does not.
    other->execute("l +^BLOB:0 s a=$t l +^BLOB(2):0 s b=$t");
    EXPECT_EQ(other->evaluate("a_b"), "01");
    EXPECT_EQ(env.run("l -^BLOB(1)"), "");
    other->execute("l +^BLOB(1):0 s c=$t");
    EXPECT_EQ(other->evaluate("c"), "1");
    // Plain LOCK releases the job's other locks first; a job's end releases its locks.
    other->execute("l ^X(1)");
    EXPECT_EQ(env.run("l +^BLOB(1):0 w $t l +^X(1):0 w $t"), "10");
    other.reset();
    EXPECT_EQ(env.run("l +^X(1):0 w $t l  l +^BLOB(1):0 w $t"), "11");
}

}  // namespace

namespace {

TEST(Globals, IncrementFromTwoThreadsLosesNothing)
{
    mtest::Env env;
    auto a = env.newJob();
    auto b = env.newJob();
    std::thread ta([&] { a->execute("f i=1:1:300 s x=$i(^CNT)"); });
    std::thread tb([&] { b->execute("f i=1:1:300 s x=$i(^CNT)"); });
    ta.join();
    tb.join();
    EXPECT_EQ(env.eval("^CNT"), "600");
}

TEST(Globals, NewRestoredAfterError)
{
    mtest::Env env;
    env.routine("NR", "e n x s x=2 w 1/0\n");
    EXPECT_EQ(env.run("s x=1 d e^NR"), "<DIVIDE>e^NR");
    EXPECT_EQ(env.eval("x"), "1");
}

}  // namespace
