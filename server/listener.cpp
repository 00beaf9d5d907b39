// Listener of kestrumd: both ports, the session threads and the state sessions share
// (see listener.h).
#include "server/listener.h"

#include "mumps/engine.h"
#include "server/protocol.h"
#include "server/session.h"
#include "server/users.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace server {

namespace {

// Serializes logLine's writes to stderr. Session threads, the flusher and run() all log, and
// without this lock their lines could interleave.
std::mutex g_logMutex;

// How often the accept loop looks for clients gone during their request.
constexpr int kWatchMs = 200;

// Gives the numeric text of an IPv4 or IPv6 peer address. makeRoom compares this text against each
// session's peerAddress() to count connections per address.
std::string peerOf(const sockaddr_storage& addr)
{
    // The buffer starts as "?", so an address family other than IPv4 or IPv6 comes back as "?".
    // INET6_ADDRSTRLEN is large enough for either family's text.
    char text[INET6_ADDRSTRLEN] = "?";
    if (addr.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

// The UTC time is formatted before the lock is taken, so the lock is held only for the single
// write. std::endl flushes every line.
void logLine(const std::string& text)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    // "2024-01-01T00:00:00Z" is 20 characters plus the terminating NUL, so 32 bytes is enough.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::lock_guard lock(g_logMutex);
    std::cerr << stamp << " kestrumd: " << text << std::endl;
}

// The limiter takes its limit, window and maximum delay from the settings. The session-wide memory
// cap is set once, here.
Server::Server(mumps::Engine& engine, ServerOptions options)
    : m_engine(engine), m_options(std::move(options)),
      m_limiter(m_options.settings.failedLogons, m_options.settings.failedLogonSeconds, m_options.settings.failedLogonDelaySeconds)
{
    // All sessions together: ServerMemoryMB, or half the machine's memory.
    std::size_t limit = std::size_t(m_options.settings.serverMemoryMB) << 20;
    // ServerMemoryMB 0 means no explicit size. With 2,097,152 pages of 4096 bytes (8 GiB), the
    // limit becomes 4 GiB. If sysconf fails, the limit stays 0 and is passed on as is.
    if (limit == 0) {
        long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) limit = std::size_t(pages) * std::size_t(pageSize) / 2;
    }
    memcap::setServerLimit(limit);
}

Server::StoredJob::StoredJob(std::unique_ptr<mumps::Job> j, std::string s, std::string u, std::shared_ptr<memcap::Account> a)
    : job(std::move(j)), secret(std::move(s)), user(std::move(u)), account(std::move(a))
{
}

// A moved-from StoredJob has a null job and does nothing here. Otherwise the job is destroyed
// while memcap counts work against the job's own account. The account that workFor hands back is
// then restored, so the calling thread's accounting is unchanged.
Server::StoredJob::~StoredJob()
{
    if (!job) return;
    memcap::Account* before = memcap::workFor(account.get());
    job.reset();
    memcap::workFor(before);
}

// The flusher is stopped first because flushLoop dereferences Session pointers from m_jobs. The
// flag is set under m_flusherMutex so the wait predicate cannot miss it.
Server::~Server()
{
    if (m_flusher.joinable()) {
        {
            std::lock_guard lock(m_flusherMutex);
            m_stopFlusher = true;
        }
        m_flusherStop.notify_all();
        m_flusher.join();
    }
    // After run() returns, m_sessions is already empty. This covers a Server destroyed without
    // having run.
    for (auto& s : m_sessions) s->stop();
    m_sessions.clear();
    if (m_mainFd >= 0) ::close(m_mainFd);
    if (m_jobFd >= 0) ::close(m_jobFd);
}

// 'bind' must be a numeric IPv4 or IPv6 literal; no name is resolved, so "localhost" throws. A
// port of 0 lets the kernel choose one, and getsockname reads back the real port. The first letter
// of 'what' ('m' for "main port") picks which port field is set.
int Server::openListener(const std::string& bind, int port, const char* what)
{
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = AF_INET;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_pton(AF_INET, bind.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(uint16_t(port));
        len = sizeof *a4;
    } else if (::inet_pton(AF_INET6, bind.c_str(), &a6->sin6_addr) == 1) {
        family = AF_INET6;
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(uint16_t(port));
        len = sizeof *a6;
    } else {
        throw std::runtime_error("Bind=" + bind + " is not an IP address");
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
    // SO_REUSEADDR lets a restarted server bind the port while connections of the previous one
    // linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 128) != 0) {
        // errno is saved before close(), which could overwrite it.
        int err = errno;
        ::close(fd);
        std::string text = std::string("cannot listen on ") + bind + ":" + std::to_string(port) + " (" + what + "): " + std::strerror(err);
        if (err == EADDRINUSE) text += " (is another server running? change the port in kestrum.ini)";
        throw std::runtime_error(text);
    }
    sockaddr_storage got{};
    socklen_t gotLen = sizeof got;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &gotLen);
    int actual = got.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(got).sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in&>(got).sin_port);
    (what[0] == 'm' ? m_mainPort : m_jobPort) = actual;
    return fd;
}

