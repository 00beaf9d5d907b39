// Memory limit per session thread of kestrumd: every heap allocation of the process is counted
// against the thread that makes it (global operator new and delete are replaced in memcap.cpp,
// which only the kestrumd program links), and a thread may be given a limit while it runs a
// request; an allocation beyond it throws SessionMemoryExceeded, which the engine reports as
// <STORE> with the limit's text. One session is one thread, so its locals, strings and caches
// are what its thread holds. Blocks up to 4 KiB may go 16 MiB beyond the limit, so that a
// session at its limit can still run the small requests that free memory (KILL) and report
// the error.
//
// Caveats: memory freed by another thread than the one that allocated it is taken off the
// freeing thread (a job reopened on another thread brings its memory uncounted, at most one
// more limit); LMDB's own buffers (malloc) are not counted.
//
// Thread rule: every function concerns the calling thread only.
#pragma once

#include <cstddef>
#include <new>

namespace server::memcap {

// Heap bytes the calling thread holds: allocated minus freed by it since it started.
long long threadBytes();

// The allocation that would take the thread over its limit. (Its text lives in the object:
// copying it must not allocate.)
class SessionMemoryExceeded : public std::bad_alloc {
public:
    explicit SessionMemoryExceeded(std::size_t limitBytes);
    const char* what() const noexcept override { return m_text; }

private:
    char m_text[128];
};

// While it lives, the calling thread may hold at most 'limitBytes' (0: no limit).
class LimitScope {
public:
    explicit LimitScope(std::size_t limitBytes);
    ~LimitScope();
    LimitScope(const LimitScope&) = delete;
    LimitScope& operator=(const LimitScope&) = delete;

private:
    std::size_t m_previous;
};

}  // namespace server::memcap
