// Routines and calls: routines installed through ^rOBJ, labels and offsets, parameters by value
// and by reference, NEW scoping, extrinsics and $QUIT, argumentless DO blocks, GOTO, errors
// with their places, $ETRAP/$ECODE/$STACK, built-in routines, natives and namespaces.
#include "mtable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using mtest::Env;
using mtest::runTable;

const std::vector<std::pair<std::string, std::string>> kRoutines = {
    {"R1",
     "R1 ; test routine\n"
     "t1 w \"a\" q\n"
     "f2(a,b) q $g(a,\"u\")_$g(b,\"u\")\n"
     "f3(x) s x=x+10 q\n"
     "f4() q 42\n"
     "f5 n i f i=1:1:2 w i\n"
     " q\n"
     "blk s a=1 d  w a\n"
     " . s a=2 w \"in\"\n"
     " . q\n"
     " q\n"
     "nest d  w \"c\"\n"
     " . w \"a\" d  w \"b\"\n"
     " . . w \"x\" q\n"
     " q\n"
     "off w \"0\"\n"
     " w \"1\"\n"
     " w \"2\" q\n"
     "gt g g2\n"
     " w \"no\"\n"
     "g2 w \"g2\" q\n"
     "err1 s x=1\n"
     " w undefvar\n"
     "rec(n) q:n=0 0 q 1+$$rec(n-1)\n"
     "inf(n) q $$inf(n+1)\n"
     "e1 n $et s $et=\"w \"\"E1:\"\",$ec,! s $ec=\"\"\"\" q\" w \"x\" s y=1/0 w \"no\"\n"
     " q\n"
     "e2() n $et s $et=\"s $ec=\"\"\"\" q 5\" s y=undefvar q 1\n"
     "e3 n $et s $et=\"w $st,\"\":\"\",$st($st,\"\"PLACE\"\") s $ec=\"\"\"\"\" d e4 q\n"
     "e4 w 1/0 q\n"
     "noval() q\n"
     "val q 1\n"
     "newt s x=1 d newt2 w x q\n"
     "newt2 n x s x=2 w x q\n"
     "bad s x=\"unclosed\n"
     "badcall w \"before\" d bad w \"after\" q\n"
     "qt w $q q\n"
     "qt2() q $q\n"
     "txt ; a comment line\n"
     "byref(a) s a(1)=\"set\" k a(2) q\n"
     "e5() n $et s $et=\"s ^G(\"\"t\"\")=$g(^G(\"\"t\"\"))+1,$ec=\"\"\"\"\" s y=1/0 q 1\n"
     "fall w 1\n"
     "fall2(x) w 2,$d(x) q\n"
     "tx(n) w $t(+0),\"|\",$t(+n),\"|\",$t(off+n+1) q\n"
     "es w $es n $es w $es d es2 w $es q\n"
     "es2 w $es q\n"
     "qx(x) s x=x_\"!\" q x\n"
     "qn(x) n y s y=x_\"-beyond-the-small-buffer\" q y\n"
     "qg() q g\n"
     "qo() n z s z=\"zz\" s r=$$qz() q r_z\n"
     "qz() q z\n"
     "sx() s x=\"b\" q \"b\"\n"
     "sy() s x=\"side\" q \"ret\"\n"
     "loc d t1,t1^R2,t1 q\n"
     "nw1 n x s x(1)=2 d nw2 w $d(x) q\n"
     "nw2 n x w $d(x) s x=3 q\n"
     "nw3 n x s x=1 n x s x=2 k x s x(1)=3 q\n"
     "nw4 n a d byref(.a) w $d(a),a(1) q\n"
     "nw5(y) n x s x=5 w $d(y) s y=7 q\n"
     "nw6 n xq d nw7 w $d(xq) q\n"
     "nw7 n (y) s xq=2 q\n"
     "nw8 n xr s xr=1 q\n"
     "nw9 n (y) s xr=2 q\n"
     "e6() n $et s $et=\"s $ec=\"\"\"\"\" q \"x\"_$$qn(\"t\")_(1/0)\n"
     "qd(x) q 10/x\n"
     "qp() ; its place\n"
     " q $st($st,\"PLACE\")_\" \"_$st\n"
     "cm ; comment\n"
     " ; another\n"
     " w $st($st,\"PLACE\"),\" \" w 1/0 q\n"
     "cm2() ; only comments to the end\n"
     " ;\n"},
    {"R2",
     "R2 ; a label of the same name as R1's\n"
     "t1 w \"b\" q\n"
     "loc d t1,t1^R1,t1 q\n"},
};

