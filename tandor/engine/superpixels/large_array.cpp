#include "large_array.h"

#include "pixmill/settings.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace superpixels {

namespace {

constexpr std::uintptr_t PAGE = 4096;
// A share smaller than this is not worth waking a thread for.
constexpr std::size_t BYTES_PER_THREAD = std::size_t(8) << 20;

}  // namespace

void ReleasePages(void* block, std::size_t bytes) {
    if (!block || omp_in_parallel()) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + PAGE - 1) & ~(PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(PAGE - 1);
    if (end <= begin) return;
    const auto threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, GetThreadCount())),
                                                                (end - begin) / BYTES_PER_THREAD));
    if (threads <= 1) return;
    const std::size_t pages = (end - begin) / PAGE;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int share = 0; share < threads; ++share) {
        const std::size_t first = pages * static_cast<std::size_t>(share) / static_cast<std::size_t>(threads);
        const std::size_t last = pages * static_cast<std::size_t>(share + 1) / static_cast<std::size_t>(threads);
        // Advice: should the kernel refuse it, the pages go with the block.
        ::madvise(reinterpret_cast<void*>(begin + first * PAGE), (last - first) * PAGE, MADV_DONTNEED);
    }
}

}  // namespace superpixels
