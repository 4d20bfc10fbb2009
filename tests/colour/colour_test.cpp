/*
 * Checks the conversions between RGB and L*u*v*, and between grey and colour images, against
 * values worked out in the test itself. For RGB to L*u*v*, a double-precision reference is
 * computed for each colour and the delivered floats must be whole numbers that round it. The same
 * reference serves the single-colour function and the image method. The inverse and the grey
 * conversions are checked on small cases with known answers. Images returned by pointer are owned
 * by the test, which puts them in a unique_ptr.
 */
#include "pixmill/colour.h"
#include "pixmill/image.h"

#include "recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Independent double-precision evaluation of the L*u*v* formulas, from the
// unit-scale matrix. Returns unrounded L, u, v.
struct Luv {
    double L, u, v;
};

Luv referenceLuv(double R, double G, double B, double k) {
    const double X = (0.4125 * R + 0.3576 * G + 0.1804 * B) / 255.0;
    const double Y = (0.2125 * R + 0.7154 * G + 0.0721 * B) / 255.0;
    const double Z = (0.0193 * R + 0.1192 * G + 0.9502 * B) / 255.0;
    const double L = Y > 0.008856 ? 116.0 * std::cbrt(k / 255.0) - 16.0 : 903.3 * Y;
    const double D = X + 15.0 * Y + 3.0 * Z;
    // With channels from 0 up, D is zero for black alone. L is then 0 as well, so these
    // substitutes only prevent a division by zero.
    const double up = D != 0.0 ? 4.0 * X / D : 4.0;
    const double vp = D != 0.0 ? 9.0 * Y / D : 0.6;
    return {L, 13.0 * L * (up - 0.1978), 13.0 * L * (vp - 0.4683)};
}

// The 8-bit lightness k is Y * 255 rounded, an exact half away from zero
// (Y * 255 is Y / 10000 exactly, in integers).
std::vector<Luv> referenceCandidates(int R, int G, int B) {
    // The weights are scaled by 10000 to stay in integers; the largest sum, 2550000, fits a 32-bit
    // long. For (0, 40, 40) the sum is 315000, and (315000 + 5000) / 10000 = 32: the half goes up
    // with no floating-point doubt.
    const long Y = 2125L * R + 7154L * G + 721L * B;
    const double k = static_cast<double>((Y + 5000) / 10000);
    // A list of one, since the half case is already decided; matchesReference would accept a match
    // with any entry.
    return {referenceLuv(R, G, B, k)};
}

// Each delivered value is a rounding of the exact one: within half a unit,
// plus the cube-root exponent 0.333333 and single-precision slack.
bool roundsTo(const Luv& exact, float L, float u, float v) {
    constexpr double slack = 0.5 + 2e-3;
    // Being close is not enough: the comparisons with std::round also reject a value such as 41.9,
    // which lies within the slack of 42.08 but is not whole.
    return std::fabs(L - exact.L) <= slack && std::fabs(u - exact.u) <= slack && std::fabs(v - exact.v) <= slack &&
           L == std::round(L) && u == std::round(u) && v == std::round(v);
}

bool matchesReference(int R, int G, int B, float L, float u, float v) {
    for (const Luv& candidate : referenceCandidates(R, G, B))
        if (roundsTo(candidate, L, u, v)) return true;
    return false;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Not every compiler knows __has_feature, so its call stands in an inner #if that the others skip
// without parsing it.
#define COLOUR_TEST_SANITIZED 1
#endif
#endif
#if defined(TANDOR_SANITIZED_BUILD) || defined(__SANITIZE_ADDRESS__) || defined(COLOUR_TEST_SANITIZED)
// About 173000 of the 16.7 million colours remain. The stride is odd, so blue, the low byte, still
// runs through all 256 values.
constexpr int kColourStride = 97;  // a spread-out subset under the sanitizers
#else
constexpr int kColourStride = 1;
#endif

// Samples come row by row, red, green, blue for each pixel. The vector must hold 3 * rows * cols
// of them, as the index is not checked.
std::unique_ptr<CImage> colourImage(int rows, int cols, const std::vector<float>& samples) {
    auto image = std::make_unique<CImage>(rows, cols, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < 3 * cols; ++i) image->data[r][i] = samples[static_cast<std::size_t>(r * 3 * cols + i)];
    return image;
}

std::unique_ptr<CImage> greyImage(int rows, int cols, const std::vector<float>& samples) {
    auto image = std::make_unique<CImage>(rows, cols, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) image->data[r][c] = samples[static_cast<std::size_t>(r * cols + c)];
    return image;
}

}  // namespace