TEST(Routines, CallsAndScoping)
{
    runTable({
        {"do", "d t1^R1", "a"},
        // One label name in two routines, called in turn from one line and from each routine.
        {"sameLabelManyPlaces", "d t1^R1,t1^R2,t1^R1,t1^R2,loc^R1,loc^R2,t1^R2", "abababababb"},
        // A label^routine written as the one before it on the line shares its compiled entry;
        // an offset, a postconditional or another routine is its own.
        {"repeatedEntries", "d t1^R1,t1^R1,t1^R2,t1^R1,t1^R1:0,t1^R1,off^R1,off+1^R1,off^R1,off+2^R1", "aabaa012120122"},
        {"extrinsicArgs", "w $$f2^R1(1,2),\"|\",$$f2^R1(,3),\"|\",$$f2^R1()", "12|u3|uu"},
        {"byReference", "s a=1 d f3^R1(.a) w a", "11"},
        {"getThroughReference", "s a=1 k b w $$f2^R1(.a,.b)", "1u"},
        {"byValue", "s a=1 d f3^R1(a) w a", "1"},
        {"byRefArray", "s a(2)=2 d byref^R1(.a) w a(1),$d(a(2))", "set0"},
        {"emptyArgs", "w $$f4^R1()", "42"},
        // The actuals are all evaluated in the caller's names before any formal is bound.
        {"actualsBeforeFormals", "s a=1,b=2 w $$f2^R1(b,a),$$f2^R1($$f2^R1(a,b),.a)", "21121"},
        // Actuals of every kind go into their slots; one that calls 300 levels deep moves the
        // slots under it; an undefined one raises its error and binds nothing.
        {"actualKinds", "w $$f2^R1($$rec^R1(300),$$rec^R1(2)),$$f2^R1(\"lit\",1+1),$$f2^R1($e(\"abc\",2),$$qn^R1(\"t\"))",
         "3002lit2bt-beyond-the-small-buffer"},
        {"undefinedActual", "k zz w $$f2^R1(1,zz)", "<UNDEFINED> *zz"},
        // A call passes over the comment lines at its label; errors name the line they are on.
        {"callPassesComments", "d cm^R1", "cm+2^R1 <DIVIDE>cm+2^R1"},
        {"labelOfCommentsOnly", "w $$cm2^R1()", "<QUITARGREQD>"},
        {"newInLabel", "d f5^R1 w $d(i)", "120"},
        {"block", "d blk^R1", "in2"},
        {"nestedBlocks", "d nest^R1", "axbc"},
        {"offset", "d off+1^R1", "12"},
        {"goto", "d gt^R1", "g2"},
        {"recursion", "w $$rec^R1(50)", "50"},
        // QUIT x hands over x's value without a copy only when the frame's end discards x.
        {"quitValueOfLocals", "s a=\"a\",x=\"keep\",g=\"glob\" w $$qx^R1(.a),\"|\",a,\"|\",$$qx^R1(x),\"|\",x,\"|\",$$qn^R1(\"t\"),\"|\",$$qg^R1(),\"|\",g,\"|\",$$qo^R1()",
         "a!|a!|keep!|keep|t-beyond-the-small-buffer|glob|glob|zzzz"},
        // An operand is taken before the next is evaluated, whatever that call changes.
        {"leftOperandBeforeCall", "s x=\"a\" w x=$$sx^R1(),x s x=\"a\" w x[$$sx^R1(),x s x=\"a\",x=x_$$sx^R1() w x", "0b0bab"},
        // An extrinsic's value as an operand of '_', $L, '+', $E and of another call, short
        // and long, a frame local's and an expression's.
        {"extrinsicOperands",
         "s x=\"<\",x=x_$$qx^R1(x)_x w x,\"|\",$l($$qn^R1(\"t\")),\"|\",1+$$f4^R1(),\"|\",$e($$qn^R1(\"t\"),1,5),\"|\",\"<\"_$$qx^R1(\"a\")_$$qn^R1(\"u\")_\">\",\"|\",$$f2^R1($$qx^R1(\"b\"),$e($$qn^R1(\"c\"),2,4))",
         "<<!<|25|43|t-bey|<a!u-beyond-the-small-buffer>|b!-be"},
        // SET x=x_...$$f()...: x's text as it was before the call, whatever the call does to
        // x; a result that outgrows the string's own bytes, and one made from a long x.
        {"concatWithCallIntoItsTarget",
         "s x=\"0123456789\",x=x_$$qn^R1(x)_x w x s x=x_$$sx^R1()_x w \"|\",x k z s z=$g(z)_$$qx^R1(\"q\") w \"|\",z",
         "01234567890123456789-beyond-the-small-buffer0123456789|01234567890123456789-beyond-the-small-buffer0123456789bb|q!"},
        // SET x=$$f(): the call runs first, whatever it does to x; a call that fails sets nothing.
        {"setFromCall", "s x=\"a\",x=$$sy^R1() w x s x=\"keep\",$et=\"s $ec=\"\"\"\"\" s x=$$f2^R1(1/0)\nw x", "retkeep"},
        {"newShadows", "d newt^R1", "21"},
        // NEW of names without a value (of no node, of a node emptied by an earlier frame),
        // NEWed again, killed, passed by reference, aliased by a formal of the frame.
        {"newOfUndefinedNames", "k x d nw1^R1 w $d(x) s x=9 d nw3^R1 w x k x d nw3^R1 w $d(x)", "010090"},
        {"newedNamesByReference", "k a d nw4^R1 w $d(a) k x d nw5^R1(.x) w x", "10set007"},
        // An exclusive NEW takes the names NEWed by a frame below it or before it (names used
        // nowhere else).
        {"exclusiveNewAfterNew", "d nw6^R1 w $d(xq) d nw8^R1,nw9^R1 w $d(xr)", "000"},
        {"quitValueRequired", "w $$noval^R1()", "<QUITARGREQD>noval^R1"},
        {"quitValueInDo", "d val^R1", "<NOTEXTRINSIC>val^R1"},
        {"dollarQuit", "d qt^R1 w $$qt2^R1()", "01"},
        {"tooManyArgs", "d f3^R1(1,2)", "<PARAMETER> *f3^R1"},
        {"noLine", "d nosuch^R1", "<NOLINE> *nosuch^R1"},
        {"noRoutine", "d ^NOSUCH", "<NOROUTINE> *^NOSUCH"},
        {"errorPlace", "d err1^R1", "<UNDEFINED>err1+1^R1 *undefvar"},
        {"syntaxLineRunsNothing", "d badcall^R1", "before<SYNTAX>bad^R1"},
        {"stackOverflow", "w $$inf^R1(1)", "<STACK>inf^R1"},
        // A line with a formal list reached by running on from the line above is an ordinary
        // line: its formals are not NEWed (GT.M refuses this; the standard does not).
        {"textOffsets", "d tx^R1(2)", "R1|t1 w \"a\" q|gt g g2"},
        {"estack", "w $es d es^R1 w $es", "010100"},
        {"fallIntoFormalLine", "s x=5 d fall^R1 w x", "1215"},
        {"text", "w $t(txt^R1),\"|\",$t(+1^R1),\"|\",$t(t1+1^R1)", "txt ; a comment line|R1 ; test routine|f2(a,b) q $g(a,\"u\")_$g(b,\"u\")"},
    },
             kRoutines);
}

