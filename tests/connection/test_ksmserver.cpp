// TKsmConnect against a real kestrumd (from OV_BIN_DIR; the suite skips when it is not built):
// open in redirect and direct mode, round trips of binary and long values, chunks with and
// without a group-read handler, an M error's text, breaking a running request, reconnecting
// after the server restarts.
#include "connection/ksmconnect.h"

#include "conn_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace connserver;

namespace {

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
  // A break that reaches the session before its request runs is not kept, so on a loaded
  // machine the first one may be lost: it is sent again while the request still runs.
  std::atomic<bool> done{false};
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (;;) {
      k.CancelGroupRead(); // uses its own connection; safe beside the blocked request
      for (int i = 0; i < 40 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (done) return;
    }
  });
  std::string answer = k.Execute("f  ");
  done = true;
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
    EXPECT_STREQ(e.what(), "Socket error. Code 104: Connection reset by peer.");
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
      EXPECT_STREQ(e.what(), "Socket error. Code 104: Connection reset by peer.");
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

TEST(KsmServer, EventsOfAnotherSessionInOrderOnlyWhileSubscribed) {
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
  listener.SubscribeEvent("Orders", true);
  listener.SubscribeEvent("Stock", false);
  // Two events from one request of the other session, with bytes that look like framing.
  const std::string odd = std::string("x\0<OK>\0y", 9);
  sender.Write("p", odd);
  sender.Execute("d Notify^%srv(\"Orders\",p),Notify^%srv(\"Stock\",\"s1\")");
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; })) << seen.size();
  EXPECT_EQ(seen, (std::vector<std::string>{"Orders/" + odd, "Stock/s1"}));

  // After unsubscribing, only the other event arrives.
  listener.UnsubscribeEvent("Orders");
  sender.Execute("d Notify^%srv(\"Orders\",\"lost\"),Notify^%srv(\"Stock\",\"s2\")");
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen.back(), "Stock/s2");
  EXPECT_EQ(listener.Read("1+1"), "2") << "requests go on after the events";
  EXPECT_EQ(seen.size(), 3u);
}
