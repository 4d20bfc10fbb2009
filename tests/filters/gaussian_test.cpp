/*
 * Checks the recursive Gaussian and derivative filters, from their coefficients up to the combined
 * operations. The functions ga and fdga fill a 5 x 5 table, apply_IIR4_filter_x and
 * apply_IIR4_filter_y run it over the lines of an image, and smoothing and the first derivatives
 * chain two such passes. OracleLine and OraclePass repeat a pass sample by sample, and most
 * comparisons with them demand identical bits. The order of the operations and the places where
 * the oracle rounds to float are therefore part of what is tested.
 */
#include "filters_fixtures.h"

#include "pixmill/image.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

using namespace filters_test;

namespace {

// The recursions written out plainly from their definition, with explicit
// border rules, as an oracle for the library's (blocked, vectorised) passes.
std::vector<float> OracleLine(float** t, const std::vector<float>& x) {
    // Table row 0 weighs the input of the forward recursion and row 1 its earlier outputs; rows 2
    // and 3 do the same for the backward recursion. The slot t[2][0] holds the common divisor.
    const long n = static_cast<long>(x.size());
    // Input beyond an end repeats the end sample: for n = 5, X(-2) is x[0] and X(7) is x[4].
    auto X = [&](long i) -> double { return x[static_cast<std::size_t>(std::clamp(i, 0L, n - 1))]; };
    std::vector<float> plus(x.size()), minus(x.size()), out(x.size());
    // Earlier outputs beyond the end count as 0, unlike the input. The recursion thus starts from
    // rest, and a constant line comes out lower near its ends.
    auto P = [&](long i) -> double { return i < 0 ? 0.0 : plus[static_cast<std::size_t>(i)]; };
    auto M = [&](long i) -> double { return i >= n ? 0.0 : minus[static_cast<std::size_t>(i)]; };
    // The sum is formed in double, but each output is rounded to float before it is fed back.
    // Keeping the history in double would change the low bits of later samples.
    for (long i = 0; i < n; ++i)
        plus[static_cast<std::size_t>(i)] = static_cast<float>(
            double(t[0][0]) * X(i) + double(t[0][1]) * X(i - 1) + double(t[0][2]) * X(i - 2) +
            double(t[0][3]) * X(i - 3) - double(t[1][1]) * P(i - 1) - double(t[1][2]) * P(i - 2) -
            double(t[1][3]) * P(i - 3) - double(t[1][4]) * P(i - 4));
    // The loop runs downwards because M(i + 1) to M(i + 4) must be finished first. X(i) itself is
    // absent here, since the forward recursion has already counted it.
    for (long i = n - 1; i >= 0; --i)
        minus[static_cast<std::size_t>(i)] = static_cast<float>(
            double(t[2][1]) * X(i + 1) + double(t[2][2]) * X(i + 2) + double(t[2][3]) * X(i + 3) +
            double(t[2][4]) * X(i + 4) - double(t[3][1]) * M(i + 1) - double(t[3][2]) * M(i + 2) -
            double(t[3][3]) * M(i + 3) - double(t[3][4]) * M(i + 4));
    for (long i = 0; i < n; ++i) {
        const auto u = static_cast<std::size_t>(i);
        // Both halves are added in double and divided before the only rounding of this step.
        out[u] = static_cast<float>((double(plus[u]) + double(minus[u])) / double(t[2][0]));
    }
    return out;
}

std::unique_ptr<CImage> OraclePass(const CImage& source, float** t, bool alongRows) {
    auto out = std::make_unique<CImage>(source.rows, source.cols, source.color, source.format, source.type);
    const int channels = source.color == COLOR_RGB ? 3 : 1;
    if (alongRows) {
        for (int r = 0; r < source.rows; ++r)
            for (int ch = 0; ch < channels; ++ch) {
                // A line is collected per channel: with three channels, column 2 of channel 1 is
                // sample 3 * 2 + 1 = 7 of the row.
                std::vector<float> line;
                for (int c = 0; c < source.cols; ++c) line.push_back(source.data[r][channels * c + ch]);
                const auto filtered = OracleLine(t, line);
                for (int c = 0; c < source.cols; ++c) out->data[r][channels * c + ch] = filtered[c];
            }
    } else {
        // Walking the full row length treats the channels of a colour column as separate lines, so
        // this branch needs no channel loop.
        for (int c = 0; c < source.RowLength(); ++c) {
            std::vector<float> line;
            for (int r = 0; r < source.rows; ++r) line.push_back(source.data[r][c]);
            const auto filtered = OracleLine(t, line);
            for (int r = 0; r < source.rows; ++r) out->data[r][c] = filtered[r];
        }
    }
    return out;
}

}  // namespace

