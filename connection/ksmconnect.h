// TKsmConnect: the one component through which the programs talk to the Kestrum M server.
// Session (open, redirect, logon), synchronous requests (Read, Write, Execute, Kill...), server
// messages between requests, BLOB transfer, the embedded engine (ConnectType cntPellisar), error
// reporting. QtCore only; built on sockets2.h, ksmframe.h and pellisarbinding.h.
#pragma once

#include "connection/ksmframe.h"
#include "connection/mlist.h"
#include "connection/sockets2.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QIODevice;
class QObject;
namespace kestrum {
class PellisarBinding;
}

// Overview
// --------
//   TKsmConnect c;
//   c.SetHost("127.0.0.1"); c.SetServerPort(5000); c.SetNameSpace("USER");
//   c.SetActive(true);                 // open (and follow a redirect, log on); check c.Active()
//   std::string v = c.Read("$h");      // every request blocks until its reply is complete
//   c.Write("x", std::string("a\0b", 3));
//   c.Execute("d ^Job(x)");            // output chunks reach OnGroupRead
//
// Caveats
// - Server text is bytes (std::string); nothing is converted.
// - Every call belongs to the thread that created the component (the GUI thread). Requests block
//   that thread; event handlers fired during a request may make nested requests.
// - Failures: EMConnectError (protocol, state, server errors) and ESocketError (socket failures,
//   "Socket error. Code <errno>: <the system's text>."). A socket failure, a peer that closes in the middle
//   of a reply and a message too large for the buffer close the socket and clear Active.
// - TimeOut is the length of each wait for data, not a limit on a request: a slow server is
//   waited for without end, a server that goes away is reported.
// - ConnectType cntPellisar runs the requests in the embedded engine libpellisar.so instead of a
//   server (one engine per process); its output reaches OnGroupRead / OnTerminalOutput of the
//   component that activated it.
// - Between requests, with a QCoreApplication running, messages the server pushes reach OnCallback
//   and OnServerEvent through the Qt event loop; handler exceptions go to the socket layer's
//   exception handler (TBaseSocket::SetExceptionHandler), never into the event loop.
//
// Session states (what holds in each):
//
//   Inactive --SetActive(true): OpenSession--> connected, open request sent
//     | socket closed, Active false         |-- <OK>:{key}          --> Active, key, no job id
//     |                                     |-- <CONNECT>:{port}:{key} --> reconnect to port,
//     |                                     |      Logon: lg:{key} -> <OK>:{job}; si:{addr}
//     |                                     |      --> Active, job id (ActiveSession true)
//     |                                     '-- error tag / other   --> Inactive (error reported)
//   Active --SetActive(false) / Quit / socket failure--> Inactive (job id kept)
//   Active, peer closed while idle --> socket closed, Active still true; the next request opens
//     the socket again (same host and port) and, meeting an open reply or a refusal
//     (<INVALID TYPE>, <NO SESSION>) instead of its reply, reports ceNotConnected and goes
//     Inactive.

enum TConnectType { cntKestrum, cntPellisar };
enum TErrorHandler { htException, htEvent };

// ORDER TConnectError: kConnectErrorTexts in ksmconnect.cpp follows this order.
enum TConnectError {
  ceNoJob,
  ceBadFormat,
  ceNotConnected,
  ceCannotChangeProperty,
  ceInvalidType,
  ceNoSession,
  ceSocketNotConnected,
  ceDataNotSended,
  ceUnknown
};

// The text reported for an error code ("Can't create new job." ...).
std::string ConnectErrorText(TConnectError Error);

// A connection failure with its code (Code is ceNoJob for internal server errors).
class EMConnectError : public std::runtime_error {
public:
  EMConnectError(const std::string& message, TConnectError code)
      : std::runtime_error(message), Code(code) {}
  TConnectError code() const { return Code; }
  TConnectError Code;
};

// Login data sent with the open request when Active.
class TMAuthorization {
public:
  bool Active() const { return m_active; }
  void SetActive(bool v) { m_active = v; }
  const std::string& UserName() const { return m_userName; }
  void SetUserName(const std::string& v) { m_userName = v; }
  const std::string& Password() const { return m_password; }
  void SetPassword(const std::string& v) { m_password = v; }
  const std::string& Application() const { return m_application; }
  void SetApplication(const std::string& v) { m_application = v; }

private:
  bool m_active = false;
  std::string m_userName, m_password, m_application;
};

