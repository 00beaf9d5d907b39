// The socket layer on POSIX sockets: error codes and texts, the base socket with its block
// modes and idle notifier, address look-ups, clients and the threaded TCP server.
// QtCore only; see sockets2.h for the design notes and thread rules.
#include "connection/sockets2.h"

#include <QAbstractEventDispatcher>
#include <QIODevice>
#include <QSocketNotifier>
#include <QtDebug>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace {
// A function-local static holds the one handler shared by every socket and thread. It is built on
// first use, and SetExceptionHandler replaces it for all of them.
std::function<void(std::exception_ptr)>& exceptionHandler() {
  // The default handler only logs: it rethrows the stored exception to reach what(), or logs a
  // generic line for a non-standard exception.
  static std::function<void(std::exception_ptr)> handler = [](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      qWarning("socket event handler failed: %s", ex.what());
    } catch (...) {
      qWarning("socket event handler failed");
    }
  };
  return handler;
}

int mapDomain(TSocketDomain d) {
  switch (d) {
  case pfUnspec: return AF_UNSPEC;
  case pfUnix: return AF_UNIX;
  case pfInet: return AF_INET;
  // pfUnspec, pfUnix and pfInet map directly; every other family becomes AF_INET.
  default: return AF_INET; // the other families have no use here
  }
}

int mapType(TSocketType t) {
  switch (t) {
  case stStream: return SOCK_STREAM;
  case stDgram: return SOCK_DGRAM;
  case stRaw: return SOCK_RAW;
  case stRdm: return SOCK_RDM;
  case stSeqPacket: return SOCK_SEQPACKET;
  }
  // This is reached only for a value outside the enumeration, and SOCK_STREAM is the fallback.
  return SOCK_STREAM;
}

// Each client thread records itself here when it starts, so GetThreadObject called on that thread
// finds it. On any other thread it stays null.
thread_local TClientSocketThread* t_clientThread = nullptr;
} // namespace

// ====================================================================== error texts

std::string SocketErrorMessage(int code) {
  // Negative codes are resolver results and use gai_strerror; other codes are errno values.
  std::string text = code < 0 ? std::string(::gai_strerror(code)) : std::system_category().message(code);
  // A closing period is added unless one is there, so the refused-connection hint reads as a new
  // sentence.
  if (!text.empty() && text.back() != '.') text += '.';
  if (code == ECONNREFUSED) text += " Can't establish connection with database.\rCheck server is running.";
  return "Socket error. Code " + std::to_string(code) + ": " + text;
}

// ====================================================================== TBaseSocket

TBaseSocket::TBaseSocket() = default;

TBaseSocket::~TBaseSocket() {
  // Events must not reach a half-destroyed object.
  OnDestroyHandle = nullptr;
  OnError = nullptr;
  OnRead = nullptr;
  // The handle is closed directly rather than through Close, so no OnDestroyHandle event fires
  // during destruction.
  if (m_active) {
    dropNotifier();
    ::close(m_handle);
    m_handle = -1;
    m_active = false;
  }
  m_notifier.reset();
}

void TBaseSocket::SetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  exceptionHandler() = std::move(handler);
}

void TBaseSocket::HandleException(std::exception_ptr e) { exceptionHandler()(e); }

void TBaseSocket::Open() {
  if (!m_active) {
    // SOCK_CLOEXEC keeps the descriptor from passing into programs started by exec. A failed
    // socket() is reported through OnError and still yields -1, so m_active stays false and
    // OnCreateHandle does not fire.
    m_handle = ErrorCheck(::socket(mapDomain(m_domain), mapType(m_sockType) | SOCK_CLOEXEC, m_protocol));
    // -1 marks the receive timeout as not yet set, so the first ReceiveTimed always sets
    // SO_RCVTIMEO on the new handle.
    m_recvTimeout = -1;
    m_active = m_handle != -1;
    m_bytesReceived = m_bytesSent = 0;
    if (m_active) DoCreateHandle();
  }
}

