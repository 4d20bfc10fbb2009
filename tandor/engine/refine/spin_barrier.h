#pragma once
// A barrier for a team that meets many times in a short stretch of work. The
// team's own barrier sleeps at once under the tools' passive wait policy, and
// waking a sleeping thread costs more than the few milliseconds of work
// between two meetings; this one spins a while, then yields its core.

#include <atomic>
#include <thread>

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
            return;
        }
        constexpr int SPINS_BEFORE_YIELD = 1 << 14;
        for (int spins = 0; generation_.load(std::memory_order_acquire) == generation; ++spins) {
            if (spins < SPINS_BEFORE_YIELD) Pause();
            else std::this_thread::yield();
        }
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
