/*
 * Remembers whether worker threads were started before a fork, so that ThreadsFor can keep such a
 * child on one thread.
 */
#include "parallel.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace pixmill {
namespace {

std::atomic<bool> threadsStarted{false};
std::atomic<bool> threadsLost{false};

void InForkedChild() {
    if (threadsStarted.load(std::memory_order_relaxed)) threadsLost.store(true, std::memory_order_relaxed);
}

}  // namespace

void NoteThreadsStarted() {
    static std::once_flag registered;
    // Registered once, since each pthread_atfork call would add another handler.
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, InForkedChild); });
    threadsStarted.store(true, std::memory_order_relaxed);
}

bool ThreadsLostByFork() { return threadsLost.load(std::memory_order_relaxed); }

}  // namespace pixmill
