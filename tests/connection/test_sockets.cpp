// The socket layer: error texts, address look-ups, lines and streams over a real TCP
// connection to the threaded server, WaitForData on a closed peer, block-mode switching and the
// idle read notification through the Qt event loop.
#include "connection/sockets2.h"

#include "conn_qt.h"

#include <QBuffer>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

namespace {

using connqt::app;
using connqt::pumpUntil;

// A listening socket on 127.0.0.1 and one accepted connection, without the layer under test.
struct RawListener {
  int fd = -1, port = 0;
  RawListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~RawListener() { ::close(fd); }
  int accept() { return ::accept(fd, nullptr, nullptr); }
};

void connectClient(TTcpClient& c, int port) {
  c.SetRemoteHost("127.0.0.1");
  c.SetRemotePort(std::to_string(port));
  c.Open();
}

} // namespace

// A failure says "Socket error" with the system's own number and text: errno and strerror,
// or the resolver's code and text for a host that does not resolve.
TEST(Sockets, ErrorsSayTheSystemsNumberAndText) {
  struct Row {
    int code;
    const char* text;
  };
  const Row rows[] = {
      {ECONNREFUSED, "Socket error. Code 111: Connection refused. Can't establish connection with database.\rCheck "
                     "server is running."},
      {ECONNRESET, "Socket error. Code 104: Connection reset by peer."},
      {EPIPE, "Socket error. Code 32: Broken pipe."},
      {ETIMEDOUT, "Socket error. Code 110: Connection timed out."},
      {EHOSTUNREACH, "Socket error. Code 113: No route to host."},
      {ENETUNREACH, "Socket error. Code 101: Network is unreachable."},
      {EADDRINUSE, "Socket error. Code 98: Address already in use."},
      {ENOTCONN, "Socket error. Code 107: Transport endpoint is not connected."},
      {EINTR, "Socket error. Code 4: Interrupted system call."},
      {kHostNotFound, "Socket error. Code -2: Name or service not known."},
      {12345, "Socket error. Code 12345: Unknown error 12345."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(SocketErrorMessage(r.code), r.text);
  }
}

TEST(Sockets, LookUps) {
  EXPECT_EQ(TIpSocket::LookupHostAddr(""), "0.0.0.0");
  EXPECT_EQ(TIpSocket::LookupHostAddr("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(TIpSocket::LookupHostAddr("1nvalid-but-digit"), "1nvalid-but-digit") << "never looked up by name";
  EXPECT_EQ(TIpSocket::LookupHostAddr("localhost"), "127.0.0.1");
  EXPECT_EQ(TIpSocket::LookupHostAddr("no-such-host.invalid"), "");
  EXPECT_EQ(TIpSocket::LookupPort(""), 0);
  EXPECT_EQ(TIpSocket::LookupPort("5000"), 5000);
  EXPECT_EQ(TIpSocket::LookupPort("not-a-service-name"), 0);
}

TEST(Sockets, FailuresGoThroughOnError) {
  std::vector<int> codes;
  {
    TTcpClient c;
    c.OnError = [&](TBaseSocket*, int code) { codes.push_back(code); };
    RawListener gone; // take a free port, then close it
    int port = gone.port;
    ::close(gone.fd);
    gone.fd = -1;
    connectClient(c, port);
    EXPECT_TRUE(c.Active()) << "a failed connect leaves the handle open";
    EXPECT_FALSE(c.Connected());
  }
  {
    TTcpClient c;
    c.OnError = [&](TBaseSocket*, int code) { codes.push_back(code); };
    c.SetRemoteHost("no-such-host.invalid");
    c.SetRemotePort("1");
    c.Open();
    EXPECT_FALSE(c.Connected());
  }
  EXPECT_EQ(codes, (std::vector<int>{ECONNREFUSED, kHostNotFound}));
}

TEST(Sockets, LinesAndStreamsThroughTheThreadedServer) {
  TTcpServer server;
  server.SetLocalHost("127.0.0.1");
  server.SetLocalPort("0");
  std::promise<std::string> firstLine;
  std::atomic<int> accepted{0};
  server.OnAccept = [&](TBaseSocket*, TCustomIpClient* client) {
    EXPECT_NE(TCustomIpClient::GetThreadObject(), nullptr);
    EXPECT_EQ(client->RemoteHost(), "127.0.0.1");
    std::string line = client->Receiveln();
    if (accepted++ == 0) firstLine.set_value(line);
    client->Sendln("echo");
    std::string rest = client->Receiveln("|");
    client->Sendln(std::to_string(rest.size()));
  };
  server.Open();
  ASSERT_TRUE(server.Listening());
  ASSERT_GT(server.BoundPort(), 0);

  for (int round = 0; round < 3; ++round) { // pooled threads serve one connection after another
    SCOPED_TRACE(round);
    TTcpClient c;
    connectClient(c, server.BoundPort());
    ASSERT_TRUE(c.Connected());
    if (round == 0) c.Sendln("hello");
    else c.Sendln("again");
    EXPECT_EQ(c.Receiveln(), "echo");
    QByteArray data(2000, 's');
    data.append('|');
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    c.SendStream(&stream);
    EXPECT_EQ(c.Receiveln(), "2000");
    EXPECT_EQ(c.BytesSent(), 7u + 2001u);
  }
  EXPECT_EQ(firstLine.get_future().get(), "hello");
  server.Close();
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(accepted.load(), 3);
}

TEST(Sockets, WaitForDataOnAClosedPeer) {
  RawListener l;
  TTcpClient c;
  connectClient(c, l.port);
  int peer = l.accept();
  ::send(peer, "x", 1, 0);
  EXPECT_TRUE(c.WaitForData(1000));
  char buf[4];
  EXPECT_EQ(c.ReceiveBuf(buf, 4), 1);
  ::close(peer);
  bool readable = false;
  EXPECT_TRUE(c.Select(&readable, nullptr, nullptr, 1000));
  EXPECT_TRUE(readable) << "a closed peer is readable";
  EXPECT_FALSE(c.WaitForData(1000)) << "but there is no data";
}

TEST(Sockets, BlockModeAndIdleNotification) {
  app();
  RawListener l;
  TTcpClient c;
  int reads = 0, errors = 0;
  c.OnRead = [&](TBaseSocket* s) {
    ++reads;
    s->ReceiveText();
  };
  c.OnError = [&](TBaseSocket*, int) { ++errors; };

  c.SetBlockMode(bmNonBlocking); // closed: only the mode is stored
  EXPECT_EQ(c.BlockMode(), bmNonBlocking);
  c.SetBlockMode(bmBlocking);
  connectClient(c, l.port);
  int peer = l.accept();

  // Blocking: data waits, no notification.
  ::send(peer, "a", 1, 0);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(reads, 0);

  // Non-blocking: the pending data is announced through the event loop.
  c.SetBlockMode(bmNonBlocking);
  EXPECT_TRUE(pumpUntil([&] { return reads == 1; }));

  // The peer closing is a close notification: the socket closes without OnError.
  ::close(peer);
  EXPECT_TRUE(pumpUntil([&] { return !c.Active(); }));
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(reads, 1);
}
