// TKsmConnect against a scripted peer: the open and logon replies, the exact request bytes, the
// reply loop (chunks, callbacks, events, lone NULs, break errors, server errors), split
// messages, socket failures and their texts, property rules, and idle messages through Qt.
#include "connection/ksmconnect.h"

#include "conn_peer.h"
#include "conn_qt.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

using namespace connpeer;

namespace {

using connqt::app;
using connqt::pumpUntil;

void target(TKsmConnect& k, int port) {
  k.SetHost("127.0.0.1");
  k.SetServerPort(port);
}

// A direct open ("<OK>:k1"), then "body", then waiting until the client closes.
Script direct(std::function<void(Conn&)> body) {
  // The body is copied into the script, so the caller's function object need not outlive the call.
  // The open reply goes first because the client sends nothing before the server's first message.
  // waitClose holds the connection until the client closes it, so the peer thread ends only after
  // the test calls SetActive(false) or destroys the client.
  return [body](Conn& c) {
    c.send(B("<OK>:k1\0"));
    if (body) body(c);
    c.waitClose();
  };
}

// Builds an expected list body with TMList from one or two strings, so expected bytes use the same
// encoding the client uses for its own lists.
std::string lb(const std::string& a) { return TMList().lb(a); }
std::string lb(const std::string& a, const std::string& b) { return TMList().lb(a, b); }

// Returns the what() text of any std::exception, so EMConnectError and ESocketError can be
// compared the same way; "(no error)" marks a call that returned normally.
template <class F>
std::string errorText(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The client's text for a refused connect: the socket code and system message, then a hint after a
// carriage return.
const std::string kRefused =
    "Socket error. Code 111: Connection refused. Can't establish connection with "
    "database.\rCheck server is running.";

} // namespace

// ====================================================================== opening

TEST(KsmOpen, RepliesToTheOpen) {
  // One open reply per row, with the expected exception text, Active flag, MError text and
  // SessionKey.
  struct Row {
    const char* name;
    std::string reply;
    std::string error; // "" when none
    bool active;
    std::string mError, key;
  };
  // Rows show that bytes before the tag are skipped, that each refusal tag has its own text, and
  // that "<OK>" without a key is a format error whose MError differs from the tag. A redirect that
  // gives a port but no key fails quietly, with no exception.
  const Row rows[] = {
      {"direct", B("<OK>:abc\0"), "", true, "", "abc"},
      {"bytes before the tag", B("xx<OK>:k9\0"), "", true, "", "k9"},
      {"no job", B("<NO JOB>\0"), "Can't create new job.", false, "<NO JOB>", ""},
      {"no session", B("<NO SESSION>\0"), "Can't create session.", false, "<NO SESSION>", ""},
      {"invalid type", B("<INVALID TYPE>\0"), "Invalid command type.", false, "<INVALID TYPE>", ""},
      {"connect alone", B("<CONNECT>\0"), "Unknown error.", false, "<CONNECT>", ""},
      {"ok alone", B("<OK>\0"), "Not compatible server data format.", false,
       "Unknown format of received data.", ""},
      {"redirect without key", B("<CONNECT>:5001\0"), "", false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own peer; the script captures the row by reference, which holds because
    // peer.join() runs before the next iteration.
    Peer peer({[&](Conn& c) {
      c.send(row.reply);
      c.waitClose();
    }});
    TKsmConnect k;
    target(k, peer.port());
    // endedWith starts true, so a row that expects false fails if OnEndConnect never fires or
    // reports the wrong value.
    bool began = false, ended = false, endedWith = true;
    k.OnBeginConnect = [&](TKsmConnect*) { began = true; };
    k.OnEndConnect = [&](TKsmConnect*, bool connected) { ended = true; endedWith = connected; };
    std::string error;
    // Only EMConnectError is caught, so any other exception type fails the row instead of passing
    // as a known error.
    try {
      k.SetActive(true);
    } catch (const EMConnectError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(k.Active(), row.active);
    EXPECT_EQ(k.MError(), row.mError);
    EXPECT_EQ(k.SessionKey(), row.key);
    // No row sets a job id, because only the logon reply on a redirect does (see
    // RedirectLogsOnAndSendsTheClientAddress).
    EXPECT_FALSE(k.ActiveSession());
    EXPECT_TRUE(began);
    EXPECT_TRUE(ended);
    EXPECT_EQ(endedWith, row.active);
    // SetActive(false) also runs after a failed open, so it must be harmless on a client that
    // never became active.
    k.SetActive(false);
    peer.join();
    // received().at(0) holds every byte the peer read on its first connection; empty means the
    // client only listened.
    EXPECT_EQ(peer.received().at(0), "") << "nothing is sent before the server's first message";
  }
}

// With htEvent, the error goes to OnConnectError and SetActive returns normally. The client still
// ends inactive, and exactly one ceNoJob is reported.
TEST(KsmOpen, ErrorHandlerEventReportsWithoutRaising) {
  Peer peer({[](Conn& c) {
    c.send(B("<NO JOB>\0"));
    c.waitClose();
  }});
  TKsmConnect k;
  target(k, peer.port());
  k.SetErrorHandler(htEvent);
  std::vector<TConnectError> seen;
  k.OnConnectError = [&](TKsmConnect*, TConnectError e) { seen.push_back(e); };
  EXPECT_NO_THROW(k.SetActive(true));
  EXPECT_FALSE(k.Active());
  EXPECT_EQ(seen, std::vector<TConnectError>{ceNoJob});
}

// The main peer answers "<CONNECT>:port:key". The client then opens a second connection to that
// port, sends "lg:key", takes "<OK>:123" as JobId, and sends its address list as an "si" request.
// Both requests arrive on the job peer's single connection.
TEST(KsmOpen, RedirectLogsOnAndSendsTheClientAddress) {
  Peer job({[](Conn& c) {
    std::string lg = c.readRequest();
    c.send(B("<OK>:123\0"));
    c.readRequest(); // si
    c.send(B("<OK>\0"));
    c.waitClose();
  }});
  // Declared after job so its script can read job.port(); job is captured by reference and joined
  // later.
  Peer main({[&](Conn& c) {
    c.send("<CONNECT>:" + std::to_string(job.port()) + ":abc" + std::string(1, '\0'));
    c.waitClose();
  }});
  TKsmConnect k;
  target(k, main.port());
  k.SetActive(true);
  EXPECT_TRUE(k.Active());
  EXPECT_EQ(k.JobId(), "123");
  EXPECT_TRUE(k.ActiveSession());
  k.SetActive(false);
  job.join();
  main.join();
  const std::string got = job.received().at(0);
  // The si body is the TMList of GetClientIP(), preceded by its decimal length and a NUL.
  const std::string si = lb(k.GetClientIP());
  EXPECT_EQ(got, B("lg:abc\0") + "si:" + std::to_string(si.size()) + std::string(1, '\0') + si);
  // JobId is not cleared by SetActive(false), so ActiveSession still reports a session after the
  // socket is gone.
  EXPECT_TRUE(k.ActiveSession()) << "the job id outlives the connection";
}

// The job peer's reply to "lg" decides the result. "<INVALID TYPE>" gives the same text as at
// open, and any other tag counts as a format error.
TEST(KsmOpen, LogonReplies) {
  struct Row {
    const char* name;
    std::string reply, error;
  };
  const Row rows[] = {
      {"invalid type", B("<INVALID TYPE>\0"), "Invalid command type."},
      {"other tag", B("<NO>\0"), "Not compatible server data format."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The job peer reads the lg request before replying, so the reply cannot arrive ahead of the
    // logon.
    Peer job({[&](Conn& c) {
      c.readRequest();
      c.send(row.reply);
      c.waitClose();
    }});
    Peer main({[&](Conn& c) {
      c.send("<CONNECT>:" + std::to_string(job.port()) + ":abc" + std::string(1, '\0'));
      c.waitClose();
    }});
    TKsmConnect k;
    target(k, main.port());
    EXPECT_EQ(errorText([&] { k.SetActive(true); }), row.error);
    EXPECT_FALSE(k.Active());
  }
}

// With Authorization active, the client speaks first: "MR:cr:" plus the namespace, then the list
// length, a NUL and the user/password/application list. The peer reads before sending its open
// reply. The quote in the password checks that the value goes through TMList unchanged.
TEST(KsmOpen, AuthorizationSendsTheLoginList) {
  Peer peer({[](Conn& c) {
    c.readRequest();
    c.send(B("<OK>:k\0"));
    c.waitClose();
  }});
  TKsmConnect k;
  target(k, peer.port());
  k.SetNameSpace("USER");
  k.Authorization().SetActive(true);
  k.Authorization().SetUserName("ann");
  k.Authorization().SetPassword("p\"w");
  k.Authorization().SetApplication("OV");
  k.SetActive(true);
  ASSERT_TRUE(k.Active());
  k.SetActive(false);
  peer.join();
  std::string body = TMList().lb(std::string("ann"), std::string("p\"w"), std::string("OV"));
  EXPECT_EQ(peer.received().at(0), "MR:cr:USER:" + std::to_string(body.size()) + std::string(1, '\0') + body);
}

// Each failure surfaces as exception text built from the socket code and the system message. The
// unresolvable ".invalid" name gives the resolver's code -2 instead of a connect error.
TEST(KsmOpen, SocketFailureTexts) {
  {
    TKsmConnect k;
    target(k, FreePort());
    EXPECT_EQ(errorText([&] { k.SetActive(true); }), kRefused);
    EXPECT_FALSE(k.Active());
  }
  {
    TKsmConnect k;
    k.SetHost("no-such-host.invalid");
    k.SetServerPort(5000);
    EXPECT_EQ(errorText([&] { k.SetActive(true); }), "Socket error. Code -2: Name or service not known.");
    EXPECT_FALSE(k.Active());
  }
  {
    // With Host empty the socket connects to ServerAddress.
    TKsmConnect k;
    // Host is left empty here, so the connect target is taken from ServerAddress.
    k.SetServerAddress("127.0.0.1");
    k.SetServerPort(FreePort());
    EXPECT_EQ(errorText([&] { k.SetActive(true); }), kRefused);
  }
}

// Host, ServerAddress and ServerPort are locked while active: setting them throws
// ceCannotChangeProperty and keeps the old value. NameSpace stays writable.
TEST(KsmOpen, PropertiesWhileActive) {
  Peer peer({direct(nullptr)});
  TKsmConnect k;
  target(k, peer.port());
  k.SetActive(true);
  ASSERT_TRUE(k.Active());
  // Every setter must throw; ADD_FAILURE records one that returns normally.
  for (auto set : std::vector<std::function<void()>>{[&] { k.SetHost("other"); },
                                                      [&] { k.SetServerAddress("other"); },
                                                      [&] { k.SetServerPort(1); }}) {
    try {
      set();
      ADD_FAILURE() << "no error";
    } catch (const EMConnectError& e) {
      EXPECT_STREQ(e.what(), "Can't change property.");
      EXPECT_EQ(e.Code, ceCannotChangeProperty);
    }
  }
  EXPECT_EQ(k.Host(), "127.0.0.1");
  // Still empty, because the rejected SetServerAddress stored nothing.
  EXPECT_EQ(k.ServerAddress(), "");
  EXPECT_EQ(k.ServerPort(), peer.port());
  k.SetNameSpace("USER");
  EXPECT_EQ(k.NameSpace(), "USER");
}

// SetTimeOut takes minutes and TimeOut returns milliseconds. Writes of 5, 0 and -1 all read back
// 300000 (5 x 60000), and 100 and 1000 both read 6000000 (100 x 60000), so writes are held to
// 5..100 minutes. The default of 10000 ms is not a whole number of minutes.
TEST(KsmOpen, TimeOutIsWrittenInMinutesAndReadInMilliseconds) {
  TKsmConnect k;
  EXPECT_EQ(k.TimeOut(), 10000);
  struct Row {
    int write, read;
  };
  for (Row r : {Row{5, 300000}, Row{0, 300000}, Row{-1, 300000}, Row{1000, 6000000}, Row{100, 6000000}}) {
    k.SetTimeOut(r.write);
    EXPECT_EQ(k.TimeOut(), r.read) << "after writing " << r.write;
  }
}

// A fresh client's defaults. A request before any open throws ceNotConnected instead of touching
// the socket.
TEST(KsmOpen, DefaultsAndRequestsWhileInactive) {
  TKsmConnect k;
  EXPECT_EQ(k.NameSpace(), "%SYS");
  EXPECT_EQ(k.ServerPort(), 0);
  EXPECT_TRUE(k.RaiseBreakFlowError());
  EXPECT_FALSE(k.StoreSession());
  EXPECT_EQ(k.ErrorHandler(), htException);
  EXPECT_EQ(k.ConnectType(), cntKestrum);
  EXPECT_FALSE(k.Authorization().Active());
  try {
    k.Read("$h");
    ADD_FAILURE() << "no error";
  } catch (const EMConnectError& e) {
    EXPECT_STREQ(e.what(), "Connect does not exist.");
    EXPECT_EQ(e.Code, ceNotConnected);
  }
}

// ====================================================================== request bytes

namespace {
// Builds the kind letter, a NUL, the decimal text length, a NUL and the text. For example,
// req('x', "d X") gives x, NUL, "3", NUL, "d X".
std::string req(char kind, const std::string& text) {
  return std::string(1, kind) + std::string(1, '\0') + std::to_string(text.size()) + std::string(1, '\0') + text;
}
} // namespace

// Each row makes one call on a fresh connection; the peer answers "<OK>" so the call returns, and
// then compares the bytes.
TEST(KsmRequest, ExactRequestBytes) {
  struct Row {
    const char* name;
    std::function<void(TKsmConnect&)> call;
    std::string bytes;
  };
  const std::string bin = B("a\0b\xff");
  // A write sends the name length, NUL and name, followed by the value length, NUL and value raw.
  // So Write("x","5") carries "1\0x1\0005", binary values keep their NUL and 0xff bytes, and an
  // empty value is just "0\0". SubscribeEvent doubles quotes in the name; its second argument is 1
  // to subscribe and 0 to unsubscribe, and its third is the flag.
  const Row rows[] = {
      {"read", [](TKsmConnect& k) { k.Read("$h"); }, B("r\0" "2\0" "$h")},
      {"write", [](TKsmConnect& k) { k.Write("x", "5"); }, B("w\0" "1\0" "x1\0" "5")},
      {"write binary", [&](TKsmConnect& k) { k.Write("v", bin); }, B("w\0" "1\0" "v4\0") + bin},
      {"write empty", [](TKsmConnect& k) { k.Write("abc", ""); }, B("w\0" "3\0" "abc0\0")},
      {"execute", [](TKsmConnect& k) { k.Execute("s x=1"); }, B("x\0" "5\0" "s x=1")},
      {"kill", [](TKsmConnect& k) { k.Kill("x"); }, B("k\0" "1\0" "x")},
      {"group read", [](TKsmConnect& k) { k.GroupRead("ab"); }, "fl:4" + std::string(1, '\0') + lb("ab")},
      {"read param", [](TKsmConnect& k) {
         // ReadParam ends each Query line with CRLF: "a\r\nb\r\n" is 6 bytes, hence the "6".
         k.Query() = {"a", "b"};
         k.ReadParam();
       }, B("r\0" "6\0" "a\r\nb\r\n")},
      {"subscribe", [](TKsmConnect& k) { k.SubscribeEvent("Orders", false); },
       req('x', "d SubsMsgs(\"Orders\",1,0,\"OnMsgCallBack\")")},
      {"subscribe quoted", [](TKsmConnect& k) { k.SubscribeEvent("a\"b", true); },
       req('x', "d SubsMsgs(\"a\"\"b\",1,1,\"OnMsgCallBack\")")},
      {"unsubscribe", [](TKsmConnect& k) { k.UnsubscribeEvent("Orders"); },
       req('x', "d SubsMsgs(\"Orders\",0,0,\"OnMsgCallBack\")")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Peer peer({direct([](Conn& c) {
      c.readRequest();
      c.send(B("<OK>\0"));
    })});
    TKsmConnect k;
    target(k, peer.port());
    k.SetActive(true);
    row.call(k);
    // Closing before join lets the direct script's waitClose return, so join does not block.
    k.SetActive(false);
    peer.join();
    EXPECT_EQ(peer.received().at(0), row.bytes);
  }
}

// ====================================================================== the reply loop

namespace {
// Frames one reply chunk: chunk("v1") is "<GO ON>:2", a NUL, then "v1".
std::string chunk(const std::string& body) {
  return "<GO ON>:" + std::to_string(body.size()) + std::string(1, '\0') + body;
}
// The terminator that ends every successful reply.
const std::string OK = B("<OK>\0");

// Runs "call" against a peer that answers the first request with "reply" (sent whole or byte
// by byte); answers what the peer received.
struct Exchange {
  // All bytes the peer read on its only connection, in order.
  std::string received;
};
// setup runs before SetActive, so handlers are in place for the whole exchange. after lets the
// peer answer a second request, such as a callback result. bytewise sends the reply one byte at a
// time to test reassembly across reads.
Exchange exchange(const std::string& reply, const std::function<void(TKsmConnect&)>& setup,
                  const std::function<void(TKsmConnect&)>& call, bool bytewise = false,
                  std::function<void(Conn&)> after = nullptr) {
  // Capturing by reference holds because peer.join() runs before exchange returns.
  Peer peer({direct([&](Conn& c) {
    c.readRequest();
    if (bytewise) c.sendBytewise(reply);
    else c.send(reply);
    if (after) after(c);
  })});
  Exchange ex;
  {
    // The client lives in its own block, so it is gone before peer.join() and the peer's waitClose
    // can finish.
    TKsmConnect k;
    target(k, peer.port());
    if (setup) setup(k);
    k.SetActive(true);
    call(k);
  }
  peer.join();
  ex.received = peer.received().at(0);
  return ex;
}
} // namespace

// Read returns the body of the last chunk before "<OK>"; earlier chunks go to OnGroupRead when it
// is set. With three chunks, the handler sees "a" and "b" and the answer is "c". Execute also
// passes the final chunk to the handler. A counted body may contain "<OK>" and NULs, and an id
// between the tag and the colon is ignored.
TEST(KsmReply, ChunksAndGroupRead) {
  struct Row {
    const char* name;
    std::string reply;
    bool handler;
    bool execute;
    std::string answer;
    std::vector<std::string> groupRead;
  };
  const Row rows[] = {
      {"one chunk", chunk("v1") + OK, true, false, "v1", {}},
      {"three chunks", chunk("a") + chunk("b") + chunk("c") + OK, true, false, "c", {"a", "b"}},
      {"three chunks, no handler", chunk("a") + chunk("b") + chunk("c") + OK, false, false, "c", {}},
      {"only ok", OK, true, false, "", {}},
      {"execute passes the answer on", chunk("a") + chunk("b") + OK, true, true, "b", {"a", "b"}},
      {"lone NULs are skipped", std::string(1, '\0') + chunk("a") + std::string(2, '\0') + OK, true, false, "a", {}},
      {"binary chunk", chunk(B("\0<OK>\0")) + OK, true, false, B("\0<OK>\0"), {}},
      {"chunk with id", B("<GO ON>17:3\0xyz") + OK, true, false, "xyz", {}},
  };
  // Every row runs twice, whole and byte by byte, and must give the same result.
  for (bool bytewise : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (bytewise ? " (byte by byte)" : ""));
      std::vector<std::string> seen;
      std::string answer;
      exchange(
          row.reply,
          [&](TKsmConnect& k) {
            // Rows without a handler still return the last chunk; the earlier chunks are simply
            // dropped.
            if (row.handler)
              k.OnGroupRead = [&](TKsmConnect*, const std::string& v, bool&) { seen.push_back(v); };
          },
          [&](TKsmConnect& k) { answer = row.execute ? k.Execute("d X") : k.Read("$$X"); }, bytewise);
      EXPECT_EQ(answer, row.answer);
      EXPECT_EQ(seen, row.groupRead);
    }
  }
}

// Setting cont to false stops the chunk loop after "a". Read then returns the next message whole,
// framing included, not just its body.
TEST(KsmReply, GroupReadHandlerStopsTheLoop) {
  std::string answer, reply;
  std::vector<std::string> seen;
  exchange(
      chunk("a") + chunk("b") + chunk("c") + OK,
      [&](TKsmConnect& k) {
        k.OnGroupRead = [&](TKsmConnect*, const std::string& v, bool& cont) {
          seen.push_back(v);
          cont = false;
        };
      },
      [&](TKsmConnect& k) {
        answer = k.Read("x");
        reply = k.ReplyText();
      });
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  EXPECT_EQ(answer, chunk("b")) << "the reply text stays the whole message just read";
}

// After a handler stops a reply, the rest of that reply is read and discarded: chunks are dropped,
// but events and callbacks inside it are still dispatched and the callback is answered. The rest
// is consumed either by idle notifications or by the start of the next request; the 20000-byte
// chunk spreads it over several reads.
TEST(KsmReply, TheRestOfAStoppedReplyIsSkipped) {
  for (bool idle : {false, true}) {
    SCOPED_TRACE(idle ? "rest arrives while idle" : "rest read by the next request");
    // Only the idle pass sets up the Qt application that pumpUntil drives.
    if (idle) app();
    const std::string body = lb("Ev", "x");
    const std::string event = "<ONMSGCALLBACK>0:" + std::to_string(body.size()) + std::string(1, '\0') + body;
    std::atomic<bool> stopped{false};
    Peer peer({direct([&](Conn& c) {
      c.readRequest();
      c.send(chunk("a") + chunk("b"));
      while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      c.send(chunk("c") + event + B("<CALLBACK>2:1\0q") + chunk(std::string(40000 / 2, 'd')) + OK);
      c.readRequest(); // the callback answer
      c.readRequest(); // the next request
      c.send(chunk("v2") + OK);
    })});
    TKsmConnect k;
    target(k, peer.port());
    k.SetActive(true);
    std::vector<std::string> seen;
    k.OnGroupRead = [&](TKsmConnect*, const std::string& v, bool& cont) {
      seen.push_back(v);
      cont = false;
    };
    k.OnServerEvent = [&](TKsmConnect*, const std::string& n, const std::string&) { seen.push_back("event " + n); };
    k.OnCallback = [&](TKsmConnect*, const std::string& c, std::string& r) {
      seen.push_back("callback " + c);
      r = "R";
    };
    k.Read("x");
    stopped = true;
    if (idle) {
      EXPECT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
    }
    // The handler is cleared so Read("y") collects its reply normally.
    k.OnGroupRead = nullptr;
    EXPECT_EQ(k.Read("y"), "v2");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "event Ev", "callback q"}));
    k.SetActive(false);
    peer.join();
    // The event has id 0, so no acknowledgement appears between the callback answer and the second
    // read.
    EXPECT_EQ(peer.received().at(0), B("r\0" "1\0" "x") + B("c\0" "1\0" "R") + B("r\0" "1\0" "y"));
  }
}

