/*
 * Exercises the edge and ridge operations of CImage on small synthetic images whose right answer
 * is known in advance. The operations communicate through fields of the image: the gradient, Sobel
 * and ridge steps leave their results in mag, dir and sigma, and non_maximum_suppression reads mag
 * and dir. A test therefore either runs edges_mag_dir first or fills the two arrays by hand.
 * Suppression and thresholding return new images, which the tests hold in unique_ptr. Refusals are
 * observed through a MessageRecorder that has to exist before the call.
 */
#include "filters_fixtures.h"

#include "pixmill/edges.h"

#include "recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace filters_test;

namespace {

// The bright half starts at cols / 2, so with 40 columns 0 to 19 hold 0, columns 20 to 39 hold
// 200, and the edge lies between 19 and 20.
std::unique_ptr<CImage> StepImage(int rows, int cols) {
    auto image = Grey(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = cols / 2; c < cols; ++c) image->data[r][c] = 200.0f;
    return image;
}

}  // namespace

TEST(EdgeChain, VerticalStepGivesAThinBoundaryLine) {
    auto image = StepImage(40, 40);
    image->edges_mag_dir(1.0f);
    ASSERT_TRUE(image->mag && image->dir);
    for (int r = 2; r < 38; ++r) {
        // The step lies between two columns and its peak may land on either, so the larger of the
        // two is tested.
        EXPECT_GT(std::fmax(image->mag[r][19], image->mag[r][20]), 0.95f) << r;
        EXPECT_LT(image->mag[r][10], 0.01f) << r;
        EXPECT_LT(image->mag[r][30], 0.01f) << r;
        for (int c = 0; c < 40; ++c) {
            // The accepted range excludes 0 and includes 2 pi, and it must hold in the flat
            // columns too, where the magnitude is close to 0.
            EXPECT_GT(image->dir[r][c], 0.0f);
            EXPECT_LE(image->dir[r][c], 2 * 3.14159265f);
        }
    }
    // The 2-sigma margin is cleared.
    for (int c = 0; c < 40; ++c) EXPECT_EQ(image->mag[0][c], 0.0f);

    const std::unique_ptr<CImage> thin(image->non_maximum_suppression());
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->type, PIXEL_FLOAT);
    // One row more is skipped at both ends than for the magnitude, because suppression looks at
    // neighbours and those of row 2 reach into the cleared margin.
    for (int r = 3; r < 37; ++r) {
        int kept = 0;
        for (int c = 0; c < 40; ++c)
            if (thin->data[r][c] > 0.5f) {
                ++kept;
                EXPECT_TRUE(c == 19 || c == 20) << r << "," << c;
            }
        // Columns 19 and 20 can have equal magnitudes, and a tie keeps the pixel, so one or two
        // survivors are accepted per row.
        EXPECT_GE(kept, 1) << r;
        EXPECT_LE(kept, 2) << r;
    }
}

TEST(EdgeChain, HorizontalLineIsComparedAcrossTheRows) {
    auto image = Grey(5, 5);
    image->mag = make_2D_float_array(5, 5);
    image->dir = make_2D_float_array(5, 5);
    // A gradient pointing down the rows (direction pi/2 + pi): compare above and below.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            image->dir[r][c] = 3 * 3.14159265f / 2;
            image->mag[r][c] = r == 2 ? 0.8f : (c == 2 ? 0.9f : 0.1f);  // brighter column crossing
        }
    const std::unique_ptr<CImage> thin(image->non_maximum_suppression());
    // At (2,2) the values above and below are 0.9 and beat 0.8, so the pixel becomes 0; at (2,1)
    // and (2,3) they are 0.1 and 0.8 survives. A comparison along the row would meet 0.8 on both
    // sides and keep all three.
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(thin->data[2][c], c == 2 ? 0.0f : 0.8f) << c;
    // Here 0.1 has 0.8 directly below it and loses.
    EXPECT_EQ(thin->data[1][1], 0.0f);
    // Pixel (2,0) holds 0.8 between two values of 0.1 and would win its comparison, so its 0 shows
    // that the border is not evaluated.
    for (int r = 0; r < 5; ++r) EXPECT_EQ(thin->data[r][0], 0.0f) << "borders stay 0";
}

