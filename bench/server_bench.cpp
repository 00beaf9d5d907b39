// Throughput of kestrumd on loopback: round trips per second of Read $h with 1 and 8 sessions,
// and streaming throughput of 100 MB of wo^%srv chunks. Starts its own server (build/bin/kestrumd
// or $KESTRUMD) in a temporary data directory.
#include "server_wire.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct ServerUnderTest {
    fs::path dir;
    pid_t pid = -1;
    int port = 0;

    ServerUnderTest()
    {
        fs::path bin = std::getenv("KESTRUMD") ? fs::path(std::getenv("KESTRUMD"))
                                               : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "kestrumd";
        dir = fs::temp_directory_path() / ("kestrum_bench_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        std::string init = bin.string() + " init " + dir.string() + "/data >/dev/null";
        if (std::system(init.c_str()) != 0) throw std::runtime_error("kestrumd init failed");
        fs::path log = dir / "log";
        pid = ::fork();
        if (pid == 0) {
            std::string data = (dir / "data").string();
            std::freopen(log.c_str(), "w", stderr);
            ::execl(bin.c_str(), bin.c_str(), "serve", data.c_str(), "--port", "0", "--job-port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::regex re(R"(listening on \S+ port (\d+))");
        for (int i = 0; i < 200 && port == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::ifstream in(log);
            std::stringstream ss;
            ss << in.rdbuf();
            std::string text = ss.str();
            std::smatch m;
            if (std::regex_search(text, m, re)) port = std::stoi(m[1]);
        }
        if (port == 0) throw std::runtime_error("kestrumd did not start");
    }
    ~ServerUnderTest()
    {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        fs::remove_all(dir);
    }
};

ServerUnderTest& server()
{
    static ServerUnderTest s;
    return s;
}

void BM_ReadH(benchmark::State& state)
{
    benchwire::Connection c = benchwire::openSession(server().port);
    for (auto _ : state) benchmark::DoNotOptimize(c.readValue("$h"));
    state.counters["round_trips_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadH)->Threads(1)->Threads(8)->UseRealTime();

void BM_Stream100MB(benchmark::State& state)
{
    benchwire::Connection c = benchwire::openSession(server().port);
    const std::size_t chunk = 32000;
    const long count = long((100u << 20) / chunk);
    c.expectOk(c.write("c", std::string(chunk, 'z')), "Write");
    std::size_t bytes = 0;
    for (auto _ : state) {
        c.send(std::string("x\0", 2) + [&] {
            std::string cmd = "f i=1:1:" + std::to_string(count) + " d wo^%srv(c)";
            return std::to_string(cmd.size()) + std::string(1, '\0') + cmd;
        }());
        for (;;) {
            benchwire::Message m = c.read();
            if (!m.isChunk()) break;
            bytes += m.body.size();
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_Stream100MB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
