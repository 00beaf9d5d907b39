// Framing of the Kestrum protocol on the client: cuts server messages out of the fixed receive
// buffer and builds the request messages. Works on bytes only (no sockets), so it is tested
// directly. Used by TKsmConnect; one instance per connection, one thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Wire messages (NUL is one zero byte; {n} the decimal byte length of the part named with it)
// ---------------------------------------------------------------------------------------------
//  client -> server                         server -> client
//  r NUL {n} NUL {expr}         Read         <OK> NUL                      end of a reply
//  w NUL {n} NUL {name}{m} NUL {value}       <GO ON>{id}:{n} NUL {body}     one chunk of output
//                               Write        <CALLBACK>{id}:{n} NUL {cmd}   run cmd, answer c...
//  x NUL {n} NUL {cmd}          Execute      <ONMSGCALLBACK>{id}:{n} NUL {list}   server event
//  k NUL {n} NUL {name}         Kill         <ERRNAME>place *detail NUL    an M error
//  t NUL {n} NUL {cmd}          terminal     <ZBRKF> NUL                   request broken off
//  fl:{n} NUL {list}            GroupRead    <OK>:{key} NUL                direct open reply
//  c NUL {n} NUL {result}       callback     <CONNECT>:{port}:{key} NUL    redirect open reply
//  <CALLBACK>{id}:{n} NUL {r}   idle answer  <OK>:{job id} NUL             logon reply
//  MR:cr:{ns}:{n} NUL {list}    open + login
//  lg:{key} NUL                 logon        terminal mode: raw output bytes, then NUL
//  si:{n} NUL {list}            client address
//  MR:bfl:{job}:{key} NUL       break a running job (second connection)
//  MR:op:{job}:{key} NUL, st    reopen / store a session
//                               ({key}: the session key of that job's session, its owner's proof)
//
// A message is its header (bytes up to the first NUL), the NUL, and for the counted tags
// (<GO ON>, <CALLBACK>, <ONMSGCALLBACK>) exactly {n} body bytes. The tag runs from the header's
// first '<' to the first '>' after it.

namespace ksm {

// Size of the receive buffer. The server never sends a message longer than this (header
// included), so every message can be cut out of the buffer whole.
constexpr std::size_t kReceiveBufferSize = 32768;

// The tag of a header: from its first '<' to the first '>' after it, both included; "" when
// there is none.
std::string_view TagOf(std::string_view header);
// True for the tags whose header carries a body length.
bool IsCountedTag(std::string_view tag);
// The body length of a counted header: the decimal number after the first ':' that follows the
// first '>'; 0 when there is none or it is not a number.
std::size_t BodyLength(std::string_view header);
// Bytes below 32 written as "_$C(<code>)_", the others as they are.
std::string EscapeControls(std::string_view text);

// "text" as an M string literal: in double quotes, each double quote doubled.
std::string MStringLiteral(std::string_view text);

// Request builders, byte for byte as sent.
std::string BuildRequest(char kind, std::string_view text);            // r, x, k, t, c
std::string BuildWrite(std::string_view name, std::string_view value);  // w
std::string BuildCounted(std::string_view prefix, std::string_view body); // "fl", "si": p:{n} NUL body

// Result of one attempt to cut a message out of the buffer.
enum class FrameResult { Message, NeedMore, TooLong };

// The receive buffer and the reader state.
class FrameReader {
public:
  enum State { Normal, Body, Terminal };

  // Free space for the next receive (the buffered bytes are moved to the front first).
  char* FreeSpace();
  std::size_t FreeBytes() const { return kReceiveBufferSize - Fill(); }
  // Records "n" bytes received into FreeSpace().
  void Added(std::size_t n) { m_end += n; }
  // Appends bytes from elsewhere (bytes received while idle); false when they do not fit.
  bool Append(std::string_view bytes);
  std::size_t Fill() const { return m_end - m_begin; }
  std::string_view Buffered() const { return {m_data.data() + m_begin, m_end - m_begin}; }
  void Clear() { m_begin = m_end = 0; }

  State GetState() const { return m_state; }
  void SetState(State s) { m_state = s; m_bodyLeft = 0; }

  // Normal/Body state: appends the next message (header, NUL, body) to "reply" when it is
  // complete. TooLong when the message can never fit the buffer ("why" tells how).
  FrameResult TryBuffer(std::string& reply, std::string& why);
  // Terminal state: the buffered bytes up to the first NUL become "<TERMINAL>" NUL {bytes}; the
  // NUL ends terminal mode. Without a NUL every buffered byte is taken and the state stays.
  void TakeTerminal(std::string& reply);

private:
  void consume(std::size_t n) {
    m_begin += n;
    if (m_begin == m_end) m_begin = m_end = 0;
  }

  std::array<char, kReceiveBufferSize> m_data{};
  std::size_t m_begin = 0, m_end = 0; // buffered bytes are [m_begin, m_end)
  State m_state = Normal;
  std::size_t m_bodyLeft = 0; // Body state: bytes of body still to take
};

} // namespace ksm
