#pragma once
// SLIC superpixels (simple linear iterative clustering) with enforced
// connectivity: k-means in CIELAB colour and position, each centre searching a
// window of twice the grid step, followed by a pass that makes every label one
// 4-connected set and merges fragments into a neighbour.
//
//   std::function<void(int, int)> progress = [](int done, int total) { ... };
//   SlicResult result = ComputeSlic(image, 2000, progress);
//   result.labels[y * image.cols + x]   // 0 .. result.labelCount - 1

#include "pixmill/image.h"

#include <cstdint>
#include <functional>
#include <vector>

struct SlicResult {
    std::vector<std::int32_t> labels;  // row-major, one per pixel
    int labelCount = 0;
};

struct SlicParameters {
    int iterations = 10;
    double compactness = 10.0;  // weight of position against colour
};

// The number of regions made when none is asked for: one per 500 pixels, at
// least one.
int DefaultRegionCount(long long pixels);

// `image` is grey or colour with samples 0..255; a picture whose samples pass
// 255 (16-bit) is scaled to that range by its largest sample, and negative
// samples count as 0. `regions` is the wanted number of superpixels, >= 1.
// The result has no labels for an image without pixels or with 2^31 or more.
SlicResult ComputeSlic(const CImage& image, int regions, const std::function<void(int, int)>& progress = {},
                       const SlicParameters& parameters = {});