void TBaseSocket::Close() {
  if (m_active) {
    // The notifier is removed before close, so it never watches a descriptor number the system may
    // hand out again.
    dropNotifier();
    ::close(m_handle); // its result tells nothing useful after a failure
    m_handle = -1;
    m_recvTimeout = -1;
    m_active = false;
    DoDestroyHandle();
  }
}

// This takes over a descriptor that is already open, such as one from accept. Unlike Open, it
// fires no OnCreateHandle and creates no notifier.
void TBaseSocket::adoptHandle(int handle) {
  m_handle = handle;
  m_recvTimeout = -1;
  m_active = true;
  m_bytesReceived = m_bytesSent = 0;
}

void TBaseSocket::SetActive(bool Value) {
  if (Value == m_active) return;
  if (Value) Open();
  else Close();
}

void TBaseSocket::SetDomain(TSocketDomain Value) {
  // Changing the domain, type or protocol closes an open socket, because the values only take
  // effect when Open creates the next handle.
  if (Value != m_domain) { Close(); m_domain = Value; }
}
void TBaseSocket::SetSockType(TSocketType Value) {
  if (Value != m_sockType) { Close(); m_sockType = Value; }
}
void TBaseSocket::SetProtocol(int Value) {
  if (Value != m_protocol) { Close(); m_protocol = Value; }
}

void TBaseSocket::dropNotifier() {
  if (!m_notifier) return;
  m_notifier->setEnabled(false);
  // Deleting the notifier inside its own activated signal would destroy the sender during
  // emission, so it goes to deleteLater instead; m_inNotify tells which case applies.
  if (m_inNotify) m_notifier.release()->deleteLater(); // still inside its activated signal
  else m_notifier.reset();
}

void TBaseSocket::SetBlockMode(TSocketBlockMode Value) {
  if (Value == m_blockMode) return;
  m_blockMode = Value;
  if (!m_active) return;
  // Only non-blocking mode uses the notifier; the other modes disable it but keep it for a later
  // switch back.
  if (Value == bmNonBlocking) {
    // Notifications need an event loop on this thread; without one only the flag changes.
    if (!m_notifier && QAbstractEventDispatcher::instance()) {
      m_notifier = std::make_unique<QSocketNotifier>(m_handle, QSocketNotifier::Read);
      // The notifier is the connection's context object, so the lambda is disconnected when the
      // notifier is destroyed.
      QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                       [this] { notifierActivated(); });
    }
    if (m_notifier) m_notifier->setEnabled(true);
  } else if (m_notifier) {
    m_notifier->setEnabled(false);
  }
}

void TBaseSocket::notifierActivated() {
  if (!m_active || m_blockMode != bmNonBlocking) return;
  m_inNotify = true;
  try {
    char c;
    // A one-byte peek tells data from end of stream without consuming anything. 0 means the peer
    // closed and a real error closes too; EAGAIN and EINTR are ignored, and any data fires OnRead.
    ssize_t r = ::recv(m_handle, &c, 1, MSG_PEEK);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) Close(); // the peer is gone
    else if (r > 0 && OnRead) OnRead(this);
  } catch (...) {
    // Exceptions from OnRead, and from handlers reached through Close, go to the shared handler
    // and never into the event loop.
    exceptionHandler()(std::current_exception());
  }
  m_inNotify = false;
}

int TBaseSocket::ErrorCheck(int Status, int code) {
  // A nonzero code given by the caller takes the place of errno in the OnError report.
  if (Status == -1) DoHandleError(code ? code : errno);
  return Status;
}

void TBaseSocket::DoHandleError(int SocketError) {
  if (OnError) OnError(this, SocketError);
}

void TBaseSocket::DoReceive(char* Buf, int& DataLen) {
  if (OnReceive) OnReceive(this, Buf, DataLen);
  // OnReceive may change DataLen, and the byte count adds the value left after the handler.
  m_bytesReceived += static_cast<std::uint32_t>(DataLen);
}

