// A growable array of trivially copyable values, not initialised unless asked. A result of a
// million rows lives in a few such arrays: small ones are kept with malloc and realloc; one
// that keeps growing past a megabyte moves to pages of its own that grow with mremap, which
// moves the pages instead of copying them into fresh memory (a doubling vector touches every
// byte twice more as it grows).
#pragma once

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace query {

template <class T>
class PodBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodBuffer() = default;
    PodBuffer(const PodBuffer& other) { append(other.data(), other.size()); }
    PodBuffer(PodBuffer&& other) noexcept { swap(other); }
    PodBuffer& operator=(PodBuffer other) noexcept
    {
        swap(other);
        return *this;
    }
    ~PodBuffer() { freeData(); }

    void swap(PodBuffer& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_mapped, other.m_mapped);
    }

    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    T& back() { return m_data[m_size - 1]; }

    void push_back(const T& value)
    {
        if (m_size == m_capacity)
            grow(m_size + 1);
        m_data[m_size++] = value;
    }
    void append(const T* values, size_t n)
    {
        if (n == 0)
            return;
        if (m_size + n > m_capacity)
            grow(m_size + n);
        std::memcpy(static_cast<void*>(m_data + m_size), values, n * sizeof(T));
        m_size += n;
    }
    // Makes room for "n" values in all, so that adding them up to there moves nothing.
    void reserve(size_t n)
    {
        if (n > m_capacity)
            grow(n);
    }
    // Grows or shrinks to "n" values; new ones are "fill".
    void resize(size_t n, const T& fill = T())
    {
        if (n > m_capacity)
            grow(n);
        for (size_t i = m_size; i < n; ++i)
            m_data[i] = fill;
        m_size = n;
    }
    void clear() { m_size = 0; }
    // Gives the memory back.
    void release()
    {
        freeData();
        m_data = nullptr;
        m_size = m_capacity = 0;
        m_mapped = false;
    }
    // Gives back the room beyond the values held, when that is worth it.
    void shrinkToFit()
    {
        if (m_size == 0) {
            release();
            return;
        }
        if (m_mapped) {
            const size_t bytes = pageRound(m_size * sizeof(T));
            if (bytes < m_capacity * sizeof(T)) {
                void* p = ::mremap(m_data, m_capacity * sizeof(T), bytes, 0);
                if (p != MAP_FAILED)
                    m_capacity = bytes / sizeof(T);
            }
        } else if (m_size < m_capacity) {
            if (void* p = std::realloc(static_cast<void*>(m_data), m_size * sizeof(T))) {
                m_data = static_cast<T*>(p);
                m_capacity = m_size;
            }
        }
    }

private:
    static constexpr size_t kMapBytes = size_t(1) << 18; // from this size on, pages of its own

    static size_t pageRound(size_t bytes) { return (bytes + 4095) & ~size_t(4095); }

    // Asks for the pages of a new stretch at once: one call instead of a fault per page,
    // which virtual machines make costly. Kernels without it fault the pages in as before.
    // Large pages where the system gives them on request: a fault or a populate step per
    // 2 MiB instead of per 4 KiB.
    static void populate(void* p, size_t bytes)
    {
#ifdef MADV_HUGEPAGE
        ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
        ::madvise(p, bytes, MADV_POPULATE_WRITE);
#else
        (void)p;
        (void)bytes;
#endif
    }

    void freeData()
    {
        if (m_mapped)
            ::munmap(m_data, m_capacity * sizeof(T));
        else
            std::free(m_data);
    }

    void grow(size_t needed)
    {
        size_t capacity = m_capacity < 16 ? 16 : m_capacity * 2;
        while (capacity < needed)
            capacity *= 2;
        const size_t bytes = capacity * sizeof(T);
        if (m_mapped) {
            const size_t oldBytes = m_capacity * sizeof(T);
            void* p = ::mremap(m_data, oldBytes, bytes, MREMAP_MAYMOVE);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            m_data = static_cast<T*>(p);
            populate(static_cast<char*>(p) + oldBytes, bytes - oldBytes);
        } else if (bytes < kMapBytes) {
            // Small: the C library's heap, whose pages are warm when such arrays come and go.
            void* p = std::realloc(static_cast<void*>(m_data), bytes);
            if (!p)
                throw std::bad_alloc();
            m_data = static_cast<T*>(p);
        } else {
            void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            populate(p, bytes);
            if (m_size > 0)
                std::memcpy(p, static_cast<const void*>(m_data), m_size * sizeof(T));
            std::free(m_data);
            m_data = static_cast<T*>(p);
            m_mapped = true;
        }
        m_capacity = capacity;
    }

    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_mapped = false; // m_data is an mmap of m_capacity values
};

} // namespace query
