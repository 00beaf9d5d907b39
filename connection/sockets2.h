// The socket layer of the connection component: TCP/UDP/raw clients and a threaded TCP server
// over POSIX sockets, with failures reported by the system's error numbers and texts.
// Depends on QtCore only (QSocketNotifier for idle read notifications, QIODevice for streams).
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class QIODevice;
class QSocketNotifier;

// Design notes
// ------------
// Block modes. A client socket is either bmBlocking (every call waits) or bmNonBlocking (the
// layer's receive and send calls pass MSG_DONTWAIT; the handle itself stays blocking, so a switch
// costs no system call). Only while it is bmNonBlocking and open does a QSocketNotifier, created
// on the thread that switched the mode, deliver "data arrived" to OnRead through that thread's
// Qt event loop; switching back to bmBlocking disables the notifier, so no notification can
// reach OnRead during a blocking exchange. A notification that finds the peer gone (end of stream or a
// pending error) closes the socket without firing OnError, as a close notification does.
//
// Errors. Every failing system call goes through ErrorCheck(-1), which fires
// OnError(Sender, errno). Without an OnError handler nothing is raised and the call answers -1.
// The failures the layer finds itself report the code of the same system condition: a peer
// that closes in the middle of a reply ECONNRESET, a host name that does not resolve the
// resolver's EAI_NONAME (negative, as getaddrinfo answers). SocketErrorMessage(code) builds
// the user's text from the system's own text of the code:
// "Socket error. Code <code>: <strerror or gai_strerror of the code>.".
//
// Thread rule: a client socket belongs to one thread. The server classes run their own threads;
// each accepted client object is used only by the client thread that accepted it.

// The code OnError receives for a host name that does not resolve.
constexpr int kHostNotFound = EAI_NONAME;

// "Socket error. Code <code>: <text>." with the system's text of "code": strerror for an errno
// value, gai_strerror for a (negative) resolver code. A refused connection adds what to check.
std::string SocketErrorMessage(int code);

// The general exception of the socket layer (and of socket failures seen by TKsmConnect).
class ESocketError : public std::runtime_error {
public:
  explicit ESocketError(const std::string& message, int code = 0)
      : std::runtime_error(message), Code(code) {}
  int Code; // the errno value (or negative resolver code), 0 when the error has none
};

enum TSocketDomain {
  pfUnspec, pfUnix, pfInet, pfImpLink, pfPup, pfChaos, pfIpx, pfNs, pfIso, pfOsi, pfEcma,
  pfDataKit, pfCcitt, pfSna, pfDecNet, pfDli, pfLat, pfHylink, pfAppleTalk, pfVoiceView,
  pfFireFox, pfUnknown1, pfBan, pfMax
};
enum TSocketType { stStream, stDgram, stRaw, stRdm, stSeqPacket };
enum TServerSocketBlockMode { bmBlocking, bmNonBlocking, bmThreadBlocking };
using TSocketBlockMode = TServerSocketBlockMode; // clients use the first two values

class TBaseSocket;
class TCustomIpClient;
class TClientSocketThread;

using TSocketNotifyEvent = std::function<void(TBaseSocket* Sender)>;
using TSocketDataEvent = std::function<void(TBaseSocket* Sender, char* Buf, int& DataLen)>;
using TSocketErrorEvent = std::function<void(TBaseSocket* Sender, int SocketError)>;
using TGetThreadEvent =
    std::function<void(TBaseSocket* Sender, TClientSocketThread*& ClientSocketThread)>;
using TSocketAcceptEvent = std::function<void(TBaseSocket* Sender, TCustomIpClient* ClientSocket)>;

// ====================================================================== TBaseSocket
class TBaseSocket {
public:
  TBaseSocket();
  virtual ~TBaseSocket();
  TBaseSocket(const TBaseSocket&) = delete;
  TBaseSocket& operator=(const TBaseSocket&) = delete;

  // Opens a handle when closed (socket()); Active tells whether it worked. Resets the counters.
  virtual void Open();
  // Closes the handle when open and fires OnDestroyHandle.
  virtual void Close();

  bool Active() const { return m_active; }
  void SetActive(bool Value);
  TSocketBlockMode BlockMode() const { return m_blockMode; }
  // Switches the block mode of the open handle at once (see the design notes).
  void SetBlockMode(TSocketBlockMode Value);
  std::uint32_t BytesReceived() const { return m_bytesReceived; }
  std::uint32_t BytesSent() const { return m_bytesSent; }
  TSocketDomain Domain() const { return m_domain; }
  void SetDomain(TSocketDomain Value);
  TSocketType SockType() const { return m_sockType; }
  void SetSockType(TSocketType Value);
  int Protocol() const { return m_protocol; }
  void SetProtocol(int Value);
  int Handle() const { return m_handle; } // -1 when closed