void TBaseSocket::DoSend(char* Buf, int& DataLen) {
  if (OnSend) OnSend(this, Buf, DataLen);
}

void TBaseSocket::DoCreateHandle() {
  if (OnCreateHandle) OnCreateHandle(this);
}
void TBaseSocket::DoDestroyHandle() {
  if (OnDestroyHandle) OnDestroyHandle(this);
}

int TBaseSocket::ReceiveBuf(void* Buf, int BufSize, int Flags) {
  ssize_t r;
  // EINTR restarts the call, and callFlags() adds its flags to the caller's.
  do r = ::recv(m_handle, Buf, static_cast<size_t>(BufSize), Flags | callFlags());
  while (r < 0 && errno == EINTR);
  int n = ErrorCheck(static_cast<int>(r));
  // Zero (the peer closed) still goes through DoReceive; only errors skip it.
  if (n >= 0) DoReceive(static_cast<char*>(Buf), n);
  return n;
}

int TBaseSocket::PeekBuf(void* Buf, int BufSize) {
  ssize_t r;
  do r = ::recv(m_handle, Buf, static_cast<size_t>(BufSize), MSG_PEEK | callFlags());
  while (r < 0 && errno == EINTR);
  // A peek consumes nothing and is neither counted nor passed to OnReceive.
  return ErrorCheck(static_cast<int>(r));
}

int TBaseSocket::SendBuf(const void* Buf, int BufSize, int Flags) {
  const char* data = static_cast<const char*>(Buf);
  std::string altered;
  if (OnSend) { // the handler may change the bytes and shorten them
    altered.assign(data, static_cast<size_t>(BufSize));
    int len = BufSize;
    DoSend(altered.data(), len);
    // The handler's length is clamped to 0..BufSize, so it can shorten the data but never lengthen
    // it: in a 10-byte send, a length of 15 still sends 10 and -3 sends nothing.
    BufSize = std::max(0, std::min(len, BufSize));
    data = altered.data();
  }
  int sent = 0;
  // Blocking modes loop until every byte is out, sending the tail again after a partial send.
  while (sent < BufSize) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE signal.
    ssize_t r = ::send(m_handle, data + sent, static_cast<size_t>(BufSize - sent), Flags | MSG_NOSIGNAL | callFlags());
    if (r < 0 && errno == EINTR) continue;
    // On an error, bytes already sent in earlier rounds are not added to the total, and -1 is
    // returned.
    if (r < 0) return ErrorCheck(-1);
    sent += static_cast<int>(r);
    if (m_blockMode == bmNonBlocking) break; // a non-blocking send takes what fits
  }
  m_bytesSent += static_cast<std::uint32_t>(sent);
  return sent;
}

int TBaseSocket::Sendln(const std::string& S, const std::string& Separator) {
  std::string line = S + Separator;
  return SendBuf(line.data(), static_cast<int>(line.size()));
}

std::string TBaseSocket::Receiveln(const std::string& Separator) {
  std::string result;
  char buf[511];
  for (;;) {
    // Bytes are only peeked here, so nothing past the separator is ever taken off the socket.
    int n = PeekBuf(buf, sizeof buf);
    if (n <= 0) break;
    // Look for the separator in what was received so far plus the peeked bytes.
    std::string view = result + std::string(buf, static_cast<size_t>(n));
    // A separator not found before may begin in the tail of "result".
    size_t from = result.size() >= Separator.size() ? result.size() - Separator.size() + 1 : 0;
    size_t at = Separator.empty() ? std::string::npos : view.find(Separator, from);
    int take = n;
    // Only the bytes up to the end of the separator are taken. Example: with result "ab",
    // separator CR LF and peek "c\r\nd", view is "abc\r\nd" and at is 3, so take = 3 + 2 - 2 = 3
    // and "d" stays queued.
    if (at != std::string::npos) take = static_cast<int>(at + Separator.size() - result.size());
    int got = ReceiveBuf(buf, take);
    if (got <= 0) break;
    result.append(buf, static_cast<size_t>(got));
    // If fewer bytes arrive than were asked for, the separator is not yet fully held, so the loop
    // peeks again.
    if (at != std::string::npos && got == take) {
      // The separator is stripped from the line. If the stream ends or fails first, the partial
      // text is returned without it.
      result.resize(result.size() - Separator.size());
      break;
    }
  }
  return result;
}