TEST(Coefficients, SigmaOneTable) {
    Table gaussian, derivative;
    ga(1.0f, gaussian);
    fdga(1.0f, derivative);
    struct Case { const char* name; float** t; int row, col; float expected, tolerance; } cases[] = {
        {"ga f0", gaussian, 0, 0, 0.9997f, 0.0f},
        {"ga d1", gaussian, 1, 1, -0.12374f, 5e-6f},
        {"ga d4", gaussian, 1, 4, 0.000901f, 5e-7f},
        {"ga K", gaussian, 2, 0, 2.1568f, 5e-5f},
        {"fdga f0", derivative, 0, 0, 0.0022f, 0.0f},
        {"fdga d1", derivative, 1, 1, -0.12894f, 5e-6f},
        {"fdga K", derivative, 2, 0, -2.3340f, 5e-5f},
    };
    // A tolerance of 0 demands the exact float, which suits the two f0 entries; the other
    // constants are compared within a small margin.
    for (const Case& c : cases) EXPECT_NEAR(c.t[c.row][c.col], c.expected, c.tolerance) << c.name;

    // The anti-causal rows follow from the causal ones in single precision.
    for (float** t : {gaussian.t, derivative.t})
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(t[3][j], t[1][j]);
    // The backward weights are the forward ones minus feedback times f0, with the sign reversed
    // for the odd derivative filter. Exact equality holds only if the library computes them in
    // float in this order.
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(gaussian[2][j], gaussian[0][j] - gaussian[1][j] * gaussian[0][0]);
        EXPECT_EQ(derivative[2][j], -(derivative[0][j] - derivative[1][j] * derivative[0][0]));
    }
    // Row 0 ends at index 3, so for index 4 just the product remains: for ga it is about -0.000901
    // * 0.9997.
    EXPECT_EQ(gaussian[2][4], -gaussian[1][4] * gaussian[0][0]);
    EXPECT_EQ(derivative[2][4], derivative[1][4] * derivative[0][0]);
}

TEST(Passes, ImpulseResponsesAlongBothAxes) {
    // Fifty samples on both sides of the impulse keep the line ends away from the samples that are
    // compared with constants.
    constexpr int n = 101, centre = 50;
    auto row = Grey(1, n), column = Grey(n, 1);
    row->data[0][centre] = 1.0f;
    column->data[centre][0] = 1.0f;
    struct Case { const char* name; void (*fill)(float, float**); float atCentre, before, after; } cases[] = {
        {"ga", ga, 0.4635f, 0.2813f, 0.2813f},
        {"fdga", fdga, -0.0009f, -0.2601f, 0.2601f},  // f0 = 0.0022 leaves a trace at the impulse
    };
    for (const Case& c : cases) {
        Table t;
        c.fill(1.0f, t);
        const std::unique_ptr<CImage> x(row->apply_IIR4_filter_x(t));
        const std::unique_ptr<CImage> y(column->apply_IIR4_filter_y(t));
        ASSERT_TRUE(x && y);
        EXPECT_NEAR(x->data[0][centre], c.atCentre, 2e-4f) << c.name;
        EXPECT_NEAR(x->data[0][centre - 1], c.before, 2e-4f) << c.name;
        EXPECT_NEAR(x->data[0][centre + 1], c.after, 2e-4f) << c.name;
        // Symmetric (ga) or odd (fdga) about the impulse, and the same along y.
        const float parity = c.fill == ga ? 1.0f : -1.0f;
        // Forward and backward recursions produce the two sides separately, so symmetry is checked
        // within a tolerance and not exactly.
        for (int d = 1; d < 10; ++d)
            EXPECT_NEAR(x->data[0][centre + d], parity * x->data[0][centre - d], 2e-3f) << c.name << " " << d;
        // Both axes must carry out the same arithmetic in the same order, hence the exact
        // comparison.
        for (int i = 0; i < n; ++i) EXPECT_EQ(x->data[0][i], y->data[i][0]) << c.name << " " << i;
    }
}

