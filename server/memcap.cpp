// Memory limits of kestrumd (see memcap.h): the replaced global operator new and delete count
// each block's usable size against the account the calling thread works for.
#include "server/memcap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

namespace server::memcap {

namespace {

// Counts every heap block allocated through operator new against the Account of the calling
// thread, and refuses an allocation that would go over the thread's request limit or over the
// server-wide total. allocate takes the block from malloc or aligned_alloc first, then asks
// Counter::take, which measures it with malloc_usable_size; release gives the same usable size
// back through Counter::give before freeing. Accounts reserve their share of the shared atomic
// g_total in 1 MiB steps, so most allocations touch only thread-local state. workFor chooses the
// account, and LimitScope sets the thread's limit while a request runs.
thread_local Account* t_account = nullptr;  // the account this thread works for
thread_local std::size_t t_limit = 0;        // the account's limit while a request runs (0: none)
thread_local bool t_limited = false;         // a request runs: the server's limit holds too

std::atomic<long long> g_total{0};           // the accounts' shares together
std::atomic<long long> g_limit{0};           // 0: no limit

constexpr long long kSmallBlock = 4096;
constexpr long long kSmallHeadroom = 16ll << 20;
constexpr long long kShareStep = 1ll << 20;

}  // namespace

// A friend of Account, so it can change m_bytes and m_reserved; its only other state is the
// thread-locals and the two atomics.
struct Counter {
    // Counts 'usable' more bytes for the thread's account; false when a limit refuses them.
    static bool take(long long usable, bool& serverRefused)
    {
        Account* a = t_account;
        if (!a)
            return true;
        const long long headroom = usable <= kSmallBlock ? kSmallHeadroom : 0;
        const long long after = a->m_bytes + usable;
        // The account limit is checked on bytes alone, before any share is taken. With a 100 MiB
        // limit and 99.5 MiB held, a 1 MiB block is refused, while a 100-byte block still passes
        // within the 16 MiB headroom.
        if (t_limit && after > (long long)t_limit + headroom)
            return false;
        if (after > a->m_reserved) {
            // Only growth past the reserved share touches g_total, rounded up to whole MiB. With 3
            // MiB reserved and after at 3 MiB plus 10 bytes, the step is 1 MiB and 4 MiB become
            // reserved.
            const long long step = (after - a->m_reserved + kShareStep - 1) / kShareStep * kShareStep;
            // Adds first and undoes on refusal, so each concurrent thread sees a total that
            // includes its own step.
            const long long total = g_total.fetch_add(step) + step;
            const long long limit = g_limit.load(std::memory_order_relaxed);
            // The server limit holds only while a request runs (t_limited); outside a LimitScope
            // the share grows unchecked.
            if (t_limited && limit && total > limit + headroom) {
                g_total.fetch_sub(step);
                serverRefused = true;
                return false;
            }
            a->m_reserved += step;
        }
        a->m_bytes = after;
        return true;
    }
    static void give(long long usable)
    {
        Account* a = t_account;
        if (!a)
            return;
        a->m_bytes -= usable;
        // What is beyond a step of spare share goes back once two steps are unused.
        const long long spare = a->m_reserved - std::max(a->m_bytes, 0LL);
        if (spare > 2 * kShareStep) {
            // Keeps one step spare. With 5 MiB reserved and 2 MiB held, spare is 3 MiB and 2 MiB
            // go back, leaving 3 MiB reserved.
            const long long back = (spare - kShareStep) / kShareStep * kShareStep;
            g_total.fetch_sub(back);
            a->m_reserved -= back;
        }
    }
    // Called from ~Account: the whole share leaves the total, whatever m_bytes still holds.
    static void close(Account& a) { g_total.fetch_sub(a.m_reserved); }
};

namespace {

void* allocate(std::size_t n, std::size_t align, bool nothrow)
{
    // A zero size becomes 1, so each new still gets a block of its own.
    if (n == 0)
        n = 1;
    // An over-aligned request rounds the size up to a multiple of the alignment, as aligned_alloc
    // requires: 100 bytes at alignment 64 become 128.
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
    if (!p) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    bool serverRefused = false;
    // The block counts at its usable size, which may exceed n, so release can give back exactly
    // the same amount from the pointer alone.
    if (!Counter::take((long long)::malloc_usable_size(p), serverRefused)) {
        std::free(p);
        if (nothrow)
            return nullptr;
        if (serverRefused)
            throw SessionMemoryExceeded(std::size_t(g_limit.load()), true);
        throw SessionMemoryExceeded(t_limit, false);
    }
    return p;
}

void release(void* p) noexcept
{
    // Null is ignored, as operator delete requires.
    if (!p)
        return;
    Counter::give((long long)::malloc_usable_size(p));
    std::free(p);
}

}  // namespace

Account::~Account()
{
    Counter::close(*this);
}

// Answers the previous account so that a caller can restore it afterwards.
Account* workFor(Account* account)
{
    Account* before = t_account;
    t_account = account;
    return before;
}

Account* currentAccount()
{
    return t_account;
}

void setServerLimit(std::size_t bytes)
{
    g_limit.store((long long)bytes);
}

long long serverBytes()
{
    return g_total.load();
}

SessionMemoryExceeded::SessionMemoryExceeded(std::size_t limitBytes, bool serverLimit)
{
    // MiB by a shift of 20 bits: 268435456 bytes read as 256 MiB. snprintf writes into the fixed
    // buffer, so building the message does not allocate.
    if (serverLimit)
        std::snprintf(m_text, sizeof m_text, "server memory limit of %zu MiB reached ([Limits] ServerMemoryMB)", limitBytes >> 20);
    else
        std::snprintf(m_text, sizeof m_text, "session memory limit of %zu MiB reached ([Limits] SessionMemoryMB)", limitBytes >> 20);
}

// Saves the thread's previous limit and flag, so nested scopes restore the outer ones as they are
// destroyed.
LimitScope::LimitScope(std::size_t limitBytes) : m_previous(t_limit), m_previousActive(t_limited)
{
    t_limit = limitBytes;
    t_limited = true;
}

LimitScope::~LimitScope()
{
    t_limit = m_previous;
    t_limited = m_previousActive;
}

}  // namespace server::memcap

using server::memcap::allocate;
using server::memcap::release;

// Every form of operator new goes through allocate; an alignment of 0 makes it use malloc.
void* operator new(std::size_t n) { return allocate(n, 0, false); }
void* operator new[](std::size_t n) { return allocate(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(n, std::size_t(a), true); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(n, std::size_t(a), true); }
// Every form of operator delete ignores size and alignment and goes through release, which
// measures the block itself.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
