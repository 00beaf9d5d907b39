// TKsmConnect, request side: the requests, sending, reading one message from the socket into the
// receive buffer, and the reply loop (chunks, callbacks, events, terminal output, errors).
// Session handling is in ksmconnect.cpp, message framing in ksmframe.cpp.
#include "connection/ksmconnect.h"

#include "connection/mpiece.h"

#include <cerrno>
#include <charconv>
#include <optional>

namespace {

std::optional<long long> parseInteger(const std::string& text) {
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The lines of "text" joined with CR LF, with a CR LF after the last.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

// "text" split into lines at CR LF, LF or CR; a final line break adds no empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

} // namespace

// ====================================================================== requests

std::string TKsmConnect::request(char kind, const std::string& text) {
  if (!m_active) {
    HandleError(ceNotConnected);
    return {};
  }
  if (m_connectType == cntPellisar) return engineRequest(kind, text);
  Blocked blocked(this);
  m_request = ksm::BuildRequest(kind, text);
  return runRequest();
}

std::string TKsmConnect::runRequest() {
  try {
    return PostGet();
  } catch (const Aborted&) {
    return {};
  }
}

std::string TKsmConnect::Read(const std::string& Expression) { return request('r', Expression); }

void TKsmConnect::Write(const std::string& Name, const std::string& Value) {
  if (!m_active) {
    HandleError(ceNotConnected);
    return;
  }
  if (m_connectType == cntPellisar) {
    engineRequest('w', Name, Value);
    return;
  }
  Blocked blocked(this);
  m_request = ksm::BuildWrite(Name, Value);
  runRequest();
}

std::string TKsmConnect::Execute(const std::string& Command) {
  std::string answer = request('x', Command);
  // The engine has already delivered all of its output while the command ran.
  if (OnGroupRead && m_connectType != cntPellisar) {
    bool cont = true; // what the handler leaves here does not matter
    OnGroupRead(this, answer, cont);
  }
  return answer;
}

void TKsmConnect::Kill(const std::string& Name) { request('k', Name); }

std::string TKsmConnect::ExecuteTerminal(const std::string& Command) {
  if (!m_active) {
    HandleError(ceNotConnected);
    return {};
  }
  if (m_connectType == cntPellisar) return engineRequest('t', Command);
  Blocked blocked(this);
  m_request = ksm::BuildRequest('t', Command);
  ksm::FrameReader::State saved = m_reader->GetState();
  m_reader->SetState(ksm::FrameReader::Terminal);
  std::string answer;
  try {
    answer = runRequest();
  } catch (...) {
    m_reader->SetState(saved);
    throw;
  }
  m_reader->SetState(saved);
  return answer;
}

std::string TKsmConnect::GroupRead(const std::string& Arg) {
  Blocked blocked(this);
  if (!m_active) {
    HandleError(ceNotConnected);
    return {};
  }
  if (m_connectType == cntPellisar) { // a server request: the engine has no such call
    HandleError(ceInvalidType);
    return {};
  }
  m_request = ksm::BuildCounted("fl", m_list.lb(Arg));
  return runRequest();
}

void TKsmConnect::CancelGroupRead() {
  TTcpClient breaker;
  breaker.SetRemotePort(std::to_string(m_serverPort));
  breaker.SetRemoteHost(m_host.empty() ? m_serverAddress : m_host);
  breaker.SetBlockMode(bmBlocking);
  breaker.Open();
  if (!breaker.Connected()) return;
  std::string msg = "MR:bfl:" + m_jobId + ":" + m_sessionKey;
  msg += '\0';
  breaker.SendBuf(msg.data(), static_cast<int>(msg.size()));
}

void TKsmConnect::ReadParam() { m_queryResult = splitLines(Read(joinLines(m_query))); }

void TKsmConnect::ExecuteParam() { m_queryResult = splitLines(Execute(joinLines(m_query))); }

void TKsmConnect::KillParam() {
  Kill(joinLines(m_query));
  // The reply value of a Kill is the chunk held when <OK> came (normally none).
  m_queryResult = splitLines(m_reply);
}

// ====================================================================== sending and reading

void TKsmConnect::Send(const std::string& bytes) {
  m_socket->SendBuf(bytes.data(), static_cast<int>(bytes.size()));
}

void TKsmConnect::reopenSocket() {
  m_staleReply = false;
  m_reader->Clear();
  m_reader->SetState(ksm::FrameReader::Normal);
  m_socket->Open();
  if (!m_socket->Connected()) {
    m_socket->Close();
    HandleError(ceSocketNotConnected);
    throw Aborted{};
  }
  // The server lost the session with the old connection; PostGet checks the first answer.
  m_reopened = true;
}

void TKsmConnect::SysPost() {
  if (!m_socket->Active()) reopenSocket();
  // Bytes pushed while idle that did not yet form a whole message come before the reply.
  if (!m_idlePending.empty()) {
    m_reader->Append(m_idlePending);
    m_idlePending.clear();
  }
  Send(m_request);
}

void TKsmConnect::SysGet() {
  m_reply.clear();
  const bool terminal = m_reader->GetState() == ksm::FrameReader::Terminal;
  std::string why;
  if (terminal) {
    m_reader->Clear();
  } else {
    m_reader->SetState(ksm::FrameReader::Normal);
    switch (m_reader->TryBuffer(m_reply, why)) {
    case ksm::FrameResult::Message: return;
    case ksm::FrameResult::TooLong: failStream("Server message too long: " + why + ".");
    case ksm::FrameResult::NeedMore: break;
    }
  }
  if (!m_socket->Active()) reopenSocket();
  for (;;) {
    receiveMore();
    if (terminal) {
      m_reader->TakeTerminal(m_reply);
      return;
    }
    switch (m_reader->TryBuffer(m_reply, why)) {
    case ksm::FrameResult::Message: return;
    case ksm::FrameResult::TooLong: failStream("Server message too long: " + why + ".");
    case ksm::FrameResult::NeedMore: break;
    }
  }
}

void TKsmConnect::receiveMore() {
  for (;;) {
    if (!m_socket->Active()) {
      m_active = false;
      throw EMConnectError(ConnectErrorText(ceSocketNotConnected), ceSocketNotConnected);
    }
    // Each wait lasts TimeOut; a slow server is waited for without limit.
    char* space = m_reader->FreeSpace();
    int n = m_socket->ReceiveTimed(space, static_cast<int>(m_reader->FreeBytes()), m_timeOut);
    if (n == 0) SocketError(ECONNRESET); // the server closed the connection mid-reply
    if (n < 0) continue;                      // time passed (or no error handler)
    m_reader->Added(static_cast<size_t>(n));
    return;
  }
}

// ====================================================================== the rest of a stopped reply

bool TKsmConnect::skipStaleBuffered() {
  std::string why;
  while (m_staleReply) {
    switch (m_reader->TryBuffer(m_staleMsg, why)) {
    case ksm::FrameResult::NeedMore: return false;
    case ksm::FrameResult::TooLong: failStream("Server message too long: " + why + ".");
    case ksm::FrameResult::Message: break;
    }
    std::string msg = std::move(m_staleMsg);
    m_staleMsg.clear();
    size_t nul = msg.find('\0');
    std::string header = msg.substr(0, nul);
    if (header.empty()) continue;
    std::string body = msg.substr(nul + 1);
    std::string_view tag = ksm::TagOf(header);
    if (tag == "<GO ON>") continue; // output nobody waits for any more
    if (tag == "<CALLBACK>") {
      // The server's request still runs and waits for the answer.
      std::string result;
      if (OnCallback) OnCallback(this, body, result);
      Blocked blocked(this);
      Send(ksm::BuildRequest('c', result));
    } else if (tag == "<ONMSGCALLBACK>") {
      handleEventInRequest(header, body);
    } else {
      m_staleReply = false; // <OK> or an error: the stopped request has ended
    }
  }
  return true;
}

void TKsmConnect::handleEventInRequest(const std::string& header, const std::string& body) {
  if (OnServerEvent) {
    TMList list;
    list.SetAllList(body);
    OnServerEvent(this, list.GetList(1), list.GetList(2));
  }
  size_t gt = header.find('>');
  size_t colon = header.find(':', gt);
  std::string id = header.substr(gt + 1, colon == std::string::npos ? std::string::npos : colon - gt - 1);
  std::optional<long long> v = parseInteger(id);
  if (!v) throw EMConnectError("'" + id + "' is not a valid integer value", ceBadFormat);
  if (*v >= 1) {
    Blocked blocked(this);
    std::string ack = "<CALLBACK>" + id + ":0";
    ack += '\0';
    Send(ack);
  }
}

// ====================================================================== the reply loop

std::string TKsmConnect::PostGet() {
  // The rest of a reply that an OnGroupRead handler stopped is skipped first, so that this
  // request reads its own reply.
  while (m_staleReply && !skipStaleBuffered()) receiveMore();
  SysPost();
  bool cont = true;
  bool holding = false;
  std::string held;         // the last chunk received, not yet passed on
  std::string lastCallback; // body of the last callback or event of this request
  for (;;) {
    SysGet();
    std::string msg = m_reply; // handlers may run nested requests that replace m_reply
    size_t nul = msg.find('\0');
    std::string header = msg.substr(0, nul);
    if (m_reopened) {
      m_reopened = false;
      // A fresh connection answers with an open reply (main port) or refuses a request that is
      // not a logon (job port) instead of answering the request: the session is gone.
      TMPiece pieces(header, ':');
      std::string_view first = ksm::TagOf(header);
      if ((pieces.PieceCount() == 2 && pieces.GetPiece(0) == "<OK>") ||
          (pieces.PieceCount() == 3 && pieces.GetPiece(0) == "<CONNECT>") || first == "<INVALID TYPE>" ||
          first == "<NO SESSION>") {
        closeSocket();
        HandleError(ceNotConnected);
        throw Aborted{};
      }
    }
    if (header.empty()) continue; // a lone NUL
    std::string body = msg.substr(nul + 1);
    std::string_view tag = ksm::TagOf(header);
    if (tag == "<TERMINAL>") {
      if (OnTerminalOutput) OnTerminalOutput(this, body);
    } else if (tag == "<OK>") {
      m_reply = holding ? held : std::string();
      return m_reply;
    } else if (tag == "<GO ON>") {
      if (holding && OnGroupRead) {
        OnGroupRead(this, held, cont);
        if (!cont) {
          m_reply = msg;
          m_staleReply = true;
          m_staleMsg.clear();
          return m_reply;
        }
      }
      held = std::move(body);
      holding = true;
    } else if (tag == "<CALLBACK>") {
      std::string result;
      if (OnCallback) {
        OnCallback(this, body, result);
        lastCallback = body;
      }
      Send(ksm::BuildRequest('c', result));
    } else if (tag == "<ONMSGCALLBACK>") {
      lastCallback = body;
      handleEventInRequest(header, body);
    } else {
      if (!m_raiseBreakFlowError && msg.find("ZBRKF") != std::string::npos) {
        m_reply = msg;
        return m_reply;
      }
      std::string detail;
      if (!lastCallback.empty()) detail = "Last SuccessFull CallBack: " + lastCallback;
      detail += " Last Executed Command: " + m_request;
      throw EMConnectError("Internal server error: '" + ksm::EscapeControls(header + '\0') +
                               "' while executing " + ksm::EscapeControls(detail),
                           ceNoJob);
    }
  }
}