TEST(EdgeChain, SectorsPickTheirNeighbours) {
    // Each direction with the one neighbour pair that should beat the centre.
    const struct { float angle; int dr, dc; } cases[] = {
        {0.1f, 0, 1},  {3.3f, 0, 1},  {6.1f, 0, 1},  {0.7f, 1, 1},  {3.8f, 1, 1},
        {1.5f, 1, 0},  {4.6f, 1, 0},  {2.3f, 1, -1}, {5.5f, 1, -1},
    };
    // Angles that differ by pi share a neighbour pair: 0.7 and 3.8 both use the (1,1) diagonal.
    // The angle 6.1 lies just below 2 pi and so returns to the horizontal pair of 0.1.
    for (const auto& c : cases) {
        auto image = Grey(3, 3);
        image->mag = make_2D_float_array(3, 3);
        image->dir = make_2D_float_array(3, 3);
        image->mag[1][1] = 0.5f;
        image->dir[1][1] = c.angle;
        image->mag[1 + c.dr][1 + c.dc] = 0.6f;
        const std::unique_ptr<CImage> beaten(image->non_maximum_suppression());
        EXPECT_EQ(beaten->data[1][1], 0.0f) << c.angle;
        image->mag[1 + c.dr][1 + c.dc] = 0.5f;  // ties keep the pixel
        // The same image is used again, so this also requires that the first suppression left mag
        // and dir unchanged.
        const std::unique_ptr<CImage> kept(image->non_maximum_suppression());
        EXPECT_EQ(kept->data[1][1], 0.5f) << c.angle;
    }
}

TEST(EdgeChain, MissingGradientIsRefused) {
    testing_support::MessageRecorder recorder;
    // No gradient step has run on this image, so suppression has nothing to compare and must
    // return null with one message.
    auto image = Grey(4, 4);
    EXPECT_EQ(image->non_maximum_suppression(), nullptr);
    ASSERT_EQ(recorder.messages().size(), 1u);
}

TEST(EdgeChain, NoWindowOrNoGradientGivesZeroMagnitude) {
    // 3 x 3 leaves no window inside the 2-sigma margin; a black image has no gradient.
    for (const int size : {3, 12}) {
        auto image = Grey(size, size);
        // The bright centre would produce a gradient if it were evaluated, so the zeros at size 3
        // come from the empty window and not from flat data. At size 12 the image stays black, and
        // a NaN from scaling by a maximum of 0 would fail the comparison.
        if (size == 3) image->data[1][1] = 100.0f;
        image->edges_mag_dir(1.0f);
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) EXPECT_EQ(image->mag[r][c], 0.0f) << size;
    }
}

TEST(EdgeChain, ColourTakesTheStrongestChannel) {
    auto colour = std::make_unique<CImage>(30, 30, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    auto green = Grey(30, 30);
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 30; ++c) {
            const float step = c >= 15 ? 100.0f : 0.0f;
            // The red values run from 0 to 12 and change down the rows, across the direction of
            // the green step, so a mixture of both channels would alter the magnitude and the
            // direction.
            colour->data[r][3 * c] = (r % 7) * 2.0f;  // weak texture in red
            colour->data[r][3 * c + 1] = green->data[r][c] = step;
        }
    colour->edges_mag_dir(1.0f);
    green->edges_mag_dir(1.0f);
    // The comparison stays close to the step at column 15, where green outweighs the red texture;
    // further away the red gradient could be the stronger one.
    for (int r = 5; r < 25; ++r)
        for (int c = 13; c < 17; ++c) {
            EXPECT_EQ(colour->mag[r][c], green->mag[r][c]) << r << "," << c;
            EXPECT_EQ(colour->dir[r][c], green->dir[r][c]) << r << "," << c;
        }
}

TEST(Hysteresis, FollowsChainsToTheBorder) {
    auto image = Grey(7, 7);
    image->data[3][3] = 0.6f;  // the seed
    image->data[3][2] = 0.3f;  // chain to the left border
    image->data[2][1] = 0.3f;
    image->data[2][0] = 0.3f;  // on the border
    image->data[5][5] = 0.3f;  // isolated
    image->data[0][6] = 0.9f;  // strong but on the border: not a seed
    // The first argument is the threshold for seeds and the second the one for followers. From
    // (3,3) the chain goes to (3,2), then over a corner to (2,1) and on to (2,0), so diagonal
    // neighbours have to count as connected.
    const std::unique_ptr<CImage> edges(image->hysteresis_thresholding(0.5f, 0.2f));
    ASSERT_TRUE(edges);
    EXPECT_EQ(edges->type, PIXEL_UINT8);
    const struct { int r, c; float expected; } cases[] = {
        {3, 3, 255.0f}, {3, 2, 255.0f}, {2, 1, 255.0f}, {2, 0, 255.0f},
        {5, 5, 0.0f},   {0, 6, 0.0f},   {4, 4, 0.0f},   {3, 4, 0.0f},
    };
    // Pixel (5,5) is above the lower threshold, but (4,4) between it and the seed is 0, so it is
    // not reached.
    for (const auto& c : cases) EXPECT_EQ(edges->data[c.r][c.c], c.expected) << c.r << "," << c.c;
}

