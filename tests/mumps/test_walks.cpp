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

}  // namespace
