/*
 * Exercises cutting out, resizing, shifting, rotating, drawing and filling on images mostly small
 * enough to work out the expected samples by hand. Helpers build an image from listed samples or
 * as a ramp, where a sample's value is its position, so a wrong index shows up as a wrong number.
 * Raw pointers returned by the operations go straight into Image, which deletes them. Refusals are
 * counted by a MessageRecorder created before the calls it watches.
 */
#include "pixmill/image.h"

#include "kestrel/kestrel.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

namespace {

using Image = std::unique_ptr<CImage>;

// The vector must hold rows * cols values in row order, because sample (r, c) is read at r * cols
// + c.
Image grey(int rows, int cols, const std::vector<float>& samples) {
    auto image = std::make_unique<CImage>(rows, cols, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) image->data[r][c] = samples[static_cast<std::size_t>(r * cols + c)];
    return image;
}

// Samples 0, 1, 2, ... in row order.
Image ramp(int rows, int cols, int layout = COLOR_GREY) {
    auto image = std::make_unique<CImage>(rows, cols, layout, FORMAT_PPM, PIXEL_INT16);
    float next = 0.0f;
    // RowLength() counts samples, not pixels: a 2 x 3 RGB image has rows of 9, so its row 1 starts
    // at value 9.
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < image->RowLength(); ++i) image->data[r][i] = next++;
    return image;
}

std::vector<float> samplesOf(const CImage& image) {
    std::vector<float> all;
    for (int r = 0; r < image.rows; ++r) all.insert(all.end(), image.data[r], image.data[r] + image.RowLength());
    return all;
}

// Takes column c as sample c, so it fits images with one sample per pixel. The comparison is
// exact, so the value searched for must differ from the background.
std::set<std::pair<int, int>> pixelsEqualTo(const CImage& image, float value) {
    std::set<std::pair<int, int>> found;
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            if (image.data[r][c] == value) found.insert({r, c});
    return found;
}

void expectCodesOf(const CImage& result, const CImage& source) {
    EXPECT_EQ(result.color, source.color);
    EXPECT_EQ(result.format, source.format);
    EXPECT_EQ(result.type, source.type);
}

}  // namespace

TEST(Extract, CopiesWindowWithItsPlanes) {
    auto source = ramp(4, 4);
    source->mag = make_2D_float_array(4, 4);
    source->sigma = make_2D_float_array(4, 4);
    source->mag[1][2] = 7.0f;
    // The arguments are top row, left column, height and width. Sample (1, 1) of the ramp is 1 * 4
    // + 1 = 5, and mag[1][2] moves to [0][1].
    Image centre(source->Extract(1, 1, 2, 2));
    ASSERT_NE(centre, nullptr);
    expectCodesOf(*centre, *source);
    EXPECT_EQ(samplesOf(*centre), (std::vector<float>{5, 6, 9, 10}));
    ASSERT_NE(centre->mag, nullptr);
    EXPECT_EQ(centre->mag[0][1], 7.0f);
    EXPECT_EQ(centre->dir, nullptr);
    // Unlike mag, sigma is not carried over even though the source has one.
    EXPECT_EQ(centre->sigma, nullptr);

    Image colourWindow(ramp(2, 3, COLOR_RGB)->Extract(1, 1, 1, 2));
    // Row 1 starts at 9 and column 1 lies three samples further, at 12; two pixels make six
    // samples.
    EXPECT_EQ(samplesOf(*colourWindow), (std::vector<float>{12, 13, 14, 15, 16, 17}));
}

TEST(Extract, RefusesWindowsOutsideTheImage) {
    auto source = ramp(4, 4);
    // In order: 3 + 2 rows pass the end at 4, 3 + 2 columns do the same, a negative start, a
    // negative height, and a start so large that adding the height would overflow an int.
    const int windows[][4] = {{3, 0, 2, 1}, {0, 3, 1, 2}, {-1, 0, 1, 1}, {0, 0, -1, 2}, {2147483647, 0, 1, 1}};
    for (const auto& w : windows) {
        testing_support::MessageRecorder recorder;
        EXPECT_EQ(source->Extract(w[0], w[1], w[2], w[3]), nullptr);
        EXPECT_EQ(recorder.messages().size(), 1u);
    }
}

