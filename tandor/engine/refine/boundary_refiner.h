#pragma once
// Pixel-level refinement of a region cut. Every pixel starts on the side the
// region cut gave it; colour models of both sides (Gaussian mixtures) give
// each pixel its terminal costs, contrast-sensitive 8-neighbour terms keep the
// boundary on edges, seeds are hard. A few rounds of refit and re-cut follow,
// on one max-flow graph whose search trees are reused where costs change.
// The result is the same bytes for any thread count.
//
//   std::vector<std::uint8_t> mask = refine::RefineBoundary(image, regionCutMask, seedMap);
//   // mask[y * cols + x]: 1 object, 0 background

#include "pixmill/image.h"

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

namespace refine {

// Seed map entries, as the engine's seed labels.
inline constexpr std::uint8_t SEED_MAP_NONE = 0;
inline constexpr std::uint8_t SEED_MAP_OBJECT = 1;
inline constexpr std::uint8_t SEED_MAP_BACKGROUND = 2;

struct RefineSettings {
    int rounds = 2;           // fit and cut, then refit and re-cut; stops early once the labels stay put
    int components = 5;       // Gaussians per side
    double smoothness = 50.0; // weight of the contrast term against -log p
    // Only pixels this close (chessboard distance) to the first labels' boundary
    // get a node; the others keep their labels (but see `passes`). 0: every
    // pixel. Narrower bands lose whole mislabelled groups of regions, which
    // need their own boundary in reach.
    int band = 64;
    // Where the cut's boundary ends on the band's edge, a wrongly labelled
    // area is wider than the band: up to this many passes in all, each in a
    // band around where the last one met the edge (background that no band
    // reached stays background). 1: the first band only.
    int passes = 5;
    int threads = 0;          // 0: pixmill's GetThreadCount()
    // Called after each round with (round, rounds), 1-based; may be empty.
    std::function<void(int, int)> progress;
    // A newer edit supersedes the run: checked between stages; the result is
    // then empty.
    std::stop_token stop;
};

// image: grey or colour, rows x cols. labels: rows x cols, nonzero = object.
// seeds: rows x cols SEED_MAP_* entries, or empty for none. Throws
// std::invalid_argument when the sizes do not match the image and
// std::length_error for an image too large for the solver's 32-bit indices,
// and std::bad_alloc when the graph does not fit in memory.
// Empty when settings.stop was requested before the end.
std::vector<std::uint8_t> RefineBoundary(const CImage& image, std::span<const std::uint8_t> labels,
                                         std::span<const std::uint8_t> seeds, const RefineSettings& settings = {});

}  // namespace refine
