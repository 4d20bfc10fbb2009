// Grey/colour layout conversions and RGB <-> L*u*v*.
#include "pixmill/colour.h"
#include "pixmill/image.h"

#include "framework/message.h"
#include "fresh_pages.h"
#include "parallel.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>

namespace {

constexpr float kOneThird = 0.33333334f;

// RGB to XYZ, scaled by 10000; the sums are 10000 * 255 times unit-scale XYZ.
constexpr int kRgbToXyz[3][3] = {{4125, 3576, 1804}, {2125, 7154, 721}, {193, 1192, 9502}};
// XYZ to RGB for unit-scale XYZ.
constexpr double kXyzToRgb[3][3] = {{3.2405, -1.5371, -0.4985}, {-0.9693, 1.876, 0.0416}, {0.0556, -0.204, 1.0573}};

constexpr double kWhiteU = 0.1978;
constexpr double kWhiteV = 0.4683;
constexpr double kDarkThreshold = 0.008856;
constexpr double kDarkSlope = 903.3;
// 1 / (255 * 10000) as the single-precision constant, which lies just above
// it: a Y of exactly (k + 1/2) * 10000 then gives lightness k + 1.
constexpr double kInverseScale = 3.9215686e-7f;

double roundHalfAway(double value) { return std::round(value); }

// L* of the 8-bit lightness k.
double lightnessOf(double k) { return 116.0 * std::pow(k * 0.003921569, 0.333333) - 16.0; }

struct Xyz {
    double X, Y, Z;
};

// The integer coefficients times float samples, as float arithmetic.
Xyz xyzOf(float R, float G, float B) {
    Xyz xyz{};
    double* out[3] = {&xyz.X, &xyz.Y, &xyz.Z};
    for (int i = 0; i < 3; ++i)
        *out[i] = static_cast<double>(kRgbToXyz[i][0] * R + kRgbToXyz[i][1] * G + kRgbToXyz[i][2] * B);
    return xyz;
}

class LightnessTable {
public:
    LightnessTable() {
        for (int k = 0; k < 256; ++k) entries_[static_cast<std::size_t>(k)] = lightnessOf(k);
    }
    // Out-of-range lightness (samples outside 0..255) falls back to the formula.
    double operator()(double k) const {
        return (k >= 0.0 && k <= 255.0) ? entries_[static_cast<std::size_t>(k)] : lightnessOf(k);
    }

private:
    std::array<double, 256> entries_{};
};

// Steps 2 to 6 of the conversion; `roundDivisorToFloat` distinguishes the
// single-colour form from the whole-image form.
template <typename Lightness>
void luvOf(const Xyz& xyz, bool roundDivisorToFloat, const Lightness& lightness, float* L, float* u, float* v) {
    const double y = xyz.Y * kInverseScale;
    double lightnessValue;
    if (y > kDarkThreshold)
        lightnessValue = lightness(roundHalfAway(y * 255.0));
    else
        lightnessValue = kDarkSlope * y;

    double divisor = xyz.X + 15.0 * xyz.Y + 3.0 * xyz.Z;
    if (roundDivisorToFloat) divisor = static_cast<float>(divisor);
    double uPrime = 4.0;
    double vPrime = 0.6;
    if (divisor != 0.0) {
        uPrime = 4.0 * xyz.X / divisor;
        vPrime = 9.0 * xyz.Y / divisor;
    }
    const double uStar = 13.0 * lightnessValue * (uPrime - kWhiteU);
    const double vStar = 13.0 * lightnessValue * (vPrime - kWhiteV);
    *L = static_cast<float>(roundHalfAway(lightnessValue));
    *u = static_cast<float>(roundHalfAway(uStar));
    *v = static_cast<float>(roundHalfAway(vStar));
}

bool hasSamples(const CImage& image) {
    return image.data && (image.color == COLOR_GREY || image.color == COLOR_RGB) && image.rows >= 0 && image.cols >= 0;
}

}  // namespace

void RGB_to_LUV(float R, float G, float B, float* L, float* u, float* v) {
    luvOf(xyzOf(R, G, B), true, lightnessOf, L, u, v);
}

