#pragma once
// Large pixel buffers are touched once, front to back, right after they are
// made: asking the kernel for huge pages saves most of the page-fault work.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sys/mman.h>

namespace pixmill {

inline constexpr std::size_t kHugePage = std::size_t(2) << 20;

// A hint only: the whole 2 MB pages inside [start, start + bytes).
inline void AdviseHugePages(void* start, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < 2 * kHugePage) return;
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kHugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// Uninitialised bytes, huge-page aligned when large; null when memory runs out.
inline ByteBuffer MakeByteBuffer(std::size_t bytes) {
    if (bytes < 2 * kHugePage) return ByteBuffer(static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1)));
    const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded));
    if (p) AdviseHugePages(p, rounded);
    return ByteBuffer(p);
}

}  // namespace pixmill