std::string TBaseSocket::ReceiveText() {
  int queued = 0;
  // FIONREAD gives the bytes queued right now. If none are queued or the query fails, nothing is
  // read, so the call does not wait for data.
  if (::ioctl(m_handle, FIONREAD, &queued) < 0 || queued <= 0) return {};
  std::string text(static_cast<size_t>(queued), '\0');
  int n = ReceiveBuf(text.data(), queued);
  // A failed receive gives an empty text.
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

void TBaseSocket::SendStream(QIODevice* Stream) {
  if (!Stream) return;
  char buf[512];
  for (;;) {
    qint64 n = Stream->read(buf, sizeof buf);
    if (n <= 0) break;
    // The loop stops at the end of the stream, at a read error, or at the first failed send.
    if (SendBuf(buf, static_cast<int>(n)) < 0) break;
  }
}

// Only the conditions whose pointers are non-null are polled and written back. A negative TimeOut
// waits without limit.
bool TBaseSocket::Select(bool* ReadReady, bool* WriteReady, bool* ExceptFlag, int TimeOut) {
  pollfd p{m_handle, 0, 0};
  if (ReadReady) p.events |= POLLIN;
  if (WriteReady) p.events |= POLLOUT;
  if (ExceptFlag) p.events |= POLLPRI;
  int r;
  try {
    do r = ::poll(&p, 1, TimeOut < 0 ? -1 : TimeOut);
    while (r < 0 && errno == EINTR);
    // A poll failure reported through OnError, or an exception thrown by that handler, both answer
    // false.
    if (ErrorCheck(r) < 0) return false;
  } catch (...) {
    return false;
  }
  // A hang-up or error counts as readable: the next receive reports it.
  bool rd = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  bool wr = (p.revents & (POLLOUT | POLLERR)) != 0;
  bool ex = (p.revents & POLLPRI) != 0;
  if (ReadReady) *ReadReady = rd;
  if (WriteReady) *WriteReady = wr;
  if (ExceptFlag) *ExceptFlag = ex;
  // This is true when any asked-for condition holds; a timeout (poll returns 0) leaves all three
  // false.
  return (ReadReady && rd) || (WriteReady && wr) || (ExceptFlag && ex);
}

int TBaseSocket::ReceiveTimed(void* Buf, int BufSize, int TimeOut) {
  // SO_RCVTIMEO is set only when TimeOut differs from the last value set. 0 or below stores a zero
  // timeval, meaning no limit; 2500 gives 2 s and 500000 us.
  if (TimeOut != m_recvTimeout) {
    timeval tv{};
    if (TimeOut > 0) {
      tv.tv_sec = TimeOut / 1000;
      tv.tv_usec = (TimeOut % 1000) * 1000;
    }
    if (ErrorCheck(::setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv)) < 0) return -1;
    m_recvTimeout = TimeOut;
  }
  ssize_t r;
  do r = ::recv(m_handle, Buf, static_cast<size_t>(BufSize), 0);
  while (r < 0 && errno == EINTR);
  // A timeout shows up as EAGAIN or EWOULDBLOCK and is answered with -2 without calling OnError,
  // so callers can tell it from a failure (-1).
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -2;
  int n = ErrorCheck(static_cast<int>(r));
  if (n >= 0) DoReceive(static_cast<char*>(Buf), n);
  return n;
}

