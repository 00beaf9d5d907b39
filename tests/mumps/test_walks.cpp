// Fast paths of walks and loops against their general forms: random updates, $ORDER steps and
// walks on a local tree compared with the same on a global (a separate implementation over
// LMDB), and the cases a walk or FOR loop can meet in its body (the walked node or the loop
// variable set, killed or NEWed, QUIT and GOTO out of the loop).
#include "mtable.h"

#include <random>

namespace {

// One random operation on the array written as %A (a local name or a global), on two levels
// of a few subscripts, numbers and strings mixed; its output is what it writes.
std::string randomStep(std::mt19937& rng)
{
    static const char* const kKeys[] = {"-1", "0", ".5", "1", "2", "3", "10", "\"01\"", "\"a\"", "\"b\""};
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    auto key = [&] { return std::string(kKeys[pick(std::size(kKeys))]); };
    auto ref = [&](bool withEmpty) {
        std::string last = withEmpty && pick(4) == 0 ? std::string("\"\"") : key();
        return pick(3) == 0 ? "%A(" + last + ")" : "%A(" + key() + "," + last + ")";
    };
    const std::string dir = pick(2) ? "1" : "-1";
    switch (pick(10)) {
    case 0:
    case 1:
        return "s " + ref(false) + "=" + std::to_string(rng() % 100);
    case 2:
        return "k " + ref(false);
    case 3:
        return "zk " + ref(false);
    case 4:
        return "w $o(" + ref(true) + "," + dir + ")";
    case 5:
        return "w $d(" + ref(false) + "),$g(" + ref(false) + ",\"u\")";
    case 6:
        return "m %A(" + key() + ")=T";
    case 7:
    case 8: {
        // A walk over one level whose body updates the level it walks, its parent or all.
        const std::string parent = pick(2) ? "%A(" + key() + "," : "%A(";
        const char* const kBodies[] = {"", " s:x=%K %P%K2)=7", " k:x=%K %P%K2)", " k:x=%K %Px)", " k:x=%K %A",
                                       " s:x=%K %Px,1)=1 k:x=%K2 %Px)", " m:x=%K %Px)=T"};
        std::string body = kBodies[pick(std::size(kBodies))];
        const std::pair<std::string, std::string> fills[] = {{"%K2", key()}, {"%K", key()}, {"%P", parent}};
        for (const auto& [from, to] : fills)
            for (size_t at; (at = body.find(from)) != std::string::npos;)
                body.replace(at, from.size(), to);
        return "s x=\"\" f  s x=$o(" + parent + "x)," + dir + ") q:x=\"\"  w x,\"=\",$g(" + parent + "x)),\",\"" + body;
    }
    default:
        return "s y=\"%A\" f  s y=$q(@y," + dir + ") q:y=\"\"  w y,\"=\",@y,\" \"";
    }
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The local tree (with its children's search hints) against the global, over many random runs.
TEST(Walks, LocalTreeAgreesWithGlobal)
{
    mtest::Env env;
    std::mt19937 rng(21);
    for (int run = 0; run < 100; ++run) {
        std::vector<std::string> lines;
        for (int step = 0; step < 30; ++step)
            lines.push_back(randomStep(rng));
        auto onArray = [&](const std::string& name) {
            // One transaction a run: no commit (and sync) after each line.
            env.run("k  k ^G s T=1,T(1)=2,T(\"a\",2)=3 ts  s T=1");
            std::string out;
            for (const std::string& line : lines)
                out += replaceAll(env.run(replaceAll(line, "%A", name)), name, "%A") + "\n";
            out += env.run("w $tl tc");
            return out;
        };
        const std::string local = onArray("L");
        const std::string global = onArray("^G");
        std::string script;
        for (const std::string& line : lines)
            script += line + "\n";
        ASSERT_EQ(local, global) << "run " << run << ":\n" << script;
    }
}

// Numeric FOR loops count in integers while they can: each row changes the variable, the
// parameters or the range under that path, and must give what M's arithmetic gives.
TEST(Walks, ForLoopVariableAndParameters)
{
    mtest::runTable({
        {"setInBody", "f i=1:1:10 w i,\",\" s:i=3 i=7", "1,2,3,8,9,10,"},
        {"setToFraction", "f i=1:1:5 w i,\",\" s:i=2 i=2.5", "1,2,3.5,4.5,"},
        {"setToText", "f i=1:1:5 w i,\",\" s:i=2 i=\"3abc\"", "1,2,4,5,"},
        {"setToSameNumber", "f i=1:1:3 w i s i=i*1", "123"},
        {"setPastLimit", "f i=1:1:3 w i s i=10\nw \"|\",i", "1|10"},
        {"killed", "f i=1:1:3 w i k:i=2 i", "12<UNDEFINED> *i"},
        {"newedInBody", "f i=1:1:6 w i n:i=1 i s:'$d(i) i=3", "1456"},
        {"newedInXecute", "f i=1:1:3 w i x \"n i s i=9\"", "123"},
        {"lastValueStays", "f i=1:1:3 s x=i\nw i,x", "33"},
        {"limitOnce", "s n=3 f i=1:1:n w i s n=10", "123"},
        {"incrementOnce", "s d=1 f i=1:d:5 w i s d=2", "12345"},
        {"zeroIncrement", "s c=0 f i=1:0:5 s c=c+1 w i q:c>2", "111"},
        {"downPastZero", "f i=2:-1:-2 w i,\",\"", "2,1,0,-1,-2,"},
        {"trailingZeros", "f i=8:1:12 w i,\",\"", "8,9,10,11,12,"},
        {"exponentForms", "f i=1E2:1E1:1.3E2 w i,\",\"", "100,110,120,130,"},
        {"fractionStart", "f i=.5:1:3 w i,\",\"", ".5,1.5,2.5,"},
        {"fractionLimit", "f i=1:1:2.5 w i", "12"},
        {"textLimit", "f i=1:1:\"3x\" w i", "123"},
        {"acrossTenToTheSeventeen", "f i=99999999999999998:1:100000000000000001 w i,\",\"",
         "99999999999999998,99999999999999999,100000000000000000,100000000000000001,"},
        {"nearEighteenDigits", "f i=999999999999999997:1:999999999999999999 w i,\",\"",
         "999999999999999997,999999999999999998,999999999999999999,"},
        {"subscriptedVariable", "f a(1)=1:1:3 w a(1) s:a(1)=2 a(1)=1.5", "122.5"},
        {"quitAndGoto", "f i=1:1:9 q:i>2  w i\nf i=1:1:9 w i q:i=2", "1212"},
    });
}

// A global read for its number (a walk's sum) gives what its text gives, sets the naked
// indicator and names an undefined node as the value's read does.
TEST(Walks, GlobalReadAsNumber)
{
    mtest::runTable({
        {"sum", "s ^G(1,2)=5,^G(1,3)=\"3abc\",^G(1,4)=\"1E2\" w ^G(1,2)+^G(1,3)+^G(1,4)", "108"},
        {"naked", "s ^G(1,2)=5,^G(1,3)=6 w ^G(1,2)*2+^(3)", "16"},
        {"undefined", "s ^G(1)=1 w 1+^G(1,9)", "<UNDEFINED> *^G(1,9)"},
        {"afterWalkStep", "s ^G(1,2)=5,^G(1,3)=6 s x=$o(^G(1,2)) w ^G(1,x)-1 s ^G(1,x)=9 w ^G(1,x)-1", "58"},
    });
}

// s x=$o(...) writes the answer into x itself, also when x is the subscript the step starts
// from or the array walked; an error leaves x as it was.
TEST(Walks, OrderIntoItsOwnSubscript)
{
    mtest::runTable({
        {"ownSubscript", "s a(1)=1,a(2)=2,x=1 s x=$o(a(x)) w x s x=$o(a(x)) w \"[\",x,\"]\" s x=$o(a(x),-1) w x", "2[]2"},
        {"ownArray", "s b=\"\",b(5)=1,b(7)=1 s b=$o(b(b)) w b s b=$o(b(b)) w b,$d(b(5)),$d(b(7))", "5711"},
        {"globalOwnSubscript", "s ^G(1)=1,^G(2)=2,x=1 s x=$o(^G(x)) w x s x=$o(^G(x)) w \"[\",x,\"]\"", "2[]"},
        {"undefinedStays", "s a(1)=1 k x s x=$o(a(x))", "<UNDEFINED> *x"},
        {"undefinedStaysUndefined", "s a(1)=1 k x s y=$o(a(\"\")) s $et=\"s $ec=\"\"\"\" w $d(x)\" s x=$o(a(x))", "0"},
        {"badDirectionKeepsValue", "s a(1)=1,x=1 s $et=\"s $ec=\"\"\"\" w x\" s x=$o(a(x),2)", "1"},
    });
}

// SET of a subscripted local without side effects takes the value before making the nodes:
// what it reads, its errors and the nodes it leaves must be those of M's order (a failed SET
// leaves no empty parent behind).
TEST(Walks, SetOfSubscriptedLocal)
{
    const char* trap = "s $et=\"w $ec,\"\"|\"\",$d(a),$d(a(1)) s $ec=\"\"\"\"\" ";
    std::vector<std::string> keep;
    auto trapped = [&](const char* code) { return keep.emplace_back(std::string(trap) + code).c_str(); };
    mtest::runTable({
        {"readsOldValue", "s a(1)=1 s a(1)=a(1)+1,a(1,2)=a(1)*10 w a(1),a(1,2)", "220"},
        {"ownRootAsSubscript", "s x=5 s x(x)=x,x(x,x(x))=7 w x(5),x(5,5)", "57"},
        {"computedSubscripts", "f i=1:1:5 s a(i#2,i)=i\ns x=\"\" f  s x=$o(a(1,x)) q:x=\"\"  w x", "135"},
        {"emptySubscript", trapped("s a(\"\")=1"), ",ZSUBSCRIPT,|00"},
        {"emptyLaterSubscript", trapped("s a(1,\"\")=1"), ",ZSUBSCRIPT,|00"},
        {"undefinedSubscript", trapped("k u s a(1,u)=1"), ",M6,|00"},
        {"undefinedValue", trapped("k u s a(1,2)=u"), ",M6,|00"},
        {"impureValueAfterTarget", "s i=1 s a(i)=$i(i) w $d(a(1)),$d(a(2)),i", "102"},
    });
}

}  // namespace