TEST(Hysteresis, LongChainsDoNotExhaustTheStack) {
    auto image = Grey(1000, 1000);
    for (int r = 0; r < 1000; ++r)
        for (int c = 0; c < 1000; ++c) image->data[r][c] = 0.3f;  // one huge component
    // One seed has to pull in a million pixels, so a call depth that grows with the length of the
    // chain would overflow the stack. The two corners checked below lie at opposite ends of the
    // component.
    image->data[500][500] = 1.0f;
    const std::unique_ptr<CImage> edges(image->hysteresis_thresholding(0.5f, 0.2f));
    EXPECT_EQ(edges->data[0][0], 255.0f);
    EXPECT_EQ(edges->data[999][999], 255.0f);
}

TEST(Hysteresis, FollowEdgeRefusesATargetOfAnotherSize) {
    testing_support::MessageRecorder recorder;
    auto image = Grey(5, 5, 1.0f);
    auto small = Grey(2, 2);
    // The start (1,1) exists in both images and the source is 1 throughout, so the refusal must
    // come from comparing sizes, before a sample of the small image is written.
    image->follow_edge(small.get(), 1, 1, 0.5f);
    ASSERT_EQ(recorder.messages().size(), 1u);
    EXPECT_EQ(recorder.messages()[0], "The two images should have the same size");
    EXPECT_EQ(small->data[1][1], 0.0f);
}

TEST(Sobel, RampGivesEightInsideAndLeavesTheBorder) {
    auto ramp = Grey(6, 7);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c) ramp->data[r][c] = static_cast<float>(c);
    // The array is allocated beforehand and filled with -1, a value no magnitude can take, so that
    // untouched border samples can be recognised afterwards.
    ramp->mag = make_2D_float_array(6, 7);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c) ramp->mag[r][c] = -1.0f;
    ramp->SobelFilter();
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c) {
            const bool border = r == 0 || c == 0 || r == 5 || c == 6;
            // Two columns apart the ramp differs by 2, and the weights 1, 2, 1 add up to 4, which
            // gives 8; the vertical part is 0.
            EXPECT_EQ(ramp->mag[r][c], border ? -1.0f : 8.0f) << r << "," << c;
        }
}

TEST(Sobel, ColourUsesItsGreyVersion) {
    const auto colour = Random(9, 8, COLOR_RGB, 21);
    const std::unique_ptr<CImage> grey(colour->MakeGray());
    if (!grey) GTEST_SKIP() << "MakeGray is not available in this build";
    colour->SobelFilter();
    grey->SobelFilter();
    ASSERT_TRUE(colour->mag);
    // The border is left out because SobelFilter does not write it.
    for (int r = 1; r < 8; ++r)
        for (int c = 1; c < 7; ++c) EXPECT_EQ(colour->mag[r][c], grey->mag[r][c]);
}

TEST(Bilinear, ZeroDistanceIsTheDirectionalDerivative) {
    float** gr = make_2D_float_array(3, 3);
    float** gc = make_2D_float_array(3, 3);
    gr[1][1] = 2.5f;
    gc[1][1] = -1.25f;
    for (float angle : {0.0f, 0.7f, 1.5707964f, 2.9f, 3.5f}) {
        // The sum is formed in double and rounded to float once, since the comparison is exact.
        const float expected =
            static_cast<float>(std::cos(double(angle)) * gr[1][1] + std::sin(double(angle)) * gc[1][1]);
        EXPECT_EQ(bilinear_int(gr, gc, 1, 1, 0.0f, angle), expected) << angle;
    }
    // Half a step down the rows of a row derivative growing by 1 per row.
    for (int r = 0; r < 3; ++r) gr[r][1] = static_cast<float>(r);
    // At angle 0 the cosine is 1 and the sine 0, so the sample is gr at row 1.5, halfway between 1
    // and 2. A negative distance goes the other way, to row 0.5.
    EXPECT_FLOAT_EQ(bilinear_int(gr, gc, 1, 1, 0.5f, 0.0f), 1.5f);
    EXPECT_FLOAT_EQ(bilinear_int(gr, gc, 1, 1, -0.5f, 0.0f), 0.5f);
    free_2D_float_array(gr);
    free_2D_float_array(gc);
}

