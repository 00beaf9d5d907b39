// Memory limit per session thread of kestrumd (see memcap.h): the replaced global operator new
// and delete count each block's usable size against the calling thread.
#include "server/memcap.h"

#include <cstdio>
#include <cstdlib>
#include <malloc.h>

namespace server::memcap {

namespace {

thread_local long long t_bytes = 0;        // held by this thread (may go negative, see memcap.h)
thread_local std::size_t t_limit = 0;      // 0: no limit

constexpr long long kSmallBlock = 4096;
constexpr long long kSmallHeadroom = 16ll << 20;

void* allocate(std::size_t n, std::size_t align, bool nothrow)
{
    if (n == 0)
        n = 1;
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
    if (!p) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    auto usable = (long long)::malloc_usable_size(p);
    if (t_limit && t_bytes + usable > (long long)t_limit + (usable <= kSmallBlock ? kSmallHeadroom : 0)) {
        std::free(p);
        if (nothrow)
            return nullptr;
        throw SessionMemoryExceeded(t_limit);
    }
    t_bytes += usable;
    return p;
}

void release(void* p) noexcept
{
    if (!p)
        return;
    t_bytes -= (long long)::malloc_usable_size(p);
    std::free(p);
}

}  // namespace

long long threadBytes()
{
    return t_bytes;
}

SessionMemoryExceeded::SessionMemoryExceeded(std::size_t limitBytes)
{
    std::snprintf(m_text, sizeof m_text, "session memory limit of %zu MiB reached ([Limits] SessionMemoryMB)", limitBytes >> 20);
}

LimitScope::LimitScope(std::size_t limitBytes) : m_previous(t_limit)
{
    t_limit = limitBytes;
}

LimitScope::~LimitScope()
{
    t_limit = m_previous;
}

}  // namespace server::memcap

using server::memcap::allocate;
using server::memcap::release;

void* operator new(std::size_t n) { return allocate(n, 0, false); }
void* operator new[](std::size_t n) { return allocate(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(n, std::size_t(a), true); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(n, std::size_t(a), true); }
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
