#include "stray_parts.h"

#include "boundary_refiner.h"
#include "eight_way_walk.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace refine {

namespace {

// A colour is one of the object strokes' while their mixture gives it a
// cost no higher than it gives this share of their own colours.
constexpr double OWN_COLOUR_SHARE = 0.99;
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
                                         std::span<const float> objectSeeds, const SeedDistances& distances) {
    if (seedObject.IsEmpty() || seeds.empty()) return {};
    const float limit = OwnColourLimit(seedObject, objectSeeds, pixels.dims);
    if (std::isnan(limit)) return {};
    const int rows = pixels.rows, cols = pixels.cols;
    const std::size_t width = static_cast<std::size_t>(cols);
    // Walked from the picture's edge, each pixel tested when the walk first
    // reaches it: a framed object costs a look at the edge's pixels only.
    constexpr std::uint8_t STRAY = 1, TESTED = 2;
    std::vector<std::uint8_t> state(pixels.PixelCount(), 0);
    std::vector<std::uint32_t> walk;  // the refinement takes fewer pixels than 2^32
    const auto reach = [&](int y, int x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
        if (state[i]) return;
        state[i] = TESTED;
        if (sides[i] != 1 || seeds[i] != SEED_MAP_NONE || distances.Steps(1, y, x) <= distances.Steps(0, y, x)) return;
        if (!(seedObject.Cost(pixels.Pixel(y, x)) > limit)) return;  // a NaN colour is no one's: not marked
        state[i] = STRAY;
        walk.push_back(static_cast<std::uint32_t>(i));
    };
    for (int x = 0; x < cols; ++x) {
        reach(0, x);
        reach(rows - 1, x);
    }
    for (int y = 0; y < rows; ++y) {
        reach(y, 0);
        reach(y, cols - 1);
    }
    WalkEightWays(rows, cols, walk, reach);
    if (walk.empty()) return {};
    for (std::uint8_t& v : state) v = v == STRAY ? 1 : 0;
    return state;
}

}  // namespace refine
