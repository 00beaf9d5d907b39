// Every M text the client programs send, run against small data: store routines are stubs
// with the real labels and calling conventions, %srv and %INI are natives as the server
// registers them, BLOB labels are the direct-mode routine.
#include "mtest.h"

namespace {

// Every stub label takes the warehouse argument first and never uses it, so callers leave it
// empty, as in SetDimAttrsMD^OV5MD(,"7",...); attributes are filed whole as one list and
// GetDimAttrMD picks its nth element.
const char* kOV5MD =
    "OV5MD ; stub store routine\n"
    "SetDimAttrsMD(wh,id,attrs) s ^R9(\"WH\",\"MD\",\"D\",id,\"attrs\")=attrs q\n"
    "GetDimAttrMD(wh,id,n) q $li($g(^R9(\"WH\",\"MD\",\"D\",id,\"attrs\")),n)\n"
    "OrderFactsMD(wh,id) q $o(^R9(\"WH\",\"MD\",\"F\",id))\n";
const char* kOV5SQ =
    "OV5SQ ; stub\n"
    "SetLeftDimsSQ(wh,id,dims) s ^R9(\"WH\",\"SQ\",id,\"left\")=dims q\n"
    "OrderSQ(wh,id) q $o(^R9(\"WH\",\"SQ\",id))\n";
const char* kOV5AF =
    "OV5AF ; stub\n"
    "CreateNewAF() s ^R9(\"WH\",\"Type\")=\"Orvanta\" q\n"
    "OrderAF(x) q $o(^R9(x))\n";
// AddFactData files each fact under the next value of the cube's own counter, so the first fact
// for "Cube 1" lands at ^R9("F","Cube 1",1) as $lb(meas,dims), which GeneratedLoaderCode reads
// back.
const char* kOV51 =
    "OV51 ; stub\n"
    "GetR9ServerVersion() q 5.1\n"
    "AddFactData(cube,meas,dims) s ^R9(\"F\",cube,$i(^R9(\"F\",cube)))=$lb(meas,dims) q\n";
// GetLimitsTAB falls back to a one-element list when nothing is filed, so its $ll is 1, while
// GetColsTAB falls back to "".
const char* kOV5TAB =
    "OV5TAB ; stub\n"
    "GetColsTAB(id) q $g(^R9(\"WH\",\"TAB\",id,\"cols\"))\n"
    "GetLimitsTAB(id) q $g(^R9(\"WH\",\"TAB\",id,\"limits\"),$lb(0))\n";
// These labels belong to the direct-mode routine, so tests call them without a routine name
// ($$CreateBLOB, d ClearBLOB); ClearBLOB kills the BLOB and then sets its root to "", so the node
// stays defined until DeleteBLOB.
const char* kSys =
    "SYS ; direct-mode labels\n"
    "SubsMsgs(name,flag,f,cb) s ^T(\"subs\",name)=flag_\",\"_f_\",\"_cb q\n"
    "CreateBLOB(name) q $i(^BLOB)\n"
    "ClearBLOB(id,keep) k ^BLOB(id) s ^BLOB(id)=\"\" q\n"
    "AddBLOBBlock(id,k,data) s ^BLOB(id,k)=data q\n"
    "DeleteBLOB(id) k ^BLOB(id) q\n";

// Each test gets a fresh Env; chunks collects, in call order, the argument of every wo^%srv call
// the job makes.
struct Catalogue : ::testing::Test {
    mtest::Env env;
    std::vector<std::string> chunks;

