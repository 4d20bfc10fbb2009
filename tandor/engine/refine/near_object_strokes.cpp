#include "near_object_strokes.h"

#include "boundary_refiner.h"
#include "row_blocks.h"

#include <algorithm>

namespace refine {

namespace {

// Three times nearer: between two object strokes or in a gap of a shape the
// two sides' strokes are about as near, and the region cut's word stands there.
constexpr int NEARER = 3;

}  // namespace

std::vector<std::uint8_t> MarkNearObjectStrokes(std::span<const std::uint8_t> seeds, int rows, int cols,
                                              const SeedDistances& distances, int threads) {
    if (seeds.empty() || std::find(seeds.begin(), seeds.end(), SEED_MAP_OBJECT) == seeds.end() ||
        std::find(seeds.begin(), seeds.end(), SEED_MAP_BACKGROUND) == seeds.end())
        return {};
    std::vector<std::uint8_t> near(seeds.size());
    const std::size_t width = static_cast<std::size_t>(cols);
    RowBlocks(rows, cols).ForEach(threads, [&](int, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < cols; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
                near[i] = seeds[i] == SEED_MAP_NONE && NEARER * distances.Steps(1, y, x) < distances.Steps(0, y, x);
            }
    });
    return near;
}

}  // namespace refine
