// The M engine's public surface: an Engine (databases, lock table, routine cache) shared by
// every thread of a process, and Jobs (one per session or thread) that run M text in it.
// Used by kestrumd (server/), the embedded engine (engine/) and the tests. No Qt, no network.
//
// Thread rule: an Engine is thread-safe. A Job belongs to one thread at a time; only
// Job::interrupt() may be called from another thread.
//
// Transactions: each call of Job::execute, evaluate, set or kill is one unit of work. Its global
// updates go into one LMDB write transaction committed when the call returns (normally or by an
// M error: as in any M system, updates made before an error stay; but an error from outside the
// M code's logic, <DATABASE>, <STORE>, <ZBRKF> or <TPTIMEOUT>, that ends a call while DO or $$
// calls have updated since the last commit drops those updates, or rolls back the open TSTART,
// so that no store call is left half done). Long calls also commit every
// few thousand updates unless inside TSTART, never in the middle of a DO or $$ call that has
// updated since the last commit (so a store call is all or nothing under a crash). Readers
// never block writers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mumps {

// An M error as the outside sees it. text() is "<NAME>place *detail", e.g.
// "<UNDEFINED>GetData+12^OV51 *idtable"; place and detail may be empty (then "<SYNTAX>").
class MError : public std::runtime_error {
public:
    MError(std::string name, std::string place, std::string detail);
    const std::string& name() const { return m_name; }      // "UNDEFINED", without brackets
    const std::string& place() const { return m_place; }    // "label+offset^routine" or ""
    const std::string& detail() const { return m_detail; }  // "*detail" text without the '*'
    std::string text() const;

private:
    std::string m_name, m_place, m_detail;
};

class Job;

// What a job does with its input and output. Every member may be empty.
struct JobIo {
    // WRITE output of the principal device (bytes as written, '!' as "\r\n").
    std::function<void(std::string_view bytes)> write;
    // READ from the principal device: at most maxChars bytes (0 = a line), waiting at most
    // timeoutSeconds (negative = no limit); nullopt = timed out ($TEST 0).
    std::function<std::optional<std::string>(int maxChars, double timeoutSeconds)> read;
    // WRITE *n to the principal device (n from 0 to 255). When empty, the byte goes to write.
    std::function<void(int code)> writeChar = {};
};

// A native routine label, callable from M as DO label^routine(args) or $$label^routine(args).
// args are the actual values (an omitted argument is nullopt); by-reference arguments arrive as
// their current value. The result is the extrinsic's value (ignored by DO). A native throws
// MError to raise an M error.
using NativeLabel = std::function<std::string(Job& job, const std::vector<std::optional<std::string>>& args)>;

struct EngineOptions {
    // The data directory: databases live in dataDir/db/<NAME>/ (one LMDB environment each).
    std::filesystem::path dataDir;
    // Size limit of each database, in bytes: an update that would take it further fails with
    // <DATABASE> "... is full ..." and the call keeps its earlier updates.
    std::size_t mapSize = std::size_t(64) << 30;
    // The setting behind mapSize as the error of a full database names it, e.g.
    // "databaseSize in the engine settings".
    std::string mapSizeSetting;
    // Namespace a new job starts in.
    std::string defaultNamespace = "USER";
    // The built-in routine %OVSTORE: native (C++) built-ins of the Orvanta store's hot loops
    // (the crosstab, the table stream, the rule miner, the fact append). The store routines
    // call them when present and run their own M loops otherwise; off only to test those.
    bool storeNatives = true;
    // OPEN of files. Empty: any file the process may open (the command line's administrator,
    // the embedded engine). Otherwise only files in this folder: relative names from it,
    // absolute ones below it, symlinks and ".." resolved without leaving it, and the last name
    // never a symlink.
    std::filesystem::path fileDirectory;
    // With fileDirectory: a folder none of whose files OPEN reaches (a server's data directory:
    // its settings, databases, lock and log), unless the file folder lies inside it.
    std::filesystem::path guardedDirectory;
};