    void SetUp() override
    {
        // STORE must exist before the loop below sets it as the job's namespace, and later zn
        // "STORE" relies on it too.
        env.engine->createDatabase("STORE");
        // Only the first argument is recorded; an empty call or an undefined argument is recorded
        // as "".
        env.engine->registerNative("%srv", "wo", [this](mumps::Job&, const std::vector<std::optional<std::string>>& a) {
            chunks.push_back(a.empty() ? std::string() : a[0].value_or(""));
            return std::string();
        });
        // Any other file, section or key, or a different argument count, yields "".
        env.engine->registerNative("%INI", "ReadString", [](mumps::Job&, const std::vector<std::optional<std::string>>& a) {
            return a.size() == 3 && a[0] == "kestrum.ini" && a[1] == "Login" && a[2] == "GUI"
                       ? std::string("%password=\"secret\"")
                       : std::string();
        });
        env.engine->registerRoutine("SYS", kSys);
        env.engine->setDirectModeRoutine("SYS");
        env.job = env.newJob();
        // Every stub is loaded into both namespaces so the calls resolve the same way after zn
        // "STORE"; the job is then put back in USER, where each test starts.
        for (const char* ns : {"USER", "STORE"}) {
            env.job->setNamespace(ns);
            env.routine("OV5MD", kOV5MD);
            env.routine("OV5SQ", kOV5SQ);
            env.routine("OV5AF", kOV5AF);
            env.routine("OV51", kOV51);
            env.routine("OV5TAB", kOV5TAB);
        }
        env.job->setNamespace("USER");
    }
    // An empty result means the line neither wrote output nor raised an error.
    void exec(const std::string& line) { ASSERT_EQ(env.run(line), "") << line; }
};

TEST_F(Catalogue, Commands)
{
    // attrs is a list holding one list, so element 1 is $lb("Region","0") and its second element
    // is "0".
    exec("d SetDimAttrsMD^OV5MD(,\"7\",$lb($lb(\"Region\",\"0\")))");
    EXPECT_EQ(env.eval("$lg($$GetDimAttrMD^OV5MD(,\"7\",1),2)"), "0");
    env.job->set("dims", env.eval("$lb($lb(1,2),$lb(3))"));
    exec("d SetLeftDimsSQ^OV5SQ(,\"3\",dims)");
    EXPECT_EQ(env.eval("$ll(^R9(\"WH\",\"SQ\",3,\"left\"))"), "2");
    exec("d CreateNewAF^OV5AF()");
    EXPECT_EQ(env.eval("^R9(\"WH\",\"Type\")"), "Orvanta");
    env.job->set("init", "");
    exec("s val=init,count=0");
    exec("s leftdims=$lb(1),rightdims=$lb(2) s dims=$lb(leftdims,rightdims)");
    exec("s count=count+1");
    exec("s LockResult(\"" + std::to_string(env.job->id()) + "\")=-1");
    EXPECT_EQ(env.eval("count_LockResult(" + std::to_string(env.job->id()) + ")"), "1-1");
    exec("s ^R9(\"WH\",\"MD\",\"F\",\"4\",\"meas\")=1 k ^R9(\"WH\",\"MD\",\"F\",\"4\",\"meas\")");
    EXPECT_EQ(env.eval("$d(^R9(\"WH\",\"MD\",\"F\",4,\"meas\"))"), "0");
    exec("zn \"STORE\"");
    EXPECT_EQ(env.eval("$znspace"), "STORE");
    // The failed zn leaves the job in STORE.
    EXPECT_EQ(env.run("zn \"MISSING\""), "<NAMESPACE> *MISSING");
    EXPECT_EQ(env.eval("$znspace"), "STORE");
}

TEST_F(Catalogue, AttributeValueWalk)
{
    // $j(i,4,0) pads to width 4 ("v   1" … "v2000"), so string order matches numeric order.
    exec("f i=1:1:2000 s ^R9(\"I\",1,2,3,\"v\"_$j(i,4,0))=i");
    env.job->set("idtable", "1");
    env.job->set("iddim", "2");
    env.job->set("idattr", "3");
    env.job->set("init", "");
    exec("s val=init,count=0");
    // count is raised after each write and tested afterwards, so the walk stops after 1501 writes;
    // the last of them is "v1501".
    exec("f  s val=$o(^R9(\"I\",idtable,iddim,idattr,val)) q:val=\"\"  d wo^%srv(val) s count=count+1 q:count>1500");
    ASSERT_EQ(chunks.size(), 1501u);
    EXPECT_EQ(chunks.front(), "v   1");
    EXPECT_EQ(chunks.back(), "v1501");
}

TEST_F(Catalogue, Expressions)
{
    EXPECT_EQ(env.eval("$$OrderSQ^OV5SQ(,\"\")"), "");
    EXPECT_EQ(env.eval("$$GetR9ServerVersion^OV51()"), "5.1");
    EXPECT_EQ(env.eval("$$ReadString^%INI(\"kestrum.ini\",\"Login\",\"GUI\")"), "%password=\"secret\"");
    EXPECT_TRUE(env.eval("$h").find(',') != std::string::npos);
    // The double negation turns $d into 0 or 1; OV51 was loaded in SetUp, and OV99 never was.
    EXPECT_EQ(env.eval("''$d(^rOBJ(\"OV51\"))"), "1");
    EXPECT_EQ(env.eval("''$d(^rOBJ(\"OV99\"))"), "0");
    EXPECT_EQ(env.eval("''$$OrderAF^OV5AF(\"\")"), "0");
    // A nested list counts as one element, so the length is 3.
    EXPECT_EQ(env.eval("$ll($lb(\"FULL\",\"\",$LB(0,1,2,3,4)))"), "3");
    env.job->set("x", env.eval("$lb(\"a\",\"b\")"));
    EXPECT_EQ(env.eval("$li(x,1)_$li(x,2)"), "ab");
    EXPECT_EQ(env.eval("$$GetColsTAB^OV5TAB(12)"), "");
    EXPECT_EQ(env.eval("$ll($$GetLimitsTAB^OV5TAB(12))"), "1");
    // The login rule: an M expression of the administrator's over %username and %password.
    env.job->set("%username", "admin");
    env.job->set("%password", "secret");
    // The text the native returns is itself an M expression comparing %password, so evaluating it
    // with the matching value gives 1.
    std::string rule = env.eval("$$ReadString^%INI(\"kestrum.ini\",\"Login\",\"GUI\")");
    EXPECT_EQ(env.eval(rule), "1");
    env.job->kill("%password");
    EXPECT_EQ(env.eval("$d(%password)"), "0");
    EXPECT_EQ(env.eval("-1"), "-1");
}

TEST_F(Catalogue, WritesAndKillsOfNames)
{
    // The NUL at index 100 checks that a value with an embedded zero byte keeps its full length of
    // 40000.
    std::string routineBytes(40000, 'a');
    routineBytes[100] = '\0';
    env.job->set("init", "x");
    env.job->set("%username", "u");
    // set parses a subscripted name, and the string subscript "7" is the same node that
    // LockResult(7) reads.
    env.job->set("LockResult(\"7\")", "1");
    env.job->set("^R9(\"WH\",\"Type\")", "Orvanta");
    env.job->set("^R9(\"WH\",\"MD\",\"F\",\"12\",\"meta dims\")", "\x03\x04\x01");
    env.job->set("^rOBJ(\"ZZ\")", routineBytes);
    EXPECT_EQ(env.eval("init_%username_LockResult(7)_^R9(\"WH\",\"Type\")"), "xu1Orvanta");
    EXPECT_EQ(env.eval("$li(^R9(\"WH\",\"MD\",\"F\",12,\"meta dims\"),1)"), "1");
    EXPECT_EQ(env.eval("$l(^rOBJ(\"ZZ\"))"), "40000");
    env.job->kill("LockResult(\"7\")");
    EXPECT_EQ(env.eval("$d(LockResult)"), "0");
    // A name that starts with a digit is rejected with MError.
    EXPECT_THROW(env.job->set("1abc", "x"), mumps::MError);
}

TEST_F(Catalogue, BlobLabelsAndLocks)
{
    std::string id = env.eval("$$CreateBLOB(\"pic\")");
    exec("d ClearBLOB(" + id + ",0)");
    exec("d AddBLOBBlock(" + id + ",1,\"abc\")");
    EXPECT_EQ(env.eval("^BLOB(" + id + ",1)"), "abc");
    std::string job = std::to_string(env.job->id());
    // The else branch runs only when the lock is not granted within 10 seconds, so an undefined
    // LockResult entry means the lock was taken.
    exec("l +^BLOB(" + id + "):10 e  s LockResult(\"" + job + "\")=-1");
    EXPECT_EQ(env.eval("$d(LockResult(\"" + job + "\"))"), "0");
    exec("l -^BLOB(" + id + ")");
    exec("d DeleteBLOB(" + id + ")");
    EXPECT_EQ(env.eval("$d(^BLOB(" + id + "))"), "0");
    exec("d SubsMsgs(\"Cube\",1,0,\"OnMsgCallBack\")");
    EXPECT_EQ(env.eval("^T(\"subs\",\"Cube\")"), "1,0,OnMsgCallBack");
}

TEST_F(Catalogue, GeneratedLoaderCode)
{
    // The fact-loading skeleton: every line starts with one blank.
    env.routine("LOAD",
                "LOAD ; user code\n"
                " ; begin insertion\n"
                " ; Note: save order of dimensions and measures in lists\n"
                " ; create dimension values\n"
                " n dimvalues=\"\"\n"
                " ; TODO : get dimension value of Region\n"
                " s dimvalues=dimvalues_$lb(\" value of Region \")\n"
                " ; create measures values\n"
                " n measvalues=\"\"\n"
                " ; TODO : get measure value of Sales\n"
                " s measvalues=measvalues_$lb(\" value of Sales \")\n"
                " d AddFactData^OV51(\"Cube 1\",measvalues,dimvalues)\n"
                " ; end insertion\n");
    // The routine runs from its top label; AddFactData stores $lb(meas,dims), so element 2 holds
    // the dimension values and their first element is " value of Region ".
    exec("d ^LOAD");
    EXPECT_EQ(env.eval("$lg($li(^R9(\"F\",\"Cube 1\",1),2),1)"), " value of Region ");
}

}  // namespace
