// Listener of kestrumd: the main port and the job port, the session threads, and what the
// sessions share: one-time keys, the table of running jobs (for MR:bfl), stored sessions
// (st / MR:op), event subscriptions (Notify^%srv) and the failed-logon limiter. Socket I/O of
// accept only; each connection then belongs to its Session. Accept keeps the connection limits:
// at most ConnectionsPerAddress sessions from one client address (more are refused; a main-port
// connection that only hands out the job port's key is not one), at most MaxConnections, of
// which at most PreLogonConnections not logged on; when either of these is full the oldest
// connection not logged on (in its handshake or waiting for its login) makes room.
//
// Thread rule: run() is called on one thread; every other member is thread-safe.
#pragma once

#include "server/datadir.h"
#include "server/sysroutines.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "server/memcap.h"

namespace mumps {
class Engine;
class Job;
}  // namespace mumps

namespace server {

class Session;

// Stored sessions (st) kept at most; the oldest goes first.
inline constexpr std::size_t kMaxStoredSessions = 64;
// Events queued for one busy session at most (their bytes are capped by [Limits] EventQueueMB);
// older ones are dropped with a log line.
inline constexpr std::size_t kMaxQueuedEvents = 10000;
// A logon whose key's main connection is still open and has sent nothing waits this long for
// an MR:cr that may be on its way (the programs send it before they read the open reply).
inline constexpr int kQuietOpenMs = 2000;
// On SIGTERM a running request gets this long to finish before it is interrupted.
inline constexpr int kShutdownGraceSeconds = 10;

struct ServerOptions {
    std::filesystem::path dataDir;
    ServerSettings settings;
    double keyLifetimeSeconds = 30;  // a key not used by then is refused
};

// What a key lets its logon do.
struct KeyGrant {
    std::string nameSpace;     // namespace of the new job ("" = the default)
    std::string user;          // MR:cr accepted against the user store: the user logged on
    long reopenJob = 0;        // MR:op: take this stored job instead of a new one ...
    std::string reopenSecret;  // ... which its owner proves with the key its session had
};

// Failed logons per client address and per user name within a sliding window. An address that
// has reached the limit is refused; failures of a user name only slow the logons of that name
// (whoever tries), by a delay that doubles with each failure past the limit, so strangers
// cannot lock a user out. A check in progress counts as failed until it succeeds, so parallel
// guesses cannot all start before the first one fails. Thread-safe.
class LogonLimiter {
public:
    LogonLimiter(int limit, int windowSeconds, int maxDelaySeconds)
        : m_limit(std::size_t(limit)), m_window(std::chrono::seconds(windowSeconds)), m_maxDelay(std::chrono::seconds(maxDelaySeconds))
    {
    }
    // nullopt (nothing recorded) when the address has reached the limit; otherwise records an
    // attempt that stays counted unless succeeded() takes it back, and answers how long the
    // logon is to wait first (the user name's failures before it).
    std::optional<std::chrono::milliseconds> begin(const std::string& address, const std::string& user);
    void succeeded(const std::string& address, const std::string& user);

private:
    using Clock = std::chrono::steady_clock;
    std::size_t count(const std::string& key, Clock::time_point now);
    std::mutex m_mutex;
    std::size_t m_limit;
    Clock::duration m_window;
    std::chrono::milliseconds m_maxDelay;
    std::map<std::string, std::deque<Clock::time_point>> m_attempts;  // "a:addr" / "u:name"
};

void logLine(const std::string& text);

class Server final : public EventHub {
public:
    Server(mumps::Engine& engine, ServerOptions options);
    ~Server() override;

    // Binds both ports (the job port only in redirect mode). Throws std::runtime_error with a
    // clear text (for example a port in use).
    void listen();
    int mainPort() const { return m_mainPort; }
    int jobPort() const { return m_jobPort; }
    // Accepts connections until 'stopFd' becomes readable (a signalfd for SIGTERM and SIGINT),
    // then ends every session and returns.
    void run(int stopFd);

    mumps::Engine& engine() { return m_engine; }
    const ServerOptions& options() const { return m_options; }

