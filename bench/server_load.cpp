// Load tool for kestrumd (driven by server_load.sh): concurrent mixed requests with every reply
// checked, a write load whose acknowledged updates are logged for a check after a crash, a
// check of that log, connection churn, silent connections beside a real client, parallel
// wrong logons racing their check, and a fact load to kill the server under. Loopback only.
#include "server_wire.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using benchwire::Connection;
using benchwire::openSession;
using namespace std::string_literals;

namespace {

std::string str(long v)
{
    return std::to_string(v);
}

// Each session runs 'requests' requests in the order Write, Read, Execute, Kill, checking every
// reply; answers the number of failures.
long mixed(int port, int sessions, int requests)
{
    std::atomic<long> ok{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= sessions; ++t) {
        threads.emplace_back([&, t] {
            try {
                Connection c = openSession(port);
                for (int i = 0; i < requests; ++i) {
                    std::string node = "^ld(" + str(t) + "," + str(i) + ")";
                    std::string prev = "^ld(" + str(t) + "," + str(i - 1) + ")";
                    bool good = false;
                    switch (i % 4) {
                    case 0: good = c.write(node, "v" + str(t) + "." + str(i)).back().header == "<OK>"; break;
                    case 1: good = c.readValue(prev) == "v" + str(t) + "." + str(i - 1); break;
                    case 2: {
                        auto r = c.request('x', "s ^ld(" + str(t) + ",\"x\"," + str(i) + ")=\"e" + str(i) + "\" d wo^%srv(^ld(" +
                                                    str(t) + ",\"x\"," + str(i) + "))");
                        good = r.size() == 2 && r[0].body == "e" + str(i) && r[1].header == "<OK>";
                        break;
                    }
                    case 3: good = c.request('k', "^ld(" + str(t) + "," + str(i - 3) + ")").back().header == "<OK>"; break;
                    }
                    (good ? ok : failed)++;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "session %d: %s\n", t, e.what());
                failed++;
            }
        });
    }
    for (auto& th : threads) th.join();
    std::printf("mixed: %d sessions x %d requests: %ld replies correct, %ld wrong or lost\n", sessions, requests, ok.load(),
                failed.load());
    return failed;
}

// Writes ^kw(t,i)=i until the server goes away or 'limit' per session; logs each acknowledged
// update as "t i" to 'logPath' right after its <OK>.
long writes(int port, int sessions, const std::string& logPath, long limit)
{
    std::FILE* log = std::fopen(logPath.c_str(), "w");
    if (!log) throw std::runtime_error("cannot write " + logPath);
    std::mutex logMutex;
    std::atomic<long> acked{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= sessions; ++t) {
        threads.emplace_back([&, t] {
            try {
                Connection c = openSession(port);
                for (long i = 1; i <= limit; ++i) {
                    auto r = c.request('x', "s ^kw(" + str(t) + "," + str(i) + ")=" + str(i));
                    if (r.back().header != "<OK>") break;
                    std::lock_guard lock(logMutex);
                    std::fprintf(log, "%d %ld\n", t, i);
                    std::fflush(log);
                    acked++;
                }
            } catch (const std::exception&) {
                // the server was killed: the end of this session's load
            }
        });
    }
    for (auto& th : threads) th.join();
    std::fclose(log);
    std::printf("writes: %ld updates acknowledged\n", acked.load());
    return 0;
}

long verify(int port, const std::string& logPath)
{
    std::ifstream in(logPath);
    Connection c = openSession(port);
    long checked = 0, missing = 0;
    int t;
    long i;
    while (in >> t >> i) {
        std::string v = c.readValue("$g(^kw(" + str(t) + "," + str(i) + "))");
        if (v != str(i)) {
            if (missing < 10) std::fprintf(stderr, "missing ^kw(%d,%ld): '%s'\n", t, i, v.c_str());
            missing++;
        }
        checked++;
    }
    std::printf("verify: %ld acknowledged updates checked, %ld missing\n", checked, missing);
    return missing;
}

long churn(int port, int count)
{
    for (int i = 0; i < count; ++i) {
        Connection c(port);
        if (i % 2) c.read();
    }
    Connection c = openSession(port);
    bool alive = !c.readValue("$h").empty();
    std::printf("churn: %d connections opened and dropped; server %s\n", count, alive ? "still answers" : "DOES NOT ANSWER");
    return alive ? 0 : 1;
}

// Holds 'count' connections that never speak, then times the open of a real session.
long silent(int port, int count)
{
    std::vector<Connection> held;
    for (int i = 0; i < count; ++i) held.emplace_back(port);
    auto start = std::chrono::steady_clock::now();
    Connection c = openSession(port);
    bool alive = !c.readValue("$h").empty();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("silent: %d connections held; a real session opened and answered in %lld ms\n", count, (long long)ms);
    return alive ? 0 : 1;
}

// 'threads' x 'each' logons of 'user' with wrong passwords: MR:cr, then at once the logon and a
// request that would mark the job ^INTRUDER. Answers the number that got in.
long wrongLogons(int port, int threads, int each, const std::string& user)
{
    std::atomic<long> tried{0}, inside{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                try {
                    Connection main(port);
                    std::string pw = "guess" + str(t * each + i);
                    std::string body;
                    for (const std::string& item : {user, pw, std::string("load")}) body += char(item.size() + 2) + std::string("\x01") + item;
                    main.send("MR:cr:USER:" + str(long(body.size())) + '\0' + body);
                    auto open = main.read();
                    std::size_t colon = open.header.find(':', 10);
                    Connection job(std::stoi(open.header.substr(10, colon - 10)));
                    job.send("lg:" + open.header.substr(colon + 1) + '\0');
                    const std::string cmd = "s ^INTRUDER($j)=1";
                    job.send("x\0"s + str(long(cmd.size())) + '\0' + cmd);
                    ++tried;
                    // A logon without an accepted check at most waits for its login: the
                    // request must not run.
                    if (job.read().header.rfind("<OK>", 0) == 0 && job.reply().back().header == "<OK>") ++inside;
                } catch (const std::exception&) {
                    ++tried;  // refused and closed
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    std::printf("wronglogons: %ld wrong logons of %s tried in %d parallel clients; %ld got in\n", tried.load(), user.c_str(), threads,
                inside.load());
    return inside;
}

// Loads 'count' facts into cube "T" (three dimensions, one measure) in one request, after one
// update that keeps the calls out of step with the engine's commit interval; prints the rate
// when the server lets it finish.
long factLoad(int port, long count)
{
    Connection c = openSession(port);
    auto start = std::chrono::steady_clock::now();
    auto r = c.request('x', "s ^BIG=1 f i=1:1:" + str(count) + " d AddFactData^OV51(\"T\",$lb(i),$lb(\"g\",i,\"p\"))");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.expectOk(r, "fact load");
    std::printf("factload: %ld facts in %.2f s = %.0f facts/s\n", count, s, count / s);
    return 0;
}

// The store check after a crash: $$Check^OV5UR and the facts of cube 1.
long storeCheck(int port)
{
    Connection c = openSession(port);
    std::string problems = c.readValue("$$Check^OV5UR(,.out)");
    std::string first = c.readValue("$g(out(1))");
    std::string facts = c.readValue("+$g(^R9(\"F\",1))");
    std::printf("storecheck: %s facts stored, %s problem(s)%s%s\n", facts.c_str(), problems.c_str(), first.empty() ? "" : ": ", first.c_str());
    return problems == "0" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() == 4 && a[0] == "mixed") return mixed(std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3])) ? 1 : 0;
        if (a.size() == 5 && a[0] == "writes") return int(writes(std::stoi(a[1]), std::stoi(a[2]), a[3], std::stol(a[4])));
        if (a.size() == 3 && a[0] == "verify") return verify(std::stoi(a[1]), a[2]) ? 1 : 0;
        if (a.size() == 3 && a[0] == "churn") return int(churn(std::stoi(a[1]), std::stoi(a[2])));
        if (a.size() == 3 && a[0] == "silent") return int(silent(std::stoi(a[1]), std::stoi(a[2])));
        if (a.size() == 5 && a[0] == "wronglogons") return wrongLogons(std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3]), a[4]) ? 1 : 0;
        if (a.size() == 3 && a[0] == "factload") return int(factLoad(std::stoi(a[1]), std::stol(a[2])));
        if (a.size() == 2 && a[0] == "storecheck") return int(storeCheck(std::stoi(a[1])));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "server_load: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: server_load mixed PORT SESSIONS REQUESTS | writes PORT SESSIONS LOGFILE LIMIT |\n"
                 "       verify PORT LOGFILE | churn PORT COUNT | silent PORT COUNT |\n"
                 "       wronglogons PORT THREADS EACH USER | factload PORT COUNT | storecheck PORT\n");
    return 2;
}