TEST(Reduce, SmoothedAndBlockModes) {
    Image flat(grey(4, 6, std::vector<float>(24, 9.0f))->Reduce(2, 1));
    ASSERT_NE(flat, nullptr);
    ASSERT_EQ(flat->rows, 2);
    ASSERT_EQ(flat->cols, 3);
    // The smoothing weights add up to 1 only within float rounding, hence the tolerance.
    for (float v : samplesOf(*flat)) EXPECT_NEAR(v, 9.0f, 1e-5);

    auto source = ramp(4, 4);
    Image means(source->Reduce(2, 0));
    expectCodesOf(*means, *source);
    // Each sample is the mean of a 2 x 2 block: (0 + 1 + 4 + 5) / 4 = 2.5.
    EXPECT_EQ(samplesOf(*means), (std::vector<float>{2.5f, 4.5f, 10.5f, 12.5f}));

    Image thirds(ramp(7, 7)->Reduce(3, 0));
    ASSERT_EQ(thirds->rows, 2);
    // The mean of a 3 x 3 block of a ramp is its centre sample: 1 * 7 + 1 = 8, then 1 * 7 + 4 =
    // 11.
    EXPECT_EQ(samplesOf(*thirds), (std::vector<float>{8, 11, 29, 32}));  // last row and column ignored

    Image none(ramp(3, 3)->Reduce(50000, 0));  // a factor past the image: empty, f * f never formed
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->rows, 0);
    EXPECT_EQ(none->cols, 0);

    // Smoothed: row and column -1 read row and column 1.
    Image smooth(ramp(2, 2)->Reduce(2, 1));
    const float sixth = 0.16666667f;
    float expected = 0.0f;
    // The weights are 2/6 for the centre, 1/6 for the four direct neighbours and 0 for the
    // corners. They are added in window order because the comparison below is exact and float sums
    // depend on order.
    const float terms[] = {0, 1 * 2 * sixth, 0, 1 * 1 * sixth, 2 * 0 * sixth, 1 * 1 * sixth, 0, 1 * 2 * sixth, 0};
    for (float t : terms) expected += t;
    EXPECT_EQ(smooth->data[0][0], expected);
}

TEST(Reduce, StretchesMagnitudeAndKeepsDirection) {
    auto source = ramp(2, 4);
    source->mag = make_2D_float_array(2, 4);
    source->dir = make_2D_float_array(2, 4);
    for (int c = 0; c < 4; ++c) {
        source->mag[0][c] = source->mag[1][c] = static_cast<float>(10 * c);
        source->dir[0][c] = source->dir[1][c] = 1.0f;
    }
    // The left block covers magnitudes 0 and 10, the right one 20 and 30. They come out as 0 and
    // 1, so the reduced plane is stretched over its own range, while direction stays as it was.
    Image reduced(source->Reduce(2, 0));
    ASSERT_NE(reduced->mag, nullptr);
    ASSERT_NE(reduced->dir, nullptr);
    EXPECT_EQ(reduced->mag[0][0], 0.0f);
    EXPECT_EQ(reduced->mag[0][1], 1.0f);
    EXPECT_EQ(reduced->dir[0][1], 1.0f);
}

TEST(ResizeFactors, BelowOneAreRefused) {
    auto source = ramp(3, 3);
    testing_support::MessageRecorder recorder;
    EXPECT_EQ(source->Reduce(0, 0), nullptr);
    EXPECT_EQ(source->Enlarge(0, 1), nullptr);
    // Float arguments are scale factors and int arguments are target sizes, so this call and the
    // next reach different overloads.
    EXPECT_EQ(source->Scale(-1.0f, 1.0f), nullptr);
    EXPECT_EQ(source->Scale(-2, 3), nullptr);
    EXPECT_EQ(recorder.messages().size(), 4u);
}

TEST(Enlarge, CopiesOrInterpolates) {
    Image blocks(grey(1, 1, {5})->Enlarge(2, 0));
    EXPECT_EQ(samplesOf(*blocks), (std::vector<float>{5, 5, 5, 5}));
    Image smooth(grey(1, 2, {0, 4})->Enlarge(2, 1));
    ASSERT_EQ(smooth->rows, 2);
    ASSERT_EQ(smooth->cols, 4);
    // The midpoint of 0 and 4 is 2; past the last sample there is nothing to blend with, so 4
    // repeats.
    EXPECT_EQ(samplesOf(*smooth), (std::vector<float>{0, 2, 4, 4, 0, 2, 4, 4}));
    Image column(grey(2, 1, {0, 8})->Enlarge(4, 1));
    // Four steps from 0 to 8 rise by 2 per row, then the last sample fills its remaining rows.
    EXPECT_EQ(samplesOf(*column), (std::vector<float>{0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6,
                                                      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}));
    Image rgb(ramp(1, 1, COLOR_RGB)->Enlarge(2, 1));
    EXPECT_EQ(rgb->color, COLOR_RGB);
    // Interpolation stays within a channel: the triple 0, 1, 2 repeats and its values never mix.
    EXPECT_EQ(samplesOf(*rgb), (std::vector<float>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}));
}

