#pragma once
// Small in-memory images and a pipeline runner for the engine's tests.

#include "segmentation.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine_fixtures {

// Two extractions of the same picture, array by array, so that a failure names the array.
inline void ExpectSameRegions(const UniformRegions& got, const UniformRegions& want) {
    EXPECT_EQ(got.regionMap, want.regionMap);
    EXPECT_EQ(got.fillOrder, want.fillOrder);
    EXPECT_EQ(got.fillOffsets, want.fillOffsets);
    EXPECT_EQ(got.neighbourIds, want.neighbourIds);
    EXPECT_EQ(got.neighbourOffsets, want.neighbourOffsets);
    EXPECT_EQ(got.lowerIds, want.lowerIds);
}

using Rgb = std::array<float, 3>;

// One character a pixel; every character stands for its own colour.
inline std::unique_ptr<MyImage> ColourPicture(const std::vector<std::string>& rows) {
    const int height = static_cast<int>(rows.size());
    const int width = height ? static_cast<int>(rows[0].size()) : 0;
    auto image = std::make_unique<MyImage>(height, width, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = static_cast<unsigned char>(rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
            float* p = image->data[y] + 3 * x;
            p[0] = static_cast<float>(c);
            p[1] = static_cast<float>((c * 7) % 256);
            p[2] = static_cast<float>((c * 13) % 256);
        }
    return image;
}

inline std::unique_ptr<MyImage> ColourImage(int width, int height, const std::vector<Rgb>& pixels) {
    auto image = std::make_unique<MyImage>(height, width, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k)
                image->data[y][3 * x + k] = pixels[static_cast<std::size_t>(y * width + x)][static_cast<std::size_t>(k)];
    return image;
}

inline std::unique_ptr<MyImage> GreyImage(int width, int height, const std::vector<float>& samples) {
    auto image = std::make_unique<MyImage>(height, width, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image->data[y][x] = samples[static_cast<std::size_t>(y * width + x)];
    return image;
}

// Gives the engine its pre-segmented image without a file and extracts the regions.
inline void Extract(Segmentation& engine, std::unique_ptr<MyImage> segmented) {
    engine.segImage = std::move(segmented);
    engine.ExtractRegions();
}

inline std::vector<int> Entry(const MyList<IndexList*>& lists, int r) {
    const IndexList* list = lists.Get(static_cast<std::uint32_t>(r));
    return list ? std::vector<int>(list->begin(), list->end()) : std::vector<int>{};
}

inline std::vector<Point> Pixels(const Segmentation& engine, int r) {
    const PointList* list = engine.regions.Get(static_cast<std::uint32_t>(r));
    return list ? std::vector<Point>(list->begin(), list->end()) : std::vector<Point>{};
}

// The samples of a result read back: BMP files of grey pixels only come back grey.
inline Rgb PixelOf(const CImage& image, int x, int y) {
    if (image.color == COLOR_GREY) return {image.data[y][x], image.data[y][x], image.data[y][x]};
    const float* p = image.data[y] + 3 * x;
    return {p[0], p[1], p[2]};
}

}  // namespace engine_fixtures
