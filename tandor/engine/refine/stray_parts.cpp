#include "stray_parts.h"

#include "boundary_refiner.h"
#include "local_models.h"
#include "row_blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace refine {

namespace {

// A colour is one of the object strokes' while their mixture gives it a
// cost no higher than it gives this share of their own colours.
constexpr double OWN_COLOUR_SHARE = 0.99;
// The distance grid: the picture's larger side in about this many cells.
constexpr int GRID_CELLS = 256;
constexpr int CHUNK = 256;

// The highest cost the object seeds' mixture gives its own colours, bar the
// few odd ones; NaN colours have no cost and are left out.
float OwnColourLimit(const ColourModel& seedObject, std::span<const float> objectSeeds, int dims) {
    const std::size_t n = objectSeeds.size() / static_cast<std::size_t>(dims);
    std::vector<float> own(n);
    for (std::size_t i0 = 0; i0 < n; i0 += CHUNK) {
        const int m = static_cast<int>(std::min<std::size_t>(CHUNK, n - i0));
        seedObject.RowCosts(objectSeeds.data() + i0 * static_cast<std::size_t>(dims), m, own.data() + i0);
    }
    own.erase(std::remove_if(own.begin(), own.end(), [](float c) { return std::isnan(c); }), own.end());
    if (own.empty()) return std::numeric_limits<float>::quiet_NaN();
    const std::size_t k = std::min(own.size() - 1, static_cast<std::size_t>(OWN_COLOUR_SHARE * static_cast<double>(own.size())));
    std::nth_element(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(k), own.end());
    return own[k];
}

}  // namespace

std::vector<std::uint8_t> MarkStrayParts(const PixelView& pixels, std::span<const std::uint8_t> seeds,
                                         std::span<const std::uint8_t> sides, const ColourModel& seedObject,
                                         std::span<const float> objectSeeds, int threads) {
    if (seedObject.IsEmpty() || seeds.empty()) return {};
    const float limit = OwnColourLimit(seedObject, objectSeeds, pixels.dims);
    if (std::isnan(limit)) return {};
    const int rows = pixels.rows, cols = pixels.cols;
    const SeedDistances distances(seeds, rows, cols, (std::max(rows, cols) + GRID_CELLS - 1) / GRID_CELLS, threads);

    // The pixels that may stray, each on its own.
    std::vector<std::uint8_t> loose(pixels.PixelCount(), 0);
    const RowBlocks blocks(rows, cols);
    std::vector<std::uint8_t> blockAny(static_cast<std::size_t>(blocks.Count()), 0);
    blocks.ForEach(threads, [&](int b, int y0, int y1) {
        float costs[CHUNK];
        std::uint8_t any = 0;
        for (int y = y0; y < y1; ++y)
            for (int x0 = 0; x0 < cols; x0 += CHUNK) {
                const int m = std::min(CHUNK, cols - x0);
                const std::size_t first = static_cast<std::size_t>(y) * cols + x0;
                std::uint8_t* out = loose.data() + first;
                bool candidates = false;
                for (int j = 0; j < m; ++j) {
                    const int toObject = distances.Steps(1, y, x0 + j), toBackground = distances.Steps(0, y, x0 + j);
                    out[j] = static_cast<std::uint8_t>(sides[first + j] == 1 && seeds[first + j] == SEED_MAP_NONE &&
                                                       toObject > toBackground);
                    candidates |= out[j] != 0;
                }
                if (!candidates) continue;
                seedObject.RowCosts(pixels.Pixel(y, x0), m, costs);
                for (int j = 0; j < m; ++j) {
                    out[j] &= static_cast<std::uint8_t>(costs[j] > limit);  // a NaN colour is no one's: not marked
                    any |= out[j];
                }
            }
        blockAny[static_cast<std::size_t>(b)] = any;
    });
    if (std::find(blockAny.begin(), blockAny.end(), 1) == blockAny.end()) return {};

    // Those joined to the picture's edge, walked from it. Indices fit in
    // 32 bits: the refinement takes fewer pixels than that.
    std::vector<std::uint8_t> stray(loose.size(), 0);
    std::vector<std::uint32_t> walk;
    const auto reach = [&](std::size_t i) {
        if (loose[i] && !stray[i]) {
            stray[i] = 1;
            walk.push_back(static_cast<std::uint32_t>(i));
        }
    };
    const std::size_t width = static_cast<std::size_t>(cols);
    for (int x = 0; x < cols; ++x) {
        reach(static_cast<std::size_t>(x));
        reach(static_cast<std::size_t>(rows - 1) * width + x);
    }
    for (int y = 0; y < rows; ++y) {
        reach(static_cast<std::size_t>(y) * width);
        reach(static_cast<std::size_t>(y) * width + cols - 1);
    }
    for (std::size_t next = 0; next < walk.size(); ++next) {
        const int y = static_cast<int>(walk[next] / width), x = static_cast<int>(walk[next] % width);
        for (int ny = std::max(0, y - 1); ny <= std::min(rows - 1, y + 1); ++ny)
            for (int nx = std::max(0, x - 1); nx <= std::min(cols - 1, x + 1); ++nx)
                reach(static_cast<std::size_t>(ny) * width + nx);
    }
    if (walk.empty()) return {};
    return stray;
}

}  // namespace refine
