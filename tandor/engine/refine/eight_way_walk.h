#pragma once
// A walk over 8-connected pixels, breadth first from those already queued.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace refine {

// Offers `reach(y, x)` every pixel of the 3 x 3 window around each queued
// pixel of `walk` (row-major indices), in the order they were queued;
// `reach` queues what belongs, and the walk goes on until the queue ends.
template <class Reach>
void WalkEightWays(int rows, int cols, std::vector<std::uint32_t>& walk, Reach&& reach) {
    const std::size_t width = static_cast<std::size_t>(cols);
    for (std::size_t next = 0; next < walk.size(); ++next) {
        const int y = static_cast<int>(walk[next] / width), x = static_cast<int>(walk[next] % width);
        for (int ny = std::max(0, y - 1); ny <= std::min(rows - 1, y + 1); ++ny)
            for (int nx = std::max(0, x - 1); nx <= std::min(cols - 1, x + 1); ++nx) reach(ny, nx);
    }
}

}  // namespace refine
