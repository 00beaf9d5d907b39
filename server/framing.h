// Framing layer of kestrumd: turns the bytes a client sends into whole messages and builds the
// byte form of every message the server sends. Works on byte buffers only: no sockets, no
// engine. Above it: protocol.h (message meaning), session.h (the job behind a connection).
//
// Client to server (NUL is one zero byte, {n} a decimal byte count, {x} a field):
//
//   MESSAGE            LAYOUT                                   BODY
//   Read               r NUL {n} NUL {expression}               n bytes
//   Write              w NUL {n} NUL {name}{m} NUL {value}      n bytes of name, m of value
//   Execute            x NUL {n} NUL {command}                  n bytes
//   Kill               k NUL {n} NUL {name}                     n bytes
//   Terminal           t NUL {n} NUL {command}                  n bytes
//   CallbackAnswer     c NUL {n} NUL {result}                   n bytes
//   GroupRead          fl:{n} NUL {list}                        M list of one string
//   Logon              lg:{key} NUL                             none
//   SetAddress         si:{n} NUL {list}                        M list of the dotted address
//   OpenAuthorized     MR:cr:{namespace}:{n} NUL {list}         M list user, password, application
//   Reopen             MR:op:{job id}:{key} NUL                 none
//   Break              MR:bfl:{job id}:{key} NUL                none
//   ({key}: the key the open reply gave the session of that job; it proves its owner)
//   EventAnswer        <CALLBACK>{id}:{n} NUL {result}          n bytes
//   StoreSession       the two bytes "st", then the client closes
//
// Server to client:
//
//   MESSAGE            LAYOUT
//   open, direct       <OK>:{key} NUL
//   open, redirect     <CONNECT>:{port}:{key} NUL
//   logon reply        <OK>:{job id} NUL
//   chunk              <GO ON>:{n} NUL {body}        whole message <= kMaxMessageBytes
//   end of reply       <OK> NUL
//   event              <ONMSGCALLBACK>{id}:{n} NUL {M list of name, params}
//   error              <NAME>place *detail NUL       no body; NUL bytes in the text become '?'
//   terminal output    raw bytes, then NUL, then <OK> NUL (or an error)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace server {

// The client's receive buffer holds 32,768 bytes: a message larger than that never completes.
inline constexpr std::size_t kMaxMessageBytes = 32768;
// Header "<GO ON>:" plus at most five digits, then its NUL: 14 bytes before the body.
inline constexpr std::size_t kChunkOverhead = 14;
inline constexpr std::size_t kMaxChunkBody = kMaxMessageBytes - kChunkOverhead;
// A request header (the bytes before its first NUL) is short: a letter, "MR:cr:{namespace}:{n}"
// or a key. Anything longer without a NUL is garbage.
inline constexpr std::size_t kMaxHeaderBytes = 512;
// Decimal digits of a byte count: counts above kMaxBodyBytes are refused before reading.
inline constexpr std::size_t kMaxCountDigits = 10;
// Largest body accepted in one request (a Write of a routine or a big value).
inline constexpr std::size_t kMaxBodyBytes = std::size_t(64) << 20;
// Largest body accepted before a session has logged on: the open, the logon and the login
// requests (user name and password) need a few hundred bytes.
inline constexpr std::size_t kMaxPreLogonBodyBytes = 1024;

enum class MessageType {
    Read,
    Write,
    Execute,
    Kill,
    Terminal,
    CallbackAnswer,
    GroupRead,
    Logon,
    SetAddress,
    OpenAuthorized,
    Reopen,
    Break,
    EventAnswer,
    StoreSession,
};

const char* messageTypeName(MessageType type);

struct ClientMessage {
    MessageType type = MessageType::Read;
    std::string arg;    // key, job id, namespace or event id; empty for the others
    std::string body;   // expression, command, name or M list
    std::string value;  // Write only: the value
};

enum class ParseStatus { Complete, NeedMore, Bad };

struct ParseResult {
    ParseStatus status = ParseStatus::NeedMore;
    std::size_t consumed = 0;  // bytes of the buffer the message took (Complete only)
    ClientMessage message;     // Complete only
    std::string error;         // Bad only: what was wrong, for the log
};

// Takes one client message from the front of 'buffer'. NeedMore when the message is not
// complete yet; Bad when the bytes can never form a message (unknown header, bad or oversized
// count, header without NUL beyond kMaxHeaderBytes, a count above 'maxBodyBytes'). 'atEof'
// says the peer has closed: the two bytes "st" then form StoreSession.
ParseResult parseClientMessage(std::string_view buffer, bool atEof = false, std::size_t maxBodyBytes = kMaxBodyBytes);

// Server messages.
std::string okMessage();                                            // <OK> NUL
std::string openDirectMessage(std::string_view key);                // <OK>:{key} NUL
std::string openRedirectMessage(int port, std::string_view key);    // <CONNECT>:{port}:{key} NUL
std::string logonReplyMessage(int jobId);                           // <OK>:{job id} NUL
std::string tagMessage(std::string_view tagged);                    // header text, NUL ('?' for NUL)
std::string eventMessage(long id, std::string_view body);           // <ONMSGCALLBACK>{id}:{n} NUL body
// Appends 'value' as <GO ON> chunks: one chunk when it fits kMaxChunkBody, else as many full
// chunks as needed (the last one holds the rest). An empty value gives one empty chunk.
void appendChunks(std::string& out, std::string_view value);

}  // namespace server
