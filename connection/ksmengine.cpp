// TKsmConnect with ConnectType cntPellisar: the embedded single-user engine libpellisar.so in
// place of a server. SetActive loads and creates the engine through kestrum::PellisarBinding
// (pellisarbinding.h), the requests become engine calls, and engine output goes to this
// component's OnGroupRead and OnTerminalOutput. No socket is involved.
//
// Requests and the engine calls behind them (PellisarBinding does the counted texts):
//   Read(e)          evaluate e (slot 2), its text (slot 6; slot 7 when it is longer than
//                    slot 6's buffer)                            answer: the text
//   Execute(c)       run c (slot 1)                              answer: empty
//   ExecuteTerminal  as Execute
//   Write(n, v)      %1 = n, %2 = v (slot 13), "s @%1=%2"       answer: empty
//   Kill(n)          %1 = n (slot 13), "k @%1"                   answer: empty
// Output: a written value goes to OnGroupRead when it is assigned (its Continue flag is not
// looked at), otherwise to OnTerminalOutput; the engine passes a value longer than slot 6's
// buffer in pieces, each its own OnGroupRead, as kestrumd sends such a value in chunks.
// Characters, new lines (CR LF) and tabulations (one TAB per call) go to OnTerminalOutput.
#include "connection/ksmconnect.h"

#include "connection/pellisarbinding.h"

void TKsmConnect::activateEngine() {
  if (m_engine && m_engine->active()) return; // a hook's deactivation is still pending
  m_engine.reset();
  auto engine = std::make_unique<kestrum::PellisarBinding>(m_pellisarLibrary);
  engine->onGroupRead = [this](const std::string& text) {
    if (!OnGroupRead) return false;
    bool cont = true; // the engine cannot be stopped from here
    OnGroupRead(this, text, cont);
    return true;
  };
  engine->onTerminalOutput = [this](const std::string& text) {
    if (OnTerminalOutput) OnTerminalOutput(this, text);
  };
  // Throws kestrum::PellisarError ("Failed to load libpellisar.so.", "Function ... not
  // found", "... already been created", "Function CreatePellisarVM failed"); the binding is
  // then dropped and the component stays inactive.
  engine->activate(m_pellisarDataDirectory, m_pellisarDatabaseSize);
  m_engine = std::move(engine);
  m_active = true;
}

void TKsmConnect::deactivateEngine() {
  m_active = false;
  if (!m_engine) return;
  m_engine->deactivate();
  // From inside an output hook the engine is still running: the binding frees it when that
  // request returns, so it must outlive this call.
  if (!m_engine->active()) m_engine.reset();
}

std::string TKsmConnect::engineRequest(char kind, const std::string& text, const std::string& value) {
  if (!m_engine) {
    HandleError(ceNotConnected);
    return {};
  }
  // Nothing is blocked: there is no socket whose notifications could interleave.
  switch (kind) {
  case 'r': return m_engine->read(text);
  case 'w': m_engine->write(text, value); break;
  case 'k': m_engine->kill(text); break;
  default: m_engine->execute(text); break; // 'x' and 't'
  }
  return {};
}
