/*
 * Checks the shared array, line and sort helpers through their public calls: the layout of a float
 * array and the refusal of impossible sizes, the points digiline produces, and a comparator handed
 * to qsort.
 */
#include "kestrel/kestrel.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <vector>

TEST(Kestrel, TwoDArraysAreZeroFilledRows) {
    float** a = make_2D_float_array(3, 4);
    ASSERT_NE(a, nullptr);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(a[r][c], 0.0f);
    // Row 1 begins 4 floats after row 0, so the samples form one contiguous block.
    EXPECT_EQ(a[1], a[0] + 4);
    free_2D_float_array(a);
}

TEST(Kestrel, ImpossibleSizeGivesMessageAndNull) {
    testing_support::MessageRecorder recorder;
    EXPECT_EQ(make_2D_float_array(-1, 4), nullptr);
    EXPECT_EQ(make_2D_float_array(1 << 30, 1 << 30), nullptr);
    ASSERT_EQ(recorder.messages().size(), 2u);
    EXPECT_EQ(recorder.messages()[0], "Can't allocate core in make_2D_float_array");
}

TEST(Kestrel, DigilinePointsLieOnTheSegment) {
    const int ends[][4] = {{0, 0, 0, 0}, {0, 0, 5, 2}, {7, 3, 1, 9}, {2, 8, 2, 1}, {0, 0, -4, -4}};
    for (const auto& e : ends) {
        std::vector<int> r(64), c(64);
        int n = 0;
        digiline(e[0], e[1], e[2], e[3], r.data(), c.data(), &n);
        // One point per step of the longer axis, plus the start: (7, 3) to (1, 9) gives max(6, 6)
        // + 1 = 7, and equal ends give 1.
        ASSERT_EQ(n, std::max(std::abs(e[2] - e[0]), std::abs(e[3] - e[1])) + 1);
        EXPECT_EQ(r[0], e[0]);
        EXPECT_EQ(c[0], e[1]);
        EXPECT_EQ(r[n - 1], e[2]);
        EXPECT_EQ(c[n - 1], e[3]);
        for (int i = 1; i < n; ++i) {
            EXPECT_LE(std::abs(r[i] - r[i - 1]), 1);
            EXPECT_LE(std::abs(c[i] - c[i - 1]), 1);
        }
    }
}

TEST(Kestrel, RankFloatIncreasingSortsUp) {
    std::vector<float> v{3.5f, -1.0f, 2.0f, 2.0f, 0.0f};
    std::qsort(v.data(), v.size(), sizeof(float), rank_float_increasing);
    EXPECT_EQ(v, (std::vector<float>{-1.0f, 0.0f, 2.0f, 2.0f, 3.5f}));
}
