// Deriche's fourth-order recursive Gaussian and first derivative of Gaussian.
#include "pixmill/filters.h"

#include "fresh_pages.h"
#include "iir4.h"
#include "parallel.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

namespace {

// Coefficient table: 5 x 5 floats, released on every path.
struct TableDeleter {
    void operator()(float** table) const { free_2D_float_array(table); }
};
using CoefficientTable = std::unique_ptr<float*, TableDeleter>;

// Exponentials, sines and cosines in double precision of single-precision
// arguments (std::exp of a float would work in float).
double Exp(float x) { return std::exp(static_cast<double>(x)); }
double Cos(float x) { return std::cos(static_cast<double>(x)); }
double Sin(float x) { return std::sin(static_cast<double>(x)); }

CoefficientTable MakeTable() { return CoefficientTable(make_2D_float_array(5, 5)); }

// The g and K rows follow from the others in single precision, as stored.
void StoreFeedback(float** t, double d1, double d2, double d3, double d4) {
    t[1][1] = t[3][1] = static_cast<float>(d1);
    t[1][2] = t[3][2] = static_cast<float>(d2);
    t[1][3] = t[3][3] = static_cast<float>(d3);
    t[1][4] = t[3][4] = static_cast<float>(d4);
}

// Which kind of pass: along the rows (x) or the columns (y).
enum class Axis { X, Y };

// Filters `from` into `to` (which may be `from`) along `axis`; false when the
// working memory could not be had.
bool Filter(const CImage& from, CImage& to, float** table, Axis axis) {
    const auto k = pixmill::iir4::Coefficients::FromTable(table);
    const auto isa = pixmill::iir4::BestIsa();
    try {
        if (axis == Axis::X) {
            const int channels = from.color == COLOR_RGB ? 3 : 1;
            pixmill::iir4::FilterRows(k, from.data, to.data, from.rows, from.cols, channels, isa);
        } else {
            pixmill::iir4::FilterColumns(k, from.data, to.data, from.rows, from.RowLength(), isa);
        }
    } catch (const std::bad_alloc&) {
        fw::MessageBox("Not enough memory to filter the image");
        return false;
    }
    return true;
}

bool HasSamples(const CImage& image) { return image.rows > 0 && image.RowLength() > 0; }

CImage* ApplyPass(const CImage& source, float** table, Axis axis) {
    if (!table) return nullptr;
    auto result = pixmill::MakeWrittenImage(source.rows, source.cols, source.color, source.format, source.type);
    if (HasSamples(source)) {
        if (!source.data || !result->data) return nullptr;
        if (!Filter(source, *result, table, axis)) return nullptr;
    }
    return result.release();
}

// The second pass of a pair runs in place on the first one's result.
CImage* ApplyTwoPasses(const CImage& source, float** first, Axis firstAxis, float** second) {
    std::unique_ptr<CImage> result(ApplyPass(source, first, firstAxis));
    if (result && HasSamples(*result) && !Filter(*result, *result, second, firstAxis == Axis::X ? Axis::Y : Axis::X))
        return nullptr;
    return result.release();
}

// Rows are independent: each is done whole by one thread.
template <class Body>
void ForRows(int rows, std::int64_t samplesPerRow, Body&& body) {
    pixmill::ForRanges(rows, pixmill::ThreadsFor(rows * samplesPerRow), [&](int first, int last) {
        for (int r = first; r < last; ++r) body(r);
    });
}

void Halve(CImage& image) {
    const int length = image.RowLength();
    ForRows(image.rows, length, [&](int r) {
        for (int c = 0; c < length; ++c) image.data[r][c] *= 0.5f;
    });
}

// Derivative along `first` (fdga), smoothing along the other axis (ga), halved.
CImage* Derivative(const CImage& source, float sigma, Axis first) {
    const CoefficientTable derivative = MakeTable(), gaussian = MakeTable();
    if (!derivative || !gaussian) return nullptr;
    fdga(sigma, derivative.get());
    ga(sigma, gaussian.get());
    CImage* result = ApplyTwoPasses(source, derivative.get(), first, gaussian.get());
    if (result && result->data) Halve(*result);
    return result;
}

CImage* SmoothBothAxes(const CImage& source, float** table) { return ApplyTwoPasses(source, table, Axis::X, table); }

}  // namespace

