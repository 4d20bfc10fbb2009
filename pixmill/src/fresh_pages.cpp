#include "fresh_pages.h"

#include "pixmill/pages.h"

#include "parallel.h"

#include "kestrel/kestrel.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace pixmill {

namespace {

constexpr std::uintptr_t kPage = 4096;
// Each thread is given at least this much: below it, waking a thread costs
// more than the faults it takes.
constexpr std::size_t kBytesPerThread = std::size_t(1) << 20;

// MADV_POPULATE_WRITE (Linux 5.14); older kernels refuse it and the faults
// come as the block is written.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

// Whether free() will unmap the block. glibc hands out a block it mapped by
// itself 16 bytes past a page boundary, its usable size reaching the end of
// the mapping; a block in its heap ends 8 bytes past a 16-byte boundary. A
// block in the heap stays there for the next allocation, its pages with it
// (a program may keep every block there, by mallopt), and giving those pages
// back early would only make the next user fault them in again.
bool UnmappedOnFree(const void* block, std::size_t usable) {
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    return start % kPage == 16 && (start + usable) % kPage == 0;
}

// Returning pages is bound by the kernel's page lists beyond this many
// threads (measured: 64 MB in 10 ms by free() alone, 4.7 ms on 2 threads,
// 2.9 ms on 4 and on 8).
constexpr int kReturningThreads = 4;

// The whole pages inside [block, block + bytes), as [begin, end).
struct PageRange {
    std::uintptr_t begin, end;
    PageRange(void* block, std::size_t bytes)
        : begin((reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1)),
          end((reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1)) {
        if (end < begin) end = begin;
    }
    std::size_t Pages() const { return (end - begin) / kPage; }
    // Piece `piece` of `pieces` contiguous runs of pages, as a start and a length in bytes.
    std::uintptr_t Start(int piece, int pieces) const {
        return begin + Pages() * static_cast<std::size_t>(piece) / static_cast<std::size_t>(pieces) * kPage;
    }
};

bool InCallersParallelRegion() {
#ifdef _OPENMP
    return omp_in_parallel() != 0;
#else
    return false;
#endif
}

int ThreadsForPages(std::size_t bytes) {
    const std::size_t useful = bytes / kBytesPerThread;
    const int allowed = ThreadsFor(static_cast<std::int64_t>(bytes / sizeof(float)));
    return useful < static_cast<std::size_t>(allowed) ? static_cast<int>(useful) : allowed;
}

// The pages of a large block, taken on `threads` threads, one contiguous run
// of pages each. An atomic add of zero is a write (so that the page is
// really given, not the shared zero page) that keeps whatever the byte holds.
void TouchPages(const PageRange& range, int threads) {
    ForPieces(threads, threads, [&](int piece) {
        for (std::uintptr_t page = range.Start(piece, threads); page < range.Start(piece + 1, threads); page += kPage)
            __atomic_fetch_add(reinterpret_cast<unsigned char*>(page), 0, __ATOMIC_RELAXED);
    });
}

// Inside a caller's parallel region the writer is one of many threads
// already, and its faults come in parallel anyway.
bool WorthTaking(const void* block, std::size_t bytes) {
    return block && bytes >= kFreshPagesMinimum && !InCallersParallelRegion();
}

// The samples die with the block: their pages may go before it does.
void GiveBackPages(const PageRange& range, std::size_t bytes) {
    const int threads = std::min(ThreadsForPages(bytes), kReturningThreads);
    if (threads <= 1 || range.Pages() == 0) return;
    ForPieces(threads, threads, [&](int piece) {
        const std::uintptr_t start = range.Start(piece, threads);
        // Advice: should the kernel refuse it, the pages go with the block.
        ::madvise(reinterpret_cast<void*>(start), range.Start(piece + 1, threads) - start, MADV_DONTNEED);
    });
}

}  // namespace

void TakeFreshPages(void* block, std::size_t bytes) {
    if (!WorthTaking(block, bytes)) return;
    const int threads = ThreadsForPages(bytes);
    const PageRange range(block, bytes);
    if (threads > 1 && range.Pages() > 0) TouchPages(range, threads);
}

float** MakeWrittenPlane(int rows, int cols, int writers) {
    float** plane = make_2D_float_array(rows, cols);
    if (!plane || rows <= 0 || cols <= 0 || writers > 1) return plane;
    const std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * sizeof(float);
    if (!WorthTaking(plane[0], bytes)) return plane;
    const int threads = ThreadsForPages(bytes);
    const PageRange range(plane[0], bytes);
    if (range.Pages() == 0) return plane;
    if (threads > 1) TouchPages(range, threads);
    else ::madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, kPopulateWrite);  // advice only
    return plane;
}

std::unique_ptr<CImage> MakeWrittenImage(int rows, int cols, int color, int format, int type) {
    if (rows <= 0 || cols <= 0 || (color != COLOR_GREY && color != COLOR_RGB))
        return std::make_unique<CImage>(rows, cols, color, format, type);
    auto image = std::make_unique<CImage>(0, 0, color, format, type);
    image->rows = rows;
    image->cols = cols;
    const int length = image->RowLength();
    image->data = MakeWrittenPlane(rows, length, ThreadsFor(static_cast<std::int64_t>(rows) * length));
    return image;
}

void FreePlane(float** plane) {
    if (!plane) return;
    // The allocator's own size of the block: the plane's dimensions may have
    // been changed by whoever held it.
    const std::size_t bytes = plane[0] ? malloc_usable_size(plane[0]) : 0;
    if (bytes >= kFreshPagesMinimum && UnmappedOnFree(plane[0], bytes) && !InCallersParallelRegion())
        GiveBackPages(PageRange(plane[0], bytes), bytes);
    free_2D_float_array(plane);
}

void ReturnPages(void* block, std::size_t bytes) {
    if (!WorthTaking(block, bytes)) return;
    GiveBackPages(PageRange(block, bytes), bytes);
}

}  // namespace pixmill