TEST(Translate, ShiftsAndZeroFills) {
    Image down(ramp(3, 2)->Translate(1, 0));
    EXPECT_EQ(samplesOf(*down), (std::vector<float>{0, 0, 0, 1, 2, 3}));
    Image left(ramp(2, 3)->Translate(0, -1));
    EXPECT_EQ(samplesOf(*left), (std::vector<float>{1, 2, 0, 4, 5, 0}));
    // The smallest int is spelled as a difference because 2147483648 does not fit an int literal.
    // Offsets this large must not wrap round and land inside the image.
    Image away(ramp(2, 2)->Translate(-2147483647 - 1, 2147483647));
    EXPECT_EQ(samplesOf(*away), (std::vector<float>(4, 0.0f)));
}

TEST(Rotate, ZeroKeepsSamplesAndQuarterTurnIsCounterClockwise) {
    auto source = ramp(5, 6);
    Image same(source->Rotate(0));
    expectCodesOf(*same, *source);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(same->data[r][c], (r == 4 || c == 5) ? 0.0f : source->data[r][c]) << r << "," << c;

    auto square = ramp(7, 7);
    // The sine and cosine of a quarter turn are not exact in floating point, so the samples are
    // compared with a tolerance.
    Image turned(square->Rotate(90));
    // One row above the centre (3, 3) shows the sample one column right of it.
    EXPECT_NEAR(turned->data[2][3], square->data[3][4], 1e-4);
    // The sample above the centre moves to its left, which fixes the direction of the turn.
    EXPECT_NEAR(turned->data[3][2], square->data[2][3], 1e-4);
}

TEST(Scale, FactorsAndSizes) {
    auto source = ramp(10, 10);
    Image doubled(source->Scale(2.0f, 0.0f));  // a zero column factor takes the row factor
    ASSERT_EQ(doubled->rows, 20);
    ASSERT_EQ(doubled->cols, 20);
    for (int i = 0; i < 20; ++i)
        for (int edge : {18, 19}) {
            EXPECT_EQ(doubled->data[edge][i], 0.0f);
            EXPECT_EQ(doubled->data[i][edge], 0.0f);
        }
    // Position (3, 5) maps back to (1.5, 2.5), the mean of 12, 22, 13 and 23, which is 17.5. The
    // expression is written out in this form because the comparison is exact.
    EXPECT_EQ(doubled->data[3][5], 0.5f * (source->data[1][2] + source->data[2][2]) * 0.5f +
                                       0.5f * (source->data[1][3] + source->data[2][3]) * 0.5f);
    EXPECT_EQ(doubled->data[4][6], source->data[2][3]);

    // Integers ask for a size: 20 x 20 from 10 x 10 is the same as a factor of 2.
    Image sized(source->Scale(20, 20));
    EXPECT_EQ(samplesOf(*sized), samplesOf(*doubled));
    Image narrow(source->Scale(0.5f, 0.25f));
    EXPECT_EQ(narrow->rows, 5);
    // 10 * 0.25 = 2.5 is cut down to 2 columns.
    EXPECT_EQ(narrow->cols, 2);
    // Dividing by the factors maps (1, 1) back to (1 / 0.5, 1 / 0.25) = (2, 4).
    EXPECT_EQ(narrow->data[1][1], source->data[2][4]);
}