// An exclusive NEW covers the names that have no node yet: a name it does not keep that gets
// its first node while the frame runs, in whatever way, is undefined again when the frame
// ends. Every row uses names of its own, so that none has a node from an earlier row.
TEST(Routines, ExclusiveNewOfNamesCreatedLater)
{
    const std::vector<std::pair<std::string, std::string>> routines = {
        {"XN",
         "XN ; names first set after an exclusive NEW\n"
         "set n (y) s za=2 q\n"
         "nest n (a,k1,k4) d nest2 w $d(k1),$d(k2),$d(k3),$d(k4),\"|\" q\n"
         "nest2 n (a,k2,k4) s k1=1,k2=1,k3=1,k4=1 q\n"
         "callee n (y) d callee2 w $d(zc),\"|\" q\n"
         "callee2 s zc=1 q\n"
         "merge n (y) m zm=y w $d(zm),\"|\" q\n"
         "incr n (y) s x=$i(zi) w zi,\"|\" q\n"
         "read n (y) r zr:0 w $d(zr),\"|\" q\n"
         "for n (y) f zf=1:1:2\n"
         " w zf,\"|\" q\n"
         "byref n (y) d byref2(.zp) w zp,\"|\" q\n"
         "byref2(v) n (v) s v=5 q\n"
         "kill n (y) k zk s zk=2 q\n"
         "indirect n @\"(y)\" s @\"zn\"=1 q\n"
         "newBelow n (y) d newBelow2 w $d(zg) s zg=3 w $d(zg),\"|\" q\n"
         "newBelow2 n zg s zg=1 q\n"
         "formal n (y) d formal2(1) w $d(zh) s zh=3 w $d(zh),\"|\" q\n"
         "formal2(zh) q\n"
         "keptBelow n (zj) d keptBelow2 w $d(zj),$d(zj2),\"|\" q\n"
         "keptBelow2 n (zj2) s zj=1,zj2=1 q\n"
         "renew n (y) s zl=1 n zl s zl=2 q\n"
         "twice n (zq) s zq=1,zq2=1 n (zq2) s zq=2,zq2=2 w zq,zq2,\"|\" q\n"
         "all n  s zw=1,zw0=2 q\n"
         "block d  w $d(zb) q\n"
         " . n (y) s zb=1\n"
         "trap n $et s $et=\"s $ec=\"\"\"\" q\" d trap2 w $d(ze) q\n"
         "trap2 n (y) s ze=1 w 1/0 q\n"},
    };
    runTable({
        {"set", "d set^XN w $d(za)", "0"},
        // Each frame keeps what its own list keeps; a name kept by both lives on.
        {"nestedLists", "d nest^XN w $d(k1),$d(k2),$d(k3),$d(k4)", "0101|0001"},
        {"createdInCalleeWithoutNew", "d callee^XN w $d(zc)", "1|0"},
        {"merge", "s y(1)=1 d merge^XN w $d(zm)", "10|0"},
        {"increment", "d incr^XN w $d(zi)", "1|0"},
        {"read", "d read^XN w $d(zr)", "1|0"},
        {"forVariable", "d for^XN w $d(zf)", "2|0"},
        {"referenceActual", "d byref^XN w $d(zp)", "5|0"},
        {"killThenSetOfExistingName", "s zk=1 d kill^XN w zk", "1"},
        {"indirection", "d indirect^XN w $d(zn)", "0"},
        // A name NEWed or bound as a formal further down gets its node there.
        {"newedBelow", "d newBelow^XN w $d(zg)", "01|0"},
        {"formalBelow", "d formal^XN w $d(zh)", "01|0"},
        {"keptOnlyBelow", "d keptBelow^XN w $d(zj),$d(zj2)", "01|00"},
        {"newedAfterCreation", "d renew^XN w $d(zl)", "0"},
        // A second exclusive NEW of the frame keeps only what both keep.
        {"twoInOneFrame", "d twice^XN w $d(zq),$d(zq2)", "22|10"},
        {"argumentless", "s zw0=1 d all^XN w $d(zw),zw0", "01"},
        {"block", "d block^XN", "0"},
        {"xecute", "x \"n (y) s zx=1 w $d(zx)\" w $d(zx)", "10"},
        {"directLine", "n (y) s zd=1 w $d(zd)\nw $d(zd)", "10"},
        {"errorUnwinds", "d trap^XN", "0"},
    },
             routines);
}

