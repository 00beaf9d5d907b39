// Listener of kestrumd: the main port and the job port, the session threads, and what the
// sessions share: one-time keys, the table of running jobs (for MR:bfl), stored sessions
// (st / MR:op) and event subscriptions (Notify^%srv). Socket I/O of accept only; each
// connection then belongs to its Session.
//
// Thread rule: run() is called on one thread; every other member is thread-safe.
#pragma once

#include "server/datadir.h"
#include "server/sysroutines.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace mumps {
class Engine;
class Job;
}  // namespace mumps

namespace server {

class Session;

// At most this many connections at once; more are accepted, logged and closed at once, so a
// flood cannot exhaust threads or file descriptors.
inline constexpr std::size_t kMaxConnections = 512;
// Stored sessions (st) kept at most; the oldest goes first.
inline constexpr std::size_t kMaxStoredSessions = 64;
// Events queued for one busy session at most; older ones are dropped with a log line.
inline constexpr std::size_t kMaxQueuedEvents = 10000;

// A logon whose key's main-port connection has not settled yet (the client may still be sending
// MR:cr or MR:op there) waits at most this long for it.
inline constexpr int kKeySettleMs = 2000;
// On SIGTERM a running request gets this long to finish before it is interrupted.
inline constexpr int kShutdownGraceSeconds = 10;

struct ServerOptions {
    std::filesystem::path dataDir;
    ServerSettings settings;
    double keyLifetimeSeconds = 30;  // a key not used by then is refused
};

// What a key lets its logon do.
struct KeyGrant {
    std::string nameSpace;  // namespace of the new job ("" = the default)
    long reopenJob = 0;     // MR:op: take this stored job instead of a new one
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
    // they grant (MR:cr, MR:op); settled by the first message there or its end.
    std::string issueKey();
    void updateKey(const std::string& key, const KeyGrant& grant);
    void settleKey(const std::string& key);
    void revokeKey(const std::string& key);
    // Single use: the key is gone afterwards. nullopt (and 'why') when unknown, used or expired.
    // Waits (kKeySettleMs at most) for an unsettled key.
    std::optional<KeyGrant> redeemKey(const std::string& key, std::string& why);

    void addJob(long jobId, Session* session);
    void removeJob(long jobId);
    // MR:bfl: interrupts job 'jobId' when 'fromAddress' is its client's address.
    bool breakJob(long jobId, const std::string& fromAddress, std::string& why);

    void storeJob(std::unique_ptr<mumps::Job> job, const std::string& peer);
    std::unique_ptr<mumps::Job> takeStoredJob(long jobId, const std::string& peer);

    void subscribe(Session* session, const std::string& name, bool on);
    void dropSubscriptions(Session* session);
    void notify(const std::string& name, const std::string& params) override;

private:
    int openListener(const std::string& bind, int port, const char* what);
    void accept(int listenFd, int which);
    void reap();
    // The flusher's loop: sends what running requests have gathered too long (Session::flushIfStale).
    void flushLoop();

    mumps::Engine& m_engine;
    ServerOptions m_options;
    int m_mainFd = -1, m_jobFd = -1;
    int m_mainPort = 0, m_jobPort = 0;

    std::mutex m_mutex;  // guards everything below
    struct KeyEntry {
        std::chrono::steady_clock::time_point expires;
        KeyGrant grant;
        bool settled = false;
    };
    std::condition_variable m_keySettled;
    std::map<std::string, KeyEntry> m_keys;
    std::map<long, Session*> m_jobs;
    struct StoredJob {
        std::unique_ptr<mumps::Job> job;
        std::string peer;
    };
    std::list<std::pair<long, StoredJob>> m_stored;
    std::map<std::string, std::set<Session*>> m_subscribers;

    std::list<std::shared_ptr<Session>> m_sessions;  // run() thread only

    std::thread m_flusher;                 // started by listen()
    std::mutex m_flusherMutex;
    std::condition_variable m_flusherStop;
    bool m_stopFlusher = false;            // guarded by m_flusherMutex
};

}  // namespace server