// "<CALLBACK>7:3" carries id 7 and a 3-byte command. The client runs OnCallback, sends "c", NUL,
// the result length, NUL and the result, then keeps reading the same request's reply.
TEST(KsmReply, CallbackInsideARequest) {
  std::string command, answer;
  Exchange ex = exchange(
      B("<CALLBACK>7:3\0abc"), [&](TKsmConnect& k) {
        k.OnCallback = [&](TKsmConnect*, const std::string& cmd, std::string& result) {
          command = cmd;
          result = "hello";
        };
      },
      [&](TKsmConnect& k) { answer = k.Read("$h"); }, false, [](Conn& c) {
        c.readRequest();
        c.send(chunk("v") + OK);
      });
  EXPECT_EQ(command, "abc");
  EXPECT_EQ(answer, "v");
  EXPECT_EQ(ex.received, B("r\0" "2\0" "$h") + B("c\0" "5\0" "hello"));
}

// With no OnCallback, the client still answers, with an empty result, so the server is not left
// waiting.
TEST(KsmReply, CallbackWithoutHandlerAnswersEmpty) {
  Exchange ex = exchange(
      B("<CALLBACK>7:3\0abc"), nullptr, [&](TKsmConnect& k) { k.Read("$h"); }, false, [](Conn& c) {
        c.readRequest();
        c.send(OK);
      });
  EXPECT_EQ(ex.received, B("r\0" "2\0" "$h") + B("c\0" "0\0"));
}

