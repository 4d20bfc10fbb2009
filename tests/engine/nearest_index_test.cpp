// The k-d tree's nearest distance against a search over every labelled region.

#include "nearest_label_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

TEST(NearestLabelIndex, EqualsTheFullSearch) {
    std::mt19937 random(99);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = std::uniform_int_distribution<int>(1, 400)(random);
        // In a grey trial green and blue stay 0, so the distance is the red difference alone and
        // the limit is 256. A colour distance adds three differences, and its limit is 3 x 256 =
        // 768.
        const bool grey = trial % 3 == 0;
        // Means on a coarse grid (ties), fine values, and a few far outside 0..255.
        std::uniform_int_distribution<int> kind(0, 9);
        std::vector<float> red(static_cast<std::size_t>(n)), green(red.size()), blue(red.size());
        auto value = [&]() {
            switch (kind(random)) {
                case 0: return std::uniform_real_distribution<float>(-2000.0f, 70000.0f)(random);
                case 1: return static_cast<float>(std::uniform_int_distribution<int>(0, 8)(random) * 32);
                default: return std::uniform_real_distribution<float>(0.0f, 255.0f)(random);
            }
        };
        for (int i = 0; i < n; ++i) {
            red[static_cast<std::size_t>(i)] = value();
            green[static_cast<std::size_t>(i)] = grey ? 0.0f : value();
            blue[static_cast<std::size_t>(i)] = grey ? 0.0f : value();
        }
        if (n > 3) red[2] = NAN;  // never nearer than the limit
        NearestLabelIndex index(red, green, blue);
        // A plain copy of the labels, which must get the same changes as the index in the same
        // order: a region drawn twice in one step ends with its last label in both.
        std::vector<int> labels(static_cast<std::size_t>(n), NearestLabelIndex::NONE);
        const double limit = grey ? 256.0 : 768.0;
        // The index is built once per trial and relabelled in place, so each later step also tests
        // what the earlier changes left behind in it.
        for (int step = 0; step < 6; ++step) {
            for (int k = 0; k < n / 4 + 1; ++k) {
                const int region = std::uniform_int_distribution<int>(1, n)(random);
                const int label = std::uniform_int_distribution<int>(-1, 1)(random);
                labels[static_cast<std::size_t>(region - 1)] = label;
                index.SetLabel(region, static_cast<NearestLabelIndex::Label>(label));
            }
            for (int u = 1; u <= n; ++u) {
                for (int label = 0; label < 2; ++label) {
                    // When no region with the label is nearer, the answer is the limit itself.
                    // Region u is not skipped, so if it carries the label it finds itself at
                    // distance 0, unless its mean is NaN.
                    double best = limit;
                    for (int i = 1; i <= n; ++i) {
                        if (labels[static_cast<std::size_t>(i - 1)] != label) continue;
                        const auto a = static_cast<std::size_t>(i - 1), b = static_cast<std::size_t>(u - 1);
                        // Each difference is taken in float and widened before the sum. The
                        // results are compared with ==, so adding in float here could round
                        // differently and fail the test.
                        const double d = static_cast<double>(std::fabs(red[a] - red[b])) +
                                         static_cast<double>(std::fabs(green[a] - green[b])) +
                                         static_cast<double>(std::fabs(blue[a] - blue[b]));
                        if (d < best) best = d;
                    }
                    const double found = index.Nearest(u, static_cast<NearestLabelIndex::Label>(label), limit);
                    ASSERT_EQ(found, best) << "trial " << trial << " region " << u << " label " << label;
                }
            }
        }
    }
}
