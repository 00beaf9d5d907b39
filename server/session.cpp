// Session layer of kestrumd: one connection, its thread and its job.
//
// States (function behind each transition in parentheses):
//
//   main port, redirect mode (runMainPort)
//     Greeted: <CONNECT>:{job port}:{key} sent right after accept; no job.
//       MR:bfl:{job}   -> Server::breakJob, close (nothing is answered)
//       MR:cr:{ns}:{n} -> user check; failure: key revoked, <NO SESSION>, close; success: the
//                         key's logon enters {ns}. A logon with the key waits until this
//                         connection's first message or its end (Server::settleKey).
//       MR:op:{job}    -> the key's logon takes the stored job {job}
//       end of connection, key lifetime over, anything else -> close
//   job port (runJobPort)
//     AwaitLogon: lg:{key} -> key good: new (or stored) job, <OK>:{job id} -> Idle
//                          -> key unknown, used or expired: <NO SESSION>, close
//                 anything else: <INVALID TYPE>, close; key lifetime over: close
//   main port, direct mode (runMainPort)
//     accept -> new job, <OK>:{key} -> Idle
//   Idle (serve): waits for a message or a queued event; holds the job, its locals, its
//     namespace and its subscriptions; never closed for idleness.
//       request r w x k t fl (runRequest) -> Busy -> reply ends with <OK> or an error -> Idle,
//                                            then the events queued meanwhile are sent
//       event queued (flushEvents)        -> <ONMSGCALLBACK>{id}:{n} NUL body
//       si -> <OK>;  c and <CALLBACK> answers -> ignored;  MR:bfl -> break, close
//       st, then end of connection        -> job kept by Server::storeJob
//   Closed: end of connection, a bad message, a failed send, HALT (after its reply) or
//     stop(): subscriptions dropped, job ended (locals gone, locks freed).
//
// Invariants:
//   1. Only this thread reads the socket, and only while Idle; writes are serialized by
//      m_sendMutex (this thread, and the server's flusher for gathered output).
//   2. A request's reply is written in order as it is produced: each wo^%srv call is one
//      chunk; chunks are gathered up to kOutputBatchBytes and sent at the latest when the
//      oldest has waited kOutputDelayMs, and always before the reply's end (<OK> or an error)
//      or anything else this session sends.
//   3. Every request's reply ends with exactly one <OK> or one error message.
#include "server/session.h"

#include "mumps/engine.h"
#include "server/listener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace server {

namespace {

constexpr std::size_t kRecvBytes = 65536;
// Gathered wo^%srv output goes out once it reaches this size: a million small rows are a few
// thousand writes of the socket, not a million.
constexpr std::size_t kOutputBatchBytes = 64 * 1024;
// ... and at the latest when its oldest chunk has waited this long (progress stays live).
constexpr int64_t kOutputDelayMs = 10;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Session::Session(Server& server, int fd, PortKind port, std::string peerAddress)
    : m_server(server), m_fd(fd), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_port(port), m_peer(std::move(peerAddress))
{
}

Session::~Session()
{
    join();
    if (m_fd >= 0) ::close(m_fd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void Session::start()
{
    m_thread = std::thread([this] { run(); });
}

void Session::join()
{
    if (m_thread.joinable()) m_thread.join();
}

void Session::postEvent(const std::string& body)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_events.size() >= kMaxQueuedEvents) {
            m_events.pop_front();
            logLine("session (" + m_peer + "): event queue full, oldest event dropped");
        }
        m_events.push_back(body);
    }
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
}

void Session::finishAndStop()
{
    m_stopping = true;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
}

void Session::stop()
{
    m_stopping = true;
    breakJob();
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
    ::shutdown(m_fd, SHUT_RDWR);
}

void Session::breakJob()
{
    std::lock_guard lock(m_mutex);
    if (m_job) m_job->interrupt();
}

void Session::log(const std::string& text) const
{
    std::string who = m_job ? "job " + std::to_string(m_job->id()) : std::string(m_port == PortKind::Main ? "main port" : "job port");
    logLine(who + " (" + m_peer + "): " + text);
}

void Session::run()
{
    try {
        if (m_port == PortKind::Main) runMainPort();
        else runJobPort();
    } catch (const std::exception& e) {
        log(std::string("session ended by an internal error: ") + e.what());
    }
    m_server.dropSubscriptions(this);
    if (m_job) log("session ended");
    unbindJob().reset();
    ::shutdown(m_fd, SHUT_RDWR);
    m_finished = true;
}

