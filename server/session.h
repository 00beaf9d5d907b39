// Session layer of kestrumd: one client connection on its own thread, and the job (locals,
// namespace) behind it. Reads messages through framing.h, maps them with protocol.h, runs them
// in the engine and writes the replies. States and transitions are drawn in session.cpp.
//
// Thread rule: run() owns the connection and the job; from other threads only postEvent(),
// finishAndStop(), stop(), breakJob() and flushIfStale() may be called.
#pragma once

#include "server/framing.h"
#include "server/memcap.h"
#include "server/protocol.h"
#include "server/sysroutines.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace mumps {
class Job;
}

namespace server {

class Server;

enum class PortKind { Main, Job };

class Session final : public JobHost {
public:
    // Handshake: open and logon not done (no job); LogonPending: a job that runs nothing but
    // its login (logins exist and none was accepted yet); Active: logged on.
    enum class Phase { Handshake, LogonPending, Active };

    Session(Server& server, int fd, PortKind port, std::string peerAddress);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the session's thread.
    void start();
    bool finished() const { return m_finished.load(); }
    void join();

    // Any thread: queues an event body for this session; sent when the session is idle. False
    // (nothing queued) when its queue holds kMaxQueuedEvents events or EventQueueMB bytes.
    bool postEvent(const std::shared_ptr<const std::string>& body);
    // Any thread: ends the session once its running request (if any) has replied.
    void finishAndStop();
    // Any thread: ends the session now (a running request is interrupted, the socket shut down).
    void stop();
    // Any thread: interrupts the running request; while idle, rolls back an open transaction
    // (the next request is told so).
    void breakJob();
    // Any thread (the server's flusher): sends the running request's gathered output when its
    // oldest chunk has waited kOutputDelayMs, without blocking (what the socket does not take
    // now stays for the next try or for this session's own thread).
    void flushIfStale();
    // Run thread of the server: the client has closed while a request runs; it is interrupted
    // and the session ends after it.
    void connectionLost();
    // Run thread of the server: a request that runs in a transaction open longer than
    // TransactionSeconds is interrupted (<TPTIMEOUT>, the transaction rolled back).
    void checkTransactionTime(std::chrono::steady_clock::time_point now);
    bool busy() const { return m_busy.load(); }
    int socket() const { return m_fd; }
    const std::string& peerAddress() const { return m_peer; }
    Phase phase() const { return m_phase.load(); }
    PortKind port() const { return m_port; }
    bool stopping() const { return m_stopping.load(); }
    std::chrono::steady_clock::time_point acceptedAt() const { return m_accepted; }
    // The key of this session, its owner's proof for MR:bfl and MR:op. Set before the job is
    // registered with the server and unchanged afterwards.
    const std::string& secret() const { return m_secret; }

    // JobHost (session thread only).
    void writeChunk(std::string_view value) override;
    void subscribe(const std::string& name, bool on) override;
    std::string clientAddress() const override { return m_peer; }

private:
    void run();
    void runMainPort();
    void runJobPort();
    void serve();  // the Idle/Busy loop once a job exists
    bool attachNewJob(const std::string& nameSpace);
    // Makes 'job' this session's job (output, wo^%srv and MR:bfl reach this session); a job
    // held before ends.
    void bindJob(std::unique_ptr<mumps::Job> job);
    // Takes the job away from this session (for storing or ending it).
    std::unique_ptr<mumps::Job> unbindJob();
    void handle(const ClientMessage& message);
    // LogonPending: runs the requests of a login (and of the connect before it) and nothing else.
    void handlePreLogon(const ClientMessage& message);
    // A logon of 'user' through the failed-logon limiter: false when this address is refused;
    // otherwise waits the delay that failures of the user name ask for (at most 'maxDelayMs').
    bool beginLogon(const std::string& user, int maxDelayMs);
    // A logon of 'user' with 'password' against the user store, through beginLogon.
    bool checkLogon(const std::string& user, const std::string& password, int maxDelayMs);
    int maxLogonDelayMs() const;
    // The job of a reopened session brings its memory account: this thread now works for it.
    void adoptAccount(std::shared_ptr<memcap::Account> account);
    // The session is logged on as 'user'.
    void loggedOn(const std::string& user);
    void runRequest(const Request& request);
    // Rolls back a transaction left open between requests and keeps 'notice' (an error reply)
    // for the next request.
    void rollbackWaiting(const std::string& notice);
    void flushEvents();
    // Reads more bytes into m_in, waiting at most 'timeoutMs' (-1 = no limit). False at end of
    // connection, error, time-out or stop; m_eof tells an orderly end.
    bool fill(int timeoutMs);
    // Next message from m_in, reading as needed; before logon only small ones. False when the
    // session must end (m_timedOut tells a time-out).
    bool next(ClientMessage& out, int timeoutMs);
    // True when m_in already holds a whole message.
    bool messageWaiting() const;
    std::size_t bodyLimit() const;
    // Sends the gathered output, then 'bytes'. False when the client is gone.
    bool send(std::string_view bytes);
    // With m_sendMutex held: writes all of 'bytes' (blocking). False when the client is gone.
    bool sendLocked(std::string_view bytes);
    void log(const std::string& text) const;

    Server& m_server;
    int m_fd;
    int m_wakeFd;                          // eventfd: events queued or stop asked
    PortKind m_port;
    std::string m_peer;                    // client's IP address as the socket reports it
    std::string m_in;                      // received bytes not yet parsed
    std::unique_ptr<char[]> m_recvBuffer;  // fill()'s buffer (kRecvBytes), made on first use
    bool m_eof = false;
    bool m_timedOut = false;               // the last fill() ran out of time
    std::atomic<bool> m_broken{false};     // a send failed: the client is gone
    // Output of the running request: wo^%srv chunks are gathered and go to the socket in
    // batches (kOutputBatchBytes), when the oldest has waited kOutputDelayMs (then the server's
    // flusher sends them if this thread does not), and before anything else this session sends.
    std::mutex m_sendMutex;                // serializes the socket's writes and guards m_pending
    std::string m_pending;
    std::atomic<int64_t> m_pendingSinceMs{0};  // when m_pending was last empty; 0 = it is
    bool m_terminal = false;               // a 't' request runs: output streams raw
    std::unique_ptr<mumps::Job> m_job;
    std::string m_secret;                  // see secret()
    std::string m_user;                    // user logged on ("" without a user store)
    std::atomic<Phase> m_phase{Phase::Handshake};
    std::chrono::steady_clock::time_point m_accepted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_logonDeadline{};  // LogonPending ends then
    std::set<std::string> m_subscriptions;
    long m_nextEventId = 1;

    std::string m_notice;                  // error reply owed to the next request ("" none)

    std::mutex m_mutex;                    // guards m_events, m_eventBytes and m_job for breakJob
    std::deque<std::shared_ptr<const std::string>> m_events;
    std::size_t m_eventBytes = 0;
    std::atomic<bool> m_busy{false};       // a request runs
    std::atomic<bool> m_rollbackAsked{false};  // a break came while idle
    std::atomic<bool> m_transactionExpired{false};  // checkTransactionTime interrupted the request
    bool m_inCall = false;                 // (this thread) the job runs a request's call
    std::shared_ptr<memcap::Account> m_account = std::make_shared<memcap::Account>();  // the job's memory
    std::atomic<bool> m_peerGone{false};   // the client closed during a request
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

}  // namespace server
