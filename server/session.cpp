// Session layer of kestrumd: one connection, its thread and its job.
//
// States (function behind each transition in parentheses):
//
//   main port, redirect mode (runMainPort); phase Handshake, HandshakeSeconds at most
//     Greeted: <CONNECT>:{job port}:{key} sent right after accept; no job.
//       MR:bfl:{job}:{k} -> Server::breakJob (k must be the key of that job's session), close
//       MR:cr:{ns}:{n}   -> user check (when logins exist, through the failed-logon limiter);
//                           failure: key revoked, <NO SESSION>, close; success: the key's
//                           logon enters {ns} as that user.
//       MR:op:{job}:{k}  -> the key's logon takes the stored job {job} (k: the key of the
//                           session that stored it; when logins exist, an MR:cr of the same
//                           user must come first)
//       The key settles once the messages received so far are handled, or at the end of the
//       connection. A logon with the key waits for that: for the verdict of an MR:cr being
//       checked (refused if none comes within the handshake time), kQuietOpenMs for a main
//       connection that has sent nothing (then it gets no more than a logon without MR:cr)
//       (Server::checkingKey, settleKey, redeemKey).
//       end of connection, handshake time over, anything else -> close
//   job port (runJobPort); phase Handshake
//     AwaitLogon: lg:{key} -> key good: new (or stored) job, <OK>:{job id} -> Idle; the key
//                             stays the session's secret
//                          -> key unknown, used, expired, or its MR:cr unanswered: <NO SESSION>, close
//                 anything else: <INVALID TYPE>, close; handshake time over: close
//   main port, direct mode (runMainPort)
//     accept -> new job, <OK>:{key} -> Idle
//   Idle (serve): waits for a message or a queued event; holds the job, its locals, its
//     namespace and its subscriptions; never closed for idleness once logged on.
//       phase LogonPending (logins exist, none accepted yet; LogonSeconds at most):
//         only the connect and login requests run (handlePreLogon): $h, zn "db", the login
//         expression of kestrum.ini and its verdict, Write/Kill of %username and %password;
//         a verdict that is not zero -> phase Active; anything else answers <NOLOGON>.
//       phase Active:
//         request r w x k t fl (runRequest) -> Busy -> reply ends with <OK> or an error -> Idle,
//                                              then the events queued meanwhile are sent
//         event queued (flushEvents)        -> <ONMSGCALLBACK>{id}:{n} NUL body
//         si -> <OK>;  c and <CALLBACK> answers -> ignored;  MR:bfl -> break, close
//         st, then end of connection        -> job kept by Server::storeJob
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
//   4. Until the phase is Active, messages are at most kMaxPreLogonBodyBytes long and the job
//      runs no M text other than the fixed connect and login requests.
#include "server/session.h"

#include "mumps/engine.h"
#include "server/datadir.h"
#include "server/listener.h"
#include "server/memcap.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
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

// Milliseconds left until 'deadline' (0 when past).
int msUntil(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? int(std::min<int64_t>(left, 1 << 30)) : 0;
}

// The request of the connect loop that enters a database: zn "NAME" with a plain name.
bool isEnterDatabase(std::string_view text)
{
    if (text.size() < 5 || (text.substr(0, 4) != "zn \"" && text.substr(0, 4) != "ZN \"") || text.back() != '"')
        return false;
    std::string_view name = text.substr(4, text.size() - 5);
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '%' || c == '_' || c == '-'))
            return false;
    return true;
}

// A number as the clients read a login verdict: leading blanks, a sign, digits.
bool verdictAccepts(std::string_view value)
{
    std::size_t i = 0;
    while (i < value.size() && value[i] == ' ')
        ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        ++i;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        if (value[i] != '0')
            return true;
    return false;
}

constexpr const char* kLoginExpressionRead = "$$ReadString^%INI(\"kestrum.ini\",\"Login\",\"GUI\")";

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

