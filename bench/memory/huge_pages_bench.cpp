// Does MADV_HUGEPAGE pay? A buffer of the size of a large image's planes is
// written front to back, as the library's buffers are right after they are
// made, with and without the advice:
//   fresh     memory the kernel has just mapped (what glibc returns for every
//             large allocation: it maps and unmaps them one by one);
//   recycled  memory already written once and handed out again (a heap that
//             keeps its pages, or a buffer reused across stages).
// The fresh case is also timed on 8 threads writing their own parts, as the
// threaded filters do. Medians and the worst run of each.
//
//   huge_pages_bench [MEGABYTES] [RUNS]     (default 200 MB, 15 runs)

#include "bench_machine.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct Times {
    std::vector<double> ms;
    double Median() const {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? NAN : v[v.size() / 2];
    }
    double Mean() const {
        double sum = 0;
        for (double v : ms) sum += v;
        return ms.empty() ? NAN : sum / static_cast<double>(ms.size());
    }
    double Worst() const { return ms.empty() ? NAN : *std::max_element(ms.begin(), ms.end()); }
};

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Mapped memory aligned to a huge page, as aligned_alloc gives large buffers.
char* Map(std::size_t bytes) {
    void* p = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto aligned = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    return reinterpret_cast<char*>(aligned);
}

void Unmap(char* p, std::size_t bytes) {
    // The whole mapping: Map never moves the start by more than a huge page.
    munmap(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(kHugePage - 1)), bytes + kHugePage);
}

void Write(char* p, std::size_t bytes, int threads) {
    if (threads <= 1) {
        std::memset(p, 1, bytes);
        return;
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([=] {
            const std::size_t first = bytes * t / threads, last = bytes * (t + 1) / threads;
            std::memset(p + first, 1, last - first);
        });
    for (auto& w : workers) w.join();
}

double Fresh(std::size_t bytes, bool advise, int threads) {
    char* p = Map(bytes);
    if (!p) return NAN;
    const auto start = std::chrono::steady_clock::now();
    if (advise) madvise(p, bytes, MADV_HUGEPAGE);
    Write(p, bytes, threads);
    const double ms = Since(start);
    Unmap(p, bytes);
    return ms;
}

// Written once untouched by advice, then advised (or not) and written again,
// as a reused buffer is.
double Recycled(std::size_t bytes, bool advise) {
    char* p = Map(bytes);
    if (!p) return NAN;
    madvise(p, bytes, MADV_NOHUGEPAGE);
    std::memset(p, 2, bytes);
    madvise(p, bytes, MADV_NORMAL);
    const auto start = std::chrono::steady_clock::now();
    if (advise) madvise(p, bytes, MADV_HUGEPAGE);
    Write(p, bytes, 1);
    const double ms = Since(start);
    Unmap(p, bytes);
    return ms;
}

void Print(const char* what, const Times& without, const Times& with) {
    std::printf("  %-20s without: median %6.1f, mean %6.1f, worst %6.1f ms | with: median %6.1f, mean %6.1f, worst %6.1f ms\n",
                what, without.Median(), without.Mean(), without.Worst(), with.Median(), with.Mean(), with.Worst());
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::max(8, std::atoi(argv[1])) : 200;
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 15;
    const std::size_t bytes = megabytes << 20;
    bench::PrintMachine();
    std::FILE* setting = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    char text[128] = "unknown";
    if (setting) {
        if (!std::fgets(text, sizeof text, setting)) std::strcpy(text, "unknown\n");
        std::fclose(setting);
    }
    std::printf("Transparent huge pages: %s", text);
    const int threads = bench::Threads(8);
    Times freshWithout, freshWith, freshThreadsWithout, freshThreadsWith, recycledWithout, recycledWith;
    for (int i = 0; i < runs; ++i) {  // interleaved, so that both see the same memory state
        freshWithout.ms.push_back(Fresh(bytes, false, 1));
        freshWith.ms.push_back(Fresh(bytes, true, 1));
        freshThreadsWithout.ms.push_back(Fresh(bytes, false, threads));
        freshThreadsWith.ms.push_back(Fresh(bytes, true, threads));
        recycledWithout.ms.push_back(Recycled(bytes, false));
        recycledWith.ms.push_back(Recycled(bytes, true));
    }
    std::printf("\n%zu MB written front to back, %d runs:\n", megabytes, runs);
    Print("fresh, 1 thread", freshWithout, freshWith);
    Print(threads == 8 ? "fresh, 8 threads" : "fresh, all threads", freshThreadsWithout, freshThreadsWith);
    Print("recycled, 1 thread", recycledWithout, recycledWith);
    std::printf("  fresh, 1 thread, with advice, every run:");
    for (double ms : freshWith.ms) std::printf(" %.0f", ms);
    std::printf(" ms\n");
    std::printf("Goals (the advice is kept only where it wins both ways):\n");
    // Winning means a lower mean and no worse a worst run: a tool runs once,
    // so a rare stall costs it as much as the common case saves.
    const double fresh = freshWith.Mean() / freshWithout.Mean();
    const double freshWorst = freshWith.Worst() / freshWithout.Worst();
    const double freshThreads = freshThreadsWith.Mean() / freshThreadsWithout.Mean();
    const double freshThreadsWorst = freshThreadsWith.Worst() / freshThreadsWithout.Worst();
    const double recycled = recycledWith.Mean() / recycledWithout.Mean();
    const double recycledWorst = recycledWith.Worst() / recycledWithout.Worst();
    bench::PrintGoal("fresh, 1 thread: mean with / without", fresh, "< 1.00", fresh < 1.0);
    bench::PrintGoal("fresh, 1 thread: worst with / without", freshWorst, "<= 1.00", freshWorst <= 1.0);
    bench::PrintGoal("fresh, threads: mean with / without", freshThreads, "< 1.00", freshThreads < 1.0);
    bench::PrintGoal("fresh, threads: worst with / without", freshThreadsWorst, "<= 1.00", freshThreadsWorst <= 1.0);
    bench::PrintGoal("recycled: mean with / without", recycled, "< 1.00", recycled < 1.0);
    bench::PrintGoal("recycled: worst with / without", recycledWorst, "<= 1.00", recycledWorst <= 1.0);
    bench::PrintMachine();
    return 0;
}