    // Keys: issued at accept, unsettled while the main-port connection may still change what
    // they grant (MR:cr, MR:op); settled once the messages it has sent are handled, or at its end.
    std::string issueKey();
    void updateKey(const std::string& key, const KeyGrant& grant);
    void settleKey(const std::string& key);
    void revokeKey(const std::string& key);
    // The main connection has received an MR:cr and checks it: a logon waits for the verdict.
    void checkingKey(const std::string& key);
    // Single use: the key is gone afterwards. nullopt (and 'why') when unknown, used, expired,
    // or its MR:cr check has not answered within 'waitMs': a check that has not answered grants
    // nothing. A main connection that has sent nothing within kQuietOpenMs grants what a client
    // without MR:cr gets (the default namespace and, when logins are required, no logon).
    std::optional<KeyGrant> redeemKey(const std::string& key, int waitMs, std::string& why);

    void addJob(long jobId, Session* session);
    void removeJob(long jobId);
    // MR:bfl: interrupts job 'jobId' (or rolls back the transaction it holds while idle) when
    // 'secret' is the key of its session and 'fromAddress' its client's address.
    bool breakJob(long jobId, const std::string& secret, const std::string& fromAddress, std::string& why);

    // st: keeps the job for its owner, who proves itself with 'secret' (the key of the session)
    // and, when logins exist, the same 'user'.
    // The job's memory account goes with it, so that its count goes on where it is reopened.
    void storeJob(std::unique_ptr<mumps::Job> job, const std::string& secret, const std::string& user,
                  std::shared_ptr<memcap::Account> account);
    std::unique_ptr<mumps::Job> takeStoredJob(long jobId, const std::string& secret, const std::string& user, std::string& why,
                                              std::shared_ptr<memcap::Account>& account);

    // True when sessions must log on: the user store holds a user.
    bool loginsRequired();
    // The expression a session logs on with, which the programs read from [Login] GUI to know
    // that they must ask for a login: GUI, or the check against the user store where GUI is
    // empty (or unreadable).
    std::string loginExpression();
    LogonLimiter& logonLimiter() { return m_limiter; }

    void subscribe(Session* session, const std::string& name, bool on);
    void dropSubscriptions(Session* session);
    std::size_t notify(const std::string& name, const std::string& params) override;

private:
    int openListener(const std::string& bind, int port, const char* what);
    void accept(int listenFd, int which);
    // Keeps the connection limits for a new connection from 'peer': false when it must be
    // refused; may end the oldest connection still in its handshake.
    bool makeRoom(const std::string& peer);
    void reap();
    // The flusher's loop: sends what running requests have gathered too long (Session::flushIfStale).
    void flushLoop();
    // Interrupts the running request of every session whose client has closed, and of every
    // session whose transaction has run past TransactionSeconds.
    void watchBusySessions();

    mumps::Engine& m_engine;
    ServerOptions m_options;
    int m_mainFd = -1, m_jobFd = -1;
    int m_mainPort = 0, m_jobPort = 0;

    std::mutex m_mutex;  // guards everything below
    struct KeyEntry {
        std::chrono::steady_clock::time_point expires;
        KeyGrant grant;
        bool settled = false;
        bool checking = false;  // an MR:cr of its main connection is being checked
    };
    std::condition_variable m_keySettled;
    std::map<std::string, KeyEntry> m_keys;
    std::map<long, Session*> m_jobs;
    struct StoredJob {
        std::unique_ptr<mumps::Job> job;
        std::string secret, user;
        std::shared_ptr<memcap::Account> account;
        ~StoredJob();  // a job dropped here frees its memory off its own account
        StoredJob(std::unique_ptr<mumps::Job> j, std::string s, std::string u, std::shared_ptr<memcap::Account> a);
        StoredJob(StoredJob&&) = default;
    };
    std::list<std::pair<long, StoredJob>> m_stored;
    std::map<std::string, std::set<Session*>> m_subscribers;

    LogonLimiter m_limiter;  // locks on its own

    std::list<std::shared_ptr<Session>> m_sessions;  // run() thread only

    std::thread m_flusher;                 // started by listen()
    std::mutex m_flusherMutex;
    std::condition_variable m_flusherStop;
    bool m_stopFlusher = false;            // guarded by m_flusherMutex
};

}  // namespace server