bool Session::send(std::string_view bytes)
{
    if (m_broken) return false;
    std::lock_guard lock(m_sendMutex);
    if (!m_pending.empty()) {
        if (!sendLocked(m_pending)) return false;
        m_pending.clear();
        m_pendingSinceMs = 0;
    }
    return sendLocked(bytes);
}

bool Session::sendLocked(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (m_broken) return false;
        ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!m_stopping) log(std::string("client gone while sending: ") + std::strerror(errno));
            m_broken = true;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

void Session::flushIfStale()
{
    const int64_t since = m_pendingSinceMs.load();
    if (since == 0 || nowMs() - since < kOutputDelayMs || m_broken) return;
    std::unique_lock lock(m_sendMutex, std::try_to_lock);
    if (!lock.owns_lock() || m_pending.empty()) return;  // this session's thread is sending
    std::size_t sent = 0;
    while (sent < m_pending.size()) {
        ssize_t n = ::send(m_fd, m_pending.data() + sent, m_pending.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the client reads slowly
        if (n <= 0) {
            m_broken = true;  // the session's thread ends the request at its next write
            breakJob();
            return;
        }
        sent += std::size_t(n);
    }
    m_pending.erase(0, sent);
    m_pendingSinceMs = m_pending.empty() ? 0 : nowMs();
}

bool Session::fill(int timeoutMs)
{
    int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    for (;;) {
        if (m_stopping) return false;
        int wait = -1;
        if (deadline >= 0) {
            wait = int(deadline - nowMs());
            if (wait <= 0) {
                log("no logon within the key lifetime: closed");
                return false;
            }
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int rc = ::poll(fds, 2, wait);
        if (rc < 0) {
            if (errno == EINTR) continue;
            log(std::string("poll failed: ") + std::strerror(errno));
            return false;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] auto n = ::read(m_wakeFd, &count, sizeof count);
            if (m_stopping) return false;
            if (m_job) flushEvents();
            if (m_broken) return false;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::size_t old = m_in.size();
            m_in.resize(old + kRecvBytes);
            ssize_t n = ::recv(m_fd, m_in.data() + old, kRecvBytes, 0);
            if (n < 0) {
                m_in.resize(old);
                if (errno == EINTR || errno == EAGAIN) continue;
                if (!m_stopping) log(std::string("receive failed: ") + std::strerror(errno));
                return false;
            }
            m_in.resize(old + std::size_t(n));
            if (n == 0) m_eof = true;
            return true;
        }
    }
}

bool Session::next(ClientMessage& out, int timeoutMs)
{
    for (;;) {
        ParseResult r = parseClientMessage(m_in, m_eof);
        if (r.status == ParseStatus::Complete) {
            out = std::move(r.message);
            m_in.erase(0, r.consumed);
            return true;
        }
        if (r.status == ParseStatus::Bad) {
            log("bad message, session closed: " + r.error);
            send(tagMessage("<PROTOCOL> *" + r.error));
            return false;
        }
        if (m_eof) {
            if (!m_in.empty()) log("connection closed inside a message (" + std::to_string(m_in.size()) + " bytes dropped)");
            return false;
        }
        if (!fill(timeoutMs)) return false;
    }
}

bool Session::attachNewJob(const std::string& nameSpace)
{
    std::unique_ptr<mumps::Job> job;
    try {
        job = m_server.engine().newJob();
        if (!nameSpace.empty()) job->setNamespace(nameSpace);
    } catch (const mumps::MError& e) {
        log("cannot create a job: " + e.text());
        return false;
    } catch (const std::exception& e) {
        log(std::string("cannot create a job: ") + e.what());
        return false;
    }
    bindJob(std::move(job));
    return true;
}

void Session::bindJob(std::unique_ptr<mumps::Job> job)
{
    job->userData = static_cast<JobHost*>(this);
    mumps::JobIo io;
    io.write = [this](std::string_view bytes) {
        if (!m_terminal) return;
        std::string raw(bytes);
        std::erase(raw, '\0');  // a NUL would end the client's terminal output early
        if (!send(raw)) breakJob();
    };
    job->setIo(std::move(io));
    long id = job->id();
    std::unique_ptr<mumps::Job> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::move(m_job);
        m_job = std::move(job);
    }
    if (old) m_server.removeJob(old->id());
    m_server.addJob(id, this);
}