class TKsmConnect;
using TServerEvent = std::function<void(TKsmConnect* Sender, const std::string& EventName,
                                        const std::string& EventParams)>;
using TNotifyEvent = std::function<void(TKsmConnect* Sender)>;
using TMConnectEvent = std::function<void(TKsmConnect* Sender, bool Connected)>;
using TMConnectGroupRead = std::function<void(TKsmConnect* Sender, const std::string& Value, bool& Continue)>;
using TBlobReadWriteEvent = std::function<void(TKsmConnect* Sender, QIODevice*& Stream)>;
using TMTerminalEvent = std::function<void(TKsmConnect* Sender, const std::string& Value)>;
using TConnectErrorEvent = std::function<void(TKsmConnect* Sender, TConnectError Error)>;
using TKsmSocketErrorEvent = std::function<void(TKsmConnect* Sender, int SocketError)>;
using TCallbackCommandEvent =
    std::function<void(TKsmConnect* Sender, const std::string& Command, std::string& CallBackResult)>;

class TKsmConnect {
public:
  TKsmConnect();
  // Closes an active session (nothing is sent to the server).
  ~TKsmConnect();
  TKsmConnect(const TKsmConnect&) = delete;
  TKsmConnect& operator=(const TKsmConnect&) = delete;

  // ---- properties (getter P(), setter SetP(v)) ---------------------------------------------
  TConnectType ConnectType() const { return m_connectType; }
  // Refused while active (ceCannotChangeProperty): the open session belongs to the old type.
  void SetConnectType(TConnectType v);
  // false: a reply containing "ZBRKF" ends a request quietly (answer: that reply).
  bool RaiseBreakFlowError() const { return m_raiseBreakFlowError; }
  void SetRaiseBreakFlowError(bool v) { m_raiseBreakFlowError = v; }
  bool StoreSession() const { return m_storeSession; }
  void SetStoreSession(bool v) { m_storeSession = v; }
  // True once a logon gave a job id (stays true after closing).
  bool ActiveSession() const { return !m_jobId.empty(); }
  TErrorHandler ErrorHandler() const { return m_errorHandler; }
  void SetErrorHandler(TErrorHandler v) { m_errorHandler = v; }
  // Host, ServerAddress, ServerPort are refused while active: ceCannotChangeProperty
  // ("Can't change property."), the old value stays. The socket connects to Host, or to
  // ServerAddress when Host is empty.
  const std::string& ServerAddress() const { return m_serverAddress; }
  void SetServerAddress(const std::string& v);
  const std::string& Host() const { return m_host; }
  void SetHost(const std::string& v);
  int ServerPort() const { return m_serverPort; }
  void SetServerPort(int v);
  // Always stored; used by the next open. Default "%SYS".
  const std::string& NameSpace() const { return m_nameSpace; }
  void SetNameSpace(const std::string& v) { m_nameSpace = v; }
  bool Active() const { return m_active; }
  // true: open the session (check Active() afterwards); false: close it. May throw
  // EMConnectError or ESocketError (e.g. "Socket error. Code 111: Connection refused. ...").
  void SetActive(bool Value);
  // Tag or text of the last failed open.
  const std::string& MError() const { return m_mError; }
  // Input and result lines of ReadParam, ExecuteParam, KillParam.
  std::vector<std::string>& Query() { return m_query; }
  const std::vector<std::string>& QueryResult() const { return m_queryResult; }
  // The embedded engine (cntPellisar), read by the next SetActive(true): the library (a file name
  // looked for next to the program, then on the library search path; or a path), the data
  // directory (empty: the engine's folder under the user's data folder) and the bytes each
  // database may grow to (0: the engine's default).
  const std::string& PellisarLibrary() const { return m_pellisarLibrary; }
  void SetPellisarLibrary(const std::string& v) { m_pellisarLibrary = v; }
  const std::string& PellisarDataDirectory() const { return m_pellisarDataDirectory; }
  void SetPellisarDataDirectory(const std::string& v) { m_pellisarDataDirectory = v; }
  std::uint64_t PellisarDatabaseSize() const { return m_pellisarDatabaseSize; }
  void SetPellisarDatabaseSize(std::uint64_t v) { m_pellisarDatabaseSize = v; }
  // Written in minutes (values > 0, at most 100), read in milliseconds. Default 10000 ms.
  int TimeOut() const { return m_timeOut; }
  void SetTimeOut(int Minutes);
  TMAuthorization& Authorization() { return m_authorization; }
  const std::string& JobId() const { return m_jobId; }
  const std::string& SessionKey() const { return m_sessionKey; }