// An event inside a request goes to OnServerEvent with the list's first item as the name and the
// second as the parameters. A nonzero id is acknowledged with "<CALLBACK>id:0" and a NUL; id 0
// sends nothing. The following Kill shows that no other bytes come between.
TEST(KsmReply, ServerEventsInsideARequest) {
  struct Row {
    const char* name;
    std::string id;
    std::string ack;
  };
  const Row rows[] = {{"id 3 is acknowledged", "3", B("<CALLBACK>3:0\0")}, {"id 0 is not", "0", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string body = lb("Orders", "p1");
    std::string name, params;
    const std::string event = "<ONMSGCALLBACK>" + row.id + ":" + std::to_string(body.size()) + std::string(1, '\0') + body;
    Exchange ex = exchange(
        event + chunk("v") + OK,
        [&](TKsmConnect& k) {
          k.OnServerEvent = [&](TKsmConnect*, const std::string& n, const std::string& p) {
            name = n;
            params = p;
          };
        },
        [&](TKsmConnect& k) {
          EXPECT_EQ(k.Read("$h"), "v");
          k.Kill("y"); // the next request follows directly
        },
        false, [](Conn& c) {
          c.readRequest();
          c.send(OK);
        });
    EXPECT_EQ(name, "Orders");
    EXPECT_EQ(params, "p1");
    EXPECT_EQ(ex.received, B("r\0" "2\0" "$h") + row.ack + B("k\0" "1\0" "y"));
  }
}

// An unknown tag ends the request with ceNoJob. The text shows the reply and the last request with
// each NUL written as _$C(0)_, and names the last callback command if there was one. "<ZBRKF>" is
// returned as the answer instead of raising when RaiseBreakFlowError is off. In every row the
// session stays active.
TEST(KsmReply, ServerErrors) {
  struct Row {
    const char* name;
    std::string reply;
    bool raiseBreak;
    std::string error;  // "" when the request ends quietly
    std::string answer; // when quiet
  };
  const Row rows[] = {
      {"error tag", B("<ERROR>\0"), true,
       "Internal server error: '<ERROR>_$C(0)_' while executing  Last Executed Command: r_$C(0)_2_$C(0)_$h", ""},
      {"M error", B("<UNDEFINED>GetData+12^OV51 *idtable\0"), true,
       "Internal server error: '<UNDEFINED>GetData+12^OV51 *idtable_$C(0)_' while executing  Last Executed "
       "Command: r_$C(0)_2_$C(0)_$h",
       ""},
      {"break raised", B("<ZBRKF>\0"), true,
       "Internal server error: '<ZBRKF>_$C(0)_' while executing  Last Executed Command: r_$C(0)_2_$C(0)_$h", ""},
      {"break quiet", chunk("a") + B("<ZBRKF>\0"), false, "", B("<ZBRKF>\0")},
      {"after a callback", B("<CALLBACK>1:3\0abc") + B("<BAD>\0"), true,
       "Internal server error: '<BAD>_$C(0)_' while executing Last SuccessFull CallBack: abc Last Executed "
       "Command: r_$C(0)_2_$C(0)_$h",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error, answer;
    bool activeAfter = false;
    exchange(
        row.reply,
        [&](TKsmConnect& k) {
          k.SetRaiseBreakFlowError(row.raiseBreak);
          // An empty OnCallback gives the callback row an answer to send, so its reply continues
          // to the bad tag.
          k.OnCallback = [](TKsmConnect*, const std::string&, std::string&) {};
        },
        [&](TKsmConnect& k) {
          try {
            answer = k.Read("$h");
          } catch (const EMConnectError& e) {
            error = e.what();
            EXPECT_EQ(e.Code, ceNoJob);
          }
          activeAfter = k.Active();
        });
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(answer, row.answer);
    EXPECT_TRUE(activeAfter) << "an M error leaves the session open";
  }
}

// Untagged text up to a NUL goes to OnTerminalOutput, which may receive it in pieces, and
// ExecuteTerminal itself returns an empty answer.
TEST(KsmReply, TerminalOutput) {
  std::string out, answer;
  exchange(
      B("line 1\r\nline 2\0") + OK,
      [&](TKsmConnect& k) { k.OnTerminalOutput = [&](TKsmConnect*, const std::string& v) { out += v; }; },
      [&](TKsmConnect& k) { answer = k.ExecuteTerminal("w 1"); }, true);
  EXPECT_EQ(out, "line 1\r\nline 2");
  EXPECT_EQ(answer, "");
}

// The outer Read is blocked while OnGroupRead runs. The handler clears itself so the nested Read
// collects "n" without recursing. The outer Read then resumes with its buffered "b", and each
// "<OK>" the peer sends ends one of the two requests.
TEST(KsmReply, NestedRequestFromAHandler) {
  Peer peer({direct([](Conn& c) {
    c.readRequest();
    c.send(chunk("a") + chunk("b"));
    c.readRequest(); // the nested read, sent from OnGroupRead
    c.send(chunk("n") + OK);
    c.send(OK);
  })});
  TKsmConnect k;
  target(k, peer.port());
  k.SetActive(true);
  std::string nested;
  k.OnGroupRead = [&](TKsmConnect* s, const std::string&, bool&) {
    EXPECT_TRUE(s->GetBlocked());
    s->OnGroupRead = nullptr;
    nested = s->Read("1");
  };
  EXPECT_EQ(k.Read("x"), "b");
  EXPECT_EQ(nested, "n");
  EXPECT_FALSE(k.GetBlocked());
}

// ====================================================================== failures mid-reply

TEST(KsmFailure, PeerClosesInTheMiddleOfAReply) {
  struct Row {
    const char* name;
    std::string partial;
  };
  const Row rows[] = {
      {"nothing sent", ""},
      {"header cut", B("<GO ON>:10")},
      {"body cut", B("<GO ON>:10\0abc")},
      {"no end", chunk("v")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Peer peer({[&](Conn& c) {
      c.send(B("<OK>:k\0"));
      c.readRequest();
      c.send(row.partial);
      c.close();
    }});
    TKsmConnect k;
    target(k, peer.port());
    k.SetActive(true);
    try {
      k.Read("$h");
      ADD_FAILURE() << "no error";
    } catch (const ESocketError& e) {
      EXPECT_STREQ(e.what(), "Socket error. Code 104: Connection reset by peer.");
      EXPECT_EQ(e.Code, ECONNRESET);
    }
    EXPECT_FALSE(k.Active());
    EXPECT_FALSE(k.GetBlocked());
    EXPECT_EQ(errorText([&] { k.Read("$h"); }), "Connect does not exist.");
  }
}

// A counted body over 32768 bytes, or 40000 bytes with no NUL, raises ceBadFormat and closes the
// connection rather than growing the buffer.
TEST(KsmFailure, MessageLargerThanTheBuffer) {
  struct Row {
    const char* name;
    std::string reply, error;
  };
  const Row rows[] = {
      {"counted body", B("<GO ON>:40000\0"),
       "Server message too long: a message body of 40000 bytes exceeds the receive buffer of 32768 bytes."},
      {"header without end", std::string(40000, 'x'),
       "Server message too long: no message end within the receive buffer of 32768 bytes."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    bool active = true;
    exchange(row.reply, nullptr, [&](TKsmConnect& k) {
      try {
        k.Read("$h");
      } catch (const EMConnectError& e) {
        error = e.what();
        EXPECT_EQ(e.Code, ceBadFormat);
      }
      active = k.Active();
    });
    EXPECT_EQ(error, row.error);
    EXPECT_FALSE(active);
  }
}

TEST(KsmFailure, LargestMessageFits) {
  // The header "<GO ON>:32754" and its NUL take 14 bytes, so 14 + 32754 fills the 32768-byte
  // buffer exactly.
  const std::string body(32768 - 14, 'v'); // "<GO ON>:32754" NUL is 14 bytes
  std::string answer;
  exchange(chunk(body) + OK, nullptr, [&](TKsmConnect& k) { answer = k.Read("$h"); });
  EXPECT_EQ(answer, body);
}

TEST(KsmFailure, ReopenedSocketFindsTheSessionGone) {
  // The idle close is only seen through Qt notifications, which need the application.
  app();
  struct Row {
    const char* name;
    std::string answer; // what the fresh connection says first
  };
  const Row rows[] = {
      {"direct open reply", B("<OK>:k2\0")},
      {"redirect open reply", B("<CONNECT>:5001:k2\0")},
      {"job port refusal", B("<INVALID TYPE>\0")},
      {"unknown session", B("<NO SESSION>\0")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The second script serves the reconnect, which happens on the next request after the socket
    // was closed while idle.
    Peer peer({[](Conn& c) {
                 c.send(B("<OK>:k1\0"));
                 c.close(); // the server goes away while the client is idle
               },
               [&](Conn& c) {
                 c.send(row.answer);
                 c.readRequest();
                 c.waitClose();
               }});
    TKsmConnect k;
    target(k, peer.port());
    k.SetActive(true);
    ASSERT_TRUE(k.Active());
    // The idle notification sees the close and closes the socket; Active stays set.
    ASSERT_TRUE(pumpUntil([&] { return !k.Socket().Active(); }));
    EXPECT_TRUE(k.Active());
    // Whatever the fresh connection says first, even a valid open reply, the old session is
    // treated as lost: ceNotConnected is thrown and Active is cleared.
    try {
      k.Read("$h");
      ADD_FAILURE() << "no error";
    } catch (const EMConnectError& e) {
      EXPECT_STREQ(e.what(), "Connect does not exist.");
      EXPECT_EQ(e.Code, ceNotConnected);
    }
    EXPECT_FALSE(k.Active());
    EXPECT_FALSE(k.Socket().Active());
  }
}

// ====================================================================== between requests

TEST(KsmIdle, EventPushedWhileIdleReachesTheHandler) {
  // Idle messages arrive through Qt notifications, and pumpUntil drives them.
  app();
  const std::string body = lb("Orders", "p1");
  const std::string event = "<ONMSGCALLBACK>5:" + std::to_string(body.size()) + std::string(1, '\0') + body;
  std::string acks;
  Peer peer({direct([&](Conn& c) {
    // The first 10 bytes stop inside "<ONMSGCALLBACK>", so the first notification holds an
    // incomplete tag and must wait for more bytes.
    c.send(event.substr(0, 10)); // split across two notifications
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.send(event.substr(10) + B("<CALLBACK>4:3\0abc"));
    acks = c.readRequest();
    acks += c.readRequest();
  })});
  TKsmConnect k;
  target(k, peer.port());
  std::vector<std::string> seen;
  // Handlers run from the idle path, so the client is not blocked in a request while they run.
  k.OnServerEvent = [&](TKsmConnect* s, const std::string& n, const std::string& p) {
    EXPECT_FALSE(s->GetBlocked());
    seen.push_back(n + "/" + p);
  };
  k.OnCallback = [&](TKsmConnect*, const std::string& cmd, std::string& result) {
    seen.push_back("cb " + cmd);
    result = "ok";
  };
  k.SetActive(true);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"Orders/p1", "cb abc"}));
  k.SetActive(false);
  peer.join();
  // Idle acknowledgements use "<CALLBACK>id:length", a NUL and the result, unlike the "c" request
  // used for callbacks inside a request: id 5 gets an empty answer and id 4 gets "ok".
  EXPECT_EQ(acks, B("<CALLBACK>5:0\0") + B("<CALLBACK>4:2\0ok"));
}

TEST(KsmIdle, TwoMessagesInOneNotificationAndABodySplitAcrossReads) {
  app();
  // Bodies long enough that the split falls well inside one, with bytes that look like framing.
  const std::string body1 = lb("First", std::string(300, 'a') + std::string("\0<OK>\0", 6));
  const std::string body2 = lb("Second", "p2");
  const std::string body3 = lb("Third", std::string(500, 'c'));
  auto ev = [](const std::string& id, const std::string& body) {
    return "<ONMSGCALLBACK>" + id + ":" + std::to_string(body.size()) + std::string(1, '\0') + body;
  };
  const std::string split = ev("9", body3);
  // The cut falls 200 bytes past the header's NUL, inside the 500-byte parameter, so the body
  // spans two reads.
  const size_t cut = split.find('\0') + 1 + 200; // 200 bytes into the body
  std::string acks;
  Peer peer({direct([&](Conn& c) {
    c.send(ev("7", body1) + ev("8", body2)); // one send: one notification
    acks = c.readRequest();
    acks += c.readRequest();
    c.send(split.substr(0, cut));
    // The pause makes the first part arrive in a notification of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the first part is handled alone
    c.send(split.substr(cut));
    acks += c.readRequest();
  })});
  TKsmConnect k;
  target(k, peer.port());
  std::vector<std::pair<std::string, std::string>> seen;
  k.OnServerEvent = [&](TKsmConnect*, const std::string& n, const std::string& p) { seen.emplace_back(n, p); };
  k.SetActive(true);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
  // body1's parameter contains a NUL, so the expected value is decoded with TMList instead of
  // written out.
  TMList l1, l3;
  l1.SetAllList(body1);
  l3.SetAllList(body3);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"First", l1.GetList(2)}, {"Second", "p2"}, {"Third", std::string(500, 'c')}}));
  // 300 'a' bytes plus the 6 framing-like bytes make 306.
  EXPECT_EQ(seen[0].second.size(), 306u) << "the body reaches the handler whole";
  k.SetActive(false);
  peer.join();
  EXPECT_EQ(acks, B("<CALLBACK>7:0\0") + B("<CALLBACK>8:0\0") + B("<CALLBACK>9:0\0"));
}

