// Test fixture for the connection suites that talk to a real kestrumd (found through
// OV_BIN_DIR; suites skip when it has not been built): a data directory in a temporary folder,
// the server process serving it on free loopback ports, and opening a TKsmConnect on it.
#pragma once

#include "connection/ksmconnect.h"

#include "conn_peer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace connserver {

namespace fs = std::filesystem;

inline fs::path serverBinary() {
  const char* dir = std::getenv("OV_BIN_DIR");
  if (!dir) return {};
  fs::path p = fs::path(dir) / "kestrumd";
  return fs::exists(p) ? p : fs::path();
}

inline int runWait(const std::vector<std::string>& args, const fs::path& errFile) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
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

inline bool canConnect(int port) {
  TTcpClient c;
  c.SetRemoteHost("127.0.0.1");
  c.SetRemotePort(std::to_string(port));
  c.Open();
  return c.Connected();
}

// A kestrumd data directory in a temporary folder and the server process serving it.
class Server {
public:
  explicit Server(bool redirect) {
    m_bin = serverBinary();
    char tmpl[] = "/tmp/ksmconn-XXXXXX";
    m_root = ::mkdtemp(tmpl);
    m_dir = m_root / "data";
    m_log = m_root / "server.log";
    m_ok = runWait({m_bin.string(), "init", m_dir.string()}, m_log) == 0;
    // Free ports are picked, then bound by the server: another program may take one in
    // between, so a failed start is tried again on new ports.
    bool initialised = m_ok;
    for (int attempt = 0; initialised && attempt < 3; ++attempt) {
      m_port = connpeer::FreePort();
      m_jobPort = connpeer::FreePort();
      while (m_jobPort == m_port) m_jobPort = connpeer::FreePort();
      writePorts(redirect);
      m_ok = true;
      start();
      if (m_ok) break;
    }
  }

  void writePorts(bool redirect) {
    std::ifstream in(m_dir / "kestrum.ini");
    std::stringstream out;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Port=", 0) == 0) line = "Port=" + std::to_string(m_port);
      else if (line.rfind("JobPort=", 0) == 0) line = "JobPort=" + std::to_string(m_jobPort);
      else if (line.rfind("Redirect=", 0) == 0) line = std::string("Redirect=") + (redirect ? "1" : "0");
      out << line << "\n";
    }
    in.close();
    std::ofstream(m_dir / "kestrum.ini") << out.str();
  }
  ~Server() {
    stop();
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  bool ok() const { return m_ok; }
  int port() const { return m_port; }
  std::string log() const {
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void start() {
    m_pid = ::fork();
    if (m_pid == 0) {
      int fd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(m_bin.c_str(), m_bin.c_str(), "serve", m_dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!canConnect(m_port)) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid || std::chrono::steady_clock::now() > end) {
        m_ok = false;
        m_pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

private:
  fs::path m_bin, m_root, m_dir, m_log;
  bool m_ok = false;
  int m_port = 0, m_jobPort = 0;
  pid_t m_pid = -1;
};

inline void openOn(TKsmConnect& k, const Server& s, const std::string& ns = "USER") {
  k.SetHost("127.0.0.1");
  k.SetServerPort(s.port());
  k.SetNameSpace(ns);
  k.SetActive(true);
}

inline QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "connection_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

// Runs the Qt event loop until "done" holds or a generous limit passes.
template <class F>
bool pumpUntil(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

} // namespace connserver

#define NEED_SERVER(s)                                                                   \
  if (connserver::serverBinary().empty()) GTEST_SKIP() << "kestrumd is not built";       \
  ASSERT_TRUE((s).ok()) << (s).log()
