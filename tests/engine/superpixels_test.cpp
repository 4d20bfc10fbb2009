// Superpixels: pictures whose samples are not bytes, and the connectivity pass.

#include "slic.h"

#include "connectivity.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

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

namespace {

// The connectivity pass as a plain raster scan with a flood fill: the
// reference that the banded pass must reproduce label for label.
int ScanAndFill(std::vector<std::int32_t>& labels, int rows, int cols, std::size_t smallest) {
    std::vector<std::int32_t> relabelled(labels.size(), -1);
    std::vector<std::size_t> component;
    constexpr int DX[4] = {-1, 1, 0, 0};
    constexpr int DY[4] = {0, 0, -1, 1};
    int next = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const std::size_t start = static_cast<std::size_t>(y) * cols + x;
            if (relabelled[start] >= 0) continue;
            int adjacent = -1;
            for (int k = 0; k < 4; ++k) {
                const int nx = x + DX[k], ny = y + DY[k];
                if (nx >= 0 && ny >= 0 && nx < cols && ny < rows && relabelled[static_cast<std::size_t>(ny) * cols + nx] >= 0)
                    adjacent = relabelled[static_cast<std::size_t>(ny) * cols + nx];
            }
            component.assign(1, start);
            relabelled[start] = next;
            for (std::size_t head = 0; head < component.size(); ++head) {
                const int px = static_cast<int>(component[head] % cols), py = static_cast<int>(component[head] / cols);
                for (int k = 0; k < 4; ++k) {
                    const int nx = px + DX[k], ny = py + DY[k];
                    if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
                    const std::size_t n = static_cast<std::size_t>(ny) * cols + nx;
                    if (relabelled[n] >= 0 || labels[n] != labels[start]) continue;
                    relabelled[n] = next;
                    component.push_back(n);
                }
            }
            if (component.size() < smallest && adjacent >= 0)
                for (const std::size_t p : component) relabelled[p] = adjacent;
            else
                ++next;
        }
    }
    labels.swap(relabelled);
    return next;
}

struct LabelMapCase {
    const char* name;
    int rows, cols;
    std::size_t smallest;
    std::function<std::int32_t(int y, int x, std::uint32_t noise)> label;
};

// Maps big enough for eight bands, with sets that wind across band borders,
// fragments that merge into fragments, and strips thinner than the bands.
TEST(Superpixels, ConnectivityMatchesTheRasterScanForAnyThreadCount) {
    const std::vector<LabelMapCase> cases = {
        {"three labels at random", 700, 900, 4, [](int, int, std::uint32_t n) { return static_cast<std::int32_t>(n % 3); }},
        {"noisy cells", 800, 800, 200,
         [](int y, int x, std::uint32_t n) { return n % 9 == 0 ? static_cast<std::int32_t>(n % 5) : (y / 23) * 100 + x / 37; }},
        {"comb joined at the right edge", 900, 700, 50,
         [](int y, int x, std::uint32_t) { return x == 699 ? 0 : (y / 3) % 2 == 0 ? 0 : 1 + y / 3; }},
        {"spiral of two labels", 640, 960, 30,
         [](int y, int x, std::uint32_t) {
             const double r = std::hypot(x - 480.0, y - 320.0), a = std::atan2(y - 320.0, x - 480.0);
             return static_cast<std::int32_t>(std::floor(r / 9.0 + a / 6.283185307179586)) % 2;
         }},
        {"everything merges into the first set", 600, 1000, 1u << 30,
         [](int y, int x, std::uint32_t n) { return (y / 7 + x / 5 + static_cast<int>(n % 2)) % 4; }},
        {"nothing merges", 700, 900, 1, [](int y, int x, std::uint32_t n) { return (y / 11) * 90 + x / 10 + static_cast<int>(n % 97 == 0); }},
        {"two rows", 2, 400000, 3, [](int, int x, std::uint32_t n) { return (x / 4) % 3 + static_cast<int>(n % 7 == 0); }},
        {"two columns", 400000, 2, 3, [](int y, int, std::uint32_t n) { return (y / 4) % 3 + static_cast<int>(n % 7 == 0); }},
    };
    for (const LabelMapCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> original(static_cast<std::size_t>(c.rows) * c.cols);
        std::uint32_t state = 12345;
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.cols; ++x) {
                state = state * 1664525u + 1013904223u;
                original[static_cast<std::size_t>(y) * c.cols + x] = c.label(y, x, state >> 8);
            }
        std::vector<std::int32_t> expected = original;
        const int expectedCount = ScanAndFill(expected, c.rows, c.cols, c.smallest);
        for (const int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(threads);
            SetThreadCount(threads);
            std::vector<std::int32_t> labels = original;
            EXPECT_EQ(EnforceConnectivity(labels.data(), c.rows, c.cols, c.smallest), expectedCount);
            EXPECT_TRUE(labels == expected);
        }
    }
    SetThreadCount(-1);
}

}  // namespace