  // recv() into "Buf"; fires OnReceive and counts the bytes. Answers the count, 0 at end of
  // stream, -1 on failure (after OnError).
  int ReceiveBuf(void* Buf, int BufSize, int Flags = 0);
  // recv() with MSG_PEEK; the bytes stay queued.
  int PeekBuf(void* Buf, int BufSize);
  // send() of the whole buffer (OnSend may change it first). Answers the bytes sent or -1.
  int SendBuf(const void* Buf, int BufSize, int Flags = 0);
  int Sendln(const std::string& S, const std::string& Separator = "\r\n");
  // Receives up to and including "Separator" (dropped from the result); at end of stream
  // answers what came.
  std::string Receiveln(const std::string& Separator = "\r\n");
  // Receives exactly the bytes queued at this moment.
  std::string ReceiveText();
  // Sends "Stream" from its position in blocks of 512 bytes until it is exhausted or a send fails.
  void SendStream(QIODevice* Stream);

  // Waits up to "TimeOut" ms (negative: no limit) for the conditions whose flags are given;
  // each given flag receives its condition. False when none holds or the wait failed.
  bool Select(bool* ReadReady, bool* WriteReady, bool* ExceptFlag, int TimeOut);
  // True when data became readable within "TimeOut" ms and one byte can be peeked; a peer that
  // has closed answers false.
  bool WaitForData(int TimeOut);
  // Blocking receive that gives up after "TimeOut" ms (SO_RCVTIMEO): the count received, 0 at
  // end of stream, -2 when the time passed without data, -1 on failure (after OnError). One
  // system call where Select and ReceiveBuf take two.
  int ReceiveTimed(void* Buf, int BufSize, int TimeOut);

  // Status -1 fires OnError with errno (or "code" when not 0); answers "Status" unchanged.
  int ErrorCheck(int Status, int code = 0);
  // Fires OnError with "SocketError"; used for failures the layer detects itself.
  void DoHandleError(int SocketError);

  // Handlers of exceptions escaping OnRead (they must not cross the Qt event loop). The default
  // writes the text with qWarning.
  static void SetExceptionHandler(std::function<void(std::exception_ptr)> handler);
  // Passes an exception caught at an event-loop boundary to that handler.
  static void HandleException(std::exception_ptr e);

  TSocketNotifyEvent OnCreateHandle, OnDestroyHandle;
  TSocketErrorEvent OnError;
  TSocketDataEvent OnReceive, OnSend;
  TSocketNotifyEvent OnRead, OnWrite;

protected:
  virtual void DoReceive(char* Buf, int& DataLen);
  virtual void DoSend(char* Buf, int& DataLen);
  virtual void DoCreateHandle();
  virtual void DoDestroyHandle();
  // Adopts an accepted handle (server side).
  void adoptHandle(int handle);
  // MSG_DONTWAIT while bmNonBlocking: the block mode applies to each call rather than to the
  // handle, so switching modes costs no system call.
  int callFlags() const { return m_blockMode == bmNonBlocking ? MSG_DONTWAIT : 0; }
  void notifierActivated();
  void dropNotifier();

  bool m_active = false;
  TSocketBlockMode m_blockMode = bmBlocking;
  std::uint32_t m_bytesReceived = 0, m_bytesSent = 0;
  TSocketDomain m_domain = pfUnspec;
  int m_protocol = 0;
  int m_handle = -1;
  int m_recvTimeout = -1;    // SO_RCVTIMEO in ms as last set on the handle, -1 none
  TSocketType m_sockType = stStream;
  std::unique_ptr<QSocketNotifier> m_notifier; // only while bmNonBlocking on an event-loop thread
  bool m_inNotify = false;                     // inside notifierActivated (defer deletes)
};

// ====================================================================== TIpSocket
class TIpSocket : public TBaseSocket {
public:
  TIpSocket();

  const std::string& LocalHost() const { return m_localHost; }
  void SetLocalHost(const std::string& Value);
  const std::string& LocalPort() const { return m_localPort; }
  void SetLocalPort(const std::string& Value);
  const std::string& RemoteHost() const { return m_remoteHost; }
  void SetRemoteHost(const std::string& Value);
  const std::string& RemotePort() const { return m_remotePort; }
  void SetRemotePort(const std::string& Value);