// ServerEventHandler is called directly without a connection. Parsing stops at an event with an
// empty body or a message with no colon; an incomplete message calls nothing; a callback with id 0
// is still dispatched.
TEST(KsmIdle, ServerEventHandlerParsesPushedBytes) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::string> seen;
  };
  const std::string b1 = lb("A", "1"), b2 = lb("B", "2");
  auto ev = [](const std::string& id, const std::string& body) {
    return "<ONMSGCALLBACK>" + id + ":" + std::to_string(body.size()) + std::string(1, '\0') + body;
  };
  const Row rows[] = {
      {"two messages in order", ev("0", b1) + ev("0", b2), {"A/1", "B/2"}},
      {"empty body stops", ev("0", b1) + B("<ONMSGCALLBACK>0:0\0") + ev("0", b2), {"A/1"}},
      {"no colon drops the rest", B("<X>\0") + ev("0", b1), {"A/1"}},
      {"incomplete waits", ev("0", b1).substr(0, 8), {}},
      {"callback id 0", B("<CALLBACK>0:1\0z"), {"cb z"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TKsmConnect k;
    std::vector<std::string> seen;
    k.OnServerEvent = [&](TKsmConnect*, const std::string& n, const std::string& p) { seen.push_back(n + "/" + p); };
    k.OnCallback = [&](TKsmConnect*, const std::string& c, std::string&) { seen.push_back("cb " + c); };
    k.ServerEventHandler(row.bytes);
    EXPECT_EQ(seen, row.seen);
  }
}

TEST(KsmIdle, IdIsNotAnInteger) {
  TKsmConnect k;
  // The id is converted as an integer, and a bad one raises the conversion error's text.
  EXPECT_EQ(errorText([&] { k.ServerEventHandler(B("<CALLBACK>x:1\0z")); }), "'x' is not a valid integer value");
}

// ====================================================================== session extras

TEST(KsmSession, CancelStoreAndQuit) {
  Peer job({[](Conn& c) {
    c.readRequest();
    c.send(B("<OK>:77\0"));
    c.readRequest();
    c.send(B("<OK>\0"));
    c.waitClose();
  }});
  std::string breakMsg;
  Peer main({[&](Conn& c) {
               c.send("<CONNECT>:" + std::to_string(job.port()) + ":key" + std::string(1, '\0'));
               c.waitClose();
             },
             [&](Conn& c) {
               breakMsg = c.readRequest();
               c.waitClose();
             }});
  TKsmConnect k;
  target(k, main.port());
  k.SetActive(true);
  ASSERT_TRUE(k.Active());
  // CancelGroupRead opens a second connection to the main port and sends "MR:bfl:", the job id and
  // the key; the client stays active.
  k.CancelGroupRead();
  EXPECT_TRUE(k.Active());
  // SessionStore does nothing while StoreSession is off. Once StoreSession is on, it sends a
  // request ending in "st" to the job connection and leaves the client inactive.
  EXPECT_FALSE(k.SessionStore()) << "StoreSession is off";
  k.SetStoreSession(true);
  EXPECT_TRUE(k.SessionStore());
  EXPECT_FALSE(k.Active());
  main.join();
  job.join();
  EXPECT_EQ(breakMsg, B("MR:bfl:77:key\0")); // the session key proves the job's owner
  EXPECT_EQ(job.received().at(0).substr(job.received().at(0).size() - 2), "st");
}