// The job port is opened only in redirect mode. Without it, every connection is a direct session
// on the main port. The joinable check keeps the flusher to one thread.
void Server::listen()
{
    const auto& s = m_options.settings;
    m_mainFd = openListener(s.bind, s.port, "main port");
    if (s.redirect) m_jobFd = openListener(s.bind, s.jobPort, "job port");
    logLine("listening on " + s.bind + " port " + std::to_string(m_mainPort) +
            (s.redirect ? ", job port " + std::to_string(m_jobPort) : std::string(" (direct sessions)")));
    if (!isLoopbackAddress(s.bind))
        logLine("bound to " + s.bind + ", not only to loopback: sessions must log on (the user store holds users)");
    if (!m_flusher.joinable()) m_flusher = std::thread([this] { flushLoop(); });
}

// The loop holds m_flusherMutex except while waiting. It wakes every 5 ms, or at once when
// m_stopFlusher is set, and then the predicate ends the loop. m_mutex is taken on each turn
// because session threads change m_jobs through addJob and removeJob.
void Server::flushLoop()
{
    std::unique_lock stop(m_flusherMutex);
    while (!m_flusherStop.wait_for(stop, std::chrono::milliseconds(5), [this] { return m_stopFlusher; })) {
        std::lock_guard lock(m_mutex);
        for (auto& [id, session] : m_jobs) session->flushIfStale();
    }
}

// 'which' is 0 for the main port and 1 for the job port. EINTR, EAGAIN and ECONNABORTED are
// ordinary accept outcomes and are not logged.
void Server::accept(int listenFd, int which)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err != EINTR && err != EAGAIN && err != ECONNABORTED) logLine(std::string("accept failed: ") + std::strerror(err));
        // Out of descriptors: the pending connection stays readable, so wait instead of spinning.
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) ::poll(nullptr, 0, 100);
        return;
    }
    std::string peer = peerOf(addr);
    // Finished sessions are joined and dropped first, which releases their threads and descriptors
    // before the limits are checked.
    reap();
    // A refused connection is closed at once, without any reply.
    if (!makeRoom(peer)) {
        ::close(fd);
        return;
    }
    // TCP_NODELAY sends small replies without waiting for the Nagle delay.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto session = std::make_shared<Session>(*this, fd, which == 0 ? PortKind::Main : PortKind::Job, peer);
    try {
        session->start();
    } catch (const std::system_error& e) {
        logLine("connection from " + peer + " closed: no thread for it (" + e.what() + ")");
        return;  // the session closes its socket
    }
    // Only a session whose thread started is kept. The session list is touched only by the run()
    // thread.
    m_sessions.push_back(std::move(session));
}

