#pragma once
// Shared by the engine fuzz targets: a small colour picture to cut, and seeds
// on it, so that each unit runs the whole cut in well under a millisecond.

#include "cut_session.h"
#include "myimage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fuzzing {

enum class Colour { Grey, Rgb };

// A picture of rows x cols with a few areas, the same for every unit.
inline MyImage Picture(int rows, int cols, Colour colour = Colour::Rgb) {
    const bool rgb = colour == Colour::Rgb;
    MyImage image(rows, cols, rgb ? COLOR_RGB : COLOR_GREY, rgb ? FORMAT_PPM : FORMAT_PGM, PIXEL_UINT8);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const bool inside = 2 * x > cols / 2 && 2 * x < 3 * cols / 2 && 2 * y > rows / 2 && 2 * y < 3 * rows / 2;
            const float values[3] = {inside ? 200.0f : static_cast<float>((x * 37 + y * 11) % 90),
                                     inside ? 40.0f + static_cast<float>(x % 7) : 120.0f,
                                     static_cast<float>((x + y) % 256)};
            if (rgb)
                std::copy(values, values + 3, image.data[y] + 3 * x);
            else
                image.data[y][x] = values[0];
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
