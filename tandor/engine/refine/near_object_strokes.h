#pragma once
// Where the object probably lies beyond the first labels. The region cut can
// leave out a part of the object that no stroke covers and that meets the
// scenery through weak contrast (a head of hair beside wooden shelves, a
// stool's thin legs), and the object's mixtures, fitted to those labels, then
// never learn its colours. A pixel much nearer an object stroke than any
// background stroke is probably object, whatever the first labels say: such
// pixels of the labels' background may teach the object's fit the colours the
// seeds' own mixtures give to the object.
//
//   const std::vector<std::uint8_t> near = MarkNearObjectStrokes(seeds, rows, cols, distances, threads);
//   if (!near.empty() && near[i] && sides[i] == 0) /* a sample for the object's fit */;

#include "local_models.h"

#include <cstdint>
#include <span>
#include <vector>

namespace refine {

// By pixel, 1 where the pixel holds no seed and the nearest object seed is
// several times nearer than the nearest background seed (by `distances`).
// Empty when either side has no seed.
std::vector<std::uint8_t> MarkNearObjectStrokes(std::span<const std::uint8_t> seeds, int rows, int cols,
                                              const SeedDistances& distances, int threads);

}  // namespace refine