TEST(Routines, ErrorsAndTraps)
{
    runTable({
        {"trapClears", "s $et=\"w \"\"trapped:\"\",$ec,! s $ec=\"\"\"\"\" w 1/0 w \"not here\"", "trapped:,M9,\r\n"},
        {"trapInCallee", "d e1^R1 w \"after\"", "xE1:,M9,\r\nafter"},
        {"trapQuitValue", "s x=$$e2^R1 w x", "5"},
        // An actual that fails binds none of the ones evaluated before it.
        {"failedActualBindsNothing", "s a=\"out\",b=\"b0\",$et=\"s $ec=\"\"\"\"\" w $$f2^R1(\"x\",1/0)\nw a,b,$$f2^R1(a,.b)", "outb0outb0"},
        // An error in the QUIT value itself, ended by the trap: the caller gets "".
        {"trapInQuitValueReturnsEmpty", "w \"[\",$$e6^R1(),\"]\",$$qn^R1(\"t\")", "[]t-beyond-the-small-buffer"},
        // A label whose line is QUIT expr alone: its value, its errors in their place,
        // ended by a trap.
        {"quitOnlyLabel",
         "w $$qd^R1(4),\"|\",$$qp^R1(),\"|\",$$f2^R1($$qp^R1()) w \"|\",$$qd^R1(0)",
         "2.5|qp+1^R1 1|qp+1^R1 1u|<DIVIDE>qd^R1"},
        {"quitOnlyLabelTrapped", "s $et=\"s $ec=\"\"\"\"\" w \"[\",$$qd^R1(0),\"]\",$$qd^R1(5)", "[]2"},
        {"trapInExtrinsicReadAsNumber", "w 1+$$e5^R1(),\"|\",2+$$noval^R1()", "1|<QUITARGREQD>noval^R1"},
        {"trapInExtrinsicReturnsEmpty", "w \"[\",$$e5^R1(),\"]\",^G(\"t\")", "[]1"},
        {"trapStack", "d e3^R1 w \"|ok\"", "2:e4^R1|ok"},
        {"noTrapReachesCaller", "d e4^R1", "<DIVIDE>e4^R1"},
        {"ecodeUndefined", "s $et=\"s e=$ec,$ec=\"\"\"\"\" w nov\nw e", ",M6,"},
        {"zerror", "s $et=\"s e=$ze,$ec=\"\"\"\"\" w nov\nw e", "<UNDEFINED> *nov"},
        {"ztrap", "ztrap \"ABC\"", "<ZABC>"},
        {"stackLevel", "w $st", "0"},
    },
             kRoutines);
}

