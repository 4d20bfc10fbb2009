#pragma once
// Parts of the first labels' object that the strokes disown. The region cut
// often joins to the object, through weak contrast, a large piece of the
// scenery that no stroke is near (a wall, a flag, a tank behind a person);
// the object's mixtures, fitted to those labels, then learn its colours and
// keep it. Such a piece has a colour unlike every object stroke's, lies
// nearer the background's strokes than the object's, and runs on to the
// picture's edge, as scenery does and a framed object seldom does. Its
// pixels' colour evidence may then speak for the background only.
//
//   const std::vector<std::uint8_t> stray = MarkStrayParts(pixels, seeds, sides, seedObject, objectSeeds, distances);
//   if (!stray.empty() && stray[i]) difference = std::min(difference, -pull);

#include "colour_model.h"
#include "local_models.h"
#include "pixel_view.h"

#include <cstdint>
#include <span>
#include <vector>

namespace refine {

// By pixel, 1 where all of these hold: `sides` calls it object (1) and it
// holds no seed; it is farther (by `distances`) from the nearest object seed
// than from the nearest background seed;
// the object seeds' mixture `seedObject` gives its colour a higher cost than
// it gives nearly all of the object seeds' own colours `objectSeeds`; and it
// is joined to the picture's edge through such pixels (8-connected). Empty
// when no pixel is.
std::vector<std::uint8_t> MarkStrayParts(const PixelView& pixels, std::span<const std::uint8_t> seeds,
                                         std::span<const std::uint8_t> sides, const ColourModel& seedObject,
                                         std::span<const float> objectSeeds, const SeedDistances& distances);

}  // namespace refine
