#pragma once
// Shared by the engine fuzz targets: a small colour picture to cut, and seeds
// on it, so that each unit runs the whole cut in well under a millisecond.

#include "cut_session.h"
#include "myimage.h"

#include <cstddef>
#include <cstdint>

namespace fuzzing {

// A picture of rows x cols with a few colour areas, the same for every unit.
inline MyImage Picture(int rows, int cols) {
    MyImage image(rows, cols, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            float* p = image.data[y] + 3 * x;
            const bool inside = 2 * x > cols / 2 && 2 * x < 3 * cols / 2 && 2 * y > rows / 2 && 2 * y < 3 * rows / 2;
            p[0] = inside ? 200.0f : static_cast<float>((x * 37 + y * 11) % 90);
            p[1] = inside ? 40.0f + static_cast<float>(x % 7) : 120.0f;
            p[2] = static_cast<float>((x + y) % 256);
        }
    return image;
}

// An object seed in the middle and background seeds in two corners.
inline CutSeeds CornerSeeds(int rows, int cols) {
    CutSeeds seeds;
    seeds.object.push_back({cols / 2, rows / 2});
    seeds.background.push_back({0, 0});
    seeds.background.push_back({cols - 1, rows - 1});
    return seeds;
}

}  // namespace fuzzing
