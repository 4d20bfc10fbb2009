#include "square_dilation.h"

#include "row_blocks.h"

#include <algorithm>
#include <climits>

namespace refine {

std::vector<std::uint8_t> DilateSquare(std::span<const std::uint8_t> marks, int rows, int cols, int reach,
                                       int threads) {
    const std::size_t width = static_cast<std::size_t>(std::max(cols, 0));
    std::vector<std::uint8_t> across(marks.size()), near(marks.size());
    if (reach < 0 || rows <= 0 || cols <= 0) return near;
    // Within the picture a reach past its size reaches as far as the size.
    const int rowReach = std::min(reach, cols), columnReach = std::min(reach, rows);
    // Each sweep keeps the last mark at or before `reach` ahead: one sweep
    // each way along and down, not two.
    constexpr int FAR = INT_MIN / 2;
    RowBlocks(rows, cols).ForEach(threads, [&](int, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* in = marks.data() + static_cast<std::size_t>(y) * width;
            std::uint8_t* out = across.data() + static_cast<std::size_t>(y) * width;
            int last = FAR;
            for (int x = 0; x < rowReach; ++x) last = in[x] ? x : last;
            const int inside = cols - rowReach;
            for (int x = 0; x < inside; ++x) {
                last = in[x + rowReach] ? x + rowReach : last;
                out[x] = x - last <= rowReach;
            }
            for (int x = std::max(inside, 0); x < cols; ++x) out[x] = x - last <= rowReach;
        }
    });
    // Down the columns a row at a time, in blocks of columns (one a thread),
    // each column's last mark kept aside.
    constexpr int COLUMN_ALIGN = 64;
    const long long alignedBlocks = (cols + COLUMN_ALIGN - 1) / COLUMN_ALIGN;
    const long long markCount = static_cast<long long>(marks.size());
    const int useful = std::max(1, RowBlocks::Useful(threads, alignedBlocks, markCount));
    const int team = RowBlocks::Team(threads, alignedBlocks, markCount);
    const int blockCols = (cols + useful - 1) / useful + COLUMN_ALIGN - 1;
    const int columnBlock = blockCols - blockCols % COLUMN_ALIGN;
    const int columnBlocks = (cols + columnBlock - 1) / columnBlock;
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int c = 0; c < columnBlocks; ++c) {
        const int x0 = c * columnBlock, x1 = std::min(cols, x0 + columnBlock), n = x1 - x0;
        std::vector<int> seen(static_cast<std::size_t>(n), FAR);
        const auto take = [&](int y) {
            const std::uint8_t* in = across.data() + static_cast<std::size_t>(y) * width + x0;
            for (int x = 0; x < n; ++x) seen[x] = in[x] ? y : seen[x];
        };
        for (int y = 0; y < columnReach; ++y) take(y);
        for (int y = 0; y < rows; ++y) {
            if (y + columnReach < rows) take(y + columnReach);
            std::uint8_t* out = near.data() + static_cast<std::size_t>(y) * width + x0;
            for (int x = 0; x < n; ++x) out[x] = y - seen[x] <= columnReach;
        }
    }
    return near;
}

}  // namespace refine
