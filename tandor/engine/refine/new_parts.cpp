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
    // The object's 8-connected parts as runs of rows joined by union-find:
    // a run meets a run of the row above when their columns overlap or touch
    // at a corner.
    struct Run {
        int y, x0, x1;  // columns [x0, x1)
    };
    std::vector<Run> runs;
    std::vector<std::size_t> parent;
    const auto root = [&](std::size_t r) {
        while (parent[r] != r) r = parent[r] = parent[parent[r]];
        return r;
    };
    std::size_t aboveBegin = 0, aboveEnd = 0;  // the row above's runs
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* row = sides.data() + static_cast<std::size_t>(y) * width;
        const std::size_t rowBegin = runs.size();
        std::size_t a = aboveBegin;
        for (int x = 0; x < cols;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < cols && row[x]) ++x;
            const std::size_t r = runs.size();
            runs.push_back({y, x0, x});
            parent.push_back(r);
            while (a < aboveEnd && runs[a].x1 < x0) ++a;  // ends left of this run's corner
            for (std::size_t b = a; b < aboveEnd && runs[b].x0 <= x; ++b) {
                const std::size_t rb = root(b), rr = root(r);
                if (rb != rr) parent[std::max(rb, rr)] = std::min(rb, rr);
            }
        }
        aboveBegin = rowBegin;
        aboveEnd = runs.size();
    }
    if (runs.empty()) return;
    constexpr std::uint8_t SEEDED = 1;
    std::vector<std::uint8_t> partFlags(runs.size(), 0);  // by root
    bool anySeeded = false;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::uint8_t* s = seeds.data() + static_cast<std::size_t>(runs[r].y) * width;
        for (int x = runs[r].x0; x < runs[r].x1; ++x)
            if (s[x] == SEED_MAP_OBJECT) {
                partFlags[root(r)] = SEEDED;
                anySeeded = true;
                break;
            }
    }
    if (!anySeeded) return;
    bool anyLoose = false;
    for (std::size_t r = 0; r < runs.size(); ++r) anyLoose |= partFlags[root(r)] != SEEDED;
    // Mostly every part holds a seed: then there is nothing to look at.
    if (!anyLoose) return;
    std::vector<std::uint8_t> anchored(sides.size(), 0);
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (partFlags[root(r)] == SEEDED)
            std::fill_n(anchored.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(runs[r].y) * width + runs[r].x0),
                        runs[r].x1 - runs[r].x0, 1);
    const std::vector<std::uint8_t> near = DilateSquare(anchored, rows, cols, reach, 1);
    constexpr std::uint8_t TIED = 2;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        std::uint8_t& flag = partFlags[root(r)];
        if (flag) continue;
        const std::uint8_t* n = near.data() + static_cast<std::size_t>(runs[r].y) * width;
        for (int x = runs[r].x0; x < runs[r].x1; ++x)
            if (n[x]) {
                flag = TIED;
                break;
            }
    }
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (!partFlags[root(r)])
            std::fill_n(sides.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(runs[r].y) * width + runs[r].x0),
                        runs[r].x1 - runs[r].x0, 0);
}

}  // namespace refine
