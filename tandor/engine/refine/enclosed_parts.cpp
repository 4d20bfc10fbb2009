#include "enclosed_parts.h"

#include "boundary_refiner.h"
#include "eight_way_walk.h"
#include "row_blocks.h"

#include <algorithm>

namespace refine {

namespace {

constexpr int CHUNK = 256;
// The seeds' word on one pixel is noisy (grain, the camera's noise); over a
// window of this radius most pixels say which side the place is.
constexpr int PLACE_RADIUS = 2;
constexpr std::uint8_t DOUBTED = 1, UNSURE = 2, OWN = 3;

// By pixel, the count of `own` pixels in its (2r+1)^2 window, the picture's
// edge cutting the window: two running sums, along rows then columns.
std::vector<std::uint8_t> WindowCounts(const std::vector<std::uint8_t>& own, int rows, int cols, int r) {
    const std::size_t width = static_cast<std::size_t>(cols);
    std::vector<std::uint8_t> across(own.size()), counts(own.size());
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* in = own.data() + static_cast<std::size_t>(y) * width;
        std::uint8_t* out = across.data() + static_cast<std::size_t>(y) * width;
        int sum = 0;
        for (int x = 0; x < std::min(r, cols); ++x) sum += in[x];
        for (int x = 0; x < cols; ++x) {
            if (x + r < cols) sum += in[x + r];
            if (x - r - 1 >= 0) sum -= in[x - r - 1];
            out[x] = static_cast<std::uint8_t>(sum);
        }
    }
    std::vector<int> sums(width, 0);
    for (int y = 0; y < std::min(r, rows); ++y)
        for (int x = 0; x < cols; ++x) sums[static_cast<std::size_t>(x)] += across[static_cast<std::size_t>(y) * width + x];
    for (int y = 0; y < rows; ++y) {
        if (y + r < rows)
            for (int x = 0; x < cols; ++x) sums[static_cast<std::size_t>(x)] += across[static_cast<std::size_t>(y + r) * width + x];
        if (y - r - 1 >= 0)
            for (int x = 0; x < cols; ++x) sums[static_cast<std::size_t>(x)] -= across[static_cast<std::size_t>(y - r - 1) * width + x];
        for (int x = 0; x < cols; ++x) counts[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(sums[static_cast<std::size_t>(x)]);
    }
    return counts;
}

}  // namespace

std::vector<std::uint8_t> MarkEnclosedDoubtedParts(const PixelView& pixels, std::span<const std::uint8_t> seeds,
                                                   std::span<const std::uint8_t> sides, const ColourModel& seedObject,
                                                   const ColourModel& seedBackground, float margin, int threads) {
    if (seedObject.IsEmpty() || seedBackground.IsEmpty() || seeds.empty()) return {};
    const int rows = pixels.rows, cols = pixels.cols;
    const std::size_t width = static_cast<std::size_t>(cols);
    std::vector<std::uint8_t> state(pixels.PixelCount(), 0);
    // Each pixel's test is its own: the same marks for any partition.
    const RowBlocks blocks(rows, cols);
    // The object gathers in some rows: they are dealt out.
    blocks.ForEachDealt(threads, [&](int y0, int y1) {
        float objectCosts[CHUNK], backgroundCosts[CHUNK];
        for (int y = y0; y < y1; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * width;
            for (int start = 0; start < cols; start += CHUNK) {
                // From the chunk's first object pixel to its last.
                const int span = std::min(CHUNK, cols - start);
                const std::uint8_t* chunk = sides.data() + row + start;
                const std::uint8_t* first = std::find(chunk, chunk + span, 1);
                if (first == chunk + span) continue;
                int end = span;
                while (chunk[end - 1] != 1) --end;
                const int x0 = start + static_cast<int>(first - chunk), m = start + end - x0;
                const std::uint8_t* s = sides.data() + row + x0;
                seedObject.RowCosts(pixels.Pixel(y, x0), m, objectCosts);
                seedBackground.RowCosts(pixels.Pixel(y, x0), m, backgroundCosts);
                for (int k = 0; k < m; ++k) {
                    if (s[k] != 1) continue;
                    if (seeds[row + x0 + k] != SEED_MAP_NONE) {
                        state[row + x0 + k] = OWN;  // the user's word
                        continue;
                    }
                    const float against = objectCosts[k] - backgroundCosts[k];
                    // A NaN colour is no one's: unsure.
                    const std::uint8_t v = against > margin ? DOUBTED : against < -margin ? OWN : UNSURE;
                    state[row + x0 + k] = v;
                }
            }
        }
    });
    std::vector<std::uint8_t> own(state.size());
    bool anyDoubted = false;
    for (std::size_t i = 0; i < state.size(); ++i) {
        own[i] = state[i] == OWN;
        anyDoubted |= state[i] == DOUBTED;
    }
    if (!anyDoubted) return {};
    const std::vector<std::uint8_t> ownCounts = WindowCounts(own, rows, cols, PLACE_RADIUS);
    // A place the object's own colours hold: most of its window is of them.
    // A doubted pixel is never held, so that a neck of the doubted colour
    // narrower than the window (a gap the region cut bridged between a tail
    // and a leg) still joins what lies behind it to the background.
    const auto held = [&](int y, int x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
        if (state[i] == DOUBTED) return false;
        const int h = std::min(rows - 1, y + PLACE_RADIUS) - std::max(0, y - PLACE_RADIUS) + 1;
        const int w = std::min(cols - 1, x + PLACE_RADIUS) - std::max(0, x - PLACE_RADIUS) + 1;
        return 2 * ownCounts[i] > h * w;
    };
    // Walked from the object's places not so held that touch the background
    // or the edge, through such places: what it reaches is open.
    std::vector<std::uint8_t> reached(state.size(), 0);
    std::vector<std::uint32_t> walk;  // the refinement takes fewer pixels than 2^32
    const auto reach = [&](int y, int x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
        if (reached[i] || sides[i] != 1 || held(y, x)) return;
        reached[i] = 1;
        walk.push_back(static_cast<std::uint32_t>(i));
    };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
            if (sides[i] != 1 || held(y, x)) continue;
            bool open = y == 0 || x == 0 || y == rows - 1 || x == cols - 1;
            for (int ny = std::max(0, y - 1); ny <= std::min(rows - 1, y + 1) && !open; ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(cols - 1, x + 1); ++nx)
                    open |= sides[static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx)] != 1;
            if (open) reach(y, x);
        }
    WalkEightWays(rows, cols, walk, reach);
    bool any = false;
    for (std::size_t i = 0; i < state.size(); ++i) {
        state[i] = static_cast<std::uint8_t>(state[i] == DOUBTED && !reached[i]);
        any |= state[i] != 0;
    }
    if (!any) return {};
    return state;
}

}  // namespace refine