// Each error's code in $ECODE is the standard's where it names one; other errors are Z codes.
TEST(Routines, StandardErrorCodes)
{
    const char* trap = "s $et=\"w $ec s $ec=\"\"\"\"\" ";
    struct Case { const char* name; const char* code; const char* expect; };
    const Case cases[] = {
        {"nakedUndefined", "s x=$d(^G) w ^(1)", ",M1,"},
        {"fnumberCodes", "w $fn(1,\"PT\")", ",M2,"},
        {"randomBelowOne", "w $r(0)", ",M3,"},
        {"selectNoneTrue", "w $s(0:1)", ",M4,"},
        {"undefinedLocal", "w nov", ",M6,"},
        {"undefinedGlobal", "w ^G(9)", ",M7,"},
        {"divide", "w 1/0", ",M9,"},
        {"noLine", "d nosuch^R1", ",M13,"},
        {"noRoutine", "d ^NOSUCH", ",M13,"},
        {"forVariableKilled", "f i=1:1:3 k i", ",M15,"},
        {"quitValueInDo", "d val^R1", ",M16,"},
        {"quitValueRequired", "w $$noval^R1()", ",M17,"},
        {"mergeIntoItself", "s a(1)=1 m a(1,1)=a", ",M19,"},
        {"actualsWithoutFormals", "d t1^R1(1)", ",M20,"},
        {"emptyActualsWithoutFormals", "d t1^R1()", ",M20,"},
        {"nameNegative", "w $na(x,-1)", ",M39,"},
        {"tcommitOutside", "tc", ",M44,"},
        {"trollbackOutside", "tro", ",M44,"},
        {"readCountNotPositive", "r x#0", ",M18,"},
        {"tooManyActuals", "d f3^R1(1,2)", ",M58,"},
        {"overflow", "w 1E77*10", ",M92,"},
        {"overflowLiteral", "w +\"1E400\"", ",M92,"},
        {"complexPower", "w (-8)**.5", ",M95,"},
        {"badEcodeValue", "s $ec=\"abc\"", ",M101,"},
        {"noStandardCode", "w $zd(-1)", ",ZILLEGAL_VALUE,"},
    };
    std::vector<mtest::Row> rows;
    std::vector<std::string> code;
    for (const Case& c : cases)
        code.push_back(std::string(trap) + c.code);
    for (size_t i = 0; i < std::size(cases); ++i)
        rows.push_back({cases[i].name, code[i].c_str(), cases[i].expect});
    runTable(rows, kRoutines);
}

