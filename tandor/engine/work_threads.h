#pragma once
// How many threads a loop over `items` pieces of work asks for: every thread
// of the library's count, or the caller's alone when the loop has less than
// two `grain`s of work, so that small pictures do not pay for waking a team.
// Never a size in between: libgomp ends its pool's surplus threads whenever a
// region asks for fewer than the last one did, and starts new ones for the
// next larger region, so teams of one size keep the pool alive across a cut.
// Threads beyond a loop's pieces idle.

#include "pixmill/settings.h"

#include <algorithm>
#include <cstddef>

inline int WorkThreads(std::size_t items, std::size_t grain) {
    const bool worthATeam = items / std::max<std::size_t>(1, grain) >= 2;
    return worthATeam ? std::max(1, GetThreadCount()) : 1;
}

// Pixels and regions a thread should have at least.
constexpr std::size_t PIXEL_GRAIN = 32768;
// Pixels a thread should have at least in loops of a read and a write a
// pixel, which take less than waking the team on pictures of a megapixel.
constexpr std::size_t LIGHT_PIXEL_GRAIN = 1 << 18;
constexpr std::size_t REGION_GRAIN = 256;
// Regions a thread should have at least in loops over every region's pixels,
// whose teams the pixel grain already bounds: enough to share them evenly.
constexpr std::size_t FILLED_REGION_GRAIN = 32;
