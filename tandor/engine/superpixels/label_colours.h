#pragma once
// Distinct colours for label numbers, to paint an over-segmentation as the
// companion image that GraphCut reads (every region in its own colour).
//
//   float rgb[3];
//   LabelColour(17, rgb);                 // samples 0..255
//   std::unique_ptr<CImage> painted = PaintLabels(labels.data(), rows, cols);

#include "pixmill/image.h"

#include <cstdint>
#include <memory>

// Labels 0 .. LABEL_COLOURS - 1 get pairwise different colours.
constexpr int LABEL_COLOURS = 1 << 24;

void LabelColour(int label, float* rgb);

// A colour BMP image of rows x cols pixels, pixel i painted in the colour of
// labels[i] (row-major); null when memory runs out.
std::unique_ptr<CImage> PaintLabels(const std::int32_t* labels, int rows, int cols);
