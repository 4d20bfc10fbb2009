// The dilation is the plain definition (a mark within the reach in both
// directions) for every reach, from none to past the picture's size, on
// pictures of one row or column and wider than a block of columns, for any
// thread count.

#include "square_dilation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

TEST(DilateSquare, EveryPixelWithinTheReachOfAMarkAndNoOther) {
    struct Case {
        int rows, cols, reach, marks;
    };
    const Case cases[] = {{40, 300, 3, 12}, {40, 300, 0, 30}, {1, 90, 5, 3},   {90, 1, 5, 3},
                          {17, 23, 40, 1},  {17, 23, 40, 0},  {64, 700, 64, 9}, {9, 9, -1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols << ", reach " << c.reach);
        std::mt19937 random(static_cast<unsigned>(c.rows * 31 + c.cols));
        std::vector<std::uint8_t> marks(static_cast<std::size_t>(c.rows) * c.cols, 0);
        for (int m = 0; m < c.marks; ++m) marks[random() % marks.size()] = static_cast<std::uint8_t>(1 + random() % 200);
        std::vector<std::uint8_t> expected(marks.size(), 0);
        for (int v = 0; v < c.rows; ++v)
            for (int u = 0; u < c.cols; ++u) {
                if (!marks[static_cast<std::size_t>(v) * c.cols + u]) continue;
                for (int y = 0; y < c.rows; ++y)
                    for (int x = 0; x < c.cols; ++x)
                        if (std::abs(v - y) <= c.reach && std::abs(u - x) <= c.reach)
                            expected[static_cast<std::size_t>(y) * c.cols + x] = 1;
            }
        for (const int threads : {1, 3, 8})
            EXPECT_EQ(refine::DilateSquare(marks, c.rows, c.cols, c.reach, threads), expected) << threads << " threads";
    }
}

}  // namespace
