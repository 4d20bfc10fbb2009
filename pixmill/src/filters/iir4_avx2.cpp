// AVX2 forms of the line recursions. The whole file is built for AVX2 and is
// only entered after a run-time check; it includes nothing with inline code of
// external linkage, so no AVX2 instruction can leak into the scalar paths.
// Lanes do exactly the scalar double operations (no fused multiply-add), so
// the results are bit-identical to FilterLine.
#if defined(__x86_64__) || defined(__i386__)
#pragma GCC target("avx2")
#include <immintrin.h>

#include "iir4_columns.h"

// Forced inlining turns each lane helper into a few instructions inside the column loops, where a
// call per addition would cost more than the addition itself.
#define PIXMILL_INLINE inline __attribute__((always_inline))

namespace pixmill::iir4 {
namespace {

// Serves as the lane type L of the template in iir4_columns.h: four columns a vector, held as
// doubles and narrowed to floats only where the scalar recursion rounds. It must offer the same
// members as ScalarLanes, because the template reaches them by name.
struct Avx2Lanes {
    static constexpr int width = 4;
    using V = __m256d;
    static PIXMILL_INLINE V Set(double v) { return _mm256_set1_pd(v); }
    static PIXMILL_INLINE V LoadFloats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static PIXMILL_INLINE V Load(const double* p) { return _mm256_loadu_pd(p); }
    static PIXMILL_INLINE void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
    // The returned lanes come from the rounded floats, not from v. The recursion then feeds back
    // exactly the value kept in memory; handing back v would make later rows differ from the
    // scalar result.
    static PIXMILL_INLINE V StoreRounded(float* p, V v) {
        const __m128 f = _mm256_cvtpd_ps(v);
        _mm_storeu_ps(p, f);
        return _mm256_cvtps_pd(f);
    }
    // For y-, which goes into the history and the final sum without being stored as a float
    // itself, yet must carry float precision like y+.
    static PIXMILL_INLINE V Round(V v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    static PIXMILL_INLINE V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static PIXMILL_INLINE V Add(V a, V b) { return _mm256_add_pd(a, b); }
    static PIXMILL_INLINE V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static PIXMILL_INLINE V Div(V a, V b) { return _mm256_div_pd(a, b); }
};

}  // namespace

namespace avx2 {

void FilterColumnBlock(const Coefficients& k, const float* const* src, float* const* dst, int rows, int c0,
                       int width, float* plus, double* history) {
    // Clearing the low two bits rounds down to a multiple of four: a width of 10 gives 8 vector
    // columns, and the 2 left over run one by one from c0 + 8.
    const int vectorWidth = width & ~3;
    if (vectorWidth > 0)
        iir4::FilterColumnBlock<Avx2Lanes>(k, src, dst, rows, c0, vectorWidth, plus, history);
    // Both calls may use the same plus and history, since the first has finished both of its
    // passes before the second lays them out anew for its own width.
    if (vectorWidth < width)
        iir4::FilterColumnBlock<ScalarLanes>(k, src, dst, rows, c0 + vectorWidth, width - vectorWidth, plus, history);
}

// Sample c of all h rows ends up side by side, so the strip reads like an image of cols rows and h
// columns. With h = 8, sample 3 of row 5 goes to strip[3 * 8 + 5], which is index 29.
void TransposeIn(const float* const* rows, int h, int cols, float* strip) {
    int j = 0;
    for (; j + 4 <= h; j += 4) {
        int c = 0;
        for (; c + 4 <= cols; c += 4) {
            __m128 a = _mm_loadu_ps(rows[j] + c), b = _mm_loadu_ps(rows[j + 1] + c);
            __m128 d = _mm_loadu_ps(rows[j + 2] + c), e = _mm_loadu_ps(rows[j + 3] + c);
            _MM_TRANSPOSE4_PS(a, b, d, e);
            // The cast comes before the multiplication so that the offset is computed in ptrdiff_t
            // and a large strip can't overflow int.
            _mm_storeu_ps(strip + static_cast<std::ptrdiff_t>(c) * h + j, a);
            _mm_storeu_ps(strip + static_cast<std::ptrdiff_t>(c + 1) * h + j, b);
            _mm_storeu_ps(strip + static_cast<std::ptrdiff_t>(c + 2) * h + j, d);
            _mm_storeu_ps(strip + static_cast<std::ptrdiff_t>(c + 3) * h + j, e);
        }
        // The last cols % 4 samples of these four rows, too few for a 4 x 4 block.
        for (; c < cols; ++c)
            for (int l = 0; l < 4; ++l) strip[static_cast<std::ptrdiff_t>(c) * h + j + l] = rows[j + l][c];
    }
    for (; j < h; ++j)
        for (int c = 0; c < cols; ++c) strip[static_cast<std::ptrdiff_t>(c) * h + j] = rows[j][c];
}

// Inverse of TransposeIn, and only for the same h and cols: h is the stride of the strip, so
// another value would pick samples from the wrong rows.
void TransposeOut(const float* strip, int h, int cols, float* const* rows) {
    int j = 0;
    for (; j + 4 <= h; j += 4) {
        int c = 0;
        for (; c + 4 <= cols; c += 4) {
            __m128 a = _mm_loadu_ps(strip + static_cast<std::ptrdiff_t>(c) * h + j);
            __m128 b = _mm_loadu_ps(strip + static_cast<std::ptrdiff_t>(c + 1) * h + j);
            __m128 d = _mm_loadu_ps(strip + static_cast<std::ptrdiff_t>(c + 2) * h + j);
            __m128 e = _mm_loadu_ps(strip + static_cast<std::ptrdiff_t>(c + 3) * h + j);
            _MM_TRANSPOSE4_PS(a, b, d, e);
            _mm_storeu_ps(rows[j] + c, a);
            _mm_storeu_ps(rows[j + 1] + c, b);
            _mm_storeu_ps(rows[j + 2] + c, d);
            _mm_storeu_ps(rows[j + 3] + c, e);
        }
        for (; c < cols; ++c)
            for (int l = 0; l < 4; ++l) rows[j + l][c] = strip[static_cast<std::ptrdiff_t>(c) * h + j + l];
    }
    // The last h % 4 rows, copied sample by sample.
    for (; j < h; ++j)
        for (int c = 0; c < cols; ++c) rows[j][c] = strip[static_cast<std::ptrdiff_t>(c) * h + j];
}

}  // namespace avx2
}  // namespace pixmill::iir4

#else
#include "iir4_columns.h"
namespace pixmill::iir4::avx2 {
void FilterColumnBlock(const Coefficients& k, const float* const* src, float* const* dst, int rows, int c0,
                       int width, float* plus, double* history) {
    // One lane divides every width, so no remainder needs a second call here.
    iir4::FilterColumnBlock<ScalarLanes>(k, src, dst, rows, c0, width, plus, history);
}
void TransposeIn(const float* const* rows, int h, int cols, float* strip) {
    for (int j = 0; j < h; ++j)
        for (int c = 0; c < cols; ++c) strip[static_cast<std::ptrdiff_t>(c) * h + j] = rows[j][c];
}
void TransposeOut(const float* strip, int h, int cols, float* const* rows) {
    for (int j = 0; j < h; ++j)
        for (int c = 0; c < cols; ++c) rows[j][c] = strip[static_cast<std::ptrdiff_t>(c) * h + j];
}
}  // namespace pixmill::iir4::avx2
#endif
