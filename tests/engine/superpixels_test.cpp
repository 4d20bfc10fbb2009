// Superpixels of pictures whose samples are not bytes.

#include "slic.h"

#include "pixmill/image.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A 16-bit picture, red on the left half and blue on the right: its colours
// must still separate the superpixels, as its byte twin's do.
TEST(Superpixels, SixteenBitSamplesSeparateLikeTheirColours) {
    constexpr int ROWS = 40;
    constexpr int COLS = 40;
    for (const float high : {255.0f, 4095.0f, 65535.0f}) {
        CImage image(ROWS, COLS, COLOR_RGB, FORMAT_PPM, high > 255.0f ? PIXEL_INT16 : PIXEL_UINT8);
        const float low = high / 64.0f;
        for (int y = 0; y < ROWS; ++y)
            for (int x = 0; x < COLS; ++x) {
                float* pixel = image.data[y] + 3 * x;
                const bool left = x < COLS / 2;
                pixel[0] = left ? high : low;
                pixel[1] = low;
                pixel[2] = left ? low : high;
            }
        const SlicResult result = ComputeSlic(image, 8);
        ASSERT_EQ(result.labels.size(), static_cast<std::size_t>(ROWS * COLS));
        std::set<int> leftLabels, rightLabels;
        for (int y = 0; y < ROWS; ++y)
            for (int x = 0; x < COLS; ++x)
                (x < COLS / 2 ? leftLabels : rightLabels).insert(result.labels[y * COLS + x]);
        EXPECT_GT(result.labelCount, 1) << "largest sample " << high;
        for (const int label : leftLabels)
            EXPECT_EQ(rightLabels.count(label), 0u) << "label " << label << " spans both colours, largest sample " << high;
    }
}

}  // namespace