// Only sessions that are neither finished nor stopping count. The checks run in order: per
// address, then the loopback-only rule, then the totals. Example: with MaxConnections 100 and 100
// open, 3 of them not logged on, the oldest of those 3 is stopped and the new connection is
// accepted. If all 100 are logged on, the new one is refused.
bool Server::makeRoom(const std::string& peer)
{
    const auto& limits = m_options.settings;
    const bool redirecting = m_jobFd >= 0;
    std::size_t open = 0, preLogon = 0, fromPeer = 0;
    Session* oldest = nullptr;  // the oldest connection not logged on
    for (auto& s : m_sessions) {
        if (s->finished() || s->stopping())
            continue;
        ++open;
        // The cap is on sessions: a redirecting main-port connection lives only until its
        // client has the key (the client may already have closed it when the job port's
        // connection arrives); the handshake time and the pre-logon limit bound those.
        if (s->peerAddress() == peer && !(redirecting && s->port() == PortKind::Main))
            ++fromPeer;
        // Logged-on sessions count toward 'open' but are never evicted to make room.
        if (s->phase() == Session::Phase::Active)
            continue;
        ++preLogon;
        if (!oldest || s->acceptedAt() < oldest->acceptedAt())
            oldest = s.get();
    }
    if (fromPeer >= std::size_t(limits.connectionsPerAddress)) {
        logLine("connection from " + peer + " refused: " + std::to_string(fromPeer) +
                " connections from this address ([Limits] ConnectionsPerAddress)");
        return false;
    }
    if (!isLoopbackAddress(peer) && !loginsRequired()) {
        logLine("connection from " + peer + " refused: the user store holds no user, so only clients of this machine are served");
        return false;
    }
    // The counts exclude the new connection, so a count equal to the limit already means there is
    // no room.
    bool full = open >= std::size_t(limits.maxConnections);
    bool preFull = preLogon >= std::size_t(limits.preLogonConnections);
    if (!full && !preFull)
        return true;
    std::string what = full ? std::to_string(limits.maxConnections) + " connections open"
                            : std::to_string(limits.preLogonConnections) + " connections not logged on";
    // With no session left in its handshake or waiting for its login, nothing can be evicted.
    if (!oldest) {
        logLine("connection from " + peer + " refused: " + what + " (the limit)");
        return false;
    }
    logLine("connection from " + oldest->peerAddress() + (oldest->phase() == Session::Phase::Handshake ? " closed in its handshake" : " closed before its login") +
            " to make room: " + what + " (the limit)");
    oldest->stop();
    return true;
}

// A session is joined before it is erased, so its thread has ended when its shared_ptr is dropped.
void Server::reap()
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if ((*it)->finished()) {
            (*it)->join();
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

// The transaction time is checked for every busy session whatever poll returns. The poll timeout
// of 0 only samples the sockets' state. Only POLLRDHUP is requested, so more data sent during a
// request is not taken as a hang-up; POLLHUP and POLLERR are reported without being asked for.
// 'fds' and 'busy' match by index.
void Server::watchBusySessions()
{
    std::vector<pollfd> fds;
    std::vector<Session*> busy;
    for (auto& s : m_sessions) {
        if (!s->busy() || s->finished()) continue;
        fds.push_back({s->socket(), POLLRDHUP, 0});
        busy.push_back(s.get());
    }
    const auto now = std::chrono::steady_clock::now();
    for (Session* s : busy) s->checkTransactionTime(now);
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) busy[i]->connectionLost();
}

