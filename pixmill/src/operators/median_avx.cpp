// The small medians in eight lanes. Built for AVX and entered only after a
// run-time check (see median_kernel.h).
#if defined(__x86_64__) || defined(__i386__)
#pragma GCC target("avx")
#include <immintrin.h>

#include "median_kernel.h"

namespace pixmill::median {
namespace {
struct AvxLanes {
    static constexpr int width = 8;
    using V = __m256;
    static PIXMILL_MEDIAN_INLINE V Load(const float* p) { return _mm256_loadu_ps(p); }
    static PIXMILL_MEDIAN_INLINE void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static PIXMILL_MEDIAN_INLINE V Min(V a, V b) { return _mm256_min_ps(a, b); }
    static PIXMILL_MEDIAN_INLINE V Max(V a, V b) { return _mm256_max_ps(a, b); }
};
}  // namespace

void MedianRowAvx(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out) {
    RowOf<AvxLanes>(window, rows, cols, scratch, out);
}
}  // namespace pixmill::median

#else
#include "median_kernel.h"
namespace pixmill::median {
void MedianRowAvx(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out) {
    RowOf<ScalarLanes>(window, rows, cols, scratch, out);
}
}  // namespace pixmill::median
#endif
