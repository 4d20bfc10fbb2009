// The k-means step's kernel gives the scalar bits on every instruction set
// the processor has: the same nearest centre, ties to the lower index, and
// the same distance.

#include "nearest_centres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using refine::KernelIsa;
using refine::NEAREST_CHUNK;

TEST(NearestCentres, EveryInstructionSetGivesTheScalarBits) {
    std::mt19937 random(77u);
    struct Case {
        int dims, m, count;
        bool coarse;  // values on a coarse grid, so that distances tie
    };
    const Case cases[] = {{3, NEAREST_CHUNK, 5, true}, {3, 37, 16, false}, {1, NEAREST_CHUNK, 5, true},
                          {1, 3, 2, false},             {2, 200, 7, true},  {5, NEAREST_CHUNK, 6, true}};
    for (const KernelIsa isa : {KernelIsa::Avx2, KernelIsa::Avx512}) {
        if (!refine::Supported(isa)) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "isa " << static_cast<int>(isa) << ", dims " << c.dims << ", "
                                              << c.m << " samples, " << c.count << " centres");
            const int stride = std::max(3, c.dims);
            auto value = [&] {
                return c.coarse ? static_cast<double>(random() % 5) * 8.0
                                : std::uniform_real_distribution<double>(-50.0, 300.0)(random);
            };
            std::vector<double> planes(static_cast<std::size_t>(c.dims) * NEAREST_CHUNK);
            for (double& v : planes) v = value();
            planes[7] = std::numeric_limits<double>::quiet_NaN();  // a sample with no distance
            std::vector<double> centres(static_cast<std::size_t>(c.count) * stride);
            for (double& v : centres) v = value();
            bool present[16];
            for (int k = 0; k < c.count; ++k) present[k] = k % 4 != 3 || k == 0;
            std::vector<int> startBest(NEAREST_CHUNK);
            for (int i = 0; i < c.m; ++i) {
                startBest[i] = static_cast<int>(random() % c.count);
                if (!present[startBest[i]]) startBest[i] = 0;
            }
            std::vector<int> best = startBest, expectedBest = startBest;
            std::vector<double> distance(NEAREST_CHUNK), expectedDistance(NEAREST_CHUNK);
            refine::NearestCentres(KernelIsa::Scalar, planes.data(), c.m, c.dims, centres.data(), stride, present,
                                   c.count, expectedBest.data(), expectedDistance.data());
            refine::NearestCentres(isa, planes.data(), c.m, c.dims, centres.data(), stride, present, c.count,
                                   best.data(), distance.data());
            EXPECT_EQ(best, expectedBest);
            EXPECT_EQ(std::memcmp(distance.data(), expectedDistance.data(), sizeof(double) * c.m), 0);
            int moved = 0;
            for (int i = 0; i < c.m; ++i) moved += expectedBest[i] != startBest[i];
            EXPECT_GT(moved, 0);  // the case exercises the choice
        }
    }
}

// Against the rule itself, sample by sample: from the start's distance, a
// centre takes over where it is nearer, or as near and of a lower index; a
// distance that is not a number never takes over nor is taken over. With
// centres and samples that are not numbers or infinite among the ties.
TEST(NearestCentres, TheFirstLeastDistanceFromTheStartEvenWithInfinitiesAndNotANumber) {
    std::mt19937 random(5u);
    constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int dims, count;
    };
    const Case cases[] = {{3, 5}, {1, 4}, {2, 7}, {5, 6}};
    for (const KernelIsa isa : {KernelIsa::Scalar, KernelIsa::Avx2, KernelIsa::Avx512}) {
        if (!refine::Supported(isa)) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "isa " << static_cast<int>(isa) << ", dims " << c.dims);
            const int m = NEAREST_CHUNK, stride = 8;
            const double odd[] = {inf, -inf, nan};
            auto value = [&] {
                const unsigned r = random() % 40;
                return r < 3 ? odd[r] : static_cast<double>(r % 4) * 8.0;
            };
            std::vector<double> planes(static_cast<std::size_t>(c.dims) * NEAREST_CHUNK);
            for (double& v : planes) v = value();
            std::vector<double> centres(static_cast<std::size_t>(c.count) * stride);
            for (double& v : centres) v = static_cast<double>(random() % 4) * 8.0;
            centres[static_cast<std::size_t>(c.count - 1) * stride] = nan;  // a centre of a cluster with a not-a-number
            centres[stride] = inf;
            bool present[16];
            for (int k = 0; k < c.count; ++k) present[k] = k != 2;
            std::vector<int> best(m);
            for (int i = 0; i < m; ++i) {
                best[i] = static_cast<int>(random() % c.count);
                if (!present[best[i]]) best[i] = 0;
            }
            std::vector<int> expected = best;
            std::vector<double> distance(m);
            for (int i = 0; i < m; ++i) {
                const auto distanceTo = [&](int k) {
                    double sum = 0.0;
                    for (int d = 0; d < c.dims; ++d) {
                        const double t = planes[static_cast<std::size_t>(d) * NEAREST_CHUNK + i] - centres[static_cast<std::size_t>(k) * stride + d];
                        sum += t * t;
                    }
                    return sum;
                };
                double least = distanceTo(expected[i]);
                for (int k = 0; k < c.count; ++k) {
                    if (!present[k]) continue;
                    const double d = distanceTo(k);
                    if (d < least || (d == least && k < expected[i])) {
                        expected[i] = k;
                        least = d;
                    }
                }
            }
            refine::NearestCentres(isa, planes.data(), m, c.dims, centres.data(), stride, present, c.count, best.data(),
                                   distance.data());
            EXPECT_EQ(best, expected);
        }
    }
}

}  // namespace
