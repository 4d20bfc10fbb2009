// AVX-512 forms of the line recursions, eight doubles a vector. The whole
// file is built for AVX-512 and is only entered after a run-time check; it includes nothing with inline code of
// external linkage, so no AVX-512 instruction can leak into the scalar paths.
// Lanes do exactly the scalar double operations (no fused multiply-add), so
// the results are bit-identical to FilterLine.
#if defined(__x86_64__) || defined(__i386__)
#pragma GCC target("avx512f")
// GCC 12 takes the intrinsics' deliberately undefined pass-through operand
// for an uninitialised read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "iir4_columns.h"

#define PIXMILL_INLINE inline __attribute__((always_inline))

namespace pixmill::iir4 {
namespace {

struct Avx512Lanes {
    static constexpr int width = 8;
    using V = __m512d;
    static PIXMILL_INLINE V Set(double v) { return _mm512_set1_pd(v); }
    static PIXMILL_INLINE V LoadFloats(const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
    static PIXMILL_INLINE V Load(const double* p) { return _mm512_loadu_pd(p); }
    static PIXMILL_INLINE void Store(double* p, V v) { _mm512_storeu_pd(p, v); }
    static PIXMILL_INLINE V StoreRounded(float* p, V v) {
        const __m256 f = _mm512_cvtpd_ps(v);
        _mm256_storeu_ps(p, f);
        return _mm512_cvtps_pd(f);
    }
    static PIXMILL_INLINE V Round(V v) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(v)); }
    static PIXMILL_INLINE V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static PIXMILL_INLINE V Add(V a, V b) { return _mm512_add_pd(a, b); }
    static PIXMILL_INLINE V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static PIXMILL_INLINE V Div(V a, V b) { return _mm512_div_pd(a, b); }
};

}  // namespace

namespace avx512 {

void FilterColumnBlock(const Coefficients& k, const float* const* src, float* const* dst, int rows, int c0,
                       int width, float* plus, double* history) {
    const int vectorWidth = width & ~7;
    if (vectorWidth > 0)
        iir4::FilterColumnBlock<Avx512Lanes>(k, src, dst, rows, c0, vectorWidth, plus, history);
    if (vectorWidth < width)
        iir4::FilterColumnBlock<ScalarLanes>(k, src, dst, rows, c0 + vectorWidth, width - vectorWidth, plus, history);
}

}  // namespace avx512
}  // namespace pixmill::iir4

#else
#include "iir4_columns.h"
namespace pixmill::iir4::avx512 {
void FilterColumnBlock(const Coefficients& k, const float* const* src, float* const* dst, int rows, int c0,
                       int width, float* plus, double* history) {
    iir4::FilterColumnBlock<ScalarLanes>(k, src, dst, rows, c0, width, plus, history);
}
}  // namespace pixmill::iir4::avx512
#endif