  // "" gives "0.0.0.0"; a text starting with a digit is returned unchanged; otherwise the first
  // IPv4 address of the name, or "" when it cannot be resolved.
  static std::string LookupHostAddr(const std::string& Host);
  // "" gives 0; a known service name its port; otherwise the decimal number (0 if none).
  static int LookupPort(const std::string& Port, const std::string& Proto = "tcp");
  // The host name of a dotted address, "" when it has none.
  static std::string LookupHostName(const std::string& Address);
  // The protocol number of a name, 0 when unknown.
  static int LookupProtocol(const std::string& Name);
  static std::string LocalHostName();
  // The address of the local host name; when it does not resolve, the local address of this
  // socket's connection (when connected), else "127.0.0.1".
  std::string LocalHostAddr() const;
  // The host name after its first '.'.
  static std::string LocalDomainName();
  // The IPv4 address of "Host":"Port"; false (address untouched) when the host does not resolve.
  static bool GetSocketAddr(const std::string& Host, const std::string& Port, sockaddr_in& Addr);

  // Binds to LocalHost:LocalPort. Answers true on success.
  bool Bind();
  int ReceiveFrom(void* Buf, int BufLen, sockaddr_in& From);
  int SendTo(const void* Buf, int BufLen, const sockaddr_in& To);

protected:
  std::string m_localHost, m_localPort, m_remoteHost, m_remotePort;
};

// ====================================================================== clients
class TCustomIpClient : public TIpSocket {
public:
  // Opens the handle and connects to RemoteHost:RemotePort; a host that does not resolve fires
  // OnError with kHostNotFound. A failed connect leaves the socket active but not connected.
  void Open() override;
  // Shuts the connection down (errors ignored: the peer may be gone) and closes the handle.
  void Close() override;
  bool Connect();
  void Disconnect();
  bool Connected() const { return m_connected; }
  // The client thread object of the calling thread inside a TCustomTcpServer, else nullptr.
  static TClientSocketThread* GetThreadObject();

  TSocketNotifyEvent OnConnect, OnDisconnect;

protected:
  friend class TCustomTcpServer;
  virtual void DoConnect();
  virtual void DoDisconnect();
  bool m_connected = false;
};

class TTcpClient : public TCustomIpClient {};

class TUdpSocket : public TCustomIpClient {
public:
  TUdpSocket();
};

class TRawSocket : public TIpSocket {
public:
  TRawSocket();
};

// ====================================================================== server
class TServerSocketThread;

// A listening TCP socket. In bmThreadBlocking (the default server mode) Open starts a server
// thread that hands each connection to a pooled TClientSocketThread, which accepts it into a
// fresh TTcpClient and fires OnAccept on that thread.
class TCustomTcpServer : public TIpSocket {
public:
  TCustomTcpServer();
  ~TCustomTcpServer() override;

  void Open() override;
  void Close() override;
  // Accepts one connection into "ClientSocket" (a new TTcpClient owned by the caller when it
  // is null). False when accept failed.
  bool Accept(TCustomIpClient*& ClientSocket);
  // Waits without limit until a connection is pending (or the server closes); false then.
  bool WaitForConnection();
  bool Listening() const { return m_listening; }
  TServerSocketBlockMode ServerBlockMode() const { return m_serverBlockMode; }
  void SetServerBlockMode(TServerSocketBlockMode Value) { m_serverBlockMode = Value; }
  // The bound port (useful after binding to port 0).
  int BoundPort() const;

  TSocketAcceptEvent OnAccept;
  TGetThreadEvent OnGetThread;
  TSocketNotifyEvent OnListening;

private:
  friend class TClientSocketThread;
  bool Listen(int Backlog = 5);
  bool acceptInto(TCustomIpClient*& ClientSocket, bool fireAccept);

  TServerSocketBlockMode m_serverBlockMode = bmThreadBlocking;
  bool m_listening = false;
  std::atomic<bool> m_closing{false};
  std::unique_ptr<TServerSocketThread> m_serverThread;
};

class TTcpServer : public TCustomTcpServer {};

// A pooled worker: each Resume accepts one connection, fires OnAccept, frees the client and
// suspends again.
class TClientSocketThread {
public:
  explicit TClientSocketThread(TServerSocketThread* owner);
  virtual ~TClientSocketThread();
  bool Suspended() const;
  void Resume();
  void Terminate();
  TCustomIpClient* ClientSocket() const { return m_client; } // inside OnAccept only

private:
  friend class TServerSocketThread;
  void run();

  TServerSocketThread* m_owner;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_suspended = true, m_resumeAsked = false, m_terminated = false, m_accepted = false;
  TCustomIpClient* m_client = nullptr;
  std::thread m_thread;
};

class TServerSocketThread {
public:
  static constexpr int ThreadCacheSize = 10;
  explicit TServerSocketThread(TCustomTcpServer* server);
  ~TServerSocketThread(); // terminates the pool and waits for it
  void Terminate();
  TCustomTcpServer* Server() const { return m_server; }

private:
  friend class TClientSocketThread;
  void run();
  TClientSocketThread* takeThread();

  TCustomTcpServer* m_server;
  std::atomic<bool> m_terminated{false};
  std::vector<std::unique_ptr<TClientSocketThread>> m_pool;
  std::thread m_thread;
};