  // ---- requests (all block until the reply is complete) --------------------------------------
  // Each: ceNotConnected when not Active; EMConnectError "Internal server error: ..." for an
  // error reply; ESocketError for socket failures. With cntPellisar the engine runs them and
  // failures are kestrum::PellisarError (an M error's text, "<UNDEFINED>x+1^R *y"). Read answers the value (the last chunk of
  // output; earlier chunks go to OnGroupRead); Write and Kill leave their reply in ReplyText().
  std::string Read(const std::string& Expression);
  void Write(const std::string& Name, const std::string& Value);
  // Also passes the answer to OnGroupRead (cntKestrum; the engine delivers all its output while
  // the command runs, so nothing is left to pass). When an OnGroupRead handler leaves Continue false the
  // request ends at once; the rest of that reply is skipped before the next request (or while
  // idle), so every later request reads its own reply.
  std::string Execute(const std::string& Command);
  void Kill(const std::string& Name);
  // Output of the command arrives through OnTerminalOutput.
  std::string ExecuteTerminal(const std::string& Command);
  // A server request: ceInvalidType with cntPellisar.
  std::string GroupRead(const std::string& Arg);
  // Asks the server, over a second connection, to break the running request of this job
  // (MR:bfl:{job id}:{session key}). The one call that may come from another thread while a
  // request blocks the owner's thread.
  void CancelGroupRead();
  // QueryResult := lines of Read/Execute/Kill of the Query lines joined with CR LF.
  void ReadParam();
  void ExecuteParam();
  void KillParam();
  // Subscribe to / unsubscribe from a named server event (Execute of SubsMsgs). "EventName" is
  // sent as an M string literal (double quotes doubled), so any text is safe.
  void SubscribeEvent(const std::string& EventName, bool Flag);
  void UnsubscribeEvent(const std::string& EventName);

  // ---- BLOBs: byte streams kept on the server in ^BLOB(Id) = name~blocks, ^BLOB(Id,k) -------
  // Each transfer holds the M lock ^BLOB(Id) (waiting at most 10 seconds for it) and answers Id,
  // or -1 when another session holds the lock (nothing is changed then). Request failures are
  // thrown after the lock is released. "Stream" must be open (read for a write, write for a
  // read) and seekable; the caller keeps owning it.
  //
  // A new empty BLOB named "Name" (sent as an M string literal); answers its id (0 when the
  // answer is not an integer).
  int CreateBLOB(const std::string& Name);
  // Reads BLOB "Id" into "Stream": from position 0 the stream then holds exactly the BLOB's
  // bytes (a longer buffer or file is cut to them; a header without block count reads nothing
  // and leaves the stream as it was); OnBlobRead is fired; the stream is left at position 0.
  // An undefined ^BLOB(Id) is the server's <UNDEFINED> error.
  int ReadBLOB(int Id, QIODevice* Stream);
  // Fires OnBlobWrite (which may fill or replace the stream), then replaces the blocks of BLOB
  // "Id" with the stream's bytes in blocks of 2,048. Leaves the stream at position 0.
  int WriteBLOB(int Id, QIODevice* Stream);
  // The bytes travel unchanged in any case: these are ReadBLOB and WriteBLOB.
  int ReadUncompressedBLOB(int Id, QIODevice* Stream) { return ReadBLOB(Id, Stream); }
  int WriteUncompressedBLOB(int Id, QIODevice* Stream) { return WriteBLOB(Id, Stream); }
  // Removes BLOB "Id" and its blocks.
  int DeleteBLOB(int Id);

  // ---- session steps ----------------------------------------------------------------------
  // Connects and runs the handshake (what SetActive(true) does, without its events).
  void OpenSession();
  // Closes the socket and clears Active; nothing is sent.
  void Quit();
  // Sends MR:op:{job id}:{session key} on the current connection (after the MR:cr of the same
  // user when Authorization is active: the server wants the owner's logon too) and handles the
  // answer as an open reply.
  bool SessionOpen();
  // With StoreSession, Active and a job id: sends "st", closes, answers true; else false.
  bool SessionStore();
  // The local host's dotted address (as sent in the si message).
  std::string GetClientIP() const;
  // ceNotConnected through HandleError unless Active.
  void CheckConnect();
  // htException: throws EMConnectError with the code's text; htEvent: fires OnConnectError
  // and returns.
  void HandleError(TConnectError Error);