void LUV_to_RGB(float L, float u, float v, float* R, float* G, float* B) {
    if (!(L >= 0.1f)) {
        *R = *G = *B = 0.0f;
        return;
    }
    // The reciprocals 1/116 and 1/903.3 are single-precision constants.
    double Y;
    if (L >= 8.0f) {
        const float t = (L + 16.0f) * 0.00862069f;
        Y = static_cast<double>(t) * t * t;
    } else {
        Y = L * 0.001107052f;
    }
    const double uPrime = u * 0.07692308f / L + kWhiteU;
    const double vPrime = v * 0.07692308f / L + kWhiteV;
    const float X = static_cast<float>(uPrime * Y * 2.25 / vPrime);
    const double Z = (12.0 - 3.0 * uPrime - 20.0 * vPrime) * Y * 0.25 / vPrime;
    float* out[3] = {R, G, B};
    for (int i = 0; i < 3; ++i) {
        double value = (kXyzToRgb[i][0] * X + kXyzToRgb[i][1] * Y + kXyzToRgb[i][2] * Z) * 255.0;
        if (value < 0.0) value = 0.0;
        if (value > 255.0) value = 255.0;
        *out[i] = static_cast<float>(value);
    }
}

namespace {

// Rows are independent: each is converted whole by one thread.
template <class Body>
void forRows(int rows, std::int64_t samplesPerRow, Body&& body) {
    pixmill::ForRanges(rows, pixmill::ThreadsFor(rows * samplesPerRow), [&](int first, int last) {
        for (int r = first; r < last; ++r) body(r);
    });
}

// A zero-filled result, or null when its samples could not be allocated.
std::unique_ptr<CImage> makeResult(int rows, int cols, int color, int format, int type) {
    auto result = pixmill::MakeWrittenImage(rows, cols, color, format, type);
    if (!result->data && rows > 0 && cols > 0) return nullptr;  // an empty image has no samples
    return result;
}

}  // namespace

CImage* CImage::MakeGray() const {
    if (!hasSamples(*this)) return nullptr;
    auto grey = makeResult(rows, cols, COLOR_GREY, format, PIXEL_FLOAT);
    if (!grey) return nullptr;
    forRows(rows, RowLength(), [&](int r) {
        const float* source = data[r];
        float* out = grey->data[r];
        if (color == COLOR_GREY) {  // already grey: copied, with the grey result's codes
            std::copy(source, source + cols, out);
            return;
        }
        for (int c = 0; c < cols; ++c, source += 3) {
            const double sum = static_cast<double>(source[2]) + source[1] + source[0];
            out[c] = static_cast<float>(sum * kOneThird);
        }
    });
    return grey.release();
}

CImage* CImage::MakeColor(int scale) const {
    if (!hasSamples(*this)) return nullptr;
    auto result = makeResult(rows, cols, COLOR_RGB, format, PIXEL_UINT8);
    if (!result) return nullptr;
    // A colour source keeps its layout: each sample maps to itself.
    const int length = RowLength();
    const int perSample = color == COLOR_GREY ? 3 : 1;

    pixmill::Extremes extremes;
    if (scale != 0) extremes = pixmill::FindExtremes(data, rows, length);
    const float minimum = extremes.minimum;
    const float range = extremes.maximum - minimum;
    forRows(rows, length, [&](int r) {
        float* out = result->data[r];
        for (int i = 0; i < length; ++i) {
            float value = data[r][i];
            if (scale != 0) value = range > 0.0f ? (value - minimum) * 255 / range : 0.0f;  // a constant image maps to 0
            for (int k = 0; k < perSample; ++k) *out++ = value;
        }
    });
    return result.release();
}

CImage* CImage::RGB_to_LUV() const {
    if (color != COLOR_RGB) {
        fw::MessageBox("RGB_to_LUV: the image is not a colour image");
        return nullptr;
    }
    if (!hasSamples(*this)) return nullptr;
    auto luv = makeResult(rows, cols, color, FORMAT_NONE, PIXEL_NONE);
    if (!luv) return nullptr;
    const LightnessTable lightness;
    forRows(rows, static_cast<std::int64_t>(cols) * 8, [&](int r) {
        const float* pixel = data[r];
        float* out = luv->data[r];
        for (int c = 0; c < cols; ++c, pixel += 3, out += 3)
            luvOf(xyzOf(pixel[0], pixel[1], pixel[2]), false, lightness, out, out + 1, out + 2);
    });
    return luv.release();
}