TEST(Passes, GainOfAConstantLine) {
    struct Case { float sigma, gain; } cases[] = {{0.5f, 0.745f}, {1.0f, 1.162f}, {2.0f, 1.394f}, {8.0f, 1.49f}};
    // The filter does not have unit gain: a line of ones becomes about 1.162 at sigma 1 and 1.394
    // at sigma 2. Sample 200 of 400 is far enough inside to be free of end effects.
    auto line = Grey(1, 400, 1.0f);
    for (const Case& c : cases) {
        Table t;
        ga(c.sigma, t);
        const std::unique_ptr<CImage> out(line->apply_IIR4_filter_x(t));
        EXPECT_NEAR(out->data[0][200], c.gain, 0.005f) << c.sigma;
        if (c.sigma >= 2.0f) {
            EXPECT_LT(out->data[0][0], out->data[0][200]) << "the recursions start from zero";
        }
    }
}

TEST(Derivatives, HorizontalRamp) {
    struct Case { float sigma, slope; } cases[] = {{1.0f, -0.64f}, {2.0f, -0.73f}};
    auto ramp = Grey(60, 60);
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 60; ++c) ramp->data[r][c] = static_cast<float>(c);
    // The ramp rises by 1 per column and yet the expected values are negative: fdga weighs the
    // sample before the current one positively and the one after it negatively. The magnitude also
    // depends on sigma, so the result is no plain slope.
    for (const Case& c : cases) {
        const std::unique_ptr<CImage> dx(ramp->first_derivative_x(c.sigma));
        const std::unique_ptr<CImage> dy(ramp->first_derivative_y(c.sigma));
        ASSERT_TRUE(dx && dy);
        for (int r = 20; r < 40; r += 5)
            for (int col = 20; col < 40; col += 5) {
                // Rows and columns from 20 to 35 keep the samples clear of the image ends.
                EXPECT_NEAR(dx->data[r][col], c.slope, 0.01f) << c.sigma;
                // Not exactly 0: the derivative pass lets f0 / K of a constant through.
                EXPECT_NEAR(dy->data[r][col], 0.0f, 1e-3f * col) << c.sigma;
            }
    }
}

TEST(Passes, MatchTheOracleBitForBitAtEverySize) {
    // Sizes around the vector width, the 16-row groups and the column blocks.
    const int sizes[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 21, 33};
    Table gaussian, derivative;
    ga(1.7f, gaussian);
    fdga(2.3f, derivative);
    unsigned seed = 1;
    for (int rows : sizes)
        for (int cols : sizes)
            for (float** t : {gaussian.t, derivative.t}) {
                // The seed advances with each case, so sizes and tables are tried on different
                // data.
                const auto image = Random(rows, cols, COLOR_GREY, seed++);
                const std::unique_ptr<CImage> x(image->apply_IIR4_filter_x(t));
                const std::unique_ptr<CImage> y(image->apply_IIR4_filter_y(t));
                EXPECT_TRUE(SameBits(*x, *OraclePass(*image, t, true))) << rows << "x" << cols << " along x";
                EXPECT_TRUE(SameBits(*y, *OraclePass(*image, t, false))) << rows << "x" << cols << " along y";
            }
    // A wide image crosses several column blocks.
    const auto wide = Random(9, 700, COLOR_GREY, 99);
    // Just the pass along y is repeated at this width, because it is the one that works in column
    // blocks.
    const std::unique_ptr<CImage> y(wide->apply_IIR4_filter_y(gaussian));
    EXPECT_TRUE(SameBits(*y, *OraclePass(*wide, gaussian, false)));
}

TEST(Passes, ColourChannelsAreFilteredApart) {
    Table t;
    ga(1.5f, t);
    const auto image = Random(11, 13, COLOR_RGB, 7);
    const std::unique_ptr<CImage> x(image->apply_IIR4_filter_x(t));
    const std::unique_ptr<CImage> y(image->apply_IIR4_filter_y(t));
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->color, COLOR_RGB);
    // The oracle filters the channels one by one, so a leak from one channel into its neighbour
    // would show in the bits.
    EXPECT_TRUE(SameBits(*x, *OraclePass(*image, t, true)));
    EXPECT_TRUE(SameBits(*y, *OraclePass(*image, t, false)));
}

TEST(Passes, ResultKeepsTheSourceDescriptionAndEmptyImagesStayEmpty) {
    Table t;
    ga(1.0f, t);
    CImage source(3, 4, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    const std::unique_ptr<CImage> out(source.apply_IIR4_filter_x(t));
    EXPECT_EQ(out->format, FORMAT_PGM);
    EXPECT_EQ(out->type, PIXEL_UINT8);
    // An image without rows must still give a result object with zero rows; null would mean
    // failure.
    CImage empty(0, 0, COLOR_GREY, FORMAT_MPJ, PIXEL_FLOAT);
    const std::unique_ptr<CImage> results[] = {std::unique_ptr<CImage>(empty.apply_IIR4_filter_y(t)),
                                               std::unique_ptr<CImage>(empty.smooth_image(2.0f))};
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->rows, 0);
    }
}