TEST(Ridges, OneScalePrintsOneLineWithStepOne) {
    auto image = Grey(20, 20);
    testing::internal::CaptureStdout();
    // A single scale has no interval to divide, so the run uses the first sigma and the upper
    // bound 5 does not appear in the output.
    image->ridges(2.0f, 5.0f, 1, 1, 1, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Current scale: k=0 sigma=2.000000\n");
    testing::internal::CaptureStdout();
    // Three scales from 1 to 2 are spaced (2 - 1) / (3 - 1) = 0.5 apart, with both ends included.
    image->ridges(1.0f, 2.0f, 3, 1, 1, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Current scale: k=0 sigma=1.000000\nCurrent scale: k=1 sigma=1.500000\n"
              "Current scale: k=2 sigma=2.000000\n");
    // A flat image has no ridge: strengths 0, no direction.
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) {
            EXPECT_EQ(image->mag[r][c], 0.0f);
            // The mark 3.5 is larger than pi, which keeps it apart from the 0 or pi that a line
            // along the rows gives.
            EXPECT_EQ(image->dir[r][c], 3.5f);
        }
}

TEST(Ridges, BrightLineAlongTheRows) {
    auto image = Grey(31, 31);
    for (int c = 0; c < 31; ++c) image->data[15][c] = 1.0f;
    testing::internal::CaptureStdout();
    image->ridges(1.0f, 2.0f, 2, 1, 0, nullptr);
    testing::internal::GetCapturedStdout();
    float best = 0.0f;
    int bestRow = -1;
    for (int r = 0; r < 31; ++r)
        if (image->mag[r][15] > best) best = image->mag[r][15], bestRow = r;
    EXPECT_EQ(bestRow, 15);
    EXPECT_GT(best, 0.99f);
    const float direction = image->dir[15][15];
    // Orientations 0 and pi describe the same line, so rounding may put the result at either end
    // of the range.
    EXPECT_TRUE(direction < 0.01f || (direction > 3.13f && direction < 3.1416f)) << direction;
    EXPECT_TRUE(image->sigma[15][15] == 1.0f || image->sigma[15][15] == 2.0f);

    // Dark valleys only: a bright line gives no response anywhere.
    testing::internal::CaptureStdout();
    // The flags before the mask select bright ridges and dark valleys in that order. The call
    // reuses the image, so the strengths of the first run must be replaced by zeros.
    image->ridges(1.0f, 2.0f, 2, 0, 1, nullptr);
    testing::internal::GetCapturedStdout();
    for (int r = 0; r < 31; ++r)
        for (int c = 0; c < 31; ++c) EXPECT_EQ(image->mag[r][c], 0.0f);
}

TEST(Ridges, MaskLeavesPixelsOutAndBadArgumentsAreRefused) {
    auto image = Grey(31, 31, 10.0f);
    for (int c = 0; c < 31; ++c) image->data[15][c] = 200.0f;
    auto mask = Grey(31, 31, 1.0f);
    // Mask value 0 excludes columns 0 to 15. The bright row crosses both halves, so column 10 must
    // stay without a direction while column 20 gets one.
    for (int r = 0; r < 31; ++r)
        for (int c = 0; c < 16; ++c) mask->data[r][c] = 0.0f;
    testing::internal::CaptureStdout();
    image->ridges(1.0f, 1.0f, 1, 1, 0, mask.get());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(image->dir[15][10], 3.5f);
    EXPECT_NE(image->dir[15][20], 3.5f);

    testing_support::MessageRecorder recorder;
    auto small = Grey(3, 3, 1.0f);
    // The first call has a mask of the wrong size and the second a negative sigma; both must
    // report once and return.
    image->ridges(1.0f, 2.0f, 2, 1, 0, small.get());
    image->ridges(-2.0f, 2.0f, 2, 1, 0, nullptr);
    ASSERT_EQ(recorder.messages().size(), 2u);
    EXPECT_EQ(recorder.messages()[0], "The two images should have the same size");
}

TEST(Ridges, ColourRunsOnItsGreyVersion) {
    auto colour = std::make_unique<CImage>(25, 25, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    // Row 12 holds 1, 2 and 3 in its three channels, so taking a single channel in place of the
    // grey value would generally give a different result.
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 25; ++c)
            for (int ch = 0; ch < 3; ++ch) colour->data[r][3 * c + ch] = r == 12 ? 1.0f + ch : 0.0f;
    const std::unique_ptr<CImage> grey(colour->MakeGray());
    if (!grey) GTEST_SKIP() << "MakeGray is not available in this build";
    testing::internal::CaptureStdout();
    colour->ridges(1.0f, 1.0f, 1, 1, 0, nullptr);
    grey->ridges(1.0f, 1.0f, 1, 1, 0, nullptr);
    testing::internal::GetCapturedStdout();
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 25; ++c) {
            EXPECT_EQ(colour->mag[r][c], grey->mag[r][c]);
            EXPECT_EQ(colour->dir[r][c], grey->dir[r][c]);
        }
}
