#include "new_parts.h"

#include "boundary_refiner.h"
#include "square_dilation.h"

#include <algorithm>

namespace refine {

void DropNewParts(std::span<const std::uint8_t> labels, std::span<const std::uint8_t> seeds,
                  std::span<const std::size_t> candidates, int rows, int cols, int reach,
                  std::vector<std::uint8_t>& sides) {
    const std::size_t width = static_cast<std::size_t>(cols);
    // By pixel: SEEN once a walk reached it, TIED once it is known to be in
    // a part that is tied to the object.
    constexpr std::uint8_t SEEN = 1, TIED = 2;
    std::vector<std::uint8_t> state(sides.size(), 0), near;
    std::vector<std::size_t> part;
    for (const std::size_t start : candidates) {
        // A part holding a pixel the first labels called object is tied to them.
        if (!sides[start] || labels[start] || state[start]) continue;
        part.assign(1, start);
        state[start] = SEEN;
        bool tied = false;
        // The walk ends as soon as the part is known to be tied, so that
        // the pixels of a large object are not all walked.
        for (std::size_t next = 0; next < part.size() && !tied; ++next) {
            const std::size_t p = part[next];
            tied = labels[p] != 0 || (!seeds.empty() && seeds[p] == SEED_MAP_OBJECT);
            const int y = static_cast<int>(p / width), x = static_cast<int>(p % width);
            for (int ny = std::max(0, y - 1); ny <= std::min(rows - 1, y + 1) && !tied; ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(cols - 1, x + 1); ++nx) {
                    const std::size_t q = static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx);
                    if (!sides[q]) continue;
                    if (state[q] == TIED) {
                        tied = true;
                        break;
                    }
                    if (state[q]) continue;
                    state[q] = SEEN;
                    part.push_back(q);
                }
        }
        if (!tied) {
            if (near.empty()) near = DilateSquare(labels, rows, cols, reach, 1);  // seldom needed
            for (const std::size_t p : part) tied |= near[p] != 0;
        }
        if (tied) {
            for (const std::size_t p : part) state[p] = TIED;
            continue;
        }
        for (const std::size_t p : part) sides[p] = 0;
    }
}

void DropFarUnseededParts(std::span<const std::uint8_t> seeds, int rows, int cols, int reach,
                          std::vector<std::uint8_t>& sides) {
    if (seeds.empty()) return;
    const std::size_t width = static_cast<std::size_t>(cols);
    // By pixel: ANCHORED in a part holding an object seed, SEEN once walked.
    constexpr std::uint8_t ANCHORED = 1, SEEN = 2;
    std::vector<std::uint8_t> state(sides.size(), 0);
    std::vector<std::size_t> part;
    // Walks the object part of `start`, marking it `mark`; its pixels are left in `part`.
    const auto walk = [&](std::size_t start, std::uint8_t mark) {
        part.assign(1, start);
        state[start] = mark;
        for (std::size_t next = 0; next < part.size(); ++next) {
            const std::size_t p = part[next];
            const int y = static_cast<int>(p / width), x = static_cast<int>(p % width);
            for (int ny = std::max(0, y - 1); ny <= std::min(rows - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(cols - 1, x + 1); ++nx) {
                    const std::size_t q = static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx);
                    if (!sides[q] || state[q]) continue;
                    state[q] = mark;
                    part.push_back(q);
                }
        }
    };
    bool anySeeded = false;
    for (std::size_t i = 0; i < sides.size(); ++i)
        if (seeds[i] == SEED_MAP_OBJECT && sides[i] && !state[i]) {
            walk(i, ANCHORED);
            anySeeded = true;
        }
    if (!anySeeded) return;
    // Mostly every part holds a seed: then there is nothing to look at.
    std::size_t firstLoose = 0;
    while (firstLoose < sides.size() && (!sides[firstLoose] || state[firstLoose])) ++firstLoose;
    if (firstLoose == sides.size()) return;
    std::vector<std::uint8_t> anchored(sides.size());
    for (std::size_t i = 0; i < sides.size(); ++i) anchored[i] = state[i] == ANCHORED;
    const std::vector<std::uint8_t> near = DilateSquare(anchored, rows, cols, reach, 1);
    for (std::size_t i = firstLoose; i < sides.size(); ++i) {
        if (!sides[i] || state[i]) continue;
        walk(i, SEEN);
        bool tied = false;
        for (const std::size_t p : part) tied |= near[p] != 0;
        if (!tied)
            for (const std::size_t p : part) sides[p] = 0;
    }
}

}  // namespace refine
