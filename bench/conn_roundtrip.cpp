// Round trips per second of Read("$h") against kestrumd: through TKsmConnect and through a bare
// blocking socket that sends the same bytes and reads to the end of the reply. The difference is
// the component's own overhead. kestrumd comes from OV_BIN_DIR or ../bin beside this program;
// the run is skipped without it.
#include "connection/ksmconnect.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One kestrumd in direct mode on a temporary data directory, for the whole run.
class Server {
public:
  Server() {
    fs::path bin;
    if (const char* dir = std::getenv("OV_BIN_DIR")) bin = fs::path(dir) / "kestrumd";
    if (bin.empty() || !fs::exists(bin)) bin = fs::read_symlink("/proc/self/exe").parent_path() / ".." / "bin" / "kestrumd";
    if (!fs::exists(bin)) return;
    char tmpl[] = "/tmp/ksmbench-XXXXXX";
    m_root = ::mkdtemp(tmpl);
    fs::path data = m_root / "data", log = m_root / "server.log";
    if (run({bin.string(), "init", data.string()}, log) != 0) return;
    m_port = freePort();
    std::ifstream in(data / "kestrum.ini");
    std::stringstream out;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Port=", 0) == 0) line = "Port=" + std::to_string(m_port);
      else if (line.rfind("JobPort=", 0) == 0) line = "JobPort=" + std::to_string(freePort());
      else if (line.rfind("Redirect=", 0) == 0) line = "Redirect=0";
      out << line << "\n";
    }
    in.close();
    std::ofstream(data / "kestrum.ini") << out.str();
    m_pid = ::fork();
    if (m_pid == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 2);
      ::execl(bin.c_str(), bin.c_str(), "serve", data.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
      int fd = connectTo(m_port);
      if (fd >= 0) {
        ::close(fd);
        m_ok = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Server() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    std::error_code ec;
    if (!m_root.empty()) fs::remove_all(m_root, ec);
  }
  bool ok() const { return m_ok; }
  int port() const { return m_port; }

private:
  static int run(const std::vector<std::string>& args, const fs::path& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path m_root;
  int m_port = 0;
  pid_t m_pid = -1;
  bool m_ok = false;
};

Server& server() {
  static Server s;
  return s;
}

void BM_KsmConnectRead(benchmark::State& state) {
  if (!server().ok()) {
    state.SkipWithError("kestrumd is not built");
    return;
  }
  TKsmConnect k;
  k.SetHost("127.0.0.1");
  k.SetServerPort(server().port());
  k.SetNameSpace("USER");
  k.SetActive(true);
  for (auto _ : state) benchmark::DoNotOptimize(k.Read("$h"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KsmConnectRead)->UseRealTime();

void BM_RawSocketRead(benchmark::State& state) {
  if (!server().ok()) {
    state.SkipWithError("kestrumd is not built");
    return;
  }
  int fd = connectTo(server().port());
  char buf[32768];
  std::string pending;
  auto readUntil = [&](const std::string& end) {
    for (;;) {
      size_t at = pending.find(end);
      if (at != std::string::npos) {
        pending.erase(0, at + end.size());
        return true;
      }
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
  };
  readUntil(std::string("\0", 1)); // the open reply
  const std::string request("r\0" "2\0" "$h", 6);
  const std::string ok("<OK>\0", 5);
  for (auto _ : state) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (!readUntil(ok)) {
      state.SkipWithError("connection lost");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSocketRead)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
