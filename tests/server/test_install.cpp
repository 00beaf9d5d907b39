// kestrumd install-routines on real data directories: a file that holds store routines must
// hold all eight and pass the store test, every installation is all or nothing (a kill -9 of
// the installer at any moment, a database reaching its size limit), and the report says
// where the routines went.
#include "kestrum_peer.h"
#include "tests/support/routinefile_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr auto record = ovtest::routineRecord;
constexpr auto records = ovtest::routineRecords;

using namespace kestrum_test;
namespace fs = std::filesystem;

fs::path storeFile() { return serverBinary().parent_path() / ".." / "routines" / "OV.ALL.mmo"; }

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The header and the store routines of OV.ALL.mmo, then "count" routines ZR0... whose V()
// answers "tag", each "size" bytes long, then the end marker.
std::string storeFileWith(const std::string& tag, int count, std::size_t size)
{
    return ovtest::storeFileWith(slurp(storeFile()), tag, count, size);
}

fs::path writeFile(const DataDir& dir, const std::string& name, const std::string& bytes)
{
    const fs::path p = dir.path() / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
}

// "old/new": how many of ZR0..ZR<count-1> answer "old" and "new", and whether the store test
// passes ("store" or "no store").
std::string census(const DataDir& dir, int count)
{
    const std::string n = std::to_string(count - 1);
    RunResult r = runCommand({"exec", dir.path().string(), "-n", "USER",
                              "s (o,n)=0 f i=0:1:" + n + " s v=$$V^@(\"ZR\"_i)(),o=o+(v=\"old\"),n=n+(v=\"new\") w:i=" + n +
                                  " o,\"/\",n,\" \",$s($$GetR9ServerVersion^OV51()'<5.1:\"store\",1:\"no store\")"});
    return r.exitCode == 0 ? r.output : "exec failed: " + r.output;
}

void setDatabaseSize(const DataDir& dir, const std::string& size)
{
    std::string ini = slurp(dir.path() / "kestrum.ini");
    const std::size_t at = ini.find("DatabaseSize=");
    ASSERT_NE(at, std::string::npos);
    ini.replace(at, ini.find('\n', at) - at, "DatabaseSize=" + size);
    std::ofstream(dir.path() / "kestrum.ini", std::ios::trunc) << ini;
}

class InstallRoutines : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(storeFile())) GTEST_SKIP() << "no routine file " << storeFile();
    }
};

