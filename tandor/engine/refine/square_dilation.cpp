#include "square_dilation.h"

#include "row_blocks.h"

#include <algorithm>

namespace refine {

std::vector<std::uint8_t> DilateSquare(std::span<const std::uint8_t> marks, int rows, int cols, int reach,
                                       int threads) {
    const std::size_t width = static_cast<std::size_t>(std::max(cols, 0));
    std::vector<std::uint8_t> across(marks.size()), near(marks.size());
    RowBlocks(rows, cols).ForEach(threads, [&](int, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* in = marks.data() + static_cast<std::size_t>(y) * width;
            std::uint8_t* out = across.data() + static_cast<std::size_t>(y) * width;
            for (int x = 0, last = -reach - 1; x < cols; ++x) {
                if (in[x]) last = x;
                out[x] = x - last <= reach;
            }
            for (int x = cols - 1, next = cols + reach + 1; x >= 0; --x) {
                if (in[x]) next = x;
                out[x] |= next - x <= reach;
            }
        }
    });
    // Down the columns a row at a time, in blocks of columns, each column's
    // last marked row kept aside.
    constexpr int COLUMN_BLOCK = 256;
    const int columnBlocks = (cols + COLUMN_BLOCK - 1) / COLUMN_BLOCK;
    const int team = RowBlocks::Team(threads, columnBlocks, static_cast<long long>(marks.size()));
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int c = 0; c < columnBlocks; ++c) {
        const int x0 = c * COLUMN_BLOCK, x1 = std::min(cols, x0 + COLUMN_BLOCK);
        int seen[COLUMN_BLOCK];
        std::fill(seen, seen + (x1 - x0), -reach - 1);
        for (int y = 0; y < rows; ++y) {
            const std::size_t r = static_cast<std::size_t>(y) * width;
            for (int x = x0; x < x1; ++x) {
                if (across[r + x]) seen[x - x0] = y;
                near[r + x] = y - seen[x - x0] <= reach;
            }
        }
        std::fill(seen, seen + (x1 - x0), rows + reach + 1);
        for (int y = rows - 1; y >= 0; --y) {
            const std::size_t r = static_cast<std::size_t>(y) * width;
            for (int x = x0; x < x1; ++x) {
                if (across[r + x]) seen[x - x0] = y;
                near[r + x] |= seen[x - x0] - y <= reach;
            }
        }
    }
    return near;
}

}  // namespace refine