bool Session::postEvent(const std::shared_ptr<const std::string>& body)
{
    const std::size_t capBytes = std::size_t(m_server.options().settings.eventQueueMB) << 20;
    {
        std::lock_guard lock(m_mutex);
        if (m_events.size() >= kMaxQueuedEvents || m_eventBytes + body->size() > capBytes) {
            logLine("session (" + m_peer + "): event queue full (" + std::to_string(m_events.size()) + " events, " +
                    std::to_string(m_eventBytes) + " bytes): event not queued");
            return false;
        }
        m_events.push_back(body);
        m_eventBytes += body->size();
    }
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
    return true;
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
    {
        std::lock_guard lock(m_mutex);
        if (m_job) m_job->interrupt();
    }
    if (!m_busy.load()) {
        // Idle: the session's own thread rolls back a waiting transaction (LMDB wants it there).
        m_rollbackAsked = true;
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void Session::connectionLost()
{
    if (m_peerGone.exchange(true)) return;
    logLine("job (" + m_peer + "): client closed the connection during its request: interrupted");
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
    // Everything this thread allocates counts against the job's memory (a reopened job brings
    // its own account, see bindStoredJob).
    memcap::workFor(m_account.get());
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
    memcap::workFor(nullptr);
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
    const int sendSeconds = m_server.options().settings.sendSeconds;
    bool committed = false;
    while (!bytes.empty()) {
        if (m_broken) return false;
        ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            bytes.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The client takes no more now. A request that holds its database's writer gives
            // it up first where no store call is half done (inside TSTART the transaction's
            // time limit ends the wait).
            if (!committed && m_inCall && m_job) {
                committed = true;
                m_job->commitBeforeWait();
            }
            const int64_t until = nowMs() + int64_t(sendSeconds) * 1000;
            bool ready = false;
            while (!ready) {
                const int64_t left = until - nowMs();
                if (left <= 0 || m_broken || m_stopping) break;
                if (m_inCall && m_transactionExpired.load())
                    throw mumps::MError("TPTIMEOUT", "", "the transaction ran past its time limit while its output waited for the client");
                pollfd out{m_fd, POLLOUT, 0};
                const int rc = ::poll(&out, 1, int(std::min<int64_t>(left, 100)));
                if (rc < 0 && errno != EINTR) break;
                ready = rc > 0;
            }
            if (ready) continue;
            if (!m_broken && !m_stopping)
                log("client took no bytes for " + std::to_string(sendSeconds) + " s ([Limits] SendSeconds): session ended");
            m_broken = true;
            return false;
        }
        if (!m_stopping) log(std::string("client gone while sending: ") + std::strerror(n < 0 ? errno : EPIPE));
        m_broken = true;
        return false;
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
    m_timedOut = false;
    for (;;) {
        if (m_stopping) return false;
        int wait = -1;
        if (deadline >= 0) {
            wait = int(deadline - nowMs());
            if (wait <= 0) {
                m_timedOut = true;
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
            if (m_rollbackAsked.exchange(false))
                rollbackWaiting("<ZBRKF> *open transaction rolled back by a break (MR:bfl)");
            if (m_job) flushEvents();
            if (m_broken) return false;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            // (received into a buffer of its own: growing m_in by kRecvBytes for each receive
            // would clear them all first)
            if (!m_recvBuffer) m_recvBuffer = std::make_unique<char[]>(kRecvBytes);
            ssize_t n = ::recv(m_fd, m_recvBuffer.get(), kRecvBytes, 0);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                if (!m_stopping) log(std::string("receive failed: ") + std::strerror(errno));
                return false;
            }
            m_in.append(m_recvBuffer.get(), std::size_t(n));
            if (n == 0) m_eof = true;
            return true;
        }
    }
}

std::size_t Session::bodyLimit() const
{
    return m_phase.load() == Phase::Active ? kMaxBodyBytes : kMaxPreLogonBodyBytes;
}

bool Session::messageWaiting() const
{
    return parseClientMessage(m_in, m_eof, bodyLimit()).status == ParseStatus::Complete;
}

bool Session::next(ClientMessage& out, int timeoutMs)
{
    for (;;) {
        ParseResult r = parseClientMessage(m_in, m_eof, bodyLimit());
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
        m_secret = key;
        if (!attachNewJob("")) {
            m_server.revokeKey(key);
            send(tagMessage("<NO JOB>"));
            return;
        }
        if (!send(openDirectMessage(key))) return;
        m_server.revokeKey(key);  // direct sessions never log on with it
        if (m_server.loginsRequired()) {
            m_logonDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings.logonSeconds);
            m_phase = Phase::LogonPending;
        } else {
            m_phase = Phase::Active;
        }
        serve();
        return;
    }
    if (!send(openRedirectMessage(m_server.jobPort(), key))) {
        m_server.revokeKey(key);
        return;
    }
    const auto deadline = m_accepted + std::chrono::seconds(settings.handshakeSeconds);
    ClientMessage m;
    KeyGrant grant;
    // The key settles once the messages received so far are handled (MR:cr and MR:op sent
    // together count as one open) or at the end of this connection; a logon meanwhile waits, so
    // a refused or unanswered MR:cr can never be overtaken.
    struct Settle {
        Server& server;
        const std::string& key;
        ~Settle() { server.settleKey(key); }
    } settle{m_server, key};
    while (next(m, msUntil(deadline))) {
        switch (m.type) {
        case MessageType::Break: {
            std::string why = "malformed job id or key";
            auto target = parseJobAndKey(m.arg);
            if (!target || !m_server.breakJob(target->jobId, target->key, m_peer, why))
                log("break of job '" + shownText(m.arg.substr(0, m.arg.find(':'))) + "' refused: " + why);
            else
                log("job " + std::to_string(target->jobId) + " broken");
            m_server.revokeKey(key);
            return;
        }
        case MessageType::OpenAuthorized: {
            m_server.checkingKey(key);
            auto items = decodeList(m.body);
            bool ok = items.has_value();
            if (ok && hasUsers(m_server.engine())) {
                std::string user = items->size() > 0 ? (*items)[0] : "";
                std::string password = items->size() > 1 ? (*items)[1] : "";
                // (the delay leaves the logon that waits for this verdict time to get it)
                ok = checkLogon(user, password, msUntil(deadline) - 1500);
                if (ok) grant.user = user;
            }
            if (ok && !m.arg.empty() && !m_server.engine().hasDatabase(m.arg)) ok = false;
            if (!ok) {
                m_server.revokeKey(key);
                send(tagMessage("<NO SESSION>"));
                return;
            }
            grant.nameSpace = m.arg;
            break;
        }
        case MessageType::Reopen: {
            auto target = parseJobAndKey(m.arg);
            if (!target) {
                log("reopen refused: malformed job id or key");
                m_server.revokeKey(key);
                return;
            }
            grant.reopenJob = target->jobId;
            grant.reopenSecret = target->key;
            break;
        }
        default:
            log(std::string("unexpected ") + messageTypeName(m.type) + " on the main port: closed");
            send(tagMessage("<INVALID TYPE>"));
            return;
        }
        m_server.updateKey(key, grant);
        if (!messageWaiting()) m_server.settleKey(key);
    }
    if (m_timedOut) log("open not finished within " + std::to_string(settings.handshakeSeconds) + " s ([Limits] HandshakeSeconds): closed");
}

void Session::runJobPort()
{
    const auto& settings = m_server.options().settings;
    const auto deadline = m_accepted + std::chrono::seconds(settings.handshakeSeconds);
    ClientMessage m;
    if (!next(m, msUntil(deadline))) {
        if (m_timedOut) log("no logon within " + std::to_string(settings.handshakeSeconds) + " s ([Limits] HandshakeSeconds): closed");
        return;
    }
    if (m.type != MessageType::Logon) {
        log(std::string("expected a logon, got ") + messageTypeName(m.type) + ": closed");
        send(tagMessage("<INVALID TYPE>"));
        return;
    }
    std::string why;
    auto grant = m_server.redeemKey(m.arg, msUntil(deadline), why);
    if (!grant) {
        log("logon refused: " + why);
        send(tagMessage("<NO SESSION>"));
        return;
    }
    m_secret = m.arg;
    m_user = grant->user;
    if (grant->reopenJob) {
        std::shared_ptr<memcap::Account> account;
        auto job = m_server.takeStoredJob(grant->reopenJob, grant->reopenSecret, m_user, why, account);
        if (!job) {
            log("reopen of stored job " + std::to_string(grant->reopenJob) + " refused: " + why);
            send(tagMessage("<NO JOB>"));
            return;
        }
        adoptAccount(std::move(account));
        bindJob(std::move(job));
    } else if (!attachNewJob(grant->nameSpace)) {
        send(tagMessage("<NO JOB>"));
        return;
    }
    if (m_user.empty() && m_server.loginsRequired()) {
        m_logonDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings.logonSeconds);
        m_phase = Phase::LogonPending;
    } else {
        m_phase = Phase::Active;
    }
    if (!send(logonReplyMessage(m_job->id()))) return;
    log(grant->reopenJob ? "stored session reopened" : m_user.empty() ? "logged on" : "logged on as user '" + shownText(m_user) + "'");
    serve();
}

