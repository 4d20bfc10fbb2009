#pragma once
// Contrast-sensitive smoothness between 8-neighbours: weight x exp(-beta |dI|^2)
// / distance, with beta = 1 / (2 mean |dI|^2) over every neighbour pair of the
// image. Weights are integers (the solver's capacities), four per pixel, to
// the right, down, down-right and down-left neighbour.

#include "pixel_view.h"

#include <cstdint>
#include <vector>

namespace refine {

enum NeighbourDirection { RIGHT = 0, DOWN = 1, DOWN_RIGHT = 2, DOWN_LEFT = 3, FORWARD_NEIGHBOURS = 4 };
inline constexpr int NEIGHBOUR_DX[FORWARD_NEIGHBOURS] = {1, 0, 1, -1};
inline constexpr int NEIGHBOUR_DY[FORWARD_NEIGHBOURS] = {0, 1, 1, 1};

// 1 / (2 mean |dI|^2); 0 for an image without any difference.
double ContrastBeta(const PixelView& pixels, int threads);

// The weights of the pixels of rows [firstRow, endRow):
// weights[4 * (pixel - first pixel of firstRow) + direction], resized to fit;
// 0 where the neighbour lies outside the image. `unit` is the capacity of one
// unit of cost. With `needed` (one entry per pixel of the image), only pairs
// with a needed end are computed; the rest are 0.
void ContrastWeights(const PixelView& pixels, double weight, double beta, double unit, int firstRow, int endRow,
                     int threads, const std::uint8_t* needed, std::vector<std::int32_t>& weights);

}  // namespace refine