TEST(DrawCross, SetsBothArms) {
    CImage image(11, 11, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    image.DrawCross(5, 5, 1.0f, 2);
    std::set<std::pair<int, int>> expected;
    for (int i = 3; i <= 7; ++i) {
        expected.insert({i, 5});
        expected.insert({5, i});
    }
    EXPECT_EQ(pixelsEqualTo(image, 1.0f), expected);
}

TEST(DrawLine, ClipsToTheImage) {
    CImage image(10, 10, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    image.DrawLine(-1000000, 5, 1000000, 5, 2.0f);  // far longer than the image has pixels
    std::set<std::pair<int, int>> column;
    for (int r = 0; r < 10; ++r) column.insert({r, 5});
    EXPECT_EQ(pixelsEqualTo(image, 2.0f), column);

    image.DrawLine(0, 0, 9, 9, 3.0f);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(image.data[i][i], 3.0f);

    testing_support::MessageRecorder recorder;
    // The ends lie 4,000,000,000 rows apart, more than an int can hold.
    image.DrawLine(-2000000000, -2000000000, 2000000000, 2000000000, 4.0f);
    image.DrawCross(0, 0, 5.0f, 2147483647);
    EXPECT_EQ(recorder.messages().size(), 3u);  // refused, not gigabytes of points
    EXPECT_TRUE(pixelsEqualTo(image, 4.0f).empty());
    EXPECT_TRUE(pixelsEqualTo(image, 5.0f).empty());
}

TEST(DrawCircle, PointsLieOnTheRadiusAndStayInside) {
    CImage image(21, 21, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    image.DrawCircle(10, 10, 6.0f, 1.0f);
    const auto points = pixelsEqualTo(image, 1.0f);
    EXPECT_GT(points.size(), 20u);
    for (const auto& [r, c] : points) {
        const double distance = std::hypot(r - 10, c - 10);
        // Rounding moves each coordinate by up to 0.5, so a point can sit up to about 0.71 off the
        // circle.
        EXPECT_LE(std::fabs(distance - 6.0), 0.75) << r << "," << c;
    }
    EXPECT_TRUE(points.count({16, 10}) && points.count({4, 10}) && points.count({10, 16}) && points.count({10, 4}));

    CImage corner(5, 5, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    corner.DrawCircle(0, 0, 3.0f, 1.0f);  // three quarters fall outside
    // A radius beyond the int range must end without disturbing the points already drawn.
    corner.DrawCircle(0, 0, 3e9f, 1.0f);
    EXPECT_EQ(corner.data[3][0], 1.0f);
    EXPECT_EQ(corner.data[0][3], 1.0f);
}

TEST(DrawCircle, AngleIsSinglePrecision) {
    // At 30 and 60 degrees the offsets sit a hair off 50.5: the float angle
    // puts them on (87, 51) and (50, 87); a double angle would give
    // (87, 50) and (51, 87).
    CImage image(102, 102, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    image.DrawCircle(0, 0, 101.0f, 1.0f);
    const auto points = pixelsEqualTo(image, 1.0f);
    EXPECT_TRUE(points.count({87, 51}));
    EXPECT_TRUE(points.count({50, 87}));
    EXPECT_FALSE(points.count({87, 50}));
    EXPECT_FALSE(points.count({51, 87}));
}

TEST(FillConvexObject, FillsBetweenFirstAndLast) {
    auto rows = grey(3, 6, {0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 2, 1});
    rows->FillConvexObject(1.0f);
    // Each row is filled on its own: row 0 from column 1 to 4, row 1 has a single pixel and stays,
    // and in row 2 the 2 between the ends is overwritten.
    EXPECT_EQ(samplesOf(*rows), (std::vector<float>{0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
}

TEST(FillObject, FillsInsideRingOnly) {
    // A ring of 9 around a 3 x 3 inside, with outside pixels left at 0.
    auto image = grey(7, 7, std::vector<float>(49, 0.0f));
    for (int i = 1; i <= 5; ++i) image->data[1][i] = image->data[5][i] = image->data[i][1] = image->data[i][5] = 9.0f;
    image->data[3][3] = 4.0f;  // any value other than the fill value or the boundary is filled over
    image->FillObject(2, 2, 7.0f, 9.0f);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            const bool ring = (r == 1 || r == 5 || c == 1 || c == 5) && r >= 1 && r <= 5 && c >= 1 && c <= 5;
            const bool inside = r >= 2 && r <= 4 && c >= 2 && c <= 4;
            EXPECT_EQ(image->data[r][c], ring ? 9.0f : inside ? 7.0f : 0.0f) << r << "," << c;
        }

    const std::vector<float> before = samplesOf(*image);
    image->FillObject(1, 1, 7.0f, 9.0f);   // a boundary seed
    image->FillObject(-1, 80, 7.0f, 9.0f); // a seed outside
    EXPECT_EQ(samplesOf(*image), before);
}

TEST(FillObject, LargeAreasAndNanValuesTerminate) {
    CImage big(1500, 1500, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    big.FillObject(750, 3, 1.0f, 2.0f);  // a depth no call stack could hold
    EXPECT_EQ(big.data[0][0], 1.0f);
    EXPECT_EQ(big.data[1499][1499], 1.0f);

    CImage small(3, 3, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    // NaN never equals itself, so a fill that knew finished pixels only by their value would visit
    // them forever.
    small.FillObject(1, 1, std::nanf(""), 5.0f);
    EXPECT_TRUE(std::isnan(small.data[2][2]));
}

TEST(Transforms, KeepTheSourceAndItsCodes) {
    auto source = ramp(6, 8, COLOR_RGB);
    const std::vector<float> before = samplesOf(*source);
    std::vector<Image> results;
    results.emplace_back(source->Extract(0, 0, 3, 3));
    results.emplace_back(source->Reduce(2, 1));
    results.emplace_back(source->Enlarge(3, 1));
    results.emplace_back(source->Translate(1, 1));
    results.emplace_back(source->Rotate(30));
    results.emplace_back(source->Scale(1.5f, 0.5f));
    results.emplace_back(source->Scale(3, 4));
    for (const Image& result : results) {
        ASSERT_NE(result, nullptr);
        expectCodesOf(*result, *source);
    }
    EXPECT_EQ(samplesOf(*source), before);
}
