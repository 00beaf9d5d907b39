// Bad input ends in an M error of the request, never a crash, and the job and its database
// stay usable: unbalanced quotes, truncated lines, a 10 MB line, deep nesting, indirection to
// garbage or to itself, runaway recursion, strings past 32 MiB, numbers out of range.
#include "mtest.h"

namespace {

TEST(Robustness, BadTextGivesErrors)
{
    mtest::Env env;
    struct Case {
        const char* name;
        std::string code;
        std::string expect;
    } cases[] = {
        {"unbalancedQuote", "w \"abc", "<SYNTAX>"},
        {"truncatedCall", "d SetDimAttrsMD^OV5MD(,\"7\",$lb(", "<SYNTAX>"},
        {"truncatedFunction", "w $p(\"a,b\",", "<SYNTAX>"},
        {"unknownCommand", "zzz 1", "<SYNTAX>"},
        {"unknownFunction", "w $zzz(1)", "<SYNTAX>"},
        {"argumentRequired", "s", "<SYNTAX>"},
        {"gotoRequiresTarget", "g", "<SYNTAX>"},
        {"nothingRunsOnBadLine", "s ok=1 w \"x\" w )", "<SYNTAX>"},
        {"selfIndirection", "s x=\"@x\" w @x", "<STACK>"},
        {"selfIndirectSet", "s x=\"@x\" s @x", "<STACK>"},
        {"selfXecute", "s x=\"x x\" x x", "<STACK>"},
        {"garbageIndirection", "s x=\"$$$\" w @x", "<SYNTAX>"},
        {"emptyIndirection", "s @\"\"=1", "<SYNTAX>"},
        {"maxString", "s x=$j(\"\",1000000) f i=1:1:40 s x=x_x", "<MAXSTRING>"},
        {"maxJustify", "w $j(\"\",1E9)", "<MAXSTRING>"},
        {"hugeNumber", "s x=1E50 w x*x*x", "<MAXNUMBER>"},
        {"hugePatternCount", "w \"a\"?1000000000N", "0"},
        {"nulBytes", "s x=$c(0)_\"a\"_$c(0) w $l(x)", "3"},
        {"badList", "w $li(\"abc\",2)", "<LIST>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(env.run(c.code), c.expect) << c.code;
    }
    EXPECT_EQ(env.eval("$d(ok)"), "0");
    EXPECT_EQ(env.run("s ^G(1)=1 w ^G(1)"), "1");
}

TEST(Robustness, HugeAndDeepInput)
{
    mtest::Env env;
    std::string big(10 * 1000 * 1000, 'a');
    EXPECT_EQ(env.run("s x=\"" + big + "\" w $l(x)"), "10000000");
    EXPECT_EQ(env.run("s x=\"" + big), "<SYNTAX>");
    EXPECT_EQ(env.run("w " + std::string(200000, '(') + "1" + std::string(200000, ')')), "<SYNTAX>");
    EXPECT_EQ(env.run("w " + std::string(200000, '-') + "1"), "<SYNTAX>");
    std::string chain = "1";
    for (int i = 0; i < 1000; ++i)
        chain += "+1";
    EXPECT_EQ(env.run("w " + chain), "1001");
    for (int i = 0; i < 5000000; ++i)
        chain += "+1";
    EXPECT_EQ(env.run("w " + chain), "<SYNTAX> *more than 5000 operators in one expression (the limit)");
    std::string cat = "\"a\"";
    for (int i = 0; i < 100000; ++i)
        cat += "_\"a\"";
    EXPECT_EQ(env.run("w $l(" + cat + ")"), "100001");
    EXPECT_EQ(env.eval(std::string(100000, '$') + "h"), "<SYNTAX>");
    EXPECT_EQ(env.run("w 1"), "1");
}

TEST(Robustness, DeepRecursionInRoutines)
{
    mtest::Env env;
    env.routine("DEEP", "a(n) d a(n+1) q\nb(n) q $$b(n+1)+1\nc d  q\n . d c\n");
    EXPECT_EQ(env.run("d a^DEEP(1)"), "<STACK>a^DEEP");
    EXPECT_EQ(env.run("w $$b^DEEP(1)"), "<STACK>b^DEEP");
    EXPECT_EQ(env.run("d c^DEEP").substr(0, 8), "<STACK>c");
    // After the errors the job still works and its locals are intact.
    EXPECT_EQ(env.run("s y=5 w y"), "5");
}

TEST(Robustness, ErrorTrapThatFailsAgain)
{
    mtest::Env env;
    EXPECT_EQ(env.run("s $et=\"w 1/0\" w nov"), "<DIVIDE>");
    EXPECT_EQ(env.run("s $et=\"\" w 2"), "2");
}

}  // namespace