// The stop descriptor is tested first, so a stop wins over pending connections in the same turn.
// With no job port, nfds is 2 and the -1 entry is not passed to poll. EINTR and timeouts fall
// through to reap and watchBusySessions, so both run at least every kWatchMs (200 ms).
void Server::run(int stopFd)
{
    for (;;) {
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {m_mainFd, POLLIN, 0}, {m_jobFd, POLLIN, 0}};
        // A short turn: a client that hangs up during a long request is noticed within it.
        int rc = ::poll(fds, m_jobFd >= 0 ? 3 : 2, kWatchMs);
        // A poll failure other than EINTR ends the loop and goes through the same shutdown as a
        // stop.
        if (rc < 0 && errno != EINTR) {
            logLine(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (rc > 0 && (fds[0].revents & POLLIN)) break;
        if (rc > 0 && (fds[1].revents & POLLIN)) accept(m_mainFd, 0);
        if (rc > 0 && m_jobFd >= 0 && (fds[2].revents & POLLIN)) accept(m_jobFd, 1);
        reap();
        watchBusySessions();
    }
    // The listeners are closed before sessions are asked to end, so no new connection arrives
    // during the shutdown.
    logLine("stopping: " + std::to_string(m_sessions.size()) + " connection(s) to end");
    ::close(m_mainFd);
    m_mainFd = -1;
    if (m_jobFd >= 0) ::close(m_jobFd);
    m_jobFd = -1;
    // Idle sessions end at once; running requests get kShutdownGraceSeconds to reply, so that
    // none is cut off half-done unless it runs on; then they are interrupted.
    for (auto& s : m_sessions) s->finishAndStop();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kShutdownGraceSeconds);
    // The list is reaped every 20 ms. With kShutdownGraceSeconds of 10, that is about 500 turns at
    // most.
    while (std::chrono::steady_clock::now() < deadline) {
        reap();
        if (m_sessions.empty()) break;
        ::poll(nullptr, 0, 20);
    }
    if (!m_sessions.empty()) logLine(std::to_string(m_sessions.size()) + " request(s) still running: interrupted");
    // All sessions are stopped before any is joined, so they wind down in parallel rather than one
    // after another.
    for (auto& s : m_sessions) s->stop();
    for (auto& s : m_sessions) s->join();
    m_sessions.clear();
    // Stored jobs are cleared only after every session thread is joined. Each StoredJob destructor
    // frees its job against that job's own account.
    std::lock_guard lock(m_mutex);
    m_stored.clear();
}

// The key is generated outside the lock. Keys past their expiry are purged on every issue, so
// unused keys do not pile up. A lifetime of 0.5 seconds becomes 500 ms of steady_clock time. The
// new entry is unsettled and unchecked, with an empty grant.
std::string Server::issueKey()
{
    std::string key = randomKey();
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (it->second.expires < now) it = m_keys.erase(it);
        else ++it;
    }
    auto lifetime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(m_options.keyLifetimeSeconds));
    m_keys[key] = KeyEntry{now + lifetime, {}};
    return key;
}

// An unknown or already redeemed key is ignored. There is no notify because 'settled' is
// unchanged, and that flag is what a waiting redeemKey tests.
void Server::updateKey(const std::string& key, const KeyGrant& grant)
{
    std::lock_guard lock(m_mutex);
    auto it = m_keys.find(key);
    if (it != m_keys.end()) it->second.grant = grant;
}

// The notify comes after the lock is released, so a woken redeemKey can take the lock at once and
// return the grant.
void Server::settleKey(const std::string& key)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_keys.find(key);
        if (it != m_keys.end()) it->second.settled = true;
    }
    m_keySettled.notify_all();
}

// A waiting redeemKey wakes, finds the key gone, and reports it as unknown, refused or already
// used.
void Server::revokeKey(const std::string& key)
{
    {
        std::lock_guard lock(m_mutex);
        m_keys.erase(key);
    }
    m_keySettled.notify_all();
}

// There is no notify. A redeemKey sleeping until the quiet deadline re-reads 'checking' when it
// wakes and then waits until the full limit.
void Server::checkingKey(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto it = m_keys.find(key);
    if (it != m_keys.end()) it->second.checking = true;
}

// Example: with waitMs 5000 and kQuietOpenMs 2000, an unchecked key waits up to 2 s and a checked
// one up to 5 s. With waitMs 1000, both wait up to 1 s, and a negative waitMs does not wait at
// all. A found key is erased on every path, expired or not.
std::optional<KeyGrant> Server::redeemKey(const std::string& key, int waitMs, std::string& why)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    auto it = m_keys.find(key);
    if (it != m_keys.end() && it->second.expires < Clock::now()) {
        m_keys.erase(it);
        why = "expired key";
        return std::nullopt;
    }
    const auto start = Clock::now();
    const auto limit = start + std::chrono::milliseconds(std::max(waitMs, 0));
    const auto quiet = std::min(limit, start + std::chrono::milliseconds(kQuietOpenMs));
    for (;;) {
        // The key is looked up again on each turn because another thread may erase it while the
        // wait has released the lock.
        it = m_keys.find(key);
        if (it == m_keys.end() || it->second.settled) break;
        auto until = it->second.checking ? limit : quiet;
        if (Clock::now() >= until) break;
        m_keySettled.wait_until(lock, until);
    }
    if (it == m_keys.end()) {
        why = "unknown, refused or already used key";
        return std::nullopt;
    }
    // The entry is copied before it is erased, since 'it' becomes invalid.
    KeyEntry entry = it->second;
    m_keys.erase(it);
    if (!entry.settled && entry.checking) {
        why = "the check of its MR:cr did not answer in time";
        return std::nullopt;
    }
    // Expiry is checked again because the wait may have run past it.
    if (entry.expires < Clock::now()) {
        why = "expired key";
        return std::nullopt;
    }
    // Unsettled and unchecked: nothing was asked for, so the logon gets what one without MR:cr gets.
    return entry.settled ? entry.grant : KeyGrant{};
}

