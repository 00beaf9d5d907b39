// Test fixture for the connection suites that talk to a real kestrumd (suites skip when it has
// not been built): the shared server helper in one open mode, and opening a TKsmConnect on it.
#pragma once

#include "connection/ksmconnect.h"
#include "tests/support/kestrumd_server.h"

#include "conn_peer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace connserver {

namespace fs = std::filesystem;

inline fs::path serverBinary() { return ovtest::kestrumdBinary(); }

// A kestrumd data directory in a temporary folder and the server serving it, in redirect or
// direct open mode; start() after stop() restarts it on the same ports.
class Server : public ovtest::KestrumdServer {
public:
  explicit Server(bool redirect) : KestrumdServer("ksmconn"), m_redirect(redirect) { start(); }
  bool start() { return KestrumdServer::start(m_redirect); }

private:
  bool m_redirect;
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
