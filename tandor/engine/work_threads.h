#pragma once
// How many threads a loop over `items` pieces of work gets: the library's
// thread count, but no more than one thread per `grain` items, so that small
// pictures stay on the caller's thread instead of paying for a team.

#include "pixmill/settings.h"

#include <algorithm>
#include <cstddef>

inline int WorkThreads(std::size_t items, std::size_t grain) {
    const std::size_t useful = std::max<std::size_t>(1, items / std::max<std::size_t>(1, grain));
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, GetThreadCount())), useful));
}

// Pixels and regions a thread should have at least.
constexpr std::size_t PIXEL_GRAIN = 32768;
constexpr std::size_t REGION_GRAIN = 256;
// Regions a thread should have at least in loops over every region's pixels,
// whose teams the pixel grain already bounds: enough to share them evenly.
constexpr std::size_t FILLED_REGION_GRAIN = 32;
