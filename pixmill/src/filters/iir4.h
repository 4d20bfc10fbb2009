#pragma once
// The line recursions behind the Gaussian filters, apart from CImage so that
// the vector forms can be checked against the scalar one.

#include <cstddef>

namespace pixmill::iir4 {

// The 5 x 5 table widened to doubles (exactly): every product of a float
// coefficient and a float sample is then exact, only the sums round.
struct Coefficients {
    double f[4];   // causal feed-forward on x[i] .. x[i-3]
    double d[4];   // causal feedback on y+[i-1] .. y+[i-4]
    double g[4];   // anti-causal feed-forward on x[i+1] .. x[i+4]
    double e[4];   // anti-causal feedback on y-[i+1] .. y-[i+4]
    double k;      // divisor of the sum of both parts

    static Coefficients FromTable(float* const* table);
};

enum class Isa { Scalar, Avx2, Avx512 };

// The widest instruction set this processor and system support.
Isa BestIsa();

// One line of n samples, x[i * xStride], into out[i * outStride]; out must not
// overlap x. Reference for every vector form.
void FilterLine(const Coefficients& k, const float* x, std::ptrdiff_t xStride, int n, float* out,
                std::ptrdiff_t outStride);

// Every row of `rows` rows along x. Each row holds cols * channels floats, the
// channels interleaved and filtered separately. dst may be src.
void FilterRows(const Coefficients& k, const float* const* src, float* const* dst, int rows, int cols,
                int channels, Isa isa);

// Every column of `width` columns along y (a colour row is just 3 * cols
// independent columns). dst may be src.
void FilterColumns(const Coefficients& k, const float* const* src, float* const* dst, int rows, int width,
                   Isa isa);

namespace avx2 {
// Columns [c0, c0 + width) of every row, with y+ in `plus` (rows * width
// floats) and the recursion history in `history` (8 * (width + 8) doubles).
void FilterColumnBlock(const Coefficients& k, const float* const* src, float* const* dst, int rows, int c0,
                       int width, float* plus, double* history);
// strip[c * h + j] = rows[j][c] for the h rows given, and back.
void TransposeIn(const float* const* rows, int h, int cols, float* strip);
void TransposeOut(const float* strip, int h, int cols, float* const* rows);
}  // namespace avx2

namespace avx512 {
// As avx2::FilterColumnBlock, eight columns a vector.
void FilterColumnBlock(const Coefficients& k, const float* const* src, float* const* dst, int rows, int c0,
                       int width, float* plus, double* history);
}  // namespace avx512

}  // namespace pixmill::iir4
