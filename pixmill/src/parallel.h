#pragma once
// Work split over the threads that GetThreadCount() allows. Every piece of
// work computes exactly what it would compute on one thread; which thread
// runs it never matters, and reductions merge their pieces in a fixed order.
//
//   const int threads = pixmill::ThreadsFor(std::int64_t(rows) * cols);
//   pixmill::ForRanges(rows, threads, [&](int first, int last) {
//       for (int r = first; r < last; ++r) ...;   // rows computed independently
//   });

#include "pixmill/settings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace pixmill {

// OpenMP's worker threads do not survive fork(): a child process that
// entered a parallel region would wait for them forever. So the library
// notes when it first starts them, and a child forked after that keeps every
// call on its own thread (a process that never started them forks freely).
void NoteThreadsStarted();
bool ThreadsLostByFork();

// Threads worth starting for `samples` samples of light work: a thread is
// given at least about 64 K of them, below that it costs more than it saves.
inline int ThreadsFor(std::int64_t samples) {
    if (ThreadsLostByFork()) return 1;
    const int allowed = GetThreadCount();
    if (allowed <= 1 || samples <= 0) return 1;
    const std::int64_t useful = samples / 65536 + 1;
    return useful < allowed ? static_cast<int>(useful) : allowed;
}

// Calls body(piece, worker) for every piece in [0, pieces) on up to
// `threads` threads; `worker` (0 .. threads - 1) names the thread, so that a
// body can keep scratch per thread. Pieces go to whichever thread is free: a
// piece must compute the same whoever runs it. An exception thrown by a piece
// is rethrown on the caller's thread once every piece is done.
template <class Body>
void ForPiecesOnWorkers(int pieces, int threads, Body&& body) {
    if (pieces <= 0) return;
#ifdef _OPENMP
    if (threads > pieces) threads = pieces;
    if (threads > 1) {
        NoteThreadsStarted();
        // The team has every thread the library allows, whatever `threads`:
        // libgomp ends its pool's surplus threads whenever a region asks for
        // fewer than the last one did, and starts new ones for the next
        // larger region. Workers past `threads` take no piece.
        const int team = std::max(threads, GetThreadCount());
        std::vector<std::exception_ptr> failures(static_cast<std::size_t>(pieces));
        std::atomic<int> next{0};
#pragma omp parallel num_threads(team)
        {
            const int worker = omp_get_thread_num();
            if (worker < threads)
                for (int piece; (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
                    try {
                        body(piece, worker);
                    } catch (...) {
                        failures[static_cast<std::size_t>(piece)] = std::current_exception();
                    }
                }
        }
        for (const auto& failure : failures)
            if (failure) std::rethrow_exception(failure);
        return;
    }
#else
    (void)threads;
#endif
    for (int piece = 0; piece < pieces; ++piece) body(piece, 0);
}

// The same for bodies that keep no scratch of their own.
template <class Body>
void ForPieces(int pieces, int threads, Body&& body) {
    ForPiecesOnWorkers(pieces, threads, [&](int piece, int) { body(piece); });
}

// The first item of piece `piece` of `pieces` over `count` items (piece
// `pieces` gives `count`).
inline int PieceStart(int count, int pieces, int piece) {
    return static_cast<int>(static_cast<std::int64_t>(count) * piece / pieces);
}

// Pieces for `count` items on `threads` threads: a few per thread, so that a
// thread the system holds up delays only its current piece.
inline int PiecesFor(int count, int threads) {
    if (threads <= 1 || count <= 1) return count < 1 ? 0 : 1;
    const std::int64_t wanted = 4 * static_cast<std::int64_t>(threads);
    return static_cast<int>(wanted < count ? wanted : count);
}

// Calls body(first, last) on contiguous ranges that together cover
// [0, count), spread over `threads` threads.
template <class Body>
void ForRanges(int count, int threads, Body&& body) {
    if (count <= 0) return;
    const int pieces = PiecesFor(count, threads);
    ForPieces(pieces, threads, [&](int piece) {
        body(PieceStart(count, pieces, piece), PieceStart(count, pieces, piece + 1));
    });
}

// Smallest and largest sample, searched from 1000000 and -1000000 with
// strict comparisons as one pass in order would: the pieces' results merge
// in piece order, so a tie keeps the earlier sample (which tells -0 from +0).
struct Extremes {
    float minimum = 1000000.0f;
    float maximum = -1000000.0f;
    void Take(float v) {
        if (v < minimum) minimum = v;
        if (v > maximum) maximum = v;
    }
    void Merge(const Extremes& later) {
        if (later.minimum < minimum) minimum = later.minimum;
        if (later.maximum > maximum) maximum = later.maximum;
    }
};

// Extremes of the first `length` samples of each row.
inline Extremes FindExtremes(const float* const* rows, int count, int length) {
    const int threads = ThreadsFor(static_cast<std::int64_t>(count) * length);
    const int pieces = PiecesFor(count, threads);
    std::vector<Extremes> found(static_cast<std::size_t>(pieces));
    ForPieces(pieces, threads, [&](int piece) {
        Extremes& mine = found[static_cast<std::size_t>(piece)];
        for (int r = PieceStart(count, pieces, piece); r < PieceStart(count, pieces, piece + 1); ++r)
            for (int i = 0; i < length; ++i) mine.Take(rows[r][i]);
    });
    Extremes all;
    for (const Extremes& piece : found) all.Merge(piece);
    return all;
}

}  // namespace pixmill