void ga(float sigma, float** t) {
    if (!t) return;
    const float a0 = 1.68f, a1 = 3.735f, b0 = 1.783f, b1 = 1.723f;
    const float c1 = -0.2598f, w0 = 0.6318f, w1 = 1.997f;
    const float f0 = 0.9997f;          // a0 + c0
    const float a0c0 = 0.3194f;        // a0 + 2 c0
    const float twoA0c0 = 2.6797f;     // 2 a0 + c0
    const float negC0 = 0.6803f;       // -c0
    const float twoB1 = 3.446f, twoB0 = 3.566f;

    const float B0 = b0 / sigma, B1 = b1 / sigma, W0 = w0 / sigma, W1 = w1 / sigma;
    const float B1x2 = twoB1 / sigma, B0x2 = twoB0 / sigma;
    const double cw0 = Cos(W0), sw0 = Sin(W0), cw1 = Cos(W1), sw1 = Sin(W1);

    t[0][0] = f0;
    t[0][1] = static_cast<float>(Exp(-B0) * (a1 * sw0 - a0c0 * cw0) + Exp(-B1) * (c1 * sw1 - twoA0c0 * cw1));
    t[0][2] = static_cast<float>(2 * Exp(-B0 - B1) * (f0 * cw1 * cw0 - a1 * cw1 * sw0 - c1 * cw0 * sw1) +
                                 a0 * Exp(-B1x2) - negC0 * Exp(-B0x2));
    t[0][3] = static_cast<float>(Exp(-B0 - B1x2) * (a1 * sw0 - a0 * cw0) +
                                 Exp(-B1 - B0x2) * (c1 * sw1 + negC0 * cw1));
    StoreFeedback(t, -2 * Exp(-B1) * cw1 - 2 * Exp(-B0) * cw0,
                  4 * cw0 * cw1 * Exp(-B0 - B1) + Exp(-B1x2) + Exp(-B0x2),
                  -2 * cw0 * Exp(-B0 - B1x2) - 2 * cw1 * Exp(-B1 - B0x2), Exp(-B0x2 - B1x2));
    t[2][1] = t[0][1] - t[1][1] * t[0][0];
    t[2][2] = t[0][2] - t[1][2] * t[0][0];
    t[2][3] = t[0][3] - t[1][3] * t[0][0];
    t[2][4] = -t[1][4] * t[0][0];
    // The sum over all integers of the a0 cosine term alone.
    t[2][0] = static_cast<float>(a0 * (Exp(B0x2) - 1) / (Exp(B0x2) + 1 - 2 * Exp(B0) * cw0));
}

