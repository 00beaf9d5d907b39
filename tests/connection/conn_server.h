// Test fixture for the connection suites that talk to a real kestrumd (suites skip when it has
// not been built): the shared server helper in one open mode, and opening a TKsmConnect on it.
#pragma once

#include "connection/ksmconnect.h"
#include "tests/support/kestrumd_server.h"

#include "conn_peer.h"
#include "conn_qt.h"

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

using connqt::app;
using connqt::pumpUntil;

} // namespace connserver

#define NEED_SERVER(s)                                                                   \
  if (connserver::serverBinary().empty()) GTEST_SKIP() << "kestrumd is not built";       \
  ASSERT_TRUE((s).ok()) << (s).log()
