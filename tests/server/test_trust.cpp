// Trust and limit tests of kestrumd against a real server process: who must log on, failed
// logons, transactions that run too long, clients that stop reading, full databases and file
// systems, memory of stored sessions, connection slots, and the files OPEN reaches.
#include "kestrum_peer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace kestrum_test;
namespace fs = std::filesystem;

namespace {

const std::string kRefusal = "<NOLOGON> *log on first: until then only the login runs";
const std::string kCheck = "$$Check^%LOGIN(%username,%password)";
const std::string kLoginRead = "$$ReadString^%INI(\"kestrum.ini\",\"Login\",\"GUI\")";

std::vector<std::string> headers(const std::vector<Message>& reply)
{
    std::vector<std::string> out;
    for (const auto& m : reply) out.push_back(m.header);
    return out;
}

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An MR:cr open with 'user' and 'password' from 'source', then the logon with its key: the
// logon's reply tag.
std::string logonFrom(const ServerProcess& server, const std::string& source, const std::string& user, const std::string& password)
{
    Client main(server.mainPort(), source);
    std::string body = listOf({user, password, "ov"});
    main.send("MR:cr:USER:" + std::to_string(body.size()) + '\0' + body);
    std::string open = main.read().header;
    Client job(server.jobPort(), source);
    job.send("lg:" + open.substr(open.rfind(':') + 1) + '\0');
    return job.read().tag();
}

// The login of the graphical clients on an open session.
std::string guiLogin(Client& c, const std::string& user, const std::string& password)
{
    c.write("%username", user);
    c.write("%password", password);
    return c.readValue(kCheck);
}

fs::path routineFile()
{
    return serverBinary().parent_path() / ".." / "routines" / "OV.ALL.mmo";
}

// Once the user store holds a user, sessions run nothing but their login before they log on,
// whatever [Login] GUI says, and the programs are led to their login dialog. A directory without
// users stays open on loopback only.
TEST(ServerTrust, UserStoreDecidesThatSessionsLogOn)
{
    DataDir dir;  // made without --login
    RunResult added = runCommand({"user", "add", dir.path().string(), "alice"}, "secret\n");
    ASSERT_EQ(added.exitCode, 0) << added.output;
    EXPECT_NE(added.output.find("logins required"), std::string::npos) << added.output;
    const fs::path ini = dir.path() / "kestrum.ini";
    EXPECT_NE(slurp(ini).find("\nGUI=" + kCheck + "\n"), std::string::npos);
    EXPECT_NE(slurp(ini).find("; kestrumd settings"), std::string::npos);  // the comments stay

    for (const bool guiEmptied : {false, true}) {
        SCOPED_TRACE(guiEmptied ? "GUI emptied by hand" : "GUI set by user add");
        if (guiEmptied) {
            std::string text = slurp(ini);
            text.replace(text.find("GUI=" + kCheck), 4 + kCheck.size(), "GUI=");
            std::ofstream(ini, std::ios::trunc) << text;
        }
        ServerProcess server(dir.path());
        Client c = openSession(server);
        struct Row {
            char type;
            std::string text;
        } refused[] = {
            {'r', "$g(^%KUSER(\"alice\"))"},
            {'x', "s ^%KUSER(\"eve\")=\"x\""},
            {'r', "$$Check^%LOGIN(\"alice\",\"secret\")"},
            {'t', "w 1"},
        };
        for (const Row& row : refused) {
            SCOPED_TRACE(row.text);
            auto reply = c.request(row.type, row.text);
            ASSERT_FALSE(reply.empty());
            EXPECT_EQ(reply.back().header, kRefusal);
        }
        EXPECT_EQ(headers(c.write("^X", "1")), std::vector<std::string>{kRefusal});
        EXPECT_EQ(c.readValue(kLoginRead), kCheck);  // the programs show their login dialog
        EXPECT_EQ(guiLogin(c, "alice", "wrong"), "0");
        EXPECT_EQ(guiLogin(c, "alice", "secret"), "1");
        EXPECT_EQ(c.readValue("$d(^%KUSER(\"eve\"))_$d(^X)"), "00");
        EXPECT_EQ(c.readValue("1+1"), "2");
        // A client that sends MR:cr without a valid user gets no session.
        EXPECT_EQ(logonFrom(server, "127.0.0.1", "nobody", "x"), "<NO SESSION>");
    }

    // Without users: the demo stays open on loopback, says so, and refuses other addresses.
    DataDir open;
    {
        ServerProcess server(open.path());
        EXPECT_TRUE(server.waitForLog("no users in the user store: clients on this machine run M without a logon"));
        Client c = openSession(server);
        EXPECT_EQ(c.readValue("1+1"), "2");
    }
    RunResult wide = runCommand({"serve", open.path().string(), "--bind", "0.0.0.0", "--port", "0", "--job-port", "0"});
    EXPECT_EQ(wide.exitCode, 1);
    EXPECT_NE(wide.output.find("is not a loopback address and the user store of"), std::string::npos) << wide.output;
}

// Guesses from other addresses never lock a user out: the guessing address is refused once it
// reaches the limit, and the user name's failures only slow its next logons.
TEST(ServerTrust, StrangersCannotLockAUserOut)
{
    DataDir dir;
    ASSERT_EQ(runCommand({"user", "add", dir.path().string(), "alice"}, "secret\n").exitCode, 0);
    std::string ini = slurp(dir.path() / "kestrum.ini");
    ini.replace(ini.find("FailedLogonDelaySeconds=3"), 25, "FailedLogonDelaySeconds=1");
    std::ofstream(dir.path() / "kestrum.ini", std::ios::trunc) << ini;
    ServerProcess server(dir.path());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(logonFrom(server, "127.0.0.2", "alice", "guess" + std::to_string(i)), "<NO SESSION>") << i;
    EXPECT_TRUE(server.waitForLog("failed logons from this address within 60 s"));
    // The guessing address stays refused, even with the right password.
    EXPECT_EQ(logonFrom(server, "127.0.0.2", "alice", "secret"), "<NO SESSION>");
    // More strangers, a few guesses each.
    for (const char* stranger : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
        for (int i = 0; i < 3; ++i) EXPECT_EQ(logonFrom(server, stranger, "alice", "guess"), "<NO SESSION>") << stranger;
    // alice herself: slowed, never refused; in both ways the programs log on.
    EXPECT_EQ(logonFrom(server, "127.0.0.9", "alice", "secret"), "<OK>");
    EXPECT_TRUE(server.waitForLog("logon of user 'alice' delayed"));
    Client gui = openSession(server, "127.0.0.10");
    EXPECT_EQ(guiLogin(gui, "alice", "secret"), "1");
    EXPECT_EQ(gui.readValue("1+1"), "2");
}

// A transaction's time counts from its TSTART: requests sent to keep it alive do not extend it,
// and a request that runs on inside it is interrupted; either way it is rolled back and the
// writers waiting for it go on.
TEST(ServerTrust, TransactionTimeCountsFromItsStart)
{
    DataDir dir;
    dir.setIni("[Server]\nRedirect=1\n[Limits]\nTransactionSeconds=1\n");
    ServerProcess server(dir.path());
    Client a = openSession(server);
    Client b = openSession(server);

    // Kept alive by a request every 200 ms.
    ASSERT_EQ(headers(a.request('x', "ts  s ^A=1")), std::vector<std::string>{"<OK>"});
    b.send(requestBytes('x', "s ^W=1"));  // waits for the writer a holds
    std::string told;
    for (int i = 0; i < 50 && told.empty(); ++i) {
        auto reply = a.request('x', "s x=$g(x)+1");
        ASSERT_FALSE(reply.empty());
        if (reply.back().header != "<OK>") told = reply.back().header;
        else std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(told.substr(0, 11), "<TPTIMEOUT>") << told;
    EXPECT_EQ(b.reply().back().header, "<OK>");
    EXPECT_EQ(a.readValue("$tl_$d(^A)_^W"), "001");

    // Inside one request: waiting, and running on.
    for (const std::string body : {"h 100000", "f  s y=$g(y)+1 i y<0", "l +^gate:100000"}) {  // (tc follows)
        SCOPED_TRACE(body);
        if (body[0] == 'l') {
            ASSERT_EQ(headers(b.request('x', "l +^gate")), std::vector<std::string>{"<OK>"});
        }
        a.send(requestBytes('x', "ts  s ^A=2 " + body + " tc"));
        EXPECT_EQ(headers(b.request('x', "s ^W=2")), std::vector<std::string>{"<OK>"});
        auto reply = a.reply();
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply.back().tag(), "<TPTIMEOUT>");
        EXPECT_NE(reply.back().header.find("its transaction was rolled back"), std::string::npos) << reply.back().header;
        EXPECT_EQ(a.readValue("$tl_$d(^A)_^W"), "002");
        if (body[0] == 'l') b.request('x', "l -^gate");
    }
    EXPECT_TRUE(server.waitForLog("transaction open longer than 1 s ([Limits] TransactionSeconds): request interrupted"));
}

// A client that stops reading while its request streams output does not hold its database's
// writer: the request commits before its send waits (outside TSTART), or its transaction's time
// limit ends it.
TEST(ServerTrust, ClientThatStopsReadingDoesNotHoldTheWriter)
{
    DataDir dir;
    dir.setIni("[Server]\nRedirect=1\n[Limits]\nSendSeconds=60\nTransactionSeconds=1\n");
    ServerProcess server(dir.path());
    Client b = openSession(server);
    Client a = openSession(server);
    a.send(requestBytes('x', "s ^S=1 f i=1:1:4000 d wo^%srv($j(i,30000))"));  // a never reads
    // ^S is committed once a's send has to wait (readers see it; the request never ends).
    std::string seen = "0";
    for (int i = 0; i < 100 && seen == "0"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = b.readValue("$d(^S)");
    }
    EXPECT_EQ(seen, "1");
    EXPECT_EQ(headers(b.request('x', "s ^W=1")), std::vector<std::string>{"<OK>"});

    Client t = openSession(server);
    t.send(requestBytes('x', "ts  s ^T=1 f i=1:1:4000 d wo^%srv($j(i,30000))"));
    EXPECT_EQ(headers(b.request('x', "s ^W=2")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(b.readValue("$d(^T)_^W"), "02");
    EXPECT_TRUE(server.waitForLog("transaction open longer than 1 s ([Limits] TransactionSeconds)"));
}

// A database that fills up in the middle of AddFactData keeps no part of the refused fact: the
// fact counter is the number of facts acknowledged and the index counts match the facts.
TEST(ServerTrust, FullDatabaseKeepsNoHalfFact)
{
    if (!fs::exists(routineFile())) GTEST_SKIP() << "no routine file " << routineFile();
    DataDir dir;
    ASSERT_EQ(runCommand({"install-routines", dir.path().string(), "-n", "USER", routineFile().string()}).exitCode, 0);
    const fs::path demo = dir.path() / "ZBIG.m";
    std::ofstream(demo) << slurp(routineFile().parent_path() / "OVDEMO.m")
                        << "Big ; a cube of three long text dimensions\n"
                           " s c=$$Cube(\"Big\",$lb($lb(\"A\",0),$lb(\"B\",0),$lb(\"C\",0)),$lb(\"M\"))\n q\n";
    std::string text = slurp(demo);
    text.replace(0, text.find(' '), "ZBIG");  // the routine takes the file's name
    std::ofstream(demo, std::ios::trunc) << text;
    RunResult made = runCommand({"run", dir.path().string(), "-n", "USER", demo.string(), "Big"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto used = fs::file_size(dir.path() / "db" / "USER" / "data.mdb");
    dir.setIni("[Server]\nRedirect=1\nDatabaseSize=" + std::to_string(used / 1024 + 384) + "K\n");
    ServerProcess server(dir.path());
    Client c = openSession(server);
    int acked = 0;
    std::string error;
    for (int i = 1; i <= 20000 && error.empty(); ++i) {
        const std::string n = std::to_string(i);
        auto reply = c.request('x', "d AddFactData^OV51(\"Big\",$lb(" + n + "),$lb(\"a" + n + "\"_$j(\"\",200),\"b" + n +
                                        "\"_$j(\"\",200),\"c" + n + "\"_$j(\"\",200)))");
        ASSERT_FALSE(reply.empty());
        if (reply.back().header == "<OK>") acked = i;
        else error = reply.back().header;
    }
    EXPECT_EQ(error.substr(0, 10), "<DATABASE>") << error;
    EXPECT_NE(error.find(" is full: its size limit is "), std::string::npos) << error;
    EXPECT_GT(acked, 10);
    EXPECT_EQ(c.readValue("^R9(\"F\",$$CubeByName^OV51(\"Big\"))"), std::to_string(acked));
    EXPECT_EQ(c.readValue("$d(^R9(\"F\",$$CubeByName^OV51(\"Big\")," + std::to_string(acked + 1) + "))"), "0");
    EXPECT_EQ(c.readValue("$$Check^OV5UR(,.out)_$g(out(1))"), "0");
}

// Commits that fail for want of room on the disk: the request gets a clear error, the server
// goes on serving every session, and writes work again once there is room. Here a file size
// limit set on the server process (always possible) stands for the full disk.
TEST(ServerTrust, FailedCommitsKeepTheServerServing)
{
    DataDir dir;
    ServerProcess server(dir.path());
    Client a = openSession(server);
    Client b = openSession(server);
    ASSERT_EQ(headers(a.request('x', "s ^pre=1")), std::vector<std::string>{"<OK>"});
    const fs::path data = dir.path() / "db" / "USER" / "data.mdb";
    rlimit saved{}, limit{};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, nullptr, &saved), 0) << std::strerror(errno);
    limit = saved;
    limit.rlim_cur = fs::file_size(data) + 4096;
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    const std::string big = "f i=1:1:3000 s ^big(i)=$j(i,500)";
    auto reply = a.request('x', big);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back().tag(), "<DATABASE>");
    EXPECT_NE(reply.back().header.find("commit failed"), std::string::npos) << reply.back().header;
    EXPECT_NE(reply.back().header.find("its updates are lost"), std::string::npos) << reply.back().header;
    // Another session reads and then writes (the path that once crashed the server).
    for (int i = 0; i < 3; ++i) {
        auto r = b.request('x', "s x=$g(^pre) f j=1:1:200 s ^b(j)=$j(j,500)");
        ASSERT_FALSE(r.empty());
        EXPECT_TRUE(r.back().header == "<OK>" || r.back().tag() == "<DATABASE>") << r.back().header;
    }
    EXPECT_EQ(b.readValue("$g(^pre)"), "1");
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, &saved, nullptr), 0);
    EXPECT_EQ(headers(a.request('x', big)), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(b.readValue("$d(^big(3000))_$g(^pre)"), "11");
    Client c = openSession(server);
    EXPECT_EQ(c.readValue("1+1"), "2");
}

// The same on a real full file system: a small tmpfs (needs the right to mount one; the test
// above covers the path everywhere).
TEST(ServerTrust, FullFileSystemKeepsTheServerServing)
{
    char tmpl[] = "/tmp/kestrum_fullfs_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path mnt = tmpl;
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=6m") != 0) {
        const int err = errno;
        fs::remove(mnt);
        GTEST_SKIP() << "mounting a small tmpfs was refused (" << std::strerror(err)
                     << "); ServerTrust.FailedCommitsKeepTheServerServing covers a full file system";
    }
    struct Unmount {
        fs::path dir;
        ~Unmount()
        {
            ::umount2(dir.c_str(), MNT_DETACH);
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } unmount{mnt};
    const fs::path data = mnt / "data";
    ASSERT_EQ(runCommand({"init", data.string()}).exitCode, 0);
    // Most of the room taken by a file that is removed later.
    const fs::path filler = mnt / "filler";
    {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(mnt.c_str(), &st), 0);
        const long long room = (long long)st.f_bavail * (long long)st.f_frsize - (1536LL << 10);
        std::ofstream out(filler, std::ios::binary);
        std::string block(1 << 16, 'f');
        for (long long done = 0; done + (1 << 16) <= room && out; done += 1 << 16) out << block;
    }
    ServerProcess server(data);
    Client a = openSession(server);
    Client b = openSession(server);
    ASSERT_EQ(headers(a.request('x', "s ^pre=1")), std::vector<std::string>{"<OK>"});
    auto reply = a.request('x', "f i=1:1:20000 s ^big(i)=$j(i,500)");
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back().tag(), "<DATABASE>");
    EXPECT_NE(reply.back().header.find("the file system holding the database is full"), std::string::npos) << reply.back().header;
    auto r = b.request('x', "s x=$g(^pre) f j=1:1:2000 s ^b(j)=$j(j,500)");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().tag(), "<DATABASE>") << r.back().header;
    EXPECT_EQ(b.readValue("$g(^pre)"), "1");
    fs::remove(filler);
    EXPECT_EQ(headers(a.request('x', "f i=1:1:2000 s ^big(i)=$j(i,500)")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(b.readValue("$d(^big(2000))"), "1");
}

// A session's memory is its job's: storing and reopening it does not start a new count, and all
// sessions together stay under the server's limit.
TEST(ServerTrust, MemoryIsCountedPerJobAndForTheServer)
{
    DataDir dir;
    dir.setIni("[Server]\nRedirect=1\n[Limits]\nSessionMemoryMB=64\nServerMemoryMB=130\n");
    ServerProcess server(dir.path());
    const std::string twenty = "s x($g(x)+1)=$j(\"\",20000000),x=$g(x)+1";
    Client a = openSession(server);
    ASSERT_EQ(headers(a.request('x', twenty)), std::vector<std::string>{"<OK>"});
    ASSERT_EQ(headers(a.request('x', twenty)), std::vector<std::string>{"<OK>"});
    const int job = a.jobId;
    const std::string key = a.key;
    a.send("st");
    a.close();
    ASSERT_TRUE(server.waitForLog("session stored"));
    Client main(server.mainPort());
    std::string open = main.read().header;
    main.send("MR:op:" + std::to_string(job) + ":" + key + '\0');
    main.close();
    Client again(server.jobPort());
    again.send("lg:" + open.substr(open.rfind(':') + 1) + '\0');
    ASSERT_EQ(again.read().header, "<OK>:" + std::to_string(job));
    EXPECT_EQ(again.readValue("x"), "2");
    EXPECT_EQ(again.request('x', twenty + " " + twenty).back().header,
              "<STORE> *session memory limit of 64 MiB reached ([Limits] SessionMemoryMB)");

    // again holds 40 MB, b 40 MB more; c's first 20 MB fit, its second reach the server's limit.
    Client b = openSession(server);
    ASSERT_EQ(headers(b.request('x', twenty + " " + twenty)), std::vector<std::string>{"<OK>"});
    Client c = openSession(server);
    EXPECT_EQ(c.request('x', twenty + " " + twenty).back().header,
              "<STORE> *server memory limit of 130 MiB reached ([Limits] ServerMemoryMB)");
    ASSERT_EQ(headers(b.request('k', "x")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(c.readValue("$g(x)"), "1");
    EXPECT_EQ(headers(c.request('x', twenty)), std::vector<std::string>{"<OK>"});
}

// Sessions that never log on cannot keep the pre-logon slots: the oldest of them makes room,
// also once past its handshake.
TEST(ServerTrust, SessionsThatNeverLogOnMakeRoom)
{
    DataDir dir;
    ASSERT_EQ(runCommand({"user", "add", dir.path().string(), "alice"}, "secret\n").exitCode, 0);
    std::string ini = slurp(dir.path() / "kestrum.ini");
    ini.replace(ini.find("PreLogonConnections=128"), 23, "PreLogonConnections=4");
    std::ofstream(dir.path() / "kestrum.ini", std::ios::trunc) << ini;
    ServerProcess server(dir.path());
    std::vector<Client> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(openSession(server));  // logged in, never logged on
    Client c = openSession(server);
    EXPECT_EQ(guiLogin(c, "alice", "secret"), "1");
    EXPECT_EQ(c.readValue("1+1"), "2");
    EXPECT_TRUE(server.waitForLog("closed before its login to make room: 4 connections not logged on"));
    EXPECT_TRUE(idle.front().closedByServer());
}

// One address cannot take every connection; a logged-on session idle for IdleSessionSeconds
// ends (off by default).
TEST(ServerTrust, ConnectionsPerAddressAndIdleSessions)
{
    DataDir dir;
    dir.setIni("[Server]\nRedirect=1\n[Limits]\nConnectionsPerAddress=4\n");
    {
        ServerProcess server(dir.path());
        std::vector<Client> mine;
        for (int i = 0; i < 4; ++i) mine.push_back(openSession(server, "127.0.0.2"));
        Client fifth(server.mainPort(), "127.0.0.2");
        EXPECT_TRUE(fifth.closedByServer());
        EXPECT_TRUE(server.waitForLog("connection from 127.0.0.2 refused: 4 connections from this address ([Limits] ConnectionsPerAddress)"));
        Client other = openSession(server, "127.0.0.3");
        EXPECT_EQ(other.readValue("1+1"), "2");
        EXPECT_EQ(mine.back().readValue("1+1"), "2");
    }
    EXPECT_NE(slurp(DataDir().path() / "kestrum.ini").find("\nIdleSessionSeconds=0\n"), std::string::npos);
    dir.setIni("[Server]\nRedirect=1\n[Limits]\nIdleSessionSeconds=1\n");
    ServerProcess server(dir.path());
    Client idle = openSession(server);
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(server.waitForLog("no request within 1 s ([Limits] IdleSessionSeconds): closed"));
}

// OPEN reaches the file folder of kestrum.ini and nothing else: not the data directory's own
// files, not through "..", absolute names or symlinks. The administrator's exec is not confined.
TEST(ServerTrust, OpenIsConfinedToTheFileFolder)
{
    DataDir dir;
    const fs::path files = dir.path() / "files";
    ASSERT_TRUE(fs::is_directory(files));
    fs::create_symlink(dir.path() / "kestrum.ini", files / "ini-link");
    fs::create_directory_symlink(dir.path(), files / "data-link");
    fs::create_directory(files / "sub");
    const std::string iniBefore = slurp(dir.path() / "kestrum.ini");
    ServerProcess server(dir.path());
    Client c = openSession(server);
    EXPECT_EQ(headers(c.request('x', "o \"out.txt\":\"W\" u \"out.txt\" w \"hello\" c \"out.txt\"")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(slurp(files / "out.txt"), "hello");
    EXPECT_EQ(headers(c.request('x', "o \"sub/../sub/in.txt\":\"W\" u \"sub/../sub/in.txt\" w \"x\" c \"sub/../sub/in.txt\"")),
              std::vector<std::string>{"<OK>"});
    EXPECT_EQ(slurp(files / "sub" / "in.txt"), "x");
    const std::string abs = (files / "out.txt").string();
    EXPECT_EQ(headers(c.request('x', "o \"" + abs + "\":\"R\" u \"" + abs + "\" r x c \"" + abs + "\"")), std::vector<std::string>{"<OK>"});
    const std::string refused[] = {
        "../kestrum.ini", (dir.path() / "kestrum.ini").string(), "ini-link", "data-link/kestrum.ini",
        "data-link/db/USER/data.mdb", "../db/USER/data.mdb", "/etc/hostname", "sub/../../kestrum.lock",
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        auto reply = c.request('x', "o \"" + name + "\":\"W\":0 s ok=$t");
        EXPECT_EQ(headers(reply), std::vector<std::string>{"<OK>"});
        EXPECT_EQ(c.readValue("ok"), "0");
        reply = c.request('x', "o \"" + name + "\":\"R\"");
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply.back().tag(), "<NOTOPEN>") << reply.back().header;
    }
    EXPECT_EQ(slurp(dir.path() / "kestrum.ini"), iniBefore);
    c.close();
    server.stop();

    // A file folder set to the data directory itself still keeps its own files out of reach.
    std::string ini = iniBefore;
    ini.replace(ini.find("FileDirectory=files"), 19, "FileDirectory=.");
    std::ofstream(dir.path() / "kestrum.ini", std::ios::trunc) << ini;
    {
        ServerProcess wide(dir.path());
        Client w = openSession(wide);
        for (const char* name : {"kestrum.ini", "db/USER/data.mdb", "kestrum.lock"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(w.request('x', std::string("o \"") + name + "\":\"R\"").back().tag(), "<NOTOPEN>");
        }
    }
    // The administrator's exec keeps full file access.
    const fs::path outside = dir.path().parent_path() / (dir.path().filename().string() + "-admin.txt");
    RunResult r = runCommand({"exec", dir.path().string(), "-n", "USER",
                              "o \"" + outside.string() + "\":\"W\" u \"" + outside.string() + "\" w \"admin\" c \"" + outside.string() + "\""});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(slurp(outside), "admin");
    fs::remove(outside);
}

}  // namespace
