// Framing layer of kestrumd: client message parser and server message builders over byte
// buffers (layouts in framing.h). No sockets, no engine.
#include "server/framing.h"

#include <charconv>

namespace server {

namespace {

constexpr char kNul = '\0';

ParseResult bad(std::string error)
{
    ParseResult r;
    r.status = ParseStatus::Bad;
    r.error = std::move(error);
    return r;
}

ParseResult needMore()
{
    return ParseResult{};
}

// A byte count: digits only, at most kMaxCountDigits, not above 'limit'.
bool parseCount(std::string_view text, std::size_t limit, std::size_t& out, std::string& error)
{
    if (text.empty()) {
        error = "empty byte count";
        return false;
    }
    if (text.size() > kMaxCountDigits) {
        error = "byte count too long (limit is " + std::to_string(kMaxCountDigits) + " digits)";
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            error = "byte count is not a number: '" + std::string(text) + "'";
            return false;
        }
    }
    unsigned long long v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    if (v > limit) {
        error = "byte count " + std::string(text) + " over the limit of " + std::to_string(limit);
        return false;
    }
    out = std::size_t(v);
    return true;
}

bool isPrintableField(std::string_view s)
{
    for (unsigned char c : s)
        if (c < 32) return false;
    return true;
}

// Messages of the form "{letter} NUL {n} NUL {n bytes}" (and Write's extra "{m} NUL {m bytes}").
ParseResult parseLetterMessage(std::string_view buf, MessageType type, std::size_t limit)
{
    // buf[0] is the letter, buf[1] its NUL.
    std::size_t pos = 2;
    std::size_t nul = buf.find(kNul, pos);
    if (nul == std::string_view::npos) {
        if (buf.size() - pos > kMaxCountDigits) return bad("byte count without NUL");
        return needMore();
    }
    std::size_t n = 0;
    std::string error;
    if (!parseCount(buf.substr(pos, nul - pos), limit, n, error)) return bad(error);
    pos = nul + 1;
    if (buf.size() - pos < n) return needMore();
    ParseResult r;
    r.message.type = type;
    r.message.body.assign(buf.substr(pos, n));
    pos += n;
    if (type == MessageType::Write) {
        std::size_t nul2 = buf.find(kNul, pos);
        if (nul2 == std::string_view::npos) {
            if (buf.size() - pos > kMaxCountDigits) return bad("value count without NUL");
            return needMore();
        }
        std::size_t m = 0;
        if (!parseCount(buf.substr(pos, nul2 - pos), limit, m, error)) return bad("value " + error);
        pos = nul2 + 1;
        if (buf.size() - pos < m) return needMore();
        r.message.value.assign(buf.substr(pos, m));
        pos += m;
    }
    r.status = ParseStatus::Complete;
    r.consumed = pos;
    return r;
}

// Messages "{prefix}{n} NUL {n bytes}" where the header is already split off.
ParseResult parseCounted(std::string_view buf, std::size_t headerEnd, std::string_view countText,
                         MessageType type, std::string arg, std::size_t limit)
{
    std::size_t n = 0;
    std::string error;
    if (!parseCount(countText, limit, n, error)) return bad(error);
    std::size_t pos = headerEnd + 1;
    if (buf.size() - pos < n) return needMore();
    ParseResult r;
    r.status = ParseStatus::Complete;
    r.message.type = type;
    r.message.arg = std::move(arg);
    r.message.body.assign(buf.substr(pos, n));
    r.consumed = pos + n;
    return r;
}

ParseResult headerOnly(std::size_t headerEnd, MessageType type, std::string_view arg)
{
    ParseResult r;
    r.status = ParseStatus::Complete;
    r.message.type = type;
    r.message.arg.assign(arg);
    r.consumed = headerEnd + 1;
    return r;
}

}  // namespace

const char* messageTypeName(MessageType type)
{
    switch (type) {
    case MessageType::Read: return "Read";
    case MessageType::Write: return "Write";
    case MessageType::Execute: return "Execute";
    case MessageType::Kill: return "Kill";
    case MessageType::Terminal: return "Terminal";
    case MessageType::CallbackAnswer: return "CallbackAnswer";
    case MessageType::GroupRead: return "GroupRead";
    case MessageType::Logon: return "Logon";
    case MessageType::SetAddress: return "SetAddress";
    case MessageType::OpenAuthorized: return "OpenAuthorized";
    case MessageType::Reopen: return "Reopen";
    case MessageType::Break: return "Break";
    case MessageType::EventAnswer: return "EventAnswer";
    case MessageType::StoreSession: return "StoreSession";
    }
    return "?";
}

