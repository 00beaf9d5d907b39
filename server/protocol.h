// Protocol layer of kestrumd: what client messages mean and how replies are laid out, over
// byte buffers. Decodes the M lists that some messages carry (byte layout as the client's list
// codec writes it), encodes event bodies, and turns an M error into its reply. No sockets, no
// engine calls.
#pragma once

#include "server/framing.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// Elements of an M list ($LB form) as text: strings as they are, integers (types 4 and 5) and
// decimals (types 6 and 7) as M canonical numbers, other types as "". nullopt when the bytes
// are not a well-formed list.
std::optional<std::vector<std::string>> decodeList(std::string_view bytes);
// An M list of strings (type 1 elements).
std::string encodeList(const std::vector<std::string>& items);

// The requests that run M in a job.
enum class RequestKind { Read, Write, Execute, Kill, Terminal, GroupRead };

struct Request {
    RequestKind kind = RequestKind::Read;
    std::string text;   // expression, command line or variable name
    std::string value;  // Write only
};

// The request a message asks for; nullopt for messages that are not requests (logon, events,
// callback answers...). A GroupRead whose list is malformed yields nullopt too.
std::optional<Request> requestFromMessage(const ClientMessage& message);

// The reply to an M error: "<NAME>place *detail" as one tagged message. A break of the job
// (error name ZBRKF) answers "<ZBRKF>" alone.
std::string errorReply(const std::string& name, const std::string& fullText);

// Text as an M string literal: quotes around, inner quotes doubled.
std::string mString(std::string_view text);

// A positive decimal id without sign or leading zeros ("12"); nullopt otherwise.
std::optional<long> parseId(std::string_view text);

// The argument of MR:bfl and MR:op: "{job id}:{key}". nullopt when either part is missing or
// the id is not an id.
struct JobAndKey {
    long jobId = 0;
    std::string key;
};
std::optional<JobAndKey> parseJobAndKey(std::string_view text);

// Text from a client shown in the log: control bytes as '?', at most 64 bytes.
std::string shownText(std::string_view text);

}  // namespace server