bool TBaseSocket::WaitForData(int TimeOut) {
  bool readReady = false, exceptFlag = false;
  // Readiness alone is not enough, since a hang-up also counts as readable, so a one-byte peek
  // confirms that real data is waiting.
  if (!Select(&readReady, nullptr, &exceptFlag, TimeOut) || !readReady || exceptFlag) return false;
  char c;
  return PeekBuf(&c, 1) == 1;
}

// ====================================================================== TIpSocket

TIpSocket::TIpSocket() {
  m_domain = pfInet;
  m_protocol = 0;
}

void TIpSocket::SetLocalHost(const std::string& Value) {
  if (Value != m_localHost) { Close(); m_localHost = Value; }
}
void TIpSocket::SetLocalPort(const std::string& Value) {
  if (Value != m_localPort) { Close(); m_localPort = Value; }
}
void TIpSocket::SetRemoteHost(const std::string& Value) {
  if (Value != m_remoteHost) { Close(); m_remoteHost = Value; }
}
void TIpSocket::SetRemotePort(const std::string& Value) {
  if (Value != m_remotePort) { Close(); m_remotePort = Value; }
}

std::string TIpSocket::LookupHostAddr(const std::string& Host) {
  // An empty host means any local address. A leading digit is taken to mean an address already,
  // which is returned without a check.
  if (Host.empty()) return "0.0.0.0";
  if (Host[0] >= '0' && Host[0] <= '9') return Host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  // Only IPv4 results are asked for and the first one is used; a failed look-up gives an empty
  // string.
  if (::getaddrinfo(Host.c_str(), nullptr, &hints, &res) != 0 || !res) return {};
  char text[INET_ADDRSTRLEN] = {};
  auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
  ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  ::freeaddrinfo(res);
  return text;
}

int TIpSocket::LookupPort(const std::string& Port, const std::string& Proto) {
  if (Port.empty()) return 0;
  int value = 0;
  auto [end, ec] = std::from_chars(Port.data(), Port.data() + Port.size(), value);
  // A fully numeric port is used as it is. Anything else, such as "80x", is looked up as a service
  // name for Proto, and an unknown name gives 0.
  if (ec == std::errc() && end == Port.data() + Port.size()) return value;
  servent result{};
  servent* found = nullptr;
  char buf[1024];
  if (::getservbyname_r(Port.c_str(), Proto.c_str(), &result, buf, sizeof buf, &found) == 0 && found)
    return ntohs(static_cast<uint16_t>(found->s_port));
  return 0;
}

std::string TIpSocket::LookupHostName(const std::string& Address) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  // Only dotted IPv4 text is accepted. NI_NAMEREQD makes an address without a name give an empty
  // result instead of the number again.
  if (::inet_pton(AF_INET, Address.c_str(), &sin.sin_addr) != 1) return {};
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return {};
  return host;
}

int TIpSocket::LookupProtocol(const std::string& Name) {
  protoent result{};
  protoent* found = nullptr;
  char buf[1024];
  if (::getprotobyname_r(Name.c_str(), &result, buf, sizeof buf, &found) == 0 && found)
    return found->p_proto;
  return 0;
}

std::string TIpSocket::LocalHostName() {
  char name[256] = {};
  // One byte is held back so the name stays terminated even when it is cut short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string TIpSocket::LocalHostAddr() const {
  // The host's own name is resolved first. If that fails, the bound address of an open socket is
  // used, and the loopback address comes last.
  std::string addr = LookupHostAddr(LocalHostName());
  if (!addr.empty()) return addr;
  if (m_active) {
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (::getsockname(m_handle, reinterpret_cast<sockaddr*>(&sin), &len) == 0 && sin.sin_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
      return text;
    }
  }
  return "127.0.0.1";
}