TEST(Routines, InstallRemoveAndCacheAcrossJobs)
{
    Env env;
    auto other = env.newJob();
    env.routine("RX", "a q 1\n");
    EXPECT_EQ(other->evaluate("$$a^RX"), "1");
    // Replacing the source from another job takes effect at once for both.
    env.routine("RX", "a q 2\r\nb q 3\r\n");
    EXPECT_EQ(other->evaluate("$$a^RX"), "2");
    EXPECT_EQ(env.eval("$$b^RX"), "3");
    // $TEXT of label^routine reads the routine as it is now: replaced by this job's own M code
    // between two runs of one compiled line, or by another job.
    EXPECT_EQ(other->evaluate("$t(b^RX)"), "b q 3");
    EXPECT_EQ(env.run("f i=1:1:2 w $t(b^RX),\"|\" s:i=1 ^rOBJ(\"RX\")=\"b q 4\""), "b q 3|b q 4|");
    EXPECT_EQ(other->evaluate("$t(b^RX)_\"|\"_$t(a^RX)"), "b q 4|");
    env.routine("RX", "a q 2\r\nb q 3\r\n");
    EXPECT_EQ(env.eval("''$d(^rOBJ(\"RX\"))"), "1");
    // M code can install routines too.
    env.run("s ^rOBJ(\"RY\")=\"y q \"\"y\"\"\"");
    EXPECT_EQ(other->evaluate("$$y^RY"), "y");
    env.job->kill("^rOBJ(\"RX\")");
    EXPECT_EQ(env.eval("$$a^RX"), "<NOROUTINE> *^RX");
    EXPECT_EQ(env.eval("''$d(^rOBJ(\"RX\"))"), "0");
}

// A call site's resolved entry is kept per job by the site and the routine it is called from:
// one XECUTE text run from two routines reaches each one's label, a routine replaced between
// two runs of a site (or by the code it calls) is found anew, and a frame running a routine
// that was replaced under it carries on in the old text.
TEST(Routines, CallSitesResolvedByCallingRoutineAndGeneration)
{
    runTable({
        {"sameTextTwoRoutines", "f i=1:1:3 w $$A^CA(),$$B^CB()", "ababab"},
        {"replacedBetweenRuns", "s ^rOBJ(\"RZ\")=\"f() q 1\" f i=1:1:3 w $$f^RZ(),\"|\" s:i=1 ^rOBJ(\"RZ\")=\"f() q 2\"",
         "1|2|2|"},
        {"replacedByTheCallee", "s ^rOBJ(\"RW\")=$t(g^RV)_$c(10)_$t(h^RV)_$c(10)_$t(k^RV) w $$g^RW(),\"|\",$$g^RW()",
         "7|9"},
    }, {{"CA", "CA ;\n q\nA() n r x \"s r=$$F()\" q r\nF() q \"a\"\n"},
        {"CB", "CB ;\n q\nB() n r x \"s r=$$F()\" q r\nF() q \"b\"\n"},
        {"RV", "g() q $$h()+1\nh() s ^rOBJ(\"RW\")=\"g() q $$h()+1\"_$c(10)_\"h() q 8\"_$c(10)_\"k() q 3\" q $$k()+$$k()\nk() q 7\n"}});
}

