#pragma once
// Parts of the first labels' object that the seeds doubt but the object's
// own colours surround. The seeds' doubt leaves out of the object's fit a
// colour the background's strokes hold, so that a region the region cut got
// wrong does not teach the object its colours; but an object part can have
// such a colour (a silver spoon on a saucer, a flag's white elsewhere), and
// the background's mixture then claims it. A wrongly joined region reaches
// the background through pixels of no clear side; a part ringed by colours
// the seeds give to the object is the object's own. Its pixels' colour
// evidence may then speak for the object only.
//
//   const std::vector<std::uint8_t> enclosed = MarkEnclosedDoubtedParts(pixels, seeds, sides, seedObject, seedBackground, 3.0f, threads);
//   if (!enclosed.empty() && enclosed[i]) difference = std::max(difference, pull);

#include "colour_model.h"
#include "pixel_view.h"

#include <cstdint>
#include <span>
#include <vector>

namespace refine {

// By pixel, 1 where all of these hold: `sides` calls it object (1) and it
// holds no seed; the seeds' mixtures give its colour to the background by
// more than `margin` nats (`seedObject`'s cost minus `seedBackground`'s);
// and no 8-connected path of object pixels outside the places the object's
// colours hold joins it to a pixel `sides` calls background or to the
// picture's edge. A place is held when more than half of its 5 x 5 window
// (cut by the picture's edge) are object seeds or colours the seeds' mixtures
// give to the object by more than `margin`; a doubted pixel never is. Empty
// when no pixel is marked.
std::vector<std::uint8_t> MarkEnclosedDoubtedParts(const PixelView& pixels, std::span<const std::uint8_t> seeds,
                                                   std::span<const std::uint8_t> sides, const ColourModel& seedObject,
                                                   const ColourModel& seedBackground, float margin, int threads);

}  // namespace refine