void Session::serve()
{
    const auto& settings = m_server.options().settings;
    ClientMessage m;
    while (!m_broken) {
        bool pending = m_phase.load() == Phase::LogonPending;
        // A transaction's time counts from its TSTART, inside and between requests.
        std::optional<std::chrono::steady_clock::time_point> txnStart;
        if (!pending && m_job) txnStart = m_job->transactionStart();
        const bool idleLimit = !pending && !txnStart && settings.idleSessionSeconds > 0;
        int timeout = pending ? msUntil(m_logonDeadline)
                    : txnStart ? msUntil(*txnStart + std::chrono::seconds(settings.transactionSeconds))
                    : idleLimit ? settings.idleSessionSeconds * 1000
                    : -1;
        if (!next(m, timeout)) {
            if (m_timedOut && txnStart && !m_stopping) {
                rollbackWaiting("<TPTIMEOUT> *open transaction rolled back: open longer than " +
                                std::to_string(settings.transactionSeconds) + " s ([Limits] TransactionSeconds)");
                continue;
            }
            if (m_timedOut && idleLimit)
                log("no request within " + std::to_string(settings.idleSessionSeconds) + " s ([Limits] IdleSessionSeconds): closed");
            else if (m_timedOut)
                log("not logged on within " + std::to_string(settings.logonSeconds) + " s ([Limits] LogonSeconds): closed");
            return;
        }
        if (m.type == MessageType::StoreSession) {
            if (pending) {
                log("store of a session that has not logged on refused");
                return;
            }
            // A stored job waits for its owner without a thread: it must not hold a writer.
            if (m_job && m_job->inTransaction()) {
                m_job->rollback();
                log("open transaction of the stored session rolled back");
            }
            log("session stored");
            m_server.storeJob(unbindJob(), m_secret, m_user, m_account);
            // The job's memory goes with it; what this thread still frees counts for nobody.
            memcap::workFor(nullptr);
            return;
        }
        if (m.type == MessageType::Break) {
            std::string why = "malformed job id or key";
            auto target = parseJobAndKey(m.arg);
            if (!target || !m_server.breakJob(target->jobId, target->key, m_peer, why))
                log("break of job '" + shownText(m.arg.substr(0, m.arg.find(':'))) + "' refused: " + why);
            return;
        }
        if (pending) handlePreLogon(m);
        else handle(m);
        if (m_job && m_job->halted()) {
            log("HALT: session ended");
            return;
        }
    }
}

