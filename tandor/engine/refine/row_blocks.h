#pragma once
// Fixed bands of rows for parallel loops. The band height depends on the image
// alone, never on the thread count, so per-band partial sums merged in band
// order give the same bits whatever the number of threads.

#include <algorithm>

namespace refine {

class RowBlocks {
public:
    static constexpr long long PIXELS_PER_BLOCK = 1 << 16;

    RowBlocks(int rows, int cols)
        : rows_(rows),
          rowsPerBlock_(static_cast<int>(std::max<long long>(1, PIXELS_PER_BLOCK / std::max(cols, 1)))) {}

    int Count() const { return rows_ <= 0 ? 0 : (rows_ + rowsPerBlock_ - 1) / rowsPerBlock_; }
    int FirstRow(int block) const { return block * rowsPerBlock_; }
    int EndRow(int block) const { return std::min(rows_, (block + 1) * rowsPerBlock_); }

    // body(block, firstRow, endRow) for every block. The body must not throw.
    template <typename Body>
    void ForEach(int threads, Body&& body) const {
        const int count = Count();
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
        for (int b = 0; b < count; ++b) body(b, FirstRow(b), EndRow(b));
    }

private:
    int rows_;
    int rowsPerBlock_;
};

}  // namespace refine