std::unique_ptr<mumps::Job> Session::unbindJob()
{
    std::unique_ptr<mumps::Job> job;
    {
        std::lock_guard lock(m_mutex);
        job = std::move(m_job);
    }
    if (job) {
        m_server.removeJob(job->id());
        job->userData = nullptr;
        job->setIo({});
    }
    return job;
}

void Session::runMainPort()
{
    const auto& settings = m_server.options().settings;
    std::string key = m_server.issueKey();
    if (!settings.redirect) {
        if (!attachNewJob("")) {
            m_server.revokeKey(key);
            send(tagMessage("<NO JOB>"));
            return;
        }
        if (!send(openDirectMessage(key))) return;
        m_server.revokeKey(key);  // direct sessions never log on with it
        serve();
        return;
    }
    if (!send(openRedirectMessage(m_server.jobPort(), key))) {
        m_server.revokeKey(key);
        return;
    }
    int lifetimeMs = int(m_server.options().keyLifetimeSeconds * 1000);
    ClientMessage m;
    // The key settles with the first message here or the end of this connection, whichever
    // comes first; a logon meanwhile waits, so a refused MR:cr can never be overtaken.
    struct Settle {
        Server& server;
        const std::string& key;
        ~Settle() { server.settleKey(key); }
    } settle{m_server, key};
    while (next(m, lifetimeMs)) {
        switch (m.type) {
        case MessageType::Break: {
            std::string why;
            auto id = parseId(m.arg);
            if (!id || !m_server.breakJob(*id, m_peer, why)) log("break of job '" + m.arg + "' refused: " + (id ? why : "bad job id"));
            else log("job " + m.arg + " broken");
            m_server.revokeKey(key);
            return;
        }
        case MessageType::OpenAuthorized: {
            auto items = decodeList(m.body);
            bool ok = items.has_value();
            if (ok && hasUsers(m_server.engine())) {
                std::string user = items->size() > 0 ? (*items)[0] : "";
                std::string password = items->size() > 1 ? (*items)[1] : "";
                ok = checkUser(m_server.engine(), user, password);
                log(std::string("authorization of user '") + user + (ok ? "' accepted" : "' refused"));
            }
            if (ok && !m.arg.empty() && !m_server.engine().hasDatabase(m.arg)) ok = false;
            if (!ok) {
                m_server.revokeKey(key);
                send(tagMessage("<NO SESSION>"));
                return;
            }
            m_server.updateKey(key, KeyGrant{m.arg, 0});
            m_server.settleKey(key);
            break;
        }
        case MessageType::Reopen: {
            auto id = parseId(m.arg);
            if (!id) {
                log("reopen of a bad job id refused");
                m_server.revokeKey(key);
                return;
            }
            m_server.updateKey(key, KeyGrant{"", *id});
            m_server.settleKey(key);
            break;
        }
        default:
            log(std::string("unexpected ") + messageTypeName(m.type) + " on the main port: closed");
            send(tagMessage("<INVALID TYPE>"));
            return;
        }
    }
}

void Session::runJobPort()
{
    int lifetimeMs = int(m_server.options().keyLifetimeSeconds * 1000);
    ClientMessage m;
    if (!next(m, lifetimeMs)) return;
    if (m.type != MessageType::Logon) {
        log(std::string("expected a logon, got ") + messageTypeName(m.type) + ": closed");
        send(tagMessage("<INVALID TYPE>"));
        return;
    }
    std::string why;
    auto grant = m_server.redeemKey(m.arg, why);
    if (!grant) {
        log("logon refused: " + why);
        send(tagMessage("<NO SESSION>"));
        return;
    }
    if (grant->reopenJob) {
        auto job = m_server.takeStoredJob(grant->reopenJob, m_peer);
        if (!job) {
            log("stored job " + std::to_string(grant->reopenJob) + " not found");
            send(tagMessage("<NO JOB>"));
            return;
        }
        bindJob(std::move(job));
    } else if (!attachNewJob(grant->nameSpace)) {
        send(tagMessage("<NO JOB>"));
        return;
    }
    if (!send(logonReplyMessage(m_job->id()))) return;
    log(grant->reopenJob ? "stored session reopened" : "logged on");
    serve();
}

void Session::serve()
{
    ClientMessage m;
    while (!m_broken && next(m, -1)) {
        if (m.type == MessageType::StoreSession) {
            log("session stored");
            m_server.storeJob(unbindJob(), m_peer);
            return;
        }
        if (m.type == MessageType::Break) {
            std::string why;
            auto id = parseId(m.arg);
            if (!id || !m_server.breakJob(*id, m_peer, why)) log("break of job '" + m.arg + "' refused");
            return;
        }
        handle(m);
        if (m_job && m_job->halted()) {
            log("HALT: session ended");
            return;
        }
    }
}

