// TKsmConnect, session side: properties, the opening handshake (direct and redirect), logon,
// closing, error reporting and the messages the server pushes between requests. The session
// states are drawn in ksmconnect.h; requests and the reply loop are in ksmrequest.cpp.
#include "connection/ksmconnect.h"

#include "connection/mpiece.h"
#include "connection/pellisarbinding.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QTimer>

#include <charconv>
#include <optional>

namespace {

// ORDER TConnectError
constexpr const char* kConnectErrorTexts[] = {
    "Can't create new job.",
    "Not compatible server data format.",
    "Connect does not exist.",
    "Can't change property.",
    "Invalid command type.",
    "Can't create session.",
    "Socket is not connected.",
    "Socket data not sent.",
    "Unknown error.",
};
static_assert(std::size(kConnectErrorTexts) == ceUnknown + 1, "one text per TConnectError");

struct OpenErrorTag {
  const char* tag;
  TConnectError code;
};
constexpr OpenErrorTag kOpenErrorTags[] = {
    {"<INVALID TYPE>", ceInvalidType},
    {"<NO JOB>", ceNoJob},
    {"<NO SESSION>", ceNoSession},
    {"<CONNECT>", ceUnknown},
};

// The integer value of "text" when it is exactly a decimal integer.
std::optional<long long> parseInteger(const std::string& text) {
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

} // namespace

std::string ConnectErrorText(TConnectError Error) {
  int i = static_cast<int>(Error);
  if (i < 0 || i > ceUnknown) i = ceUnknown;
  return kConnectErrorTexts[i];
}

// ====================================================================== construction

TKsmConnect::TKsmConnect()
    : m_socket(std::make_unique<TTcpClient>()), m_reader(std::make_unique<ksm::FrameReader>()),
      m_context(std::make_unique<QObject>()) {
  m_socket->OnError = [this](TBaseSocket*, int code) { SocketError(code); };
  m_socket->OnRead = [this](TBaseSocket*) { SocketReadHandler(); };
}

TKsmConnect::~TKsmConnect() {
  if (m_active) {
    try {
      Quit();
    } catch (...) {
      // Closing never reaches the server; nothing can usefully fail here.
    }
  }
  m_socket->OnError = nullptr;
  m_socket->OnRead = nullptr;
}

// ====================================================================== properties

void TKsmConnect::SetHost(const std::string& v) {
  if (m_active) PropertyChangeAlert("Host");
  else m_host = v;
}

void TKsmConnect::SetServerAddress(const std::string& v) {
  if (m_active) PropertyChangeAlert("ServerAddress");
  else m_serverAddress = v;
}

void TKsmConnect::SetServerPort(int v) {
  if (m_active) PropertyChangeAlert("ServerPort");
  else m_serverPort = v;
}

void TKsmConnect::SetConnectType(TConnectType v) {
  if (v == m_connectType) return;
  if (m_active) PropertyChangeAlert("ConnectType");
  else m_connectType = v;
}

void TKsmConnect::SetTimeOut(int Minutes) {
  if (Minutes > 0) m_timeOut = std::min(Minutes, 100) * 60000;
}

void TKsmConnect::PropertyChangeAlert(const std::string& /*Name*/) {
  HandleError(ceCannotChangeProperty);
}

// ====================================================================== errors

void TKsmConnect::HandleError(TConnectError Error) {
  if (m_errorHandler == htException) throw EMConnectError(ConnectErrorText(Error), Error);
  if (OnConnectError) OnConnectError(this, Error);
}

void TKsmConnect::CheckConnect() {
  if (!m_active) HandleError(ceNotConnected);
}

void TKsmConnect::closeSocket() {
  m_socket->Close();
  m_active = false;
}

void TKsmConnect::SocketError(int Code) {
  closeSocket();
  throw ESocketError(SocketErrorMessage(Code), Code);
}

void TKsmConnect::failStream(const std::string& text) {
  // The stream cannot be resynchronised after this: end the connection.
  closeSocket();
  throw EMConnectError(text, ceBadFormat);
}

// ====================================================================== blocking mode

void TKsmConnect::SetBlocked(bool Value) {
  if (Value) ++m_blockingCount;
  else if (m_blockingCount > 0) --m_blockingCount;
  try {
    m_socket->SetBlockMode(m_blockingCount > 0 ? bmBlocking : bmNonBlocking);
  } catch (...) {
    // A failed switch is left as it is: the next request switches again.
  }
  // Bytes that arrived behind the last reply (a message pushed right after it) were read into
  // the receive buffer, where no notification will see them: hand them to the idle path. A
  // request starting first takes them back (SysPost).
  if (m_blockingCount == 0 && (m_reader->Fill() > 0 || m_staleReply) && QAbstractEventDispatcher::instance())
    QTimer::singleShot(0, m_context.get(), [this] { processIdlePending(); });
}

void TKsmConnect::takeIdleBytes() {
  if (m_staleReply && !skipStaleBuffered()) return; // the stopped reply is not over yet
  if (m_reader->Fill() > 0 && m_reader->GetState() == ksm::FrameReader::Normal) {
    m_idlePending.append(m_reader->Buffered());
    m_reader->Clear();
  }
  if (!m_idlePending.empty()) ServerEventHandler(std::string());
}

void TKsmConnect::processIdlePending() {
  if (m_blockingCount > 0 || !m_socket->Active()) return;
  try {
    takeIdleBytes();
  } catch (...) {
    TBaseSocket::HandleException(std::current_exception()); // never into the event loop
  }
}

// ====================================================================== session

void TKsmConnect::SetActive(bool Value) {
  if (m_connectType == cntPellisar) { // ksmengine.cpp; no connect events in this mode
    if (Value == m_active) return;
    if (Value) activateEngine();
    else deactivateEngine();
    return;
  }
  if (Value == m_active) return;
  if (Value) {
    if (OnBeginConnect) OnBeginConnect(this);
    try {
      OpenSession();
    } catch (...) {
      if (OnEndConnect) OnEndConnect(this, m_active);
      throw;
    }
    m_active = m_socket->Active();
    if (OnEndConnect) OnEndConnect(this, m_active);
  } else {
    Quit();
    m_request.clear();
    m_reply.clear();
    closeSocket();
  }
}

void TKsmConnect::InitSocket() {
  m_socket->Close();
  m_socket->SetRemotePort(std::to_string(m_serverPort));
  m_socket->SetRemoteHost(m_host.empty() ? m_serverAddress : m_host);
  m_socket->SetBlockMode(bmBlocking);
  // Bytes of an earlier connection mean nothing on a new one.
  m_reader->Clear();
  m_reader->SetState(ksm::FrameReader::Normal);
  m_idlePending.clear();
  m_reopened = false;
  m_staleReply = false;
  m_staleMsg.clear();
  m_socket->Open();
}

void TKsmConnect::OpenSession() {
  if (m_connectType != cntKestrum) return;
  Blocked blocked(this);
  InitSocket();
  if (m_authorization.Active()) {
    std::string body = m_list.lb(m_authorization.UserName(), m_authorization.Password(),
                                 m_authorization.Application());
    m_openRequest = "MR:cr:" + m_nameSpace + ":" + std::to_string(body.size());
    m_openRequest += '\0';
    m_openRequest += body;
  } else {
    m_openRequest.clear(); // the server speaks first
  }
  // The open request holds the password: keep it no longer than the handshake.
  struct Wipe {
    std::string& text;
    ~Wipe() { text.clear(); }
  } wipe{m_openRequest};
  HandleOpenSession();
}

void TKsmConnect::HandleOpenSession() {
  if (!m_openRequest.empty()) Send(m_openRequest);
  SysGet();
  std::string header = m_reply.substr(0, m_reply.find('\0'));
  size_t lt = header.find('<');
  if (lt != std::string::npos && lt > 0) header.erase(0, lt);
  TMPiece pieces(header, ':');
  if (pieces.PieceCount() == 1) {
    // The connection is of no further use: close it before reporting.
    closeSocket();
    bool matched = false;
    for (const OpenErrorTag& t : kOpenErrorTags) {
      if (header.rfind(t.tag, 0) == 0) {
        matched = true;
        m_mError = t.tag;
        HandleError(t.code);
      }
    }
    if (!matched) {
      m_mError = "Unknown format of received data.";
      HandleError(ceBadFormat);
    }
    return;
  }
  if (pieces.PieceCount() == 2 && pieces.GetPiece(0) == "<OK>") {
    m_sessionKey = pieces.GetPiece(1);
    m_active = m_socket->Active();
    return;
  }
  if (pieces.PieceCount() == 3 && pieces.GetPiece(0) == "<CONNECT>") {
    m_socket->Close();
    m_socket->SetRemotePort(pieces.GetPiece(1));
    m_sessionKey = pieces.GetPiece(2);
    m_reader->Clear();
    m_reader->SetState(ksm::FrameReader::Normal);
    m_socket->Open();
    m_active = m_socket->Active();
    Logon();
    return;
  }
  closeSocket();
}

void TKsmConnect::Logon() {
  if (!m_active) return;
  m_active = false;
  std::string msg = "lg:" + m_sessionKey;
  msg += '\0';
  Send(msg);
  SysGet();
  std::string header = m_reply.substr(0, m_reply.find('\0'));
  std::string_view tag = ksm::TagOf(header);
  if (tag == "<OK>") {
    size_t colon = header.find(':');
    m_jobId = colon == std::string::npos ? std::string() : header.substr(colon + 1);
    m_active = true;
    SetIPAddress();
  } else if (tag == "<INVALID TYPE>") {
    HandleError(ceInvalidType);
  } else {
    HandleError(ceBadFormat);
  }
}

void TKsmConnect::SetIPAddress() {
  CheckConnect();
  Blocked blocked(this);
  m_request = ksm::BuildCounted("si", m_list.lb(GetClientIP()));
  PostGet();
}

void TKsmConnect::Quit() {
  Blocked blocked(this);
  closeSocket();
}

bool TKsmConnect::SessionOpen() {
  Blocked blocked(this);
  m_openRequest.clear();
  if (m_authorization.Active()) {
    std::string body = m_list.lb(m_authorization.UserName(), m_authorization.Password(),
                                 m_authorization.Application());
    m_openRequest = "MR:cr:" + m_nameSpace + ":" + std::to_string(body.size());
    m_openRequest += '\0';
    m_openRequest += body;
  }
  m_openRequest += "MR:op:" + m_jobId + ":" + m_sessionKey;
  m_openRequest += '\0';
  struct Wipe {
    std::string& text;
    ~Wipe() { text.clear(); }
  } wipe{m_openRequest};
  HandleOpenSession();
  return true;
}

bool TKsmConnect::SessionStore() {
  Blocked blocked(this);
  if (m_storeSession && m_active && !m_jobId.empty()) {
    Send("st");
    closeSocket();
    return true;
  }
  return false;
}

std::string TKsmConnect::GetClientIP() const { return m_socket->LocalHostAddr(); }

// ====================================================================== messages between requests

void TKsmConnect::SocketReadHandler() {
  std::string bytes = m_socket->ReceiveText();
  if (!m_staleReply && m_reader->Fill() == 0) {
    ServerEventHandler(bytes);
    return;
  }
  // The rest of a stopped reply comes first: it goes through the receive buffer.
  std::string_view rest = bytes;
  for (;;) {
    size_t take = std::min(rest.size(), m_reader->FreeBytes());
    m_reader->Append(rest.substr(0, take));
    rest.remove_prefix(take);
    takeIdleBytes();
    if (rest.empty()) return;
    if (m_reader->FreeBytes() == 0)
      failStream("Server message too long: no message end within the receive buffer of " +
                 std::to_string(ksm::kReceiveBufferSize) + " bytes.");
  }
}

void TKsmConnect::sendIdleAnswer(const std::string& id, const std::string& result) {
  Blocked blocked(this);
  std::string msg = "<CALLBACK>" + id + ":" + std::to_string(result.size());
  msg += '\0';
  msg += result;
  Send(msg);
}

void TKsmConnect::ServerEventHandler(const std::string& Bytes) {
  std::string t = m_idlePending + Bytes;
  m_idlePending.clear();
  size_t pos = 0;
  while (pos < t.size()) {
    size_t nul = t.find('\0', pos);
    if (nul == std::string::npos) {
      // A header still arriving waits for the next notification (unless it can never end).
      if (t.size() - pos <= ksm::kReceiveBufferSize) m_idlePending = t.substr(pos);
      return;
    }
    std::string header = t.substr(pos, nul - pos);
    size_t gt = header.find('>');
    size_t colon = gt == std::string::npos ? std::string::npos : header.find(':', gt);
    if (colon == std::string::npos) { // not a pushed message: skip it
      pos = nul + 1;
      continue;
    }
    size_t n = ksm::BodyLength(header);
    if (n == 0) return; // an empty body ends the handling of these bytes
    if (t.size() - (nul + 1) < n) {
      if (t.size() - pos <= ksm::kReceiveBufferSize) m_idlePending = t.substr(pos);
      return;
    }
    std::string body = t.substr(nul + 1, n);
    pos = nul + 1 + n;
    std::string_view tag = ksm::TagOf(header);
    std::string id = header.substr(gt + 1, colon - gt - 1);
    auto checkedId = [&]() -> long long {
      std::optional<long long> v = parseInteger(id);
      if (!v) throw EMConnectError("'" + id + "' is not a valid integer value", ceBadFormat);
      return *v;
    };
    if (tag == "<CALLBACK>") {
      std::string result;
      if (OnCallback) OnCallback(this, body, result);
      if (checkedId() >= 1) sendIdleAnswer(id, result);
    } else if (tag == "<ONMSGCALLBACK>") {
      if (OnServerEvent) {
        TMList list;
        list.SetAllList(body);
        OnServerEvent(this, list.GetList(1), list.GetList(2));
      }
      if (checkedId() >= 1) sendIdleAnswer(id, std::string());
    }
  }
}

void TKsmConnect::SubscribeEvent(const std::string& EventName, bool Flag) {
  Execute("d SubsMsgs(" + ksm::MStringLiteral(EventName) + ",1," + (Flag ? "1" : "0") + ",\"OnMsgCallBack\")");
}

void TKsmConnect::UnsubscribeEvent(const std::string& EventName) {
  Execute("d SubsMsgs(" + ksm::MStringLiteral(EventName) + ",0,0,\"OnMsgCallBack\")");
}
