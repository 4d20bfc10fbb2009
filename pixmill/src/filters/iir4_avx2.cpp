// AVX2 forms of the line recursions. The whole file is built for AVX2 and is
// only entered after a run-time check; it includes nothing with inline code of
// external linkage, so no AVX2 instruction can leak into the scalar paths.
// Lanes do exactly the scalar double operations (no fused multiply-add), so
// the results are bit-identical to FilterLine.
#if defined(__x86_64__) || defined(__i386__)
#pragma GCC target("avx2")
#include <immintrin.h>

#include "iir4_columns.h"

#define PIXMILL_INLINE inline __attribute__((always_inline))

namespace pixmill::iir4 {
namespace {

constexpr int kColumnBlock = 256;

struct Avx2Lanes {
    static constexpr int width = 4;
    using V = __m256d;
    static PIXMILL_INLINE V Set(double v) { return _mm256_set1_pd(v); }
    static PIXMILL_INLINE V LoadFloats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static PIXMILL_INLINE V Load(const double* p) { return _mm256_loadu_pd(p); }
    static PIXMILL_INLINE void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static PIXMILL_INLINE V StoreRounded(float* p, V v) {
        const __m128 f = _mm256_cvtpd_ps(v);
        _mm_storeu_ps(p, f);
        return _mm256_cvtps_pd(f);
    }
    static PIXMILL_INLINE V Round(V v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    static PIXMILL_INLINE V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static PIXMILL_INLINE V Add(V a, V b) { return _mm256_add_pd(a, b); }
    static PIXMILL_INLINE V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static PIXMILL_INLINE V Div(V a, V b) { return _mm256_div_pd(a, b); }
};

// Four rows side by side: lane l is row l. A 4 x 4 block of floats is read and
// written through an in-register transpose, so every load stays contiguous.
struct RowQuad {
    static PIXMILL_INLINE void Load(const float* const* rows, int col, __m256d out[4]) {
        __m128 a = _mm_loadu_ps(rows[0] + col), b = _mm_loadu_ps(rows[1] + col);
        __m128 c = _mm_loadu_ps(rows[2] + col), d = _mm_loadu_ps(rows[3] + col);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        out[0] = _mm256_cvtps_pd(a);
        out[1] = _mm256_cvtps_pd(b);
        out[2] = _mm256_cvtps_pd(c);
        out[3] = _mm256_cvtps_pd(d);
    }
    static PIXMILL_INLINE void Store(float* const* rows, int col, const __m128 in[4]) {
        __m128 a = in[0], b = in[1], c = in[2], d = in[3];
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(rows[0] + col, a);
        _mm_storeu_ps(rows[1] + col, b);
        _mm_storeu_ps(rows[2] + col, c);
        _mm_storeu_ps(rows[3] + col, d);
    }
    static PIXMILL_INLINE __m256d Gather(const float* const* rows, int col) {
        return _mm256_cvtps_pd(_mm_setr_ps(rows[0][col], rows[1][col], rows[2][col], rows[3][col]));
    }
    static PIXMILL_INLINE void Scatter(float* const* rows, int col, __m128 v) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        for (int l = 0; l < 4; ++l) rows[l][col] = lanes[l];
    }
};

// State of the causal or anti-causal recursion of four rows.
struct QuadState {
    __m256d x1, x2, x3, x4, y1, y2, y3, y4;

    PIXMILL_INLINE void Start(__m256d edge) {
        x1 = x2 = x3 = x4 = edge;
        y1 = y2 = y3 = y4 = _mm256_setzero_pd();
    }
    // One causal step on x[i]; returns y+[i] as floats.
    PIXMILL_INLINE __m128 Causal(const Coefficients& k, __m256d x0) {
        __m256d s = _mm256_mul_pd(_mm256_set1_pd(k.f[0]), x0);
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.f[1]), x1));
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.f[2]), x2));
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.f[3]), x3));
        s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.d[0]), y1));
        s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.d[1]), y2));
        s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.d[2]), y3));
        s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.d[3]), y4));
        const __m128 plus = _mm256_cvtpd_ps(s);
        x3 = x2;
        x2 = x1;
        x1 = x0;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = _mm256_cvtps_pd(plus);
        return plus;
    }
    // One anti-causal step at i given x[i] and y+[i]; returns the output.
    PIXMILL_INLINE __m128 AntiCausal(const Coefficients& k, __m256d x0, __m256d plus) {
        __m256d s = _mm256_mul_pd(_mm256_set1_pd(k.g[0]), x1);
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.g[1]), x2));
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.g[2]), x3));
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.g[3]), x4));
        s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.e[0]), y1));
        s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.e[1]), y2));
        s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.e[2]), y3));
        s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(k.e[3]), y4));
        const __m256d minus = _mm256_cvtps_pd(_mm256_cvtpd_ps(s));
        const __m128 out = _mm256_cvtpd_ps(_mm256_div_pd(_mm256_add_pd(plus, minus), _mm256_set1_pd(k.k)));
        x4 = x3;
        x3 = x2;
        x2 = x1;
        x1 = x0;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = minus;
        return out;
    }
};