TEST(Filters, LeaveTheSourceUnchanged) {
    const auto grey = Random(23, 19, COLOR_GREY, 3);
    const auto colour = Random(23, 19, COLOR_RGB, 4);
    Table t;
    ga(1.0f, t);
    // The operations return an image that the caller owns, and the loop below wraps it in
    // unique_ptr at once.
    const std::function<CImage*(const CImage&)> operations[] = {
        [&](const CImage& i) { return i.apply_IIR4_filter_x(t); },
        [&](const CImage& i) { return i.apply_IIR4_filter_y(t); },
        [](const CImage& i) { return i.first_derivative_x(1.5f); },
        [](const CImage& i) { return i.first_derivative_y(1.5f); },
        [](const CImage& i) { return i.smooth_image(2.0f); },
    };
    for (const CImage* source : {grey.get(), colour.get()}) {
        // The copy is made once, ahead of the five operations. It has to own its samples, since
        // sharing them with the source would make the comparison hold trivially.
        const CImage before(source);
        for (const auto& operation : operations) {
            const std::unique_ptr<CImage> result(operation(*source));
            ASSERT_TRUE(result);
            EXPECT_TRUE(SameBits(*source, before));
        }
    }
}

TEST(SmoothImage, GreyIsBothPassesWithoutStretch) {
    const auto image = Random(17, 29, COLOR_GREY, 5);
    Table t;
    ga(2.5f, t);
    const std::unique_ptr<CImage> smooth(image->smooth_image(2.5f));
    // The x pass comes first; the reverse order would round differently. Equal bits also show that
    // grey results are not scaled to a fixed range.
    EXPECT_TRUE(SameBits(*smooth, *OraclePass(*OraclePass(*image, t, true), t, false)));
}

TEST(Derivatives, AreTheTwoPassesHalvedBitForBit) {
    const auto image = Random(21, 26, COLOR_GREY, 8);
    Table gaussian, derivative;
    ga(1.3f, gaussian);
    fdga(1.3f, derivative);
    // Takes the image by value and hands it back, so ownership passes through. Multiplying by 0.5
    // just lowers the exponent of ordinary floats and adds no rounding.
    auto halved = [](std::unique_ptr<CImage> i) {
        for (int r = 0; r < i->rows; ++r)
            for (int c = 0; c < i->cols; ++c) i->data[r][c] *= 0.5f;
        return i;
    };
    // In both directions the derivative pass runs first and the Gaussian pass across it second;
    // the bitwise comparison depends on that order.
    const auto dx = halved(OraclePass(*OraclePass(*image, derivative, true), gaussian, false));
    const auto dy = halved(OraclePass(*OraclePass(*image, derivative, false), gaussian, true));
    EXPECT_TRUE(SameBits(*std::unique_ptr<CImage>(image->first_derivative_x(1.3f)), *dx));
    EXPECT_TRUE(SameBits(*std::unique_ptr<CImage>(image->first_derivative_y(1.3f)), *dy));
}

TEST(SmoothImage, ColourChannelsSpanTheByteRange) {
    testing_support::TempDir dir;
    const std::string path = dir.file("rose.ppm");
    // The external program writes its built-in sample picture to the temporary directory. The
    // assertion ends the test here if that fails, since nothing below could run.
    ASSERT_EQ(testing_support::Run("/usr/bin/convert rose: " + path), 0);
    CImage rose;
    ASSERT_TRUE(rose.ReadImage(path.c_str()));
    ASSERT_EQ(rose.color, COLOR_RGB);
    const std::unique_ptr<CImage> smooth(rose.smooth_image(3.0f));
    ASSERT_TRUE(smooth);
    EXPECT_EQ(smooth->color, COLOR_RGB);
    for (int ch = 0; ch < 3; ++ch) {
        float low = 1e9f, high = -1e9f;
        for (int r = 0; r < rose.rows; ++r)
            for (int c = 0; c < rose.cols; ++c) {
                low = std::min(low, smooth->data[r][3 * c + ch]);
                high = std::max(high, smooth->data[r][3 * c + ch]);
            }
        // Each channel must reach both ends exactly, so the stretch works with the minimum and
        // maximum of that channel. A common stretch would normally leave some channel short of 0
        // or 255.
        EXPECT_EQ(low, 0.0f) << ch;
        EXPECT_EQ(high, 255.0f) << ch;
    }
}
