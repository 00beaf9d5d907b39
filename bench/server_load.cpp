// Load tool for kestrumd (driven by server_load.sh): concurrent mixed requests with every reply
// checked, a write load whose acknowledged updates are logged for a check after a crash, a
// check of that log, and connection churn. Loopback only.
#include "server_wire.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using benchwire::Connection;
using benchwire::openSession;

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

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() == 4 && a[0] == "mixed") return mixed(std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3])) ? 1 : 0;
        if (a.size() == 5 && a[0] == "writes") return int(writes(std::stoi(a[1]), std::stoi(a[2]), a[3], std::stol(a[4])));
        if (a.size() == 3 && a[0] == "verify") return verify(std::stoi(a[1]), a[2]) ? 1 : 0;
        if (a.size() == 3 && a[0] == "churn") return int(churn(std::stoi(a[1]), std::stoi(a[2])));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "server_load: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: server_load mixed PORT SESSIONS REQUESTS | writes PORT SESSIONS LOGFILE LIMIT |\n"
                 "       verify PORT LOGFILE | churn PORT COUNT\n");
    return 2;
}
