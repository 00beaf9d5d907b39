// Conformance of the M engine on locals: numbers, strings, operators, commands, functions.
// Each row is an M command line and the exact output (or error text) it must give.
#include "mtest.h"

namespace {

struct Row {
    const char* name;
    const char* code;
    const char* expect;
};

void runTable(const std::vector<Row>& rows)
{
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        mtest::Env env;
        EXPECT_EQ(env.run(r.code), r.expect) << r.code;
    }
}

TEST(Numbers, Canonical)
{
    runTable({
        {"sum", "w 0.1+0.2", ".3"},
        {"third", "w 1/3", ".333333333333333333"},
        {"twoThirds", "w 2/3,\" \",-2/3", ".666666666666666666 -.666666666666666666"},
        {"negHalf", "w -0.5", "-.5"},
        {"leadingNumber", "w \"12abc\"+0", "12"},
        {"exponent", "w 1E3", "1000"},
        {"exponentString", "w \".5e1\"+0,\" \",\".5E1\"+0,\" \",\"1e3\"+0", ".5 5 1"},
        {"trailingZeros", "w 1.500", "1.5"},
        {"bigInt", "w 123456789012345678*10", "1234567890123456780"},
        {"intDiv", "w 7\\2,\" \",-7\\2", "3 -3"},
        {"mod", "w 7#3,\" \",-7#3,\" \",7#-3", "1 2 -2"},
        {"power", "w 2**10,\" \",2**-1,\" \",4**.5", "1024 .5 2"},
        {"unaryPlus", "w +\"-0012.50x\"", "-12.5"},
        {"signs", "w --5,\" \",-+-\"3\"", "5 3"},
        {"leftToRight", "w 2+3*4", "20"},
        {"compare", "w 10>9,\" \",\"10\">\"9\",\" \",\"abc\"<1", "1 1 1"},
        {"divideByZero", "w 1/0", "<DIVIDE>"},
        {"zeroMinus", "w -0", "0"},
        {"smallFraction", "w .000001*.000001", ".000000000001"},
        {"truncateTo18", "w 1.23456789012345678901,\" \",123456789012345678+.9", "1.23456789012345678 123456789012345678"},
        {"bigResult", "w 1E25/3,\" \",12345678901234567891", "3333333333333333330000000 12345678901234567800"},
        {"seventh", "w 1/7,\" \",2/3*3", ".142857142857142857 1.99999999999999999"},
        {"sum10", "s x=0 f i=1:1:10 s x=x+i\nw x", "55"},
    });
}

}  // namespace