void Session::checkTransactionTime(std::chrono::steady_clock::time_point now)
{
    if (!m_busy.load()) return;  // between requests serve() rolls it back itself
    const int limit = m_server.options().settings.transactionSeconds;
    std::lock_guard lock(m_mutex);
    if (!m_job) return;
    auto start = m_job->transactionStart();
    if (!start || now - *start < std::chrono::seconds(limit) || m_transactionExpired.exchange(true)) return;
    logLine("job " + std::to_string(m_job->id()) + " (" + m_peer + "): transaction open longer than " + std::to_string(limit) +
            " s ([Limits] TransactionSeconds): request interrupted, transaction rolled back");
    m_job->interruptTransaction();
}

void Session::adoptAccount(std::shared_ptr<memcap::Account> account)
{
    if (!account) return;
    m_account = std::move(account);
    memcap::workFor(m_account.get());
}

int Session::maxLogonDelayMs() const
{
    return m_server.options().settings.failedLogonDelaySeconds * 1000;
}

void Session::rollbackWaiting(const std::string& notice)
{
    if (!m_job || !m_job->inTransaction()) return;
    m_job->rollback();
    m_notice = notice;
    log(notice.substr(notice.find('*') + 1));
}

bool Session::beginLogon(const std::string& user, int maxDelayMs)
{
    const auto& settings = m_server.options().settings;
    auto delay = m_server.logonLimiter().begin(m_peer, user);
    if (!delay) {
        log("logon of user '" + shownText(user) + "' refused: " + std::to_string(settings.failedLogons) +
            " failed logons from this address within " + std::to_string(settings.failedLogonSeconds) +
            " s ([Login] FailedLogons, FailedLogonSeconds)");
        return false;
    }
    // Failed logons of this user name slow its next ones (whoever tries), never refuse them.
    auto wait = std::min(*delay, std::chrono::milliseconds(std::max(maxDelayMs, 0)));
    if (wait.count() > 0) {
        log("logon of user '" + shownText(user) + "' delayed " + std::to_string(wait.count()) +
            " ms: failed logons for this user name ([Login] FailedLogonDelaySeconds)");
        std::this_thread::sleep_for(wait);
    }
    return true;
}