void Session::handle(const ClientMessage& m)
{
    switch (m.type) {
    case MessageType::SetAddress:
        send(okMessage());
        return;
    case MessageType::CallbackAnswer:
    case MessageType::EventAnswer:
        return;  // answers to messages this server never asks or only acknowledges
    case MessageType::OpenAuthorized: {
        // Direct mode: the open reply is already out; a failed check ends the session.
        auto items = decodeList(m.body);
        bool ok = items.has_value();
        if (ok && hasUsers(m_server.engine()))
            ok = checkUser(m_server.engine(), items->size() > 0 ? (*items)[0] : "", items->size() > 1 ? (*items)[1] : "");
        if (ok && !m.arg.empty()) {
            try {
                m_job->setNamespace(m.arg);
            } catch (const mumps::MError&) {
                ok = false;
            }
        }
        if (!ok) {
            log("authorization refused");
            send(tagMessage("<NO SESSION>"));
            m_broken = true;
        }
        return;
    }
    case MessageType::Reopen: {
        auto id = parseId(m.arg);
        auto job = id ? m_server.takeStoredJob(*id, m_peer) : nullptr;
        if (!job) {
            log("reopen of job '" + m.arg + "' refused");
            return;
        }
        bindJob(std::move(job));  // the fresh job of the direct open ends here
        return;
    }
    case MessageType::Logon:
        send(tagMessage("<INVALID TYPE>"));
        return;
    default:
        break;
    }
    auto request = requestFromMessage(m);
    if (!request) {
        send(tagMessage("<PROTOCOL> *malformed list in a GroupRead"));
        return;
    }
    runRequest(*request);
    flushEvents();
}

void Session::runRequest(const Request& request)
{
    mumps::Job& job = *m_job;
    std::string reply;
    try {
        switch (request.kind) {
        case RequestKind::Read:
        case RequestKind::GroupRead: {
            std::string value = job.evaluate(request.text);
            appendChunks(reply, value);
            break;
        }
        case RequestKind::Write: job.set(request.text, request.value); break;
        case RequestKind::Execute: job.execute(request.text); break;
        case RequestKind::Kill: job.kill(request.text); break;
        case RequestKind::Terminal:
            m_terminal = true;
            job.execute(request.text);
            m_terminal = false;
            reply += '\0';
            break;
        }
        reply += okMessage();
    } catch (const mumps::MError& e) {
        m_terminal = false;
        reply = (request.kind == RequestKind::Terminal ? std::string(1, '\0') : std::string()) + errorReply(e.name(), e.text());
    } catch (const std::exception& e) {
        log(std::string("request failed: ") + e.what());
        m_terminal = false;
        reply = (request.kind == RequestKind::Terminal ? std::string(1, '\0') : std::string()) +
                tagMessage(std::string("<SYSTEM> *") + e.what());
    }
    send(reply);
}

void Session::writeChunk(std::string_view value)
{
    if (m_broken) throw mumps::MError("DEVICE", "", "client connection closed");
    std::lock_guard lock(m_sendMutex);
    if (m_terminal) {
        const std::size_t from = m_pending.size();
        m_pending.append(value);
        m_pending.erase(std::remove(m_pending.begin() + std::ptrdiff_t(from), m_pending.end(), '\0'), m_pending.end());
    } else {
        appendChunks(m_pending, value);
    }
    const int64_t now = nowMs();
    if (m_pendingSinceMs == 0) m_pendingSinceMs = now;
    if (m_pending.size() < kOutputBatchBytes && now - m_pendingSinceMs < kOutputDelayMs) return;
    if (!sendLocked(m_pending)) {
        breakJob();
        throw mumps::MError("DEVICE", "", "client connection closed");
    }
    m_pending.clear();
    m_pendingSinceMs = 0;
}

void Session::subscribe(const std::string& name, bool on)
{
    if (on) m_subscriptions.insert(name);
    else m_subscriptions.erase(name);
    m_server.subscribe(this, name, on);
}

void Session::flushEvents()
{
    std::deque<std::string> events;
    {
        std::lock_guard lock(m_mutex);
        events.swap(m_events);
    }
    for (const std::string& body : events)
        if (!send(eventMessage(m_nextEventId++, body))) return;
}

}  // namespace server
