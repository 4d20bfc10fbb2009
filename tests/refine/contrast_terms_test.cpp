// Contrast weights asked for only near some pixels are those of the whole
// picture for every pair with a needed end, and 0 for the rest, wherever the
// needed pixels lie: at the ends of rows, at the last row, alone in a long row.
// Beta's sum keeps its order of additions, so its bits.

#include "contrast_terms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using refine::FORWARD_NEIGHBOURS;
using refine::PixelView;

TEST(ContrastWeights, OnlyPairsWithANeededEndAreWorkedOutAndTheyAreTheWholePicturesWeights) {
    struct Case {
        int rows, cols, dims;
        std::vector<std::pair<int, int>> needed;  // (y, x)
    };
    const Case cases[] = {
        {5, 200, 3, {{2, 63}}},           // at a span's last pixel
        {5, 200, 3, {{2, 64}}},           // at a span's first
        {5, 200, 3, {{1, 199}, {4, 0}}},  // the row's ends, the last row
        {6, 130, 1, {{3, 127}, {0, 128}}},
        {3, 1, 1, {{1, 0}}},  // one column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols << " x " << c.dims);
        std::mt19937 random(3u);
        std::vector<std::vector<float>> samples(static_cast<std::size_t>(c.rows));
        std::vector<const float*> rowPointers;
        for (auto& row : samples) {
            // Whole differences (the weights' table) and fractional ones (the formula).
            for (int i = 0; i < c.cols * c.dims; ++i)
                row.push_back(static_cast<float>(random() % 90) + (random() % 3 == 0 ? 0.25f : 0.0f));
            rowPointers.push_back(row.data());
        }
        const PixelView pixels{rowPointers.data(), c.rows, c.cols, c.dims};
        const double beta = refine::ContrastBeta(pixels, 1);
        std::vector<std::int32_t> whole, some;
        refine::ContrastWeights(pixels, 1.0, beta, 32.0, 0, c.rows, 1, nullptr, whole);
        std::vector<std::uint8_t> needed(static_cast<std::size_t>(c.rows) * c.cols, 0);
        for (const auto& [y, x] : c.needed) needed[static_cast<std::size_t>(y) * c.cols + x] = 1;
        refine::ContrastWeights(pixels, 1.0, beta, 32.0, 0, c.rows, 1, needed.data(), some);
        ASSERT_EQ(some.size(), whole.size());
        int kept = 0;
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.cols; ++x)
                for (int n = 0; n < FORWARD_NEIGHBOURS; ++n) {
                    const int ny = y + refine::NEIGHBOUR_DY[n], nx = x + refine::NEIGHBOUR_DX[n];
                    const bool inside = ny < c.rows && nx >= 0 && nx < c.cols;
                    const bool wanted = inside && (needed[static_cast<std::size_t>(y) * c.cols + x] ||
                                                   needed[static_cast<std::size_t>(ny) * c.cols + nx]);
                    const std::size_t at = (static_cast<std::size_t>(y) * c.cols + x) * FORWARD_NEIGHBOURS + n;
                    EXPECT_EQ(some[at], wanted ? whole[at] : 0) << y << ", " << x << ", direction " << n;
                    kept += wanted && whole[at] != 0;
                }
        EXPECT_GT(kept, 0);
    }
}

// Beta's sum is each row's pairs in their order, the rows' sums added in
// row order, pairs with a difference that is not finite left out: the same
// bits for any thread count and any height (rows are summed a few at a time).
TEST(ContrastBeta, TheRowsSumsInRowOrderForAnyThreadCount) {
    struct Case {
        int rows, cols, dims;
    };
    for (const Case c : {Case{7, 33, 3}, Case{1, 50, 1}, Case{66, 3, 3}, Case{5, 1, 1}, Case{41, 97, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols << " x " << c.dims);
        std::mt19937 random(9u);
        std::vector<std::vector<float>> samples(static_cast<std::size_t>(c.rows));
        std::vector<const float*> rowPointers;
        for (auto& row : samples) {
            for (int i = 0; i < c.cols * c.dims; ++i) row.push_back(static_cast<float>(random() % 1000) / 7.0f);
            rowPointers.push_back(row.data());
        }
        samples[static_cast<std::size_t>(c.rows / 2)][0] = std::numeric_limits<float>::infinity();
        const PixelView pixels{rowPointers.data(), c.rows, c.cols, c.dims};
        double all = 0.0, count = 0.0;
        for (int y = 0; y < c.rows; ++y) {
            double total = 0.0, pairs = 0.0;
            for (int x = 0; x < c.cols; ++x)
                for (int n = 0; n < FORWARD_NEIGHBOURS; ++n) {
                    const int ny = y + refine::NEIGHBOUR_DY[n], nx = x + refine::NEIGHBOUR_DX[n];
                    if (ny >= c.rows || nx < 0 || nx >= c.cols) continue;
                    double d = 0.0;
                    for (int k = 0; k < c.dims; ++k) {
                        const double t = static_cast<double>(pixels.Pixel(y, x)[k]) - pixels.Pixel(ny, nx)[k];
                        d += t * t;
                    }
                    if (!std::isfinite(d)) continue;
                    total += d;
                    pairs += 1.0;
                }
            all += total;
            count += pairs;
        }
        const double expected = all > 0.0 ? 1.0 / (2.0 * all / count) : 0.0;
        for (const int threads : {1, 3, 8}) {
            const double beta = refine::ContrastBeta(pixels, threads);
            EXPECT_EQ(std::memcmp(&beta, &expected, sizeof beta), 0) << threads << " threads: " << beta << " against " << expected;
        }
    }
}

}  // namespace