TEST(Routines, BuiltinsNativesAndNamespaces)
{
    Env env;
    env.engine->createDatabase("OTHER");
    env.engine->registerRoutine("%ZB", "one() q 1\nw(x) w \"[\",x,\"]\" q\n");
    std::vector<std::string> chunks;
    env.engine->registerNative("%srv", "wo", [&](mumps::Job&, const std::vector<std::optional<std::string>>& args) {
        chunks.push_back(args.empty() || !args[0] ? std::string("<none>") : *args[0]);
        return std::string();
    });
    env.engine->registerNative("%INI", "ReadString", [](mumps::Job&, const std::vector<std::optional<std::string>>& args) {
        return args.size() == 3 && args[2] ? "value of " + *args[2] : std::string("?");
    });
    env.engine->registerNative("SYS", "ClearBLOB", [&](mumps::Job&, const std::vector<std::optional<std::string>>& args) {
        chunks.push_back("clear " + args[0].value_or("") + "," + args[1].value_or(""));
        return std::string();
    });
    env.engine->registerNative("SYS", "Fail", [](mumps::Job&, const std::vector<std::optional<std::string>>&) -> std::string {
        throw mumps::MError("ILLEGAL VALUE", "", "bad block");
    });
    env.engine->registerNative("SYS", "Boom", [](mumps::Job&, const std::vector<std::optional<std::string>>&) -> std::string {
        throw std::runtime_error("native failed");
    });
    env.engine->setDirectModeRoutine("SYS");
    env.job = env.newJob();
    EXPECT_EQ(env.run("d w^%ZB(5)"), "[5]");
    EXPECT_EQ(env.run("s val=\"x\" d wo^%srv(val) d wo^%srv() d wo^%srv(\"\")"), "");
    EXPECT_EQ(chunks, (std::vector<std::string>{"x", "<none>", ""}));
    EXPECT_EQ(env.eval("$$ReadString^%INI(\"kestrum.ini\",\"Login\",\"GUI\")"), "value of GUI");
    env.run("d ClearBLOB(7,0)");
    EXPECT_EQ(chunks.back(), "clear 7,0");
    // Errors of natives are errors of the calling frame: traps see them, updates commit.
    EXPECT_EQ(env.run("s ^G(\"n\")=1 d Fail"), "<ILLEGAL VALUE> *bad block");
    EXPECT_EQ(env.run("s $et=\"w $ec s $ec=\"\"\"\"\" d Fail w \"no\""), ",ZILLEGAL_VALUE,");
    EXPECT_EQ(env.run("s $et=\"\" d Boom"), "<SYSTEM> *Boom^SYS: native failed");
    EXPECT_EQ(env.newJob()->evaluate("^G(\"n\")"), "1");
    // %-globals and %-routines live in %SYS and are seen from every namespace.
    env.run("s ^%G=1,^G=2");
    env.routine("%ZR", "z q \"pct\"\n");
    EXPECT_EQ(env.run("zn \"other\" w $znspace,$g(^%G),$d(^G),$$z^%ZR,$$one^%ZB()"), "OTHER10pct1");
    EXPECT_EQ(env.job->nameSpace(), "OTHER");
    EXPECT_EQ(env.run("zn \"NOPE\""), "<NAMESPACE> *NOPE");
    EXPECT_EQ(env.job->nameSpace(), "OTHER");
    EXPECT_THROW(env.job->setNamespace("NOPE"), mumps::MError);
    env.job->setNamespace("USER");
    EXPECT_EQ(env.eval("^G"), "2");
}

TEST(Routines, InterruptStopsRunningCode)
{
    Env env;
    // A call clears the flag when it starts, so the interrupt is repeated until the call ends:
    // on a loaded machine the first one may come before the code runs.
    auto interruptWhileRunning = [&](const std::string& code) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                env.job->interrupt();
            }
        });
        std::string out = env.run(code);
        done = true;
        t.join();
        return out;
    };
    EXPECT_EQ(interruptWhileRunning("f  s x=1"), "<ZBRKF>");
    // The flag is cleared by the next call.
    EXPECT_EQ(env.run("w 1"), "1");
    EXPECT_EQ(interruptWhileRunning("h 30"), "<ZBRKF>");
}

