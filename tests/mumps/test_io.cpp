// Devices: WRITE formats and $X/$Y on the principal device, READ through the embedder's hook
// with time-outs, and files with OPEN/USE/CLOSE (write, append, read to the end, $ZEOF).
#include "mtest.h"

#include <fstream>

namespace {

// The read hook records each (maxChars, timeout) request. A zero timeout returns no input, a
// one-character request returns "A" and any other request returns "typed". This lets $T, the
// stored value and the code from READ * all be checked.
TEST(Io, PrincipalWriteAndRead)
{
    mtest::Env env;
    std::vector<std::pair<int, double>> calls;
    env.job->setIo({[&](std::string_view b) { env.out.append(b); },
                    [&](int maxChars, double timeout) -> std::optional<std::string> {
                        calls.emplace_back(maxChars, timeout);
                        if (timeout == 0)
                            return std::nullopt;
                        return std::string(maxChars == 1 ? "A" : "typed");
                    }});
    // Starting at column 0, "ab" leaves $X at 2, so ?5 pads three spaces; ! writes CR LF and zeros
    // $X, so after "d" both $X and $Y are 1.
    EXPECT_EQ(env.run("w \"ab\",?5,\"c\",!,\"d\" w $x,\",\",$y,\",\",$io=$p"), "ab   c\r\nd1,1,1");
    EXPECT_EQ(env.run("r \"name? \",x w \"|\",x"), "name? |typed");
    EXPECT_EQ(env.run("r x:0 w $t,\"[\",x,\"]\""), "0[]");
    EXPECT_EQ(env.run("r x#3:5 w $t"), "1");
    EXPECT_EQ(env.run("r *c w c"), "65");
    // Four reads reach the hook: a plain READ passes 0 and -1 for no length and no time-out, and r
    // x#3:5 passes 3 and 5.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], std::make_pair(0, -1.0));
    EXPECT_EQ(calls[2], std::make_pair(3, 5.0));
    // # writes a form feed and resets both $X and $Y to 0.
    EXPECT_EQ(env.run("w #,$x,$y"), "\f00");
}

TEST(Io, Files)
{
    mtest::Env env;
    std::string path = (env.dir.path / "out.txt").string();
    env.job->set("f", path);
    // While the file is the current device, WRITE goes to it, so only "done", written after CLOSE,
    // reaches the principal output.
    EXPECT_EQ(env.run("o f:\"WN\" u f w \"line1\",!,\"line2\",! c f w \"done\""), "done");
    {
        std::ifstream in(path);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(all, "line1\nline2\n");
    }
    EXPECT_EQ(env.run("o f:(append) u f w \"line3\",! c f"), "");
    // The loop reads until $ZEOF is set after the last line and stores each line without its
    // newline; the three lines written give n=3.
    EXPECT_EQ(env.run("o f:\"R\" u f f  r x q:$zeof  s n=$g(n)+1,l(n)=x\nc f w n,l(1),l(3)"), "3line1line3");
    // With a time-out, a failed OPEN only clears $T; without one (next line) it raises an error
    // whose text starts with <NOTOPEN>.
    EXPECT_EQ(env.run("o \"/nonexistent/dir/x\":\"R\":1 w $t"), "0");
    EXPECT_EQ(env.run("o \"/nonexistent/dir/x\":\"R\"").rfind("<NOTOPEN>", 0), 0u);
    EXPECT_EQ(env.run("u \"never-opened\"").rfind("<NOTOPEN>", 0), 0u);
}

TEST(Io, GotoOutOfBlockAndOthers)
{
    mtest::Env env;
    // The dot block under label a writes "in", then GOTO b leaves the block, so neither "no" nor
    // the "not" after DO is written.
    env.routine("GB", "a d  w \"not\" q\n . w \"in\" g b\n . w \"no\"\nb w \"b\" q\n");
    EXPECT_EQ(env.run("d a^GB"), "inb");
}

}  // namespace