bool Session::checkLogon(const std::string& user, const std::string& password, int maxDelayMs)
{
    if (!beginLogon(user, maxDelayMs)) return false;
    bool ok = checkUser(m_server.engine(), user, password);
    if (ok) m_server.logonLimiter().succeeded(m_peer, user);
    log("authorization of user '" + shownText(user) + (ok ? "' accepted" : "' refused"));
    return ok;
}

void Session::loggedOn(const std::string& user)
{
    m_user = user;
    m_phase = Phase::Active;
}

void Session::handlePreLogon(const ClientMessage& m)
{
    switch (m.type) {
    case MessageType::SetAddress:
    case MessageType::CallbackAnswer:
    case MessageType::EventAnswer:
    case MessageType::OpenAuthorized:
    case MessageType::Reopen:
    case MessageType::Logon:
        handle(m);
        return;
    default:
        break;
    }
    auto request = requestFromMessage(m);
    bool allowed = false;
    if (request) {
        const std::string& t = request->text;
        switch (request->kind) {
        case RequestKind::Read:
            allowed = t == "$h" || t == "$H";
            break;
        case RequestKind::Execute: allowed = isEnterDatabase(t); break;
        case RequestKind::Write:
        case RequestKind::Kill: allowed = t == "%username" || t == "%password"; break;
        default: break;
        }
        // The login expression the programs read: the one sessions log on with, also where
        // [Login] GUI is empty (the user store decides), so that they show their login dialog.
        const std::string expression = request->kind == RequestKind::Read ? m_server.loginExpression() : std::string();
        if (request->kind == RequestKind::Read && t == kLoginExpressionRead) {
            std::string reply;
            appendChunks(reply, expression);
            reply += okMessage();
            send(reply);
            return;
        }
        if (!expression.empty() && t == expression) {
            // The verdict of the graphical clients' login: the configured expression over
            // %username and %password, evaluated in this job.
            std::string user, value;
            try {
                user = m_job->evaluate("$g(%username)");
            } catch (const mumps::MError&) {
            }
            std::string reply;
            if (!beginLogon(user, maxLogonDelayMs())) {
                appendChunks(reply, "0");
                reply += okMessage();
                send(reply);
                return;
            }
            try {
                value = m_job->evaluate(expression);
            } catch (const mumps::MError& e) {
                log("login of user '" + shownText(user) + "' failed: " + e.text());
                send(errorReply(e.name(), e.text()));
                return;
            }
            if (verdictAccepts(value)) {
                m_server.logonLimiter().succeeded(m_peer, user);
                loggedOn(user);
                log("logged on as user '" + shownText(user) + "'");
            } else {
                log("login of user '" + shownText(user) + "' refused");
            }
            appendChunks(reply, value);
            reply += okMessage();
            send(reply);
            return;
        }
    }
    if (!allowed) {
        send(tagMessage("<NOLOGON> *log on first: until then only the login runs"));
        return;
    }
    runRequest(*request);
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
        std::string user;
        if (ok && hasUsers(m_server.engine())) {
            user = items->size() > 0 ? (*items)[0] : "";
            ok = checkLogon(user, items->size() > 1 ? (*items)[1] : "", maxLogonDelayMs());
        }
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
            return;
        }
        if (!user.empty()) loggedOn(user);
        return;
    }
    case MessageType::Reopen: {
        std::string why = "malformed job id or key";
        auto target = parseJobAndKey(m.arg);
        std::shared_ptr<memcap::Account> account;
        auto job = target ? m_server.takeStoredJob(target->jobId, target->key, m_user, why, account) : nullptr;
        if (!job) {
            log("reopen of job '" + shownText(m.arg.substr(0, m.arg.find(':'))) + "' refused: " + why);
            return;
        }
        // (the fresh job of the direct open ends here, its memory taken off its own account)
        unbindJob().reset();
        adoptAccount(std::move(account));
        bindJob(std::move(job));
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
    if (!m_notice.empty()) {
        // The transaction this request belongs to is gone: it must not run outside one.
        send((request->kind == RequestKind::Terminal ? std::string(1, '\0') : std::string()) + tagMessage(m_notice));
        m_notice.clear();
        return;
    }
    runRequest(*request);
    flushEvents();
}