std::string TIpSocket::LocalDomainName() {
  std::string name = LocalHostName();
  size_t dot = name.find('.');
  // The domain is everything after the first dot; a name without a dot has none.
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool TIpSocket::GetSocketAddr(const std::string& Host, const std::string& Port, sockaddr_in& Addr) {
  std::string dotted = LookupHostAddr(Host);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  if (dotted.empty() || ::inet_pton(AF_INET, dotted.c_str(), &sin.sin_addr) != 1) return false;
  // An unknown port name becomes port 0 here.
  sin.sin_port = htons(static_cast<uint16_t>(LookupPort(Port)));
  Addr = sin;
  return true;
}

bool TIpSocket::Bind() {
  sockaddr_in addr{};
  if (!GetSocketAddr(m_localHost, m_localPort, addr)) {
    // A host that does not resolve is reported through OnError as kHostNotFound rather than
    // through errno.
    DoHandleError(kHostNotFound);
    return false;
  }
  return ErrorCheck(::bind(m_handle, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) == 0;
}

int TIpSocket::ReceiveFrom(void* Buf, int BufLen, sockaddr_in& From) {
  socklen_t len = sizeof From;
  ssize_t r = ::recvfrom(m_handle, Buf, static_cast<size_t>(BufLen), callFlags(), reinterpret_cast<sockaddr*>(&From), &len);
  int n = ErrorCheck(static_cast<int>(r));
  if (n >= 0) DoReceive(static_cast<char*>(Buf), n);
  return n;
}

int TIpSocket::SendTo(const void* Buf, int BufLen, const sockaddr_in& To) {
  ssize_t r = ::sendto(m_handle, Buf, static_cast<size_t>(BufLen), MSG_NOSIGNAL | callFlags(),
                       reinterpret_cast<const sockaddr*>(&To), sizeof To);
  int n = ErrorCheck(static_cast<int>(r));
  // Only the bytes sent are counted; unlike SendBuf, no OnSend handler sees the data.
  if (n > 0) m_bytesSent += static_cast<std::uint32_t>(n);
  return n;
}

// ====================================================================== clients

void TCustomIpClient::Open() {
  TBaseSocket::Open();
  // Connecting happens only when the base Open left the socket active and not yet connected.
  if (m_active && !m_connected) {
    sockaddr_in addr{};
    if (!GetSocketAddr(m_remoteHost, m_remotePort, addr)) {
      DoHandleError(kHostNotFound);
      return;
    }
    int r;
    do r = ::connect(m_handle, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (r < 0 && errno == EINTR);
    // OnConnect fires only after a successful connect. A failure reaches OnError and leaves the
    // socket open but unconnected.
    m_connected = ErrorCheck(r) == 0;
    if (m_connected) DoConnect();
  }
}

void TCustomIpClient::Close() {
  if (m_connected) {
    // The flag is cleared before shutdown and the handler, so a Close reached again from
    // OnDisconnect does not fire it twice.
    m_connected = false;
    ::shutdown(m_handle, SHUT_RDWR); // fails harmlessly when the peer already went away
    DoDisconnect();
  }
  TBaseSocket::Close();
}

bool TCustomIpClient::Connect() {
  Open();
  return m_connected;
}

void TCustomIpClient::Disconnect() { Close(); }

// This answers the pooled client thread only when called on that thread, and null elsewhere.
TClientSocketThread* TCustomIpClient::GetThreadObject() { return t_clientThread; }

void TCustomIpClient::DoConnect() {
  if (OnConnect) OnConnect(this);
}
void TCustomIpClient::DoDisconnect() {
  if (OnDisconnect) OnDisconnect(this);
}

TUdpSocket::TUdpSocket() {
  m_sockType = stDgram;
  m_protocol = 17;
}

TRawSocket::TRawSocket() {
  m_sockType = stRaw;
  m_protocol = 255;
}

// ====================================================================== server

TCustomTcpServer::TCustomTcpServer() = default;

// Close stops and joins the accept threads before the handle is closed.
TCustomTcpServer::~TCustomTcpServer() { Close(); }

bool TCustomTcpServer::Listen(int Backlog) {
  m_listening = ErrorCheck(::listen(m_handle, Backlog)) == 0;
  if (m_listening && OnListening) OnListening(this);
  return m_listening;
}

void TCustomTcpServer::Open() {
  TBaseSocket::Open();
  if (!m_active) return;
  int one = 1;
  ::setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  m_closing = false;
  // Bind and Listen run in order and stop at the first failure. Only bmThreadBlocking starts the
  // accept thread, and only on a listening socket.
  if (Bind() && Listen() && m_serverBlockMode == bmThreadBlocking)
    m_serverThread = std::make_unique<TServerSocketThread>(this);
}

void TCustomTcpServer::Close() {
  if (m_serverThread) {
    // m_closing is set before shutdown, so WaitForConnection answers false rather than reporting
    // the woken socket as ready.
    m_closing = true;
    m_serverThread->Terminate();
    if (m_active) ::shutdown(m_handle, SHUT_RDWR); // wakes the thread waiting for a connection
    // Resetting joins the server thread, whose destructor then terminates and joins each pooled
    // client thread before the base Close runs.
    m_serverThread.reset();
  }
  m_listening = false;
  TBaseSocket::Close();
}

int TCustomTcpServer::BoundPort() const {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  // This gives 0 when the socket is inactive or the query fails. After binding port 0, it gives
  // the port the system chose.
  if (!m_active || ::getsockname(m_handle, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return 0;
  return ntohs(sin.sin_port);
}

bool TCustomTcpServer::WaitForConnection() {
  for (;;) {
    if (m_closing || !m_active) return false;
    // Short slices so that Close, from another thread, ends the wait promptly.
    pollfd p{m_handle, POLLIN, 0};
    // The wait runs in 100 ms slices; a timeout or EINTR simply starts the next slice.
    int r = ::poll(&p, 1, 100);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    if (m_closing) return false;
    return r > 0 && (p.revents & POLLIN) && !(p.revents & (POLLERR | POLLNVAL));
  }
}

bool TCustomTcpServer::Accept(TCustomIpClient*& ClientSocket) { return acceptInto(ClientSocket, true); }

bool TCustomTcpServer::acceptInto(TCustomIpClient*& ClientSocket, bool fireAccept) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd;
  try {
    do fd = ::accept4(m_handle, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // A failed accept is reported through OnError. An exception thrown by that handler is caught
    // here and also answers false.
    if (ErrorCheck(fd) < 0) return false;
  } catch (...) {
    return false;
  }
  // With no client given, a new TTcpClient is created for the caller. A given client is closed
  // first and then takes over the accepted descriptor with the server's settings.
  if (!ClientSocket) ClientSocket = new TTcpClient;
  ClientSocket->Close();
  ClientSocket->m_domain = m_domain;
  ClientSocket->m_sockType = m_sockType;
  ClientSocket->m_protocol = m_protocol;
  ClientSocket->m_blockMode = m_blockMode;
  ClientSocket->adoptHandle(fd);
  // The client is marked connected directly, so no OnConnect fires for accepted clients.
  ClientSocket->m_connected = true;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  ClientSocket->m_remoteHost = text;
  ClientSocket->m_remotePort = std::to_string(ntohs(peer.sin_port));
  // When fireAccept is false, the client thread fires OnAccept itself after it has signalled the
  // server thread.
  if (fireAccept && OnAccept) OnAccept(this, ClientSocket);
  return true;
}

TClientSocketThread::TClientSocketThread(TServerSocketThread* owner)
    : m_owner(owner), m_thread([this] { run(); }) {}

TClientSocketThread::~TClientSocketThread() {
  Terminate();
  if (m_thread.joinable()) m_thread.join();
}

bool TClientSocketThread::Suspended() const {
  std::lock_guard lock(m_mutex);
  // A thread counts as suspended only while waiting and not yet asked to resume, so takeThread
  // cannot hand out the same idle thread twice before it wakes.
  return m_suspended && !m_resumeAsked;
}

void TClientSocketThread::Resume() {
  std::lock_guard lock(m_mutex);
  m_resumeAsked = true;
  // m_accepted is cleared under the lock here, so the server thread's wait cannot see the flag
  // left from the previous connection.
  m_accepted = false;
  m_cv.notify_all();
}

void TClientSocketThread::Terminate() {
  std::lock_guard lock(m_mutex);
  m_terminated = true;
  m_cv.notify_all();
}

void TClientSocketThread::run() {
  t_clientThread = this;
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      m_suspended = true;
      // The predicate guards against spurious wake-ups and against a Resume that arrived before
      // this wait began.
      m_cv.wait(lock, [this] { return m_resumeAsked || m_terminated; });
      if (m_terminated) return;
      m_resumeAsked = false;
      m_suspended = false;
    }
    // Accept fires OnAccept on this thread; a handler exception ends only this connection.
    TCustomIpClient* client = new TTcpClient;
    m_client = client;
    bool acceptedSignalled = false;
    // signalAccepted runs at most once per connection, on the normal path and on the exception
    // path alike, so the server thread's wait always gets its signal.
    auto signalAccepted = [&] {
      if (acceptedSignalled) return;
      acceptedSignalled = true;
      std::lock_guard lock(m_mutex);
      m_accepted = true;
      m_cv.notify_all();
    };
    try {
      TCustomTcpServer* server = m_owner->Server();
      // The server thread waits only until accept() has taken the connection off the queue.
      bool ok = server->acceptInto(client, false);
      signalAccepted();
      // OnAccept handles the connection on this thread. When it returns, the client is deleted and
      // the thread goes back to waiting.
      if (ok && server->OnAccept) server->OnAccept(server, client);
    } catch (...) {
      signalAccepted();
      exceptionHandler()(std::current_exception());
    }
    m_client = nullptr;
    delete client;
  }
}

TServerSocketThread::TServerSocketThread(TCustomTcpServer* server)
    : m_server(server), m_thread([this] { run(); }) {}

TServerSocketThread::~TServerSocketThread() {
  Terminate();
  if (m_thread.joinable()) m_thread.join();
  m_pool.clear(); // each client thread's destructor terminates and joins it
}

// This only sets the flag; run sees it at its next check, within one 100 ms poll slice.
void TServerSocketThread::Terminate() { m_terminated = true; }

TClientSocketThread* TServerSocketThread::takeThread() {
  // A suspended thread is reused before any new thread is made.
  for (auto& t : m_pool)
    if (t->Suspended()) return t.get();
  // While the pool is below ThreadCacheSize, OnGetThread may supply a thread, or a default one is
  // made. Either way the pool owns it.
  if (static_cast<int>(m_pool.size()) < ThreadCacheSize) {
    TClientSocketThread* supplied = nullptr;
    if (m_server->OnGetThread) m_server->OnGetThread(m_server, supplied);
    if (!supplied) supplied = new TClientSocketThread(this);
    m_pool.emplace_back(supplied);
    return supplied;
  }
  // A full pool whose threads are all busy gives null.
  return nullptr;
}

void TServerSocketThread::run() {
  while (!m_terminated) {
    // A failed wait starts over unless this thread is ending.
    if (!m_server->WaitForConnection()) {
      if (m_terminated) break;
      continue;
    }
    TClientSocketThread* t = takeThread();
    if (!t) { // every pooled thread is busy: wait for one to come back
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    t->Resume();
    // Wait until that thread has taken the connection, so it is not handed out twice.
    std::unique_lock lock(t->m_mutex);
    // The wait ends once that thread has taken the connection, or once either thread has been told
    // to terminate.
    t->m_cv.wait(lock, [&] { return t->m_accepted || t->m_terminated || m_terminated.load(); });
  }
}