// 4 * G rows at once: G independent recursions in flight hide the latency of
// each one's dependency chain.
template <int G>
void FilterRowGroup(const Coefficients& k, const float* const* src, float* const* dst, int cols) {
    QuadState state[G];
    const int full = cols & ~3;

    for (int g = 0; g < G; ++g) state[g].Start(RowQuad::Gather(src + 4 * g, 0));
    for (int i = 0; i < full; i += 4) {
        __m256d x[G][4];
        __m128 y[G][4];
        for (int g = 0; g < G; ++g) RowQuad::Load(src + 4 * g, i, x[g]);
        for (int j = 0; j < 4; ++j)
            for (int g = 0; g < G; ++g) y[g][j] = state[g].Causal(k, x[g][j]);
        for (int g = 0; g < G; ++g) RowQuad::Store(dst + 4 * g, i, y[g]);
    }
    for (int i = full; i < cols; ++i)
        for (int g = 0; g < G; ++g)
            RowQuad::Scatter(dst + 4 * g, i, state[g].Causal(k, RowQuad::Gather(src + 4 * g, i)));

    for (int g = 0; g < G; ++g) state[g].Start(RowQuad::Gather(src + 4 * g, cols - 1));
    for (int i = cols - 1; i >= full; --i)
        for (int g = 0; g < G; ++g) {
            const __m256d plus = RowQuad::Gather(dst + 4 * g, i);
            RowQuad::Scatter(dst + 4 * g, i, state[g].AntiCausal(k, RowQuad::Gather(src + 4 * g, i), plus));
        }
    for (int i = full - 4; i >= 0; i -= 4) {
        __m256d x[G][4], plus[G][4];
        __m128 out[G][4];
        for (int g = 0; g < G; ++g) {
            RowQuad::Load(src + 4 * g, i, x[g]);
            RowQuad::Load(dst + 4 * g, i, plus[g]);
        }
        for (int j = 3; j >= 0; --j)
            for (int g = 0; g < G; ++g) out[g][j] = state[g].AntiCausal(k, x[g][j], plus[g][j]);
        for (int g = 0; g < G; ++g) RowQuad::Store(dst + 4 * g, i, out[g]);
    }
}

}  // namespace

namespace avx2 {

void FilterRows(const Coefficients& k, const float* const* src, float* const* dst, int rows, int cols) {
    constexpr int kGroups = 4;
    int r = 0;
    for (; r + 4 * kGroups <= rows; r += 4 * kGroups) FilterRowGroup<kGroups>(k, src + r, dst + r, cols);
    for (; r + 4 <= rows; r += 4) FilterRowGroup<1>(k, src + r, dst + r, cols);
    for (; r < rows; ++r) FilterLine(k, src[r], 1, cols, dst[r], 1);
}

void FilterColumns(const Coefficients& k, const float* const* src, float* const* dst, int rows, int width) {
    alignas(32) double storage[8 * kColumnBlock];
    const int vectorWidth = width & ~3;
    for (int c0 = 0; c0 < vectorWidth; c0 += kColumnBlock) {
        const int w = vectorWidth - c0 < kColumnBlock ? vectorWidth - c0 : kColumnBlock;
        FilterColumnBlock<Avx2Lanes>(k, src, dst, rows, c0, w, storage);
    }
    if (vectorWidth < width)
        FilterColumnBlock<ScalarLanes>(k, src, dst, rows, vectorWidth, width - vectorWidth, storage);
}

}  // namespace avx2
}  // namespace pixmill::iir4

#else
#include "iir4.h"
namespace pixmill::iir4::avx2 {
void FilterRows(const Coefficients& k, const float* const* src, float* const* dst, int rows, int cols) {
    for (int r = 0; r < rows; ++r) FilterLine(k, src[r], 1, cols, dst[r], 1);
}
void FilterColumns(const Coefficients& k, const float* const* src, float* const* dst, int rows, int width) {
    FilterColumns(k, src, dst, rows, width, Isa::Scalar);
}
}  // namespace pixmill::iir4::avx2
#endif
