// The small medians in sixteen lanes. Built for AVX-512 and entered only after a
// run-time check (see median_kernel.h).
#if defined(__x86_64__) || defined(__i386__)
#pragma GCC target("avx512f")
// GCC 12 takes the intrinsics' deliberately undefined pass-through operand
// for an uninitialised read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "median_kernel.h"

namespace pixmill::median {
namespace {
struct Avx512Lanes {
    static constexpr int width = 16;
    using V = __m512;
    static PIXMILL_MEDIAN_INLINE V Load(const float* p) { return _mm512_loadu_ps(p); }
    static PIXMILL_MEDIAN_INLINE void Store(float* p, V v) { _mm512_storeu_ps(p, v); }
    static PIXMILL_MEDIAN_INLINE V Min(V a, V b) { return _mm512_min_ps(a, b); }
    static PIXMILL_MEDIAN_INLINE V Max(V a, V b) { return _mm512_max_ps(a, b); }
};
}  // namespace

void MedianRowAvx512(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out) {
    RowOf<Avx512Lanes>(window, rows, cols, scratch, out);
}
}  // namespace pixmill::median

#else
#include "median_kernel.h"
namespace pixmill::median {
void MedianRowAvx512(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out) {
    RowOf<ScalarLanes>(window, rows, cols, scratch, out);
}
}  // namespace pixmill::median
#endif
