// Protocol layer of kestrumd: M list decoding for message bodies, request mapping and reply
// text. Byte buffers only.
#include "server/protocol.h"

#include <charconv>
#include <cstdint>

namespace server {

namespace {

// Little-endian unsigned integer of the data bytes (at most 8 taken).
std::uint64_t leUnsigned(std::string_view data)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < data.size() && i < 8; ++i)
        v |= std::uint64_t(static_cast<unsigned char>(data[i])) << (8 * i);
    return v;
}

// Negative integers: bytes are 255 minus each byte of (-v - 1).
std::int64_t leNegative(std::string_view data)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < data.size() && i < 8; ++i)
        v |= std::uint64_t(255 - static_cast<unsigned char>(data[i])) << (8 * i);
    return -static_cast<std::int64_t>(v) - 1;
}

// M canonical form of mantissa * 10^-scale: no trailing zeros, no leading zero before '.'.
std::string canonicalDecimal(std::int64_t mantissa, int scale)
{
    bool negative = mantissa < 0;
    std::uint64_t m = negative ? std::uint64_t(0) - std::uint64_t(mantissa) : std::uint64_t(mantissa);
    std::string digits = std::to_string(m);
    while (scale > 0 && !digits.empty() && digits.back() == '0' && m != 0) {
        digits.pop_back();
        --scale;
    }
    if (m == 0) return "0";
    std::string out;
    if (scale <= 0) {
        out = digits + std::string(std::size_t(-scale), '0');
    } else if (std::size_t(scale) >= digits.size()) {
        out = "." + std::string(std::size_t(scale) - digits.size(), '0') + digits;
    } else {
        out = digits.substr(0, digits.size() - std::size_t(scale)) + "." + digits.substr(digits.size() - std::size_t(scale));
    }
    return negative ? "-" + out : out;
}

}  // namespace

std::optional<std::vector<std::string>> decodeList(std::string_view bytes)
{
    std::vector<std::string> items;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t len = static_cast<unsigned char>(bytes[pos]);
        std::string_view typeAndData;
        if (len == 0) {
            if (bytes.size() - pos < 3) return std::nullopt;
            std::size_t n = static_cast<unsigned char>(bytes[pos + 1]) | (std::size_t(static_cast<unsigned char>(bytes[pos + 2])) << 8);
            if (n == 0 || bytes.size() - pos - 3 < n) return std::nullopt;
            typeAndData = bytes.substr(pos + 3, n);
            pos += 3 + n;
        } else if (len == 1) {
            items.emplace_back();
            pos += 1;
            continue;
        } else {
            if (bytes.size() - pos < len) return std::nullopt;
            typeAndData = bytes.substr(pos + 1, len - 1);
            pos += len;
        }
        unsigned char type = static_cast<unsigned char>(typeAndData[0]);
        std::string_view data = typeAndData.substr(1);
        switch (type) {
        case 1: items.emplace_back(data); break;
        case 4: items.push_back(std::to_string(leUnsigned(data))); break;
        case 5: items.push_back(std::to_string(leNegative(data))); break;
        case 6:
        case 7: {
            if (data.empty()) { items.emplace_back(); break; }
            int scale = 256 - static_cast<unsigned char>(data[0]);
            std::string_view mant = data.substr(1);
            std::int64_t m = type == 6 ? std::int64_t(leUnsigned(mant)) : leNegative(mant);
            items.push_back(canonicalDecimal(m, scale));
            break;
        }
        default: items.emplace_back(); break;
        }
    }
    return items;
}

std::string encodeList(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& s : items) {
        std::size_t n = s.size() + 1;  // type byte and data
        if (n <= 254) {
            out += char(n + 1);
        } else {
            out += '\0';
            out += char(n & 0xff);
            out += char((n >> 8) & 0xff);
        }
        out += '\1';
        out += s;
    }
    return out;
}

std::optional<Request> requestFromMessage(const ClientMessage& message)
{
    Request r;
    switch (message.type) {
    case MessageType::Read: r.kind = RequestKind::Read; break;
    case MessageType::Write: r.kind = RequestKind::Write; r.value = message.value; break;
    case MessageType::Execute: r.kind = RequestKind::Execute; break;
    case MessageType::Kill: r.kind = RequestKind::Kill; break;
    case MessageType::Terminal: r.kind = RequestKind::Terminal; break;
    case MessageType::GroupRead: {
        auto items = decodeList(message.body);
        if (!items) return std::nullopt;
        r.kind = RequestKind::GroupRead;
        r.text = items->empty() ? std::string() : (*items)[0];
        return r;
    }
    default: return std::nullopt;
    }
    r.text = message.body;
    return r;
}

std::string errorReply(const std::string& name, const std::string& fullText)
{
    if (name == "ZBRKF") return tagMessage("<ZBRKF>");
    return tagMessage(fullText);
}

std::string mString(std::string_view text)
{
    std::string s = "\"";
    for (char c : text) {
        if (c == '"') s += '"';
        s += c;
    }
    s += '"';
    return s;
}

std::optional<long> parseId(std::string_view text)
{
    if (text.empty() || text.size() > 9 || text[0] == '0') return std::nullopt;
    long v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v <= 0) return std::nullopt;
    return v;
}

std::optional<JobAndKey> parseJobAndKey(std::string_view text)
{
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) return std::nullopt;
    auto id = parseId(text.substr(0, colon));
    if (!id) return std::nullopt;
    return JobAndKey{*id, std::string(text.substr(colon + 1))};
}

std::string shownText(std::string_view text)
{
    std::string out(text.substr(0, 64));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return out;
}

}  // namespace server