TEST(RgbToLuv, KnownColours) {
    struct Case {
        float R, G, B, L, u, v;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},          // D = 0 takes the fixed u', v'; L = 0 cancels them
        {255, 255, 255, 100, 0, 0},  // k = 255; u, v about 0.065 and 0.059 before rounding
        {1, 1, 1, 4, 0, 0},          // dark: L = 903.3 y, about 3.54
        {0, 40, 40, 42, -33, -7},    // y * 255 is exactly 31.5: k = 32, not 31 (L 41)
    };
    for (const Case& c : cases) {
        // No case expects -1, so an output that was never written is noticed.
        float L = -1, u = -1, v = -1;
        RGB_to_LUV(c.R, c.G, c.B, &L, &u, &v);
        EXPECT_EQ(L, c.L) << c.R << "," << c.G << "," << c.B;
        EXPECT_EQ(u, c.u) << c.R << "," << c.G << "," << c.B;
        EXPECT_EQ(v, c.v) << c.R << "," << c.G << "," << c.B;
    }
}

TEST(RgbToLuv, EveryColourAgreesWithDoublePrecisionFormulas) {
    int mismatches = 0;
    // A colour is packed as red, green, blue from the high byte down, so the loop covers the whole
    // cube when the stride is 1.
    for (int packed = 0; packed < (1 << 24); packed += kColourStride) {
        const int R = packed >> 16, G = (packed >> 8) & 0xFF, B = packed & 0xFF;
        float L, u, v;
        RGB_to_LUV(static_cast<float>(R), static_cast<float>(G), static_cast<float>(B), &L, &u, &v);
        // The counter moves on a mismatch alone, because && stops before it otherwise. Five are
        // printed; the total is checked after the loop.
        if (!matchesReference(R, G, B, L, u, v) && ++mismatches <= 5)
            ADD_FAILURE() << "(" << R << ", " << G << ", " << B << ") gave " << L << " " << u << " " << v;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(RgbToLuv, ImageFormAgreesWithFormulasAndHasNoPixelType) {
    // One 256 x 256 image per red value, blue along the columns.
    const int redStep = kColourStride == 1 ? 1 : 17;
    // A step of 17 gives 16 images, for red 0, 17, 34 and so on up to 255, both ends included.
    for (int R = 0; R < 256; R += redStep) {
        CImage source(256, 256, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
        for (int G = 0; G < 256; ++G)
            for (int B = 0; B < 256; ++B) {
                float* p = source.data[G] + 3 * B;
                p[0] = static_cast<float>(R);
                p[1] = static_cast<float>(G);
                p[2] = static_cast<float>(B);
            }
        std::unique_ptr<CImage> luv(source.RGB_to_LUV());
        ASSERT_NE(luv, nullptr);
        ASSERT_EQ(luv->color, COLOR_RGB);
        ASSERT_EQ(luv->format, 0);
        ASSERT_EQ(luv->type, 0);
        for (int G = 0; G < 256; ++G)
            for (int B = 0; B < 256; ++B) {
                const float* p = luv->data[G] + 3 * B;
                ASSERT_TRUE(matchesReference(R, G, B, p[0], p[1], p[2]))
                    << "(" << R << ", " << G << ", " << B << ") gave " << p[0] << " " << p[1] << " " << p[2];
            }
        EXPECT_EQ(source.data[255][3 * 255], static_cast<float>(R));  // the source is untouched
    }
}

TEST(RgbToLuv, ImageFormRefusesGreyImages) {
    // Created before the call so that it can collect the message. A refusal is a null result
    // together with exactly one message.
    testing_support::MessageRecorder recorder;
    auto grey = greyImage(1, 2, {1, 2});
    EXPECT_EQ(grey->RGB_to_LUV(), nullptr);
    ASSERT_EQ(recorder.messages().size(), 1u);
}

TEST(LuvToRgb, KnownValues) {
    struct Case {
        float L, u, v, R, G, B, tolerance;
    } cases[] = {
        {0.05f, 10, 10, 0, 0, 0, 0},             // below 0.1: black
        {100, 0, 0, 254.86f, 255, 255, 0.01f},   // green and blue clamped from slightly above 255
        {-5, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        float R = -1, G = -1, B = -1;
        LUV_to_RGB(c.L, c.u, c.v, &R, &G, &B);
        EXPECT_NEAR(R, c.R, c.tolerance) << c.L;
        EXPECT_NEAR(G, c.G, c.tolerance) << c.L;
        EXPECT_NEAR(B, c.B, c.tolerance) << c.L;
    }
}

TEST(LuvToRgb, InvertsRgbToLuvUpToItsRounding) {
    // Each channel takes 16, 56, 96, 136, 176 and 216, which makes 216 colours. The darkest are
    // left out: u and v are multiples of 13 L, so their rounding weighs most where L is small.
    for (int R = 16; R < 256; R += 40)
        for (int G = 16; G < 256; G += 40)
            for (int B = 16; B < 256; B += 40) {
                float L, u, v, r, g, b;
                RGB_to_LUV(static_cast<float>(R), static_cast<float>(G), static_cast<float>(B), &L, &u, &v);
                LUV_to_RGB(L, u, v, &r, &g, &b);
                EXPECT_NEAR(r, R, 8.0) << R << "," << G << "," << B;
                EXPECT_NEAR(g, G, 8.0) << R << "," << G << "," << B;
                EXPECT_NEAR(b, B, 8.0) << R << "," << G << "," << B;
                // The tolerance alone would let 255.5 or more pass near the top; the result must
                // also be clamped to the byte range.
                EXPECT_TRUE(r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255);
            }
}

TEST(MakeGray, AveragesBlueGreenRed) {
    auto colour = colourImage(1, 2, {30, 60, 90, 0, 0, 255});
    std::unique_ptr<CImage> grey(colour->MakeGray());
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->color, COLOR_GREY);
    EXPECT_EQ(grey->format, FORMAT_PPM);
    EXPECT_EQ(grey->type, PIXEL_FLOAT);
    // 180 * 0.33333334f is about 60.0000018, and the nearest float is 60 itself, so exact equality
    // holds.
    EXPECT_EQ(grey->data[0][0], 60.0f);
    EXPECT_EQ(grey->data[0][1], static_cast<float>(255.0 * 0.33333334f));
    EXPECT_EQ(colour->data[0][0], 30.0f);
}

TEST(MakeColor, CopiesOrStretchesToByteRange) {
    struct Case {
        std::vector<float> grey;
        int scale;
        std::vector<float> expected;
    } cases[] = {
        {{10, 20, 30}, 1, {0, 127.5f, 255}},
        {{10, 20, 30}, 0, {10, 20, 30}},
        {{7, 7, 7}, 1, {0, 0, 0}},  // a constant image has no range: black
    };
    // With scale 1 the range 10 to 20 to 30 maps to 0, 127.5 and 255. The middle value keeps its
    // fraction although the result is marked PIXEL_UINT8.
    for (const Case& c : cases) {
        auto grey = greyImage(1, 3, c.grey);
        std::unique_ptr<CImage> colour(grey->MakeColor(c.scale));
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(colour->color, COLOR_RGB);
        EXPECT_EQ(colour->type, PIXEL_UINT8);
        EXPECT_EQ(colour->format, FORMAT_PGM);
        // Each grey sample is repeated in the three channels of its pixel.
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(colour->data[0][3 * x + k], c.expected[static_cast<std::size_t>(x)]);
        EXPECT_EQ(grey->data[0][0], c.grey[0]);
    }
}