ParseResult parseClientMessage(std::string_view buf, bool atEof, std::size_t maxBodyBytes)
{
    if (buf.empty()) return needMore();
    std::size_t nul = buf.find(kNul);
    if (nul == std::string_view::npos) {
        if (atEof && buf == "st") {
            ParseResult r;
            r.status = ParseStatus::Complete;
            r.message.type = MessageType::StoreSession;
            r.consumed = 2;
            return r;
        }
        if (buf.size() > kMaxHeaderBytes)
            return bad("header without NUL longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
        return needMore();
    }
    if (nul > kMaxHeaderBytes)
        return bad("header longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
    std::string_view header = buf.substr(0, nul);

    if (header.size() == 1) {
        switch (header[0]) {
        case 'r': return parseLetterMessage(buf, MessageType::Read, maxBodyBytes);
        case 'w': return parseLetterMessage(buf, MessageType::Write, maxBodyBytes);
        case 'x': return parseLetterMessage(buf, MessageType::Execute, maxBodyBytes);
        case 'k': return parseLetterMessage(buf, MessageType::Kill, maxBodyBytes);
        case 't': return parseLetterMessage(buf, MessageType::Terminal, maxBodyBytes);
        case 'c': return parseLetterMessage(buf, MessageType::CallbackAnswer, maxBodyBytes);
        default: break;
        }
    }
    if (!isPrintableField(header)) return bad("header holds control bytes");
    auto startsWith = [&](std::string_view p) { return header.substr(0, p.size()) == p; };
    if (startsWith("fl:")) return parseCounted(buf, nul, header.substr(3), MessageType::GroupRead, {}, maxBodyBytes);
    if (startsWith("si:")) return parseCounted(buf, nul, header.substr(3), MessageType::SetAddress, {}, maxBodyBytes);
    if (startsWith("lg:")) return headerOnly(nul, MessageType::Logon, header.substr(3));
    if (startsWith("MR:op:")) return headerOnly(nul, MessageType::Reopen, header.substr(6));
    if (startsWith("MR:bfl:")) return headerOnly(nul, MessageType::Break, header.substr(7));
    if (startsWith("MR:cr:")) {
        std::string_view rest = header.substr(6);
        std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return bad("MR:cr without byte count");
        return parseCounted(buf, nul, rest.substr(colon + 1), MessageType::OpenAuthorized,
                            std::string(rest.substr(0, colon)), maxBodyBytes);
    }
    if (startsWith("<CALLBACK>")) {
        std::string_view rest = header.substr(10);
        std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return bad("<CALLBACK> without byte count");
        return parseCounted(buf, nul, rest.substr(colon + 1), MessageType::EventAnswer,
                            std::string(rest.substr(0, colon)), maxBodyBytes);
    }
    std::string shown(header.substr(0, 40));
    return bad("unknown message header '" + shown + "'");
}

std::string okMessage()
{
    return std::string("<OK>", 4) + kNul;
}

std::string openDirectMessage(std::string_view key)
{
    std::string s = "<OK>:";
    s += key;
    s += kNul;
    return s;
}

std::string openRedirectMessage(int port, std::string_view key)
{
    std::string s = "<CONNECT>:" + std::to_string(port) + ":";
    s += key;
    s += kNul;
    return s;
}

std::string logonReplyMessage(int jobId)
{
    return "<OK>:" + std::to_string(jobId) + kNul;
}

std::string tagMessage(std::string_view tagged)
{
    std::string s(tagged);
    for (char& c : s)
        if (c == kNul) c = '?';
    s += kNul;
    return s;
}

std::string eventMessage(long id, std::string_view body)
{
    std::string s = "<ONMSGCALLBACK>" + std::to_string(id) + ":" + std::to_string(body.size());
    s += kNul;
    s += body;
    return s;
}

void appendChunks(std::string& out, std::string_view value)
{
    do {
        std::string_view part = value.substr(0, kMaxChunkBody);
        value.remove_prefix(part.size());
        out += "<GO ON>:";
        out += std::to_string(part.size());
        out += kNul;
        out += part;
    } while (!value.empty());
}

}  // namespace server