void Session::runRequest(const Request& request)
{
    mumps::Job& job = *m_job;
    std::string reply;
    struct Busy {
        std::atomic<bool>& flag;
        explicit Busy(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy{m_busy};
    m_transactionExpired = false;
    struct InCall {
        bool& flag;
        explicit InCall(bool& f) : flag(f) { flag = true; }
        ~InCall() { flag = false; }
    };
    try {
        memcap::LimitScope limit(std::size_t(m_server.options().settings.sessionMemoryMB) << 20);
        InCall inCall{m_inCall};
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
    } catch (const std::bad_alloc& e) {
        // Out of memory outside the engine (the reply being built): the session's limit.
        m_terminal = false;
        reply = (request.kind == RequestKind::Terminal ? std::string(1, '\0') : std::string()) +
                tagMessage(std::string("<STORE> *") + e.what());
    } catch (const std::exception& e) {
        log(std::string("request failed: ") + e.what());
        m_terminal = false;
        reply = (request.kind == RequestKind::Terminal ? std::string(1, '\0') : std::string()) +
                tagMessage(std::string("<SYSTEM> *") + e.what());
    }
    send(reply);
    m_transactionExpired = false;
    job.freeRetired();  // after the reply: the client need not wait for it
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
    std::deque<std::shared_ptr<const std::string>> events;
    {
        std::lock_guard lock(m_mutex);
        events.swap(m_events);
        m_eventBytes = 0;
    }
    for (const auto& body : events)
        if (!send(eventMessage(m_nextEventId++, *body))) return;
}

}  // namespace server
