// Memory limits of kestrumd: every heap allocation of the process is counted (global operator
// new and delete are replaced in memcap.cpp, which only the kestrumd program links) against the
// Account the calling thread works for. A session's thread works for the account of its job,
// and the account goes with the job when the session is stored and reopened on another thread,
// so a job's count never starts again. While a request runs its thread may be given a limit:
// an allocation that would take the job's account over it, or all accounts together over the
// server's limit, throws SessionMemoryExceeded, which the engine reports as <STORE> with the
// limit's text. Blocks up to 4 KiB may go 16 MiB beyond the limits, so that a session at its
// limit can still run the small requests that free memory (KILL) and report the error.
//
// Caveats: a block is taken off the account of the thread that frees it (a job reopened on
// another thread also frees there what its new session had allocated: at most a few buffers);
// LMDB's own buffers (malloc) are not counted.
//
// Thread rule: an Account is used by one thread at a time (the one working for it); the
// server's total is shared and atomic.
#pragma once

#include <cstddef>
#include <new>

namespace server::memcap {

// The memory one job holds. Its share of the server's total is taken in steps of a MiB.
class Account {
public:
    Account() = default;
    ~Account();  // gives its share of the total back
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
    long long bytes() const { return m_bytes; }

private:
    friend struct Counter;
    long long m_bytes = 0;     // allocated minus freed while threads worked for it
    long long m_reserved = 0;  // its share of the server's total
};

// The calling thread works for 'account' (nullptr: for nobody, nothing counted) until the
// next call; answers the account it worked for before.
Account* workFor(Account* account);
Account* currentAccount();

// The limit of all accounts together (0: none).
void setServerLimit(std::size_t bytes);
// Bytes all accounts hold (their shares, a MiB each at most beyond their bytes).
long long serverBytes();

// The allocation that would take a limit over. (Its text lives in the object: copying it must
// not allocate.)
class SessionMemoryExceeded : public std::bad_alloc {
public:
    SessionMemoryExceeded(std::size_t limitBytes, bool serverLimit);
    const char* what() const noexcept override { return m_text; }

private:
    char m_text[128];
};

// While it lives, the calling thread's account may hold at most 'limitBytes' (0: no limit),
// and the server's limit is kept too.
class LimitScope {
public:
    explicit LimitScope(std::size_t limitBytes);
    ~LimitScope();
    LimitScope(const LimitScope&) = delete;
    LimitScope& operator=(const LimitScope&) = delete;

private:
    std::size_t m_previous;
    bool m_previousActive;
};

}  // namespace server::memcap
