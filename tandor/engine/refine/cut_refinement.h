#pragma once
// The refinement as a stage after a cut session's cut: the result's mask
// becomes the pixel-level one; its region states stay those of the region cut.
//
//   CutResult result = session->Cut(seeds);
//   RefineCutResult(image, seeds, result);     // result.mask refined
//   WriteCutResult(image, result, "Tandor.bmp", error);

#include "boundary_refiner.h"
#include "cut_session.h"

#include <cstdint>
#include <vector>

// rows x cols SEED_MAP_* entries; a pixel in both lists is a background seed
// (as in the cut), points outside the image are ignored.
std::vector<std::uint8_t> SeedMapOf(const CutSeeds& seeds, int rows, int cols);

// Nothing happens to a cancelled or empty result. A stop requested through
// settings.stop marks the result cancelled and empties its mask, as a
// cancelled cut. Throws what RefineBoundary throws.
void RefineCutResult(const CImage& image, const CutSeeds& seeds, CutResult& result,
                     const refine::RefineSettings& settings = {});
