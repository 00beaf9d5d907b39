// TKsmConnect against a real kestrumd (from OV_BIN_DIR; the suite skips when it is not built):
// open in redirect and direct mode, round trips of binary and long values, chunks with and
// without a group-read handler, an M error's text, breaking a running request, reconnecting
// after the server restarts.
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
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path serverBinary() {
  const char* dir = std::getenv("OV_BIN_DIR");
  if (!dir) return {};
  fs::path p = fs::path(dir) / "kestrumd";
  return fs::exists(p) ? p : fs::path();
}

int runWait(const std::vector<std::string>& args, const fs::path& errFile) {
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

bool canConnect(int port) {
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

#define NEED_SERVER(s)                                                        \
  if (serverBinary().empty()) GTEST_SKIP() << "kestrumd is not built";        \
  ASSERT_TRUE((s).ok()) << (s).log()

void openOn(TKsmConnect& k, const Server& s, const std::string& ns = "USER") {
  k.SetHost("127.0.0.1");
  k.SetServerPort(s.port());
  k.SetNameSpace(ns);
  k.SetActive(true);
}

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "test_ksmserver";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

bool isHorolog(const std::string& h) {
  size_t comma = h.find(',');
  if (comma == std::string::npos || comma == 0 || comma + 1 == h.size()) return false;
  for (size_t i = 0; i < h.size(); ++i)
    if (i != comma && (h[i] < '0' || h[i] > '9')) return false;
  return true;
}

} // namespace

TEST(KsmServer, OpenInRedirectAndDirectMode) {
  for (bool redirect : {true, false}) {
    SCOPED_TRACE(redirect ? "redirect" : "direct");
    if (serverBinary().empty()) GTEST_SKIP() << "kestrumd is not built";
    Server s(redirect);
    ASSERT_TRUE(s.ok()) << s.log();
    TKsmConnect k;
    openOn(k, s);
    ASSERT_TRUE(k.Active());
    EXPECT_EQ(k.ActiveSession(), redirect) << "only a logon gives a job id";
    EXPECT_TRUE(isHorolog(k.Read("$h"))) << k.Read("$h");
    k.SetActive(false);
    EXPECT_FALSE(k.Active());
  }
}

TEST(KsmServer, RoundTripsOfBinaryAndLongValues) {
  Server s(true);
  NEED_SERVER(s);
  TKsmConnect k;
  openOn(k, s);
  ASSERT_TRUE(k.Active());

  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  struct Row {
    const char* name;
    std::string value;
  };
  const Row rows[] = {
      {"empty", ""},
      {"every byte", binary},
      {"NULs and tags", std::string("\0<OK>\0<GO ON>:3\0", 16)},
      {"long", std::string(100000, 'a') + binary + std::string(70000, 'z')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    k.Write("x", row.value);
    std::string whole;
    k.OnGroupRead = [&](TKsmConnect*, const std::string& v, bool&) { whole += v; };
    whole += k.Read("x");
    EXPECT_EQ(whole, row.value);
    k.OnGroupRead = nullptr;
    std::string last = k.Read("x");
    if (row.value.size() > ksm::kReceiveBufferSize) {
      EXPECT_LT(last.size(), row.value.size()) << "without a handler only the last chunk answers";
      EXPECT_EQ(row.value.substr(row.value.size() - last.size()), last);
    } else {
      EXPECT_EQ(last, row.value);
    }
  }
  k.Kill("x");
  EXPECT_EQ(k.Read("$d(x)"), "0");
}

TEST(KsmServer, OutputChunksOfExecute) {
  Server s(true);
  NEED_SERVER(s);
  TKsmConnect k;
  openOn(k, s);
  std::vector<std::string> seen;
  k.OnGroupRead = [&](TKsmConnect*, const std::string& v, bool&) { seen.push_back(v); };
  EXPECT_EQ(k.Execute("d wo^%srv(\"one\") d wo^%srv(\"two\")"), "two");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST(KsmServer, MErrorTextAndTheSessionLivesOn) {
  Server s(true);
  NEED_SERVER(s);
  TKsmConnect k;
  openOn(k, s);
  k.Write("keep", "1");
  try {
    k.Read("nosuchvar");
    ADD_FAILURE() << "no error";
  } catch (const EMConnectError& e) {
    std::string text = e.what();
    EXPECT_EQ(text.rfind("Internal server error: '<UNDEFINED>", 0), 0u) << text;
    const std::string tail = " Last Executed Command: r_$C(0)_9_$C(0)_nosuchvar";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
  EXPECT_TRUE(k.Active());
  EXPECT_EQ(k.Read("keep"), "1");
}

TEST(KsmServer, CancelGroupReadBreaksARunningRequest) {
  Server s(true);
  NEED_SERVER(s);
  TKsmConnect k;
  openOn(k, s);
  k.SetRaiseBreakFlowError(false);
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    k.CancelGroupRead(); // uses its own connection; safe beside the blocked request
  });
  std::string answer = k.Execute("f  ");
  breaker.join();
  EXPECT_NE(answer.find("ZBRKF"), std::string::npos) << answer;
  EXPECT_TRUE(k.Active());
  EXPECT_TRUE(isHorolog(k.Read("$h")));
}

TEST(KsmServer, ReconnectAfterTheServerRestarts) {
  Server s(true);
  NEED_SERVER(s);
  TKsmConnect k;
  openOn(k, s);
  k.Write("x", "1");
  s.stop();
  s.start();
  ASSERT_TRUE(s.ok()) << s.log();
  try {
    k.Read("$h");
    ADD_FAILURE() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_STREQ(e.what(), "Windows socket error. Code 10054: Connection reset by peer.");
  }
  EXPECT_FALSE(k.Active());
  k.SetActive(true);
  ASSERT_TRUE(k.Active());
  EXPECT_TRUE(isHorolog(k.Read("$h")));
}

TEST(KsmServer, RequestAfterTheServerWentAwayWhileIdle) {
  app();
  for (bool redirect : {true, false}) {
    SCOPED_TRACE(redirect ? "redirect" : "direct");
    if (serverBinary().empty()) GTEST_SKIP() << "kestrumd is not built";
    Server s(redirect);
    ASSERT_TRUE(s.ok()) << s.log();
    TKsmConnect k;
    openOn(k, s);
    ASSERT_TRUE(k.Active());
    s.stop();
    // The idle notification sees the close: the socket closes, the component stays active.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (k.Socket().Active() && std::chrono::steady_clock::now() < end)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(k.Socket().Active());
    EXPECT_TRUE(k.Active());
    s.start();
    ASSERT_TRUE(s.ok()) << s.log();
    // The request reopens the socket silently and meets a server that lost the session.
    try {
      k.Read("$h");
      ADD_FAILURE() << "no error";
    } catch (const EMConnectError& e) {
      EXPECT_STREQ(e.what(), "Connect does not exist.");
    } catch (const ESocketError& e) {
      // The job port may also just close the connection it does not know.
      EXPECT_STREQ(e.what(), "Windows socket error. Code 10054: Connection reset by peer.");
    }
    EXPECT_FALSE(k.Active());
    k.SetActive(true);
    EXPECT_TRUE(isHorolog(k.Read("$h")));
  }
}

TEST(KsmServer, SubscribedEventReachesTheHandlerWhileIdle) {
  app();
  Server s(true);
  NEED_SERVER(s);
  TKsmConnect listener, sender;
  openOn(listener, s);
  openOn(sender, s);
  std::vector<std::string> seen;
  listener.OnServerEvent = [&](TKsmConnect*, const std::string& name, const std::string& params) {
    seen.push_back(name + "/" + params);
  };
  listener.SubscribeEvent("Orders", false);
  sender.Execute("d Notify^%srv(\"Orders\",\"p1\")");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.empty() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(seen, std::vector<std::string>{"Orders/p1"});
  EXPECT_TRUE(isHorolog(listener.Read("$h"))) << "the session goes on after the event";
  listener.UnsubscribeEvent("Orders");
}