// breakJob and flushLoop dereference this pointer under m_mutex, so removeJob must run before the
// Session is destroyed. A repeated jobId replaces the earlier session.
void Server::addJob(long jobId, Session* session)
{
    std::lock_guard lock(m_mutex);
    m_jobs[jobId] = session;
}

void Server::removeJob(long jobId)
{
    std::lock_guard lock(m_mutex);
    m_jobs.erase(jobId);
}

namespace {

// An empty secret never matches. sodium_memcmp compares equal-length strings in time that does not
// depend on their content.
bool sameSecret(const std::string& a, const std::string& b)
{
    return !a.empty() && a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The three checks run under m_mutex, so the session cannot leave m_jobs between the lookup and
// breakJob().
bool Server::breakJob(long jobId, const std::string& secret, const std::string& fromAddress, std::string& why)
{
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(jobId);
    if (it == m_jobs.end()) {
        why = "no such job";
        return false;
    }
    if (!sameSecret(it->second->secret(), secret)) {
        why = "not the key of its session";
        return false;
    }
    if (it->second->peerAddress() != fromAddress) {
        why = "request from another address";
        return false;
    }
    it->second->breakJob();
    return true;
}

void Server::storeJob(std::unique_ptr<mumps::Job> job, const std::string& secret, const std::string& user,
                      std::shared_ptr<memcap::Account> account)
{
    std::lock_guard lock(m_mutex);
    // At 64 stored jobs, the oldest (the front) is dropped, and its StoredJob destructor frees it
    // against its own account.
    if (m_stored.size() >= kMaxStoredSessions) {
        logLine("stored job " + std::to_string(m_stored.front().first) + " dropped (" + std::to_string(kMaxStoredSessions) + " stored sessions is the limit)");
        m_stored.pop_front();
    }
    // The id is read before the call that moves 'job', because the order in which the arguments
    // are evaluated is unspecified.
    long id = job->id();
    m_stored.emplace_back(id, StoredJob{std::move(job), secret, user, std::move(account)});
}

// The first entry with 'jobId' is used. A wrong secret or user leaves the stored job in place. On
// success, the job and its account move out, and the erased entry finds a null job in its
// destructor.
std::unique_ptr<mumps::Job> Server::takeStoredJob(long jobId, const std::string& secret, const std::string& user, std::string& why,
                                                  std::shared_ptr<memcap::Account>& account)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_stored.begin(); it != m_stored.end(); ++it) {
        if (it->first != jobId)
            continue;
        if (!sameSecret(it->second.secret, secret)) {
            why = "not the key of the session that stored it";
            return nullptr;
        }
        if (it->second.user != user) {
            why = "not logged on as the user who stored it";
            return nullptr;
        }
        auto job = std::move(it->second.job);
        account = std::move(it->second.account);
        m_stored.erase(it);
        return job;
    }
    why = "no such stored job";
    return nullptr;
}

// Nothing is cached here: the engine is asked on every call.
bool Server::loginsRequired()
{
    return hasUsers(m_engine);
}

// The ini file is read on every call. An error or an empty GUI value falls back to
// kLoginCheckExpression.
std::string Server::loginExpression()
{
    std::string expression;
    try {
        expression = readIniString(m_options.dataDir, kIniFileName, "Login", "GUI");
    } catch (const std::exception& e) {
        logLine(std::string("login expression unreadable, the user store's check used: ") + e.what());
    }
    return expression.empty() ? std::string(kLoginCheckExpression) : expression;
}

