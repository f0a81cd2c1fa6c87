// Memory for large buffers that are touched whole (a long INI section's text, sort keys and entries; the feature
// tree's nodes): from a size on, on 2 MB pages where the kernel offers them, since first touching a fresh 4 KB page
// costs more than filling it and a million-line file would otherwise spend most of its read in page faults.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace KovoToolbox {

namespace large_buffer_detail {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this a buffer comes from the heap, which reuses what it freed.
constexpr size_t kLargeBytes = size_t(32) << 20;

inline bool IsLarge(size_t bytes)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return false;  // the sanitizer watches heap buffers only
#else
    return bytes >= kLargeBytes;
#endif
}

inline size_t Mapped(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace large_buffer_detail

// `bytes` on memory of whole 2 MB pages, huge where the kernel offers them: for buffers of many pages that are
// all touched. Null under the address sanitizer, which watches heap buffers only: the caller then uses the heap.
inline void* MapHugePages(size_t bytes)
{
    using namespace large_buffer_detail;
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return nullptr;
#else
    // Mapped with a huge page of slack, so that the buffer can start on a huge-page boundary.
    const size_t size = Mapped(bytes);
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const size_t tail = start + size + kHugePage - (aligned + size))
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
#endif
}

// A non-null answer of MapHugePages for the same `bytes`.
inline void UnmapHugePages(void* buffer, size_t bytes) { munmap(buffer, large_buffer_detail::Mapped(bytes)); }

inline void* AllocateLargeBuffer(size_t bytes)
{
    using namespace large_buffer_detail;
    if (!IsLarge(bytes))
        return ::operator new(bytes);
    return MapHugePages(bytes);
}

inline void FreeLargeBuffer(void* buffer, size_t bytes)
{
    using namespace large_buffer_detail;
    if (!buffer)
        return;
    if (IsLarge(bytes))
        UnmapHugePages(buffer, bytes);
    else
        ::operator delete(buffer);
}

// For the vectors that hold a section's entries.
template <class T>
struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() = default;
    template <class U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(AllocateLargeBuffer(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { FreeLargeBuffer(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const LargeBufferAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargeBufferAllocator<T>>;

struct LargeTextFree {
    size_t bytes = 0;
    void operator()(wchar_t* text) const { FreeLargeBuffer(text, bytes); }
};

// A buffer of `units` wide characters that frees itself.
class LargeTextBuffer {
public:
    LargeTextBuffer() = default;
    explicit LargeTextBuffer(size_t units)
        : text_(static_cast<wchar_t*>(AllocateLargeBuffer(units * sizeof(wchar_t))), LargeTextFree{units * sizeof(wchar_t)})
    {
    }
    wchar_t* get() const { return text_.get(); }
    wchar_t& operator[](size_t at) const { return text_.get()[at]; }
    explicit operator bool() const { return text_ != nullptr; }

private:
    std::unique_ptr<wchar_t, LargeTextFree> text_;
};

}  // namespace KovoToolbox
