// Superpixels: pictures whose samples are not bytes, and the connectivity pass.

#include "slic.h"

#include "assignment_kernels.h"
#include "connectivity.h"
#include "large_array.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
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
        // A picture that says it holds bytes but does not is scaled all the same.
        image.type = PIXEL_UINT8;
        EXPECT_TRUE(ComputeSlic(image, 8).labels == result.labels) << "largest sample " << high;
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
namespace {

// A picture three columns wide: the grid's windows leave rows between
// centres uncovered, and those pixels keep labels of centres far away, which
// other row bands own. The sums must still come out in raster order.
TEST(Superpixels, UncoveredPixelsGiveTheSameSuperpixelsForAnyThreadCount) {
    constexpr int COLS = 3;
    constexpr int ROWS = 120000;
    CImage image(ROWS, COLS, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    for (int y = 0; y < ROWS; ++y)
        for (int i = 0; i < 3 * COLS; ++i) image.data[y][i] = (y / 37) % 2 ? 255.0f : 0.0f;
    SetThreadCount(1);
    const SlicResult one = ComputeSlic(image, ROWS * COLS / 200);
    ASSERT_GT(one.labelCount, 100);
    for (const int threads : {2, 3, 8}) {
        SetThreadCount(threads);
        const SlicResult many = ComputeSlic(image, ROWS * COLS / 200);
        EXPECT_EQ(many.labelCount, one.labelCount) << threads << " threads";
        EXPECT_TRUE(many.labels == one.labels) << threads << " threads";
    }
    SetThreadCount(-1);
}

bool Supported(superpixels::Isa isa) {
    switch (isa) {
        case superpixels::Isa::Avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
        case superpixels::Isa::Avx2: return __builtin_cpu_supports("avx2");
        default: return true;
    }
}

// The assignment's row kernel in every instruction set this processor has,
// against its scalar form: the same distances to the bit and the same
// labels, ties (equal distances keep the earlier centre) included.
TEST(Superpixels, AssignmentKernelsGiveTheScalarBits) {
    constexpr int COLS = 75;
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> lightness(0.0f, 100.0f), chroma(-90.0f, 90.0f);
    std::vector<float> l(COLS), a(COLS), b(COLS);
    for (int x = 0; x < COLS; ++x) {
        l[x] = lightness(generator);
        a[x] = chroma(generator);
        b[x] = chroma(generator);
    }
    const superpixels::LabRow row{l.data(), a.data(), b.data()};
    // Centres are means, full doubles; drawn from a small set, so that later
    // centres often tie.
    std::vector<superpixels::CentreTerms> centres;
    std::uniform_real_distribution<double> mean(-90.0, 100.0), column(0.0, COLS - 1.0), offset(0.0, 400.0);
    for (int i = 0; i < 12; ++i)
        centres.push_back({mean(generator), mean(generator), mean(generator), column(generator), offset(generator), 0.37});
    std::uniform_int_distribution<int> pick(0, static_cast<int>(centres.size()) - 1), start(0, COLS - 1);
    for (const auto isa : {superpixels::Isa::Avx2, superpixels::Isa::Avx512}) {
        if (!Supported(isa)) continue;
        std::vector<double> expectedDistance(COLS, std::numeric_limits<double>::infinity()), distance = expectedDistance;
        std::vector<std::int32_t> expectedLabels(COLS, -1), labels = expectedLabels;
        for (int k = 0; k < 400; ++k) {
            int x0 = start(generator), x1 = start(generator);
            if (x0 > x1) std::swap(x0, x1);
            const superpixels::CentreTerms& centre = centres[static_cast<std::size_t>(pick(generator))];
            superpixels::AssignRun(superpixels::Isa::Scalar, row, x0, x1, centre, expectedDistance.data(),
                                   expectedLabels.data(), k);
            superpixels::AssignRun(isa, row, x0, x1, centre, distance.data(), labels.data(), k);
        }
        EXPECT_EQ(std::memcmp(distance.data(), expectedDistance.data(), sizeof(double) * COLS), 0)
            << "instruction set " << static_cast<int>(isa);
        EXPECT_EQ(labels, expectedLabels) << "instruction set " << static_cast<int>(isa);
    }
}

}  // namespace

namespace {

// Pages handed back read as zeros; with one thread, or inside a parallel
// region, they are left as they are (the block is freed with them).
TEST(Superpixels, ReleasedPagesReadAsZerosOnlyWhenHandedBack) {
    constexpr std::size_t COUNT = std::size_t(24) << 20 >> 2;  // 24 MB of 4-byte values
    for (const int threads : {1, 8}) {
        SetThreadCount(threads);
        superpixels::LargeArray<std::int32_t> values(COUNT);
        std::fill(values.data(), values.data() + COUNT, 7);
        pixmill::ReturnPages(values.data(), COUNT * sizeof(std::int32_t));
        std::size_t sevens = 0;
        for (std::size_t i = 0; i < COUNT; ++i) sevens += values[i] == 7;
        if (threads == 1)
            EXPECT_EQ(sevens, COUNT);
        else
            EXPECT_LT(sevens, 2 * 4096u / sizeof(std::int32_t));  // at most the partial pages at the ends
    }
    SetThreadCount(-1);
}

}  // namespace
