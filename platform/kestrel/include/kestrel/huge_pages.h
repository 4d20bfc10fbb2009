#pragma once
// Large buffers written front to back right after they are made: asking the
// kernel for huge pages spares it a fault for every 4 KiB. Advice only.

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace kestrel {

inline constexpr std::size_t kHugePage = std::size_t(2) << 20;

// The whole 2 MiB pages inside [start, start + bytes); small buffers are left alone.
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

}  // namespace kestrel