  // ---- blocking mode (nesting counter of running requests) -----------------------------------
  // true adds one, false takes one (not below 0); the socket is bmBlocking while the count is
  // above 0 and notifies (bmNonBlocking) at 0.
  void SetBlocked(bool Value);
  bool GetBlocked() const { return m_blockingCount > 0; }

  // The bytes pushed by the server between requests, parsed and dispatched (also called by the
  // socket's read notification).
  void ServerEventHandler(const std::string& Bytes);

  // The last message taken from the buffer and the last request sent (for diagnostics).
  const std::string& ReplyText() const { return m_reply; }
  const std::string& RequestText() const { return m_request; }
  TTcpClient& Socket() { return *m_socket; }

  // ---- events ---------------------------------------------------------------------------------
  TServerEvent OnServerEvent;
  TNotifyEvent OnBeginConnect;
  TMConnectEvent OnEndConnect;
  TMConnectGroupRead OnGroupRead;
  TBlobReadWriteEvent OnBlobRead, OnBlobWrite;
  TMTerminalEvent OnTerminalOutput;
  TConnectErrorEvent OnConnectError;
  TKsmSocketErrorEvent OnSocketError; // declared for completeness; nothing fires it
  TCallbackCommandEvent OnCallback;

private:
  // SetBlocked(true) for the life of a scope, SetBlocked(false) at its end whatever happens.
  class Blocked {
  public:
    explicit Blocked(TKsmConnect* c) : m_c(c) { m_c->SetBlocked(true); }
    ~Blocked() { m_c->SetBlocked(false); }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

  private:
    TKsmConnect* m_c;
  };

  void InitSocket();
  void HandleOpenSession();
  void Logon();
  void SetIPAddress();
  void PropertyChangeAlert(const std::string& Name);
  void SocketError(int Code);
  [[noreturn]] void failStream(const std::string& text);
  void closeSocket();

  struct Aborted {}; // a request ended after HandleError reported under htEvent
  std::string request(char kind, const std::string& text);
  std::string runRequest();
  void reopenSocket();
  void Send(const std::string& bytes);
  void SysPost();
  void SysGet();
  void receiveMore();
  bool skipStaleBuffered();
  void handleEventInRequest(const std::string& header, const std::string& body);
  // The embedded engine (ksmengine.cpp).
  void activateEngine();
  void deactivateEngine();
  std::string engineRequest(char kind, const std::string& text, const std::string& value = {});
  // Execute without passing its answer to OnGroupRead (the steps of a BLOB transfer).
  void executeQuiet(const std::string& command) { request('x', command); }
  // The BLOB lock frame around "work" (ksmblob.cpp).
  template <class Work>
  int blobTransfer(int Id, bool viaWrite, Work&& work);
  std::string PostGet();
  void SocketReadHandler();
  void sendIdleAnswer(const std::string& id, const std::string& result);
  void processIdlePending();
  void takeIdleBytes();

  TConnectType m_connectType = cntKestrum;
  bool m_raiseBreakFlowError = true;
  bool m_storeSession = false;
  TErrorHandler m_errorHandler = htException;
  std::string m_serverAddress, m_nameSpace = "%SYS", m_host;
  int m_serverPort = 0;
  bool m_active = false;
  std::string m_mError;
  std::vector<std::string> m_query, m_queryResult;
  int m_timeOut = 10000; // milliseconds
  TMAuthorization m_authorization;

  std::unique_ptr<TTcpClient> m_socket;
  int m_blockingCount = 0;
  std::unique_ptr<ksm::FrameReader> m_reader;
  std::string m_request;     // the last request built for sending
  std::string m_reply;       // the last message taken from the buffer
  std::string m_openRequest; // what HandleOpenSession sends ("" = wait for the server)
  std::string m_sessionKey;
  std::string m_jobId;
  TMList m_list;             // builds request bodies
  bool m_reopened = false;   // the socket was opened again without a handshake
  std::string m_idlePending; // pushed bytes of a message not yet complete
  bool m_staleReply = false; // an OnGroupRead handler stopped a reply whose rest is still due
  std::string m_staleMsg;    // the part of a stale message read so far
  std::unique_ptr<QObject> m_context; // receiver of posted idle work (lifetime guard)

  std::string m_pellisarLibrary = "libpellisar.so";
  std::string m_pellisarDataDirectory;
  std::uint64_t m_pellisarDatabaseSize = 0;
  std::unique_ptr<kestrum::PellisarBinding> m_engine; // set while cntPellisar is active
};