// The databases, lock table and routine cache of one process.
class Engine {
public:
    // Opens every database under options.dataDir/db/. Throws std::runtime_error with a clear
    // text when the directory is missing or a database cannot be opened.
    explicit Engine(EngineOptions options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Creates dataDir/db/<name>/ and opens it (no error when it exists).
    void createDatabase(const std::string& name);
    bool hasDatabase(const std::string& name) const;
    std::vector<std::string> databases() const;

    // A new job in the default namespace. Job ids are positive and unique in this engine.
    std::unique_ptr<Job> newJob();

    // Built-in routines, visible from every namespace (like %-routines). Source is M text with
    // LF-separated lines; natives add labels that run C++ (a native wins over an M label of the
    // same name). Register before jobs run.
    void registerRoutine(const std::string& name, const std::string& source);
    void registerNative(const std::string& routine, const std::string& label, NativeLabel fn);
    // The routine a bare label in a direct-mode command line resolves to ("d ClearBLOB(1,0)"
    // runs ClearBLOB^<routine>). Empty = none (a <NOLINE> error).
    void setDirectModeRoutine(const std::string& routine);

    const EngineOptions& options() const;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// One M process: locals, the current namespace, $TEST, the stack, its locks.
class Job {
public:
    ~Job();  // releases the job's locks, rolls back an open TSTART
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    int id() const;
    Engine& engine();

    // Runs one command line in direct mode ("s x=1 d wo^%srv(x)"). Throws MError.
    void execute(std::string_view commandLine);
    // Frees the compiled form of the last long line execute() ran (too long to keep for reuse),
    // which it leaves for this call or the next execute(): a server calls it once its reply is
    // sent, so that the client does not wait for it.
    void freeRetired();
    // Evaluates one expression and returns its value ("$h", "$$GetData^OV51(,a,b,c,d)"). Throws MError.
    std::string evaluate(std::string_view expression);
    // SET @nameText=value, where nameText is a local or global reference such as "x",
    // "LockResult(""7"")" written as LockResult("7"), or ^rOBJ("OV51"). Throws MError.
    void set(std::string_view nameText, std::string_view value);
    // KILL @nameText. Throws MError.
    void kill(std::string_view nameText);

    // The current namespace ($ZNSPACE); changed by ZN. setNamespace throws MError <NAMESPACE>.
    const std::string& nameSpace() const;
    void setNamespace(const std::string& name);

    void setIo(JobIo io);
    JobIo& io();

    // Asks the running call to stop: it fails with the M error <ZBRKF> at the next line or
    // loop turn. Thread-safe. The flag is cleared when the next call starts.
    void interrupt();

    // True once M code ran HALT: the job has released its locks and rolled back an open
    // TSTART; the embedder should end the session.
    bool halted() const;

    // Ends a transaction that has run too long: the running call fails with <TPTIMEOUT> at the
    // next line or loop turn and its transaction is rolled back (while no call runs, or once
    // the transaction has ended, nothing happens). Thread-safe.
    void interruptTransaction();
    // When the open TSTART began; nullopt while none is open. Thread-safe.
    std::optional<std::chrono::steady_clock::time_point> transactionStart() const;

    // From the job's own thread during a call, before it waits for something outside the
    // engine (a send of output to a slow client): commits the open updates outside TSTART, as
    // LOCK, READ and HANG do, unless a DO or $$ call that updated since the last commit is
    // unfinished (a store call is never committed half done). True when it committed.
    bool commitBeforeWait();

    // True while a TSTART is open ($TLEVEL > 0): the job holds its databases' writer.
    bool inTransaction() const;
    // Rolls back an open TSTART (all levels), as TROLLBACK does; nothing when none is open.
    // Call it between calls, from the thread that started the transaction.
    void rollback();

    // Memory failures: an embedder that limits a job's memory throws a std::bad_alloc whose
    // what() names the limit; the call then fails with <STORE> and that text as its detail.

    // Free slot for the embedder (the server keeps its session pointer here).
    void* userData = nullptr;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    friend class Engine;
    explicit Job(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace mumps
