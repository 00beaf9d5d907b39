// Framing of the Kestrum protocol on the client: message cutting and request building over byte
// buffers. See ksmframe.h for the message table.
#include "connection/ksmframe.h"

#include <charconv>
#include <cstring>

namespace ksm {

std::string_view TagOf(std::string_view header) {
  size_t lt = header.find('<');
  if (lt == std::string_view::npos) return {};
  size_t gt = header.find('>', lt);
  if (gt == std::string_view::npos) return {};
  return header.substr(lt, gt - lt + 1);
}

bool IsCountedTag(std::string_view tag) {
  return tag == "<GO ON>" || tag == "<CALLBACK>" || tag == "<ONMSGCALLBACK>";
}

std::size_t BodyLength(std::string_view header) {
  size_t gt = header.find('>');
  if (gt == std::string_view::npos) return 0;
  size_t colon = header.find(':', gt);
  if (colon == std::string_view::npos) return 0;
  std::string_view digits = header.substr(colon + 1);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 32) out += "_$C(" + std::to_string(c) + ")_";
    else out += static_cast<char>(c);
  }
  return out;
}

std::string MStringLiteral(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::string BuildRequest(char kind, std::string_view text) {
  std::string msg;
  msg.reserve(text.size() + 16);
  msg += kind;
  msg += '\0';
  msg += std::to_string(text.size());
  msg += '\0';
  msg += text;
  return msg;
}

std::string BuildWrite(std::string_view name, std::string_view value) {
  std::string msg;
  msg.reserve(name.size() + value.size() + 24);
  msg += 'w';
  msg += '\0';
  msg += std::to_string(name.size());
  msg += '\0';
  msg += name;
  msg += std::to_string(value.size());
  msg += '\0';
  msg += value;
  return msg;
}

std::string BuildCounted(std::string_view prefix, std::string_view body) {
  std::string msg(prefix);
  msg += ':';
  msg += std::to_string(body.size());
  msg += '\0';
  msg += body;
  return msg;
}

char* FrameReader::FreeSpace() {
  if (m_begin > 0) {
    std::memmove(m_data.data(), m_data.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  return m_data.data() + m_end;
}

bool FrameReader::Append(std::string_view bytes) {
  if (bytes.size() > FreeBytes()) return false;
  std::memcpy(FreeSpace(), bytes.data(), bytes.size());
  m_end += bytes.size();
  return true;
}

FrameResult FrameReader::TryBuffer(std::string& reply, std::string& why) {
  if (m_state == Normal) {
    const char* begin = m_data.data() + m_begin;
    const void* nul = std::memchr(begin, 0, m_end - m_begin);
    if (!nul) {
      if (Fill() == kReceiveBufferSize) {
        why = "no message end within the receive buffer of " + std::to_string(kReceiveBufferSize) + " bytes";
        return FrameResult::TooLong;
      }
      return FrameResult::NeedMore;
    }
    std::string_view header(begin, static_cast<size_t>(static_cast<const char*>(nul) - begin));
    reply.append(header);
    reply += '\0';
    bool counted = IsCountedTag(TagOf(header));
    std::size_t n = counted ? BodyLength(header) : 0;
    consume(header.size() + 1);
    if (!counted) return FrameResult::Message;
    if (n > kReceiveBufferSize) {
      why = "a message body of " + std::to_string(n) + " bytes exceeds the receive buffer of " +
            std::to_string(kReceiveBufferSize) + " bytes";
      return FrameResult::TooLong;
    }
    m_state = Body;
    m_bodyLeft = n;
  }
  if (m_state == Body) {
    if (Fill() < m_bodyLeft) return FrameResult::NeedMore;
    reply.append(m_data.data() + m_begin, m_bodyLeft);
    consume(m_bodyLeft);
    m_bodyLeft = 0;
    m_state = Normal;
    return FrameResult::Message;
  }
  return FrameResult::NeedMore; // terminal bytes are taken by TakeTerminal
}

void FrameReader::TakeTerminal(std::string& reply) {
  std::string_view bytes = Buffered();
  size_t nul = bytes.find('\0');
  reply = "<TERMINAL>";
  reply += '\0';
  if (nul == std::string_view::npos) {
    reply.append(bytes);
    Clear();
    return;
  }
  reply.append(bytes.substr(0, nul));
  consume(nul + 1);
  m_state = Normal;
}

} // namespace ksm