// {====== Failed logons

std::size_t LogonLimiter::count(const std::string& key, Clock::time_point now)
{
    // It must be called with m_mutex held. Example: with a 60 s window and attempts at 0, 30 and
    // 70 s, at 75 s the first is dropped (0+60 < 75) and the count is 2. A key left with no
    // attempts is erased.
    auto it = m_attempts.find(key);
    if (it == m_attempts.end())
        return 0;
    auto& times = it->second;
    while (!times.empty() && times.front() + m_window < now)
        times.pop_front();
    if (times.empty()) {
        m_attempts.erase(it);
        return 0;
    }
    return times.size();
}

// Above 100,000 keys, every key's expired attempts are dropped, and then keys left with none are
// erased.
std::optional<std::chrono::milliseconds> LogonLimiter::begin(const std::string& address, const std::string& user)
{
    std::lock_guard lock(m_mutex);
    auto now = Clock::now();
    if (m_attempts.size() > 100000) {
        // Forget the keys whose window has passed (many addresses or names tried).
        for (auto it = m_attempts.begin(); it != m_attempts.end();) {
            while (!it->second.empty() && it->second.front() + m_window < now)
                it->second.pop_front();
            it = it->second.empty() ? m_attempts.erase(it) : std::next(it);
        }
    }
    // A blocked address gets nullopt and nothing is recorded for it.
    if (count("a:" + address, now) >= m_limit)
        return std::nullopt;
    const std::size_t failures = count("u:" + user, now);
    std::chrono::milliseconds delay{0};
    if (failures >= m_limit) {
        // Example: with a limit of 5, 5 failures give 250 ms and 7 give 1000 ms. 12 failures give
        // 32,000 ms, cut to 30 s when the maximum delay is 30. Capping at 16 doublings keeps the
        // shift at or below 16,384,000 ms.
        const std::size_t doublings = std::min<std::size_t>(failures - m_limit, 16);
        delay = std::min(m_maxDelay, std::chrono::milliseconds(250L << doublings));
    }
    // Attempts are stamped with steady_clock, so each deque stays in ascending order, which count
    // relies on when it drops from the front.
    m_attempts["a:" + address].push_back(now);
    m_attempts["u:" + user].push_back(now);
    return delay;
}

// The newest attempt on each key is taken back. A key that expired or was swept in the meantime is
// skipped.
void LogonLimiter::succeeded(const std::string& address, const std::string& user)
{
    std::lock_guard lock(m_mutex);
    for (const std::string& key : {"a:" + address, "u:" + user}) {
        auto it = m_attempts.find(key);
        if (it == m_attempts.end() || it->second.empty())
            continue;
        it->second.pop_back();
        if (it->second.empty())
            m_attempts.erase(it);
    }
}

// }======

void Server::subscribe(Session* session, const std::string& name, bool on)
{
    // A set makes a repeated subscribe a single entry. A name left with no subscriber is erased.
    std::lock_guard lock(m_mutex);
    if (on) {
        m_subscribers[name].insert(session);
    } else {
        auto it = m_subscribers.find(name);
        if (it != m_subscribers.end()) {
            it->second.erase(session);
            if (it->second.empty()) m_subscribers.erase(it);
        }
    }
}

// notify calls postEvent on these pointers under m_mutex, so this must run before the Session is
// destroyed.
void Server::dropSubscriptions(Session* session)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
        it->second.erase(session);
        if (it->second.empty()) it = m_subscribers.erase(it);
        else ++it;
    }
}

// The body is encoded once, outside the lock, and shared by every subscriber. The result counts
// sessions whose postEvent returned false. It is 0 both when there is no subscriber and when every
// event was accepted.
std::size_t Server::notify(const std::string& name, const std::string& params)
{
    auto body = std::make_shared<const std::string>(encodeList({name, params}));
    std::lock_guard lock(m_mutex);
    auto it = m_subscribers.find(name);
    if (it == m_subscribers.end()) return 0;
    std::size_t missed = 0;
    for (Session* s : it->second)
        if (!s->postEvent(body)) ++missed;
    return missed;
}

}  // namespace server
