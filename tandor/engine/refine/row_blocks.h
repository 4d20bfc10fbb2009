#pragma once
// Fixed bands of rows for parallel loops. The band height depends on the image
// alone, never on the thread count; sums are kept per row and merged in row
// order, so they give the same bits whatever the bands and the threads.

#include <algorithm>

namespace refine {

class RowBlocks {
public:
    static constexpr long long PIXELS_PER_BLOCK = 1 << 14;
    // Below this many pixels a thread costs more than it saves.
    static constexpr long long PIXELS_PER_THREAD = 1 << 14;

    // Threads worth giving a share of `pieces` pieces of work over `pixels`
    // pixels.
    static int Useful(int threads, long long pieces, long long pixels) {
        return static_cast<int>(std::min<long long>({threads, pieces, pixels / PIXELS_PER_THREAD}));
    }

    // The team a region over such work asks for: all `threads` or none beside
    // the caller, never a size in between. libgomp ends its pool's surplus
    // threads whenever a region asks for fewer than the last one did and
    // starts new ones for the next larger region; threads past the work idle.
    static int Team(int threads, long long pieces, long long pixels) {
        return Useful(threads, pieces, pixels) > 1 ? threads : 1;
    }

    RowBlocks(int rows, int cols)
        : rows_(rows),
          rowsPerBlock_(static_cast<int>(std::max<long long>(1, PIXELS_PER_BLOCK / std::max(cols, 1)))),
          pixels_(static_cast<long long>(std::max(rows, 0)) * std::max(cols, 0)) {}

    int Count() const { return rows_ <= 0 ? 0 : (rows_ + rowsPerBlock_ - 1) / rowsPerBlock_; }
    int FirstRow(int block) const { return block * rowsPerBlock_; }
    int EndRow(int block) const { return std::min(rows_, (block + 1) * rowsPerBlock_); }

    // body(block, firstRow, endRow) for every block. The body must not throw.
    template <typename Body>
    void ForEach(int threads, Body&& body) const {
        const int count = Count();
        const int team = Team(threads, count, pixels_);
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
        for (int b = 0; b < count; ++b) body(b, FirstRow(b), EndRow(b));
    }

    // body(firstRow, endRow) for every few rows, dealt out to the threads in
    // turn: for passes whose work gathers in some rows (the band, the
    // strokes), so that each thread gets its share. Each row's results must
    // depend on that row alone. The body must not throw.
    template <typename Body>
    void ForEachDealt(int threads, Body&& body) const {
        constexpr int ROWS_A_PIECE = 2;
        const int pieces = (std::max(rows_, 0) + ROWS_A_PIECE - 1) / ROWS_A_PIECE;
        const int team = Team(threads, Count(), pixels_);
#pragma omp parallel for schedule(static, 1) num_threads(team) if (team > 1)
        for (int p = 0; p < pieces; ++p) body(p * ROWS_A_PIECE, std::min(rows_, (p + 1) * ROWS_A_PIECE));
    }

private:
    int rows_;
    int rowsPerBlock_;
    long long pixels_;
};

}  // namespace refine
