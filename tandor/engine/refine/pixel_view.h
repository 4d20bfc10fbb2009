#pragma once
// Read-only view of an image's samples for the refinement: rows of `cols`
// pixels with one (grey) or three (red, green, blue) floats each.

#include "pixmill/image.h"

#include <cstddef>

namespace refine {

struct PixelView {
    const float* const* rowSamples = nullptr;
    int rows = 0;
    int cols = 0;
    int dims = 0;  // 1 grey, 3 colour

    static PixelView Of(const CImage& image) {
        return PixelView{image.data, image.rows, image.cols, image.color == COLOR_RGB ? 3 : 1};
    }
    std::size_t PixelCount() const { return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols); }
    const float* Pixel(int y, int x) const { return rowSamples[y] + static_cast<std::ptrdiff_t>(x) * dims; }
};

}  // namespace refine