// The store file cut short at a record boundary (after OV5AF), one cut after its header, and a
// store whose OV51 is too old are refused, naming the file and the fault, and change nothing:
// the installed store keeps working.
TEST_F(InstallRoutines, StoreFilesMustBeWholeAndCurrent)
{
    DataDir dir;
    const fs::path old = writeFile(dir, "old.mmo", storeFileWith("old", 3, 100));
    ASSERT_EQ(runCommand({"install-routines", dir.path().string(), "-n", "USER", old.string()}).exitCode, 0);
    const std::string before = census(dir, 3);
    ASSERT_EQ(before, "3/0 store");

    const std::vector<std::string> whole = records(slurp(storeFile()));
    ASSERT_GE(whole.size(), 17u);
    std::string cut;
    for (std::size_t i = 0; i < 7; ++i) cut += record(whole[i]);  // header, OV51, OV52, OV5AF
    std::string tooOld = record(whole[0]) + record("OV51") + record("OV51 ;\nGetR9ServerVersion() q \"5.0\"\nV() q \"new\"\n");
    for (std::size_t i = 3; i < whole.size(); ++i) tooOld += record(whole[i]);
    for (int i = 0; i < 3; ++i) tooOld += record("ZR" + std::to_string(i)) + record("ZR ;\nV() q \"new\"\n");
    const struct {
        const char* name;
        std::string bytes;
        std::string fault;
    } rows[] = {
        {"cut after OV5AF", cut, "it lacks the store routines OV5MD, OV5SQ, OV5UR, OV5AR, OV5TAB (the store needs all of OV51"},
        {"cut after its header with OV51's name", record(whole[0]) + record("OV51") + record("OV51 ;\n q\n"),
         "it lacks the store routines OV52, OV5AF, OV5MD, OV5SQ, OV5UR, OV5AR, OV5TAB"},
        {"too old", tooOld, "after installing it, the store reports version 5.0, not 5.1 or later"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path file = writeFile(dir, "bad.mmo", r.bytes);
        RunResult res = runCommand({"install-routines", dir.path().string(), "-n", "USER", file.string()});
        EXPECT_EQ(res.exitCode, 1);
        EXPECT_EQ(res.output.rfind("kestrumd install-routines: Routine file \"" + file.string() + "\": " + r.fault, 0), 0u) << res.output;
        EXPECT_NE(res.output.find("Nothing was installed; the database is unchanged.\n"), std::string::npos) << res.output;
        EXPECT_EQ(census(dir, 3), before);
    }

    // A file of other routines installs without the store test; a header alone installs nothing.
    const fs::path other = writeFile(dir, "other.mmo", record("h") + record("ZOTHER") + record("ZOTHER ;\nV() q 7\n"));
    RunResult res = runCommand({"install-routines", dir.path().string(), "-n", "USER", other.string()});
    EXPECT_EQ(res.exitCode, 0) << res.output;
    EXPECT_EQ(res.output, "1 routine(s) installed in USER\n");
    const fs::path header = writeFile(dir, "header.mmo", record("h"));
    res = runCommand({"install-routines", dir.path().string(), "-n", "USER", header.string()});
    EXPECT_EQ(res.output, "0 routine(s) installed in USER\n");
    EXPECT_EQ(census(dir, 3), before);
}

// %-routines live in %SYS, and the report says so.
TEST_F(InstallRoutines, ReportSaysWhereTheRoutinesWent)
{
    DataDir dir;
    const fs::path file = writeFile(dir, "mixed.mmo",
                                    record("h") + record("%ZA") + record("%ZA ;\nV() q \"pa\"\n") + record("ZB") + record("ZB ;\nV() q \"b\"\n") +
                                        record("ZC") + record("ZC ;\n q\n") + record("ZD") + record("ZD ;\n q\n"));
    const fs::path percent = writeFile(dir, "percent.mmo", record("h") + record("%ZE") + record("%ZE ;\nV() q \"pe\"\n"));
    const struct {
        fs::path file;
        const char* ns;
        const char* report;
    } rows[] = {
        {file, "USER", "3 routine(s) installed in USER, 1 in %SYS\n"},
        {file, "%SYS", "4 routine(s) installed in %SYS\n"},
        {percent, "user", "1 routine(s) installed in %SYS\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.report);
        RunResult res = runCommand({"install-routines", dir.path().string(), "-n", r.ns, r.file.string()});
        EXPECT_EQ(res.exitCode, 0) << res.output;
        EXPECT_EQ(res.output, r.report);
    }
    RunResult res = runCommand({"exec", dir.path().string(), "-n", "%SYS", "w $d(^rOBJ(\"%ZA\")),$d(^rOBJ(\"ZB\")),$$V^%ZE()"});
    EXPECT_EQ(res.output, "11pe");
    res = runCommand({"exec", dir.path().string(), "-n", "USER", "w $d(^rOBJ(\"ZB\")),$$V^%ZA(),$$V^ZB()"});
    EXPECT_EQ(res.output, "1pab");
}

// A kill -9 of the installer at any moment of an installation of 3,000 routines leaves the
// old set whole or the new set whole: kills step through the whole run until one comes after
// the end.
TEST_F(InstallRoutines, KillAtAnyMomentLeavesOneWholeSet)
{
    constexpr int kCount = 3000;
    DataDir dir;
    const fs::path old = writeFile(dir, "old.mmo", storeFileWith("old", kCount, 6000));
    const fs::path fresh = writeFile(dir, "new.mmo", storeFileWith("new", kCount, 6000));
    ASSERT_EQ(runCommand({"install-routines", dir.path().string(), "-n", "USER", old.string()}).exitCode, 0);
    const std::string oldSet = std::to_string(kCount) + "/0 store";
    const std::string newSet = "0/" + std::to_string(kCount) + " store";
    ASSERT_EQ(census(dir, kCount), oldSet);

    const std::string bin = serverBinary().string();
    int killed = 0;
    for (int delayMs = 0; delayMs < 20000; delayMs += 25) {
        SCOPED_TRACE("kill after " + std::to_string(delayMs) + " ms");
        std::vector<std::string> args{bin, "install-routines", dir.path().string(), "-n", "USER", fresh.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string now = census(dir, kCount);
        if (now == newSet)  // the kill came after the commit
            break;
        ASSERT_EQ(now, oldSet);
        killed += WIFSIGNALED(status);
    }
    EXPECT_EQ(census(dir, kCount), newSet);
    RecordProperty("installers_killed_before_the_end", killed);
}

// A database that reaches its size limit during the installation keeps its old set whole,
// and the error says what happened and that nothing was installed.
TEST_F(InstallRoutines, FullDatabaseKeepsTheOldSet)
{
    DataDir dir;
    setDatabaseSize(dir, "1M");
    const fs::path old = writeFile(dir, "old.mmo", storeFileWith("old", 40, 100));
    ASSERT_EQ(runCommand({"install-routines", dir.path().string(), "-n", "USER", old.string()}).exitCode, 0);
    const fs::path big = writeFile(dir, "big.mmo", storeFileWith("new", 40, 30000));
    RunResult r = runCommand({"install-routines", dir.path().string(), "-n", "USER", big.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output.rfind("kestrumd install-routines: Routine file \"" + big.string() + "\": installing it failed: <DATABASE>", 0), 0u)
        << r.output;
    EXPECT_NE(r.output.find("is full"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Nothing was installed; the database is unchanged.\n"), std::string::npos) << r.output;
    EXPECT_EQ(census(dir, 40), "40/0 store");
    // Room made, the same file installs whole.
    setDatabaseSize(dir, "64M");
    r = runCommand({"install-routines", dir.path().string(), "-n", "USER", big.string()});
    EXPECT_EQ(r.output, "48 routine(s) installed in USER; store routines version 5.1\n");
    EXPECT_EQ(census(dir, 40), "0/40 store");
}

}  // namespace
