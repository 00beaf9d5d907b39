// The list functions byte for byte against the client's list encoding: integers as types 4/5,
// decimals as 6/7 (exponent byte 248 for up to 8 places), strings as 1 with the long form from
// 254 data bytes, the empty element; and $LI/$LG/$LL/$LD/$LF/$LS/$LTS/$LFS and SET $LI.
#include "mtest.h"

#include "mumps/mlist.h"

namespace {

// Builds a byte string from integer codes, so expected encodings can hold NUL and bytes above 127.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s += char(c);
    return s;
}

// The first byte of each element is its total length, counting itself and the type byte. For
// example, $lb(255) is 3, 4, 255; $lb() is the single byte 1 for an absent element, and $lb("") is
// 2, 1.
TEST(Lists, EncodingBytes)
{
    mtest::Env env;
    struct Case {
        const char* expr;
        std::string expect;
    } cases[] = {
        {"$lb(0)", bytes({2, 4})},
        {"$lb(-1)", bytes({2, 5})},
        {"$lb(255)", bytes({3, 4, 255})},
        {"$lb(256)", bytes({4, 4, 0, 1})},
        {"$lb(-256)", bytes({3, 5, 0})},
        {"$lb(-257)", bytes({4, 5, 255, 254})},
        {"$lb(\"12\")", bytes({3, 4, 12})},
        {"$lb(1.5)", bytes({7, 6, 248, 128, 209, 240, 8})},
        {"$lb(-1.5)", bytes({7, 7, 248, 128, 46, 15, 247})},
        {"$lb(.00001)", bytes({5, 6, 248, 232, 3})},
        {"$lb(\"\")", bytes({2, 1})},
        {"$lb()", bytes({1})},
        {"$lb(1,,\"x\")", bytes({3, 4, 1, 1, 3, 1, 'x'})},
        {"$lb(\"012\")", bytes({5, 1, '0', '1', '2'})},
        {"$lb(\"a\"\"b\",,7)", bytes({5, 1, 'a', '"', 'b', 1, 3, 4, 7})},
        {"$lb(1+2,\"a\")", bytes({3, 4, 3, 3, 1, 'a'})},
        {"$lb(2_0,1E2)", bytes({3, 4, 20, 3, 4, 100})},
        {"$lb(1000,-1000,1E17*10,-1E18)", bytes({4, 4, 232, 3, 4, 5, 24, 252, 10, 4, 0, 0, 100, 167, 179, 182, 224, 13,
                                                    10, 5, 0, 0, 156, 88, 76, 73, 31, 242})},
        {"$lb(100.0,\"1E2\"+0,\"100\",10*10,1000/10,100.5-.5)=$lb(100,100,100,100,100,100)", "1"},
        // literals read straight into the list against the same values computed
        {"$lb(007,00)", bytes({3, 4, 7, 2, 4})},
        {"$lb(123456789012345678,1234567890123456789)=$lb(+\"123456789012345678\",+\"1234567890123456789\")", "1"},
        {"$lb(\"-1.5\",\".5\",\"a\",12.50)=$lb(\"-1.5\"_\"\",\".5\"_\"\",\"a\"_\"\",12.5+0)", "1"},
        {"$lb(123.45,.5,0.50,1.0,00.000,007.25,9999999999.99999999,12345678901.5,1.123456789,1.5E2,3.)="
         "$lb(+\"123.45\",+\".5\",+\"0.50\",+\"1.0\",+\"00.000\",+\"007.25\",+\"9999999999.99999999\",+\"12345678901.5\","
         "+\"1.123456789\",+\"1.5E2\",+\"3.\")",
         "1"},
        {"$lb(\"1.50\")", bytes({6, 1, '1', '.', '5', '0'})},
        {"$e($lb($j(\"\",254)),1,4)", bytes({0, 255, 0, 1})},
        {"$e($lb($j(\"\",300)),1,4)", bytes({0, 45, 1, 1})},
        {"$l($lb($j(\"\",253)))", "255"},
        {"$lb(\"FULL\",\"\",$LB(0,1,2,3,4))", bytes({6, 1, 'F', 'U', 'L', 'L', 2, 1, 16, 1, 2, 4, 3, 4, 1, 3, 4, 2, 3, 4, 3, 3, 4, 4})},
    };
    // Each expression is evaluated alone; cases ending in =$lb(...) compare whole encodings and
    // expect "1".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(env.eval(c.expr), c.expect);
    }
}