void fdga(float sigma, float** t) {
    if (!t) return;
    const float a1 = -4.531f, b0 = 1.527f, b1 = 1.516f;
    const float c1 = 0.9557f, w0 = 0.6719f, w1 = 2.072f;
    const float f0 = 0.0022f;          // a0 + c0
    const float a0c0 = 0.6516f;        // a0 + 2 c0
    const float negTwoA0c0 = 0.645f;   // -(2 a0 + c0)
    const float negA0 = 0.6472f;       // -a0
    const float c0 = 0.6494f;
    const float twoB1 = 3.032f, twoB0 = 3.054f, threeB0 = 4.581f, fourB0 = 6.108f;

    const float B0 = b0 / sigma, B1 = b1 / sigma, W0 = w0 / sigma, W1 = w1 / sigma;
    const float B1x2 = twoB1 / sigma, B0x2 = twoB0 / sigma, B0x3 = threeB0 / sigma, B0x4 = fourB0 / sigma;
    const double cw0 = Cos(W0), sw0 = Sin(W0), cw1 = Cos(W1), sw1 = Sin(W1);

    t[0][0] = f0;
    t[0][1] = static_cast<float>(Exp(-B0) * (a1 * sw0 - a0c0 * cw0) + Exp(-B1) * (c1 * sw1 + negTwoA0c0 * cw1));
    t[0][2] = static_cast<float>(2 * Exp(-B0 - B1) * (f0 * cw1 * cw0 - a1 * cw1 * sw0 - c1 * cw0 * sw1) -
                                 negA0 * Exp(-B1x2) + c0 * Exp(-B0x2));
    t[0][3] = static_cast<float>(Exp(-B0 - B1x2) * (a1 * sw0 + negA0 * cw0) +
                                 Exp(-B1 - B0x2) * (c1 * sw1 - c0 * cw1));
    StoreFeedback(t, -2 * Exp(-B1) * cw1 - 2 * Exp(-B0) * cw0,
                  4 * cw0 * cw1 * Exp(-B0 - B1) + Exp(-B1x2) + Exp(-B0x2),
                  -2 * cw0 * Exp(-B0 - B1x2) - 2 * cw1 * Exp(-B1 - B0x2), Exp(-B0x2 - B1x2));
    // The derivative is odd: the anti-causal part changes sign.
    t[2][1] = -(t[0][1] - t[1][1] * t[0][0]);
    t[2][2] = -(t[0][2] - t[1][2] * t[0][0]);
    t[2][3] = -(t[0][3] - t[1][3] * t[0][0]);
    t[2][4] = t[1][4] * t[0][0];
    // The first moment of the a1 sine term alone; the square of
    // (e^2b0 - 2 e^b0 cos w0 + 1) expanded.
    const double e1 = Exp(B0), e2 = Exp(B0x2), e3 = Exp(B0x3), e4 = Exp(B0x4);
    const double square = e4 - 4 * cw0 * e3 + (4 * cw0 * cw0 + 2) * e2 - 4 * cw0 * e1 + 1;
    t[2][0] = static_cast<float>(2 * a1 * sw0 * e1 * (e2 - 1) / square);
}

CImage* CImage::apply_IIR4_filter_x(float** coefficients) const { return ApplyPass(*this, coefficients, Axis::X); }

CImage* CImage::apply_IIR4_filter_y(float** coefficients) const { return ApplyPass(*this, coefficients, Axis::Y); }

CImage* CImage::first_derivative_x(float sigma) const { return Derivative(*this, sigma, Axis::X); }

CImage* CImage::first_derivative_y(float sigma) const { return Derivative(*this, sigma, Axis::Y); }

CImage* CImage::smooth_image(float sigma) const {
    const CoefficientTable table = MakeTable();
    if (!table) return nullptr;
    ga(sigma, table.get());
    if (color != COLOR_RGB) return SmoothBothAxes(*this, table.get());

    // Colour: each channel on its own, stretched to 0..255.
    std::unique_ptr<CImage> channels[3];
    for (auto& channel : channels) {
        channel = pixmill::MakeWrittenImage(rows, cols, COLOR_GREY, format, type);
        if (rows > 0 && cols > 0 && !channel->data) return nullptr;
    }
    if (rows > 0 && cols > 0) {
        if (!data) return nullptr;
        ComputeRGB(channels[0].get(), channels[1].get(), channels[2].get());
    }
    // Each channel image is this function's own: both passes run in place,
    // so that no further image of the full size is made.
    for (auto& channel : channels) {
        if (HasSamples(*channel) && (!Filter(*channel, *channel, table.get(), Axis::X) ||
                                     !Filter(*channel, *channel, table.get(), Axis::Y)))
            return nullptr;
        channel->Normalize(0.0f, 255.0f);
    }
    auto result = pixmill::MakeWrittenImage(rows, cols, color, format, type);
    if (rows > 0 && cols > 0 && !result->data) return nullptr;
    ForRows(rows, 3 * static_cast<std::int64_t>(cols), [&](int r) {
        for (int c = 0; c < cols; ++c)
            for (int ch = 0; ch < 3; ++ch) result->data[r][3 * c + ch] = channels[ch]->data[r][c];
    });
    return result.release();
}