// The jobs of an engine run one built-in routine's compiled lines on their own threads at
// once. Each line reads fresh literals in their other form (numbers as text, texts as numbers,
// a text subscript's collation) right after every job has met at a barrier, so that the jobs
// read each literal at the same moment: each must still see the one right value.
TEST(Routines, SharedLiteralsReadByManyJobsAtOnce)
{
    Env env;
    constexpr int kJobs = 8, kLines = 150, kRounds = 6;
    // (a job that failed half-way would leave the others waiting: they give up after a while)
    struct SpinBarrier {
        std::atomic<int> waiting{0}, generation{0};
        std::atomic<bool> broken{false};
        const std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        void arrive()
        {
            const int gen = generation.load();
            if (waiting.fetch_add(1) + 1 == kJobs) {
                waiting.store(0);
                generation.fetch_add(1);
                return;
            }
            for (int spins = 0; generation.load() == gen && !broken; ++spins)
                if (spins > 100) {
                    std::this_thread::yield();
                    if (spins % 1024 == 0 && std::chrono::steady_clock::now() > giveUp)
                        broken = true;
                }
        }
    } barrier;
    env.engine->registerNative("LIT", "sync", [&](mumps::Job&, const std::vector<std::optional<std::string>>&) {
        barrier.arrive();
        return std::string();
    });
    std::string source = "LIT ;\nrun() n r,a s r=\"\"\n", expect;
    for (int i = 1; i <= kLines; ++i) {
        const std::string n = std::to_string(i);
        source += " d sync s r=r_" + n + ".50_\"|\"_(\"" + n + "abc\"+0)_\"|\"_$L(" + n + ".250)_\"|\"_(\"" + n +
                  ".5x\"*2)_\"|\"_$E(\"x" + n + "\",\"2\",9)_\"|\"_(\"" + n + "\"<" + n + ".5)_\";\",a(\"" + n +
                  "\")=" + n + ".0\n";
        expect += n + ".5|" + n + "|" + std::to_string(n.size() + 3) + "|" + std::to_string(2 * i + 1) + "|" + n +
                  "|1;";
    }
    source += " q r_$o(a(\"\"),-1)_\"/\"_$o(a(\"\"))_\"/\"_a(" + std::to_string(kLines) + ")\n";
    expect += std::to_string(kLines) + "/1/" + std::to_string(kLines);
    std::vector<std::unique_ptr<mumps::Job>> jobs;
    for (int j = 0; j < kJobs; ++j)
        jobs.push_back(env.engine->newJob());
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        env.engine->registerRoutine("LIT", source);  // compiled anew: every literal fresh
        std::vector<std::string> got(kJobs);
        std::vector<std::thread> threads;
        for (int j = 0; j < kJobs; ++j)
            threads.emplace_back([&, j] {
                try {
                    got[size_t(j)] = jobs[size_t(j)]->evaluate("$$run^LIT()");
                } catch (const mumps::MError& e) {
                    got[size_t(j)] = e.text();
                }
            });
        for (std::thread& t : threads)
            t.join();
        for (int j = 0; j < kJobs; ++j) {
            const std::string& g = got[size_t(j)];
            const size_t at = size_t(std::mismatch(g.begin(), g.end(), expect.begin(), expect.end()).first - g.begin());
            const size_t from = at < 20 ? 0 : at - 20;
            EXPECT_TRUE(g == expect) << "job " << j << " at " << at << ": " << g.substr(from, 50) << " | expected "
                                 << expect.substr(from, 50);
        }
        ASSERT_FALSE(barrier.broken);
    }
}

}  // namespace

namespace {

TEST(Routines, SetEcodeRaises)
{
    mtest::Env env;
    env.routine("EC", "fail(c) s $ec=\",\"_c_\",\" w \"not here\" q\n"
                      "try() n $et,lev s lev=$st,$et=\"q:$st>lev  s r=$ec,$ec=\"\"\"\" q r\" d fail(\"U-OVBAD\") q \"none\"\n");
    EXPECT_EQ(env.run("d fail^EC(\"U-OVBADNAME\")"), "<U-OVBADNAME>fail^EC");
    EXPECT_EQ(env.eval("$$try^EC()"), ",U-OVBAD,");
    EXPECT_EQ(env.run("s $ec=\"\" w \"cleared\""), "cleared");
}

}  // namespace
