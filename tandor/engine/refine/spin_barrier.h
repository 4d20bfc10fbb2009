#pragma once
// A barrier for a team that meets many times in a short stretch of work. The
// team's own barrier sleeps at once under the tools' passive wait policy, and
// waking a sleeping thread costs more than the fraction of a millisecond of
// work between two meetings; this one spins a few microseconds first, then
// sleeps, so that on a busy machine a waiting thread leaves its core to the
// ones it waits for.

#include <atomic>

namespace refine {

class SpinBarrier {
public:
    explicit SpinBarrier(int count) : count_(count) {}
    SpinBarrier(const SpinBarrier&) = delete;
    SpinBarrier& operator=(const SpinBarrier&) = delete;

    void Wait() {
        const unsigned generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
            arrived_.store(0, std::memory_order_relaxed);
            generation_.store(generation + 1, std::memory_order_release);
            generation_.notify_all();
            return;
        }
        constexpr int SPINS_BEFORE_SLEEP = 1 << 10;
        for (int spins = 0; spins < SPINS_BEFORE_SLEEP; ++spins) {
            if (generation_.load(std::memory_order_acquire) != generation) return;
            Pause();
        }
        while (generation_.load(std::memory_order_acquire) == generation) generation_.wait(generation, std::memory_order_acquire);
    }

private:
    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    const int count_;
    std::atomic<int> arrived_{0};
    std::atomic<unsigned> generation_{0};
};

}  // namespace refine