TEST(Lists, Decoding)
{
    mtest::Env env;
    // Elements the client writes: a decimal with scale 8, types it does not know, a long string.
    env.job->set("c", bytes({7, 6, 248, 128, 209, 240, 8, 4, 4, 0, 1, 3, 9, 1, 2, 1}) + bytes({3, 5, 0}));
    env.job->set("d", bytes({8, 6, 248, 0, 228, 11, 84, 2}));
    struct Case {
        const char* expr;
        const char* expect;
    } cases[] = {
        {"$li(c,1)_\"|\"_$li(c,2)_\"|\"_$li(c,3)_\"|\"_$li(c,4)_\"|\"_$li(c,5)", "1.5|256|||-256"},
        {"$ll(c)", "5"},
        {"$li($lb(1.5),1)_\" \"_$li($lb(-1.5))_\" \"_$lg($lb(.00001),1)", "1.5 -1.5 .00001"},
        {"$li($lb(1.123456789))", "1.123456789"},
        {"$li($lb(\"1234567890123456789\"))_\"|\"_$l($lb(\"1234567890123456789\"))_\"|\"_$l($lb(\"1000000000000000000\"))", "1234567890123456789|21|10"},
        // an integer written as a decimal (100.00000000) reads as the integer
        {"$li(d)_\"|\"_($li(d)=100)_($li(d)+0=100)_($lb($li(d))=$lb(100))", "100|111"},
        {"$ll($lb(1,,3))_$ld($lb(1,,3),2)_$ld($lb(1,,3),3)_$lg($lb(1,,3),2,\"d\")_$lg($lb(1),5,\"e\")", "301de"},
        {"$li($lb(1,$lb(2,3)),2)=$lb(2,3)", "1"},
        {"$li($li($lb(\"a\",$lb(\"b\",\"c\")),2),2)", "c"},
        {"$ll(\"\")_$ll($lb())_$li(\"\",1)", "01"},
        {"$li($lb(1,2,3,4),2,3)=$lb(2,3)", "1"},
        {"$li($lb(1,2,3),-1)", "3"},
        {"$lf($lb(\"a\",\"b\",\"b\"),\"b\")_$lf($lb(\"a\",\"b\",\"b\"),\"b\",2)_$lf($lb(\"a\"),\"z\")", "230"},
        {"$ls($lb(1,\"a\"),$lb(\"1\",\"a\"))_$ls($lb(1),$lb(1,2))", "10"},
        {"$lts($lb(1,\"a\",,2.5))_\"|\"_$lts($lb(1,2),\"^\")", "1,a,,2.5|1^2"},
        {"$lfs(\"a,12,b\")=$lb(\"a\",12,\"b\")", "1"},
        {"$ll(\"abc\")", "<LIST>"},
        {"$li($c(5,1,97),1)", "<LIST>"},
        {"$ll($j(\"\",300))", "<LIST>"},
    };
    // The last three cases expect the error name <LIST> as the result of a malformed list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(env.eval(c.expr), c.expect);
    }
}

TEST(Lists, SetListElement)
{
    mtest::Env env;
    // SET $LI past the end pads with absent elements: the two single bytes 1 precede the new
    // element, so $LL gives 3.
    EXPECT_EQ(env.run("s x=\"\" s $li(x,3)=\"x\" w x=($c(1,1,3,1)_\"x\"),$ll(x)"), "13");
    EXPECT_EQ(env.run("s x=$lb(1,2,3) s $li(x,2)=\"b\" w $lts(x)"), "1,b,3");
    EXPECT_EQ(env.run("s x(1)=$lb(\"a\") s $li(x(1),2)=5 w $lts(x(1))"), "a,5");
}

// An integer element reads back as the number's text (the store's natives write dimension
// values so), up to the largest integer kept as one.
TEST(Lists, IntegerElementsReadAsTheirText)
{
    // 9 * 10^18 still fits in int64_t, whose maximum is about 9.22 * 10^18.
    const int64_t e18 = 1000000000000000000;
    for (int64_t v : {int64_t(0), int64_t(1), int64_t(-1), int64_t(255), int64_t(-256), int64_t(67000), int64_t(-67000),
                      e18 - 1, -(e18 - 1), e18, -e18, e18 * 9}) {
        SCOPED_TRACE(v);
        std::string list, text;
        // Encodes through the library directly, then reads the first element back with listNext
        // from position 0 and converts it to text.
        mumps::listAppend(list, mumps::Value::fromInt(v));
        size_t pos = 0;
        mumps::ListElem e;
        ASSERT_TRUE(mumps::listNext(list, pos, e));
        mumps::listElemText(e, text);
        EXPECT_EQ(text, mumps::Value::fromInt(v).str());
    }
}

TEST(Lists, NestedListsBuiltByLoaderCode)
{
    mtest::Env env;
    // Lists stored as elements of another list stay intact, so $LI returns the inner encoding that
    // $LL and $LG can read.
    EXPECT_EQ(env.run("s leftdims=$lb(1,2),rightdims=$lb(3) s dims=$lb(leftdims,rightdims) w $ll(dims),$ll($li(dims,1)),$lg($li(dims,2),1)"), "223");
}

}  // namespace
