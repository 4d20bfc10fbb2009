/*
 * Routes each row of a small-window median to the code built for one instruction set. SmallMedian
 * asks BestIsa once per image and passes the answer to MedianRow for each row. The scalar and SSE
 * entry points both run the RowOf template and differ just in the lane type they plug in.
 */
#include "median_kernel.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace pixmill::median {
namespace {

#if defined(__SSE__)
struct SseLanes {
    static constexpr int width = 4;
    using V = __m128;
    static PIXMILL_MEDIAN_INLINE V Load(const float* p) { return _mm_loadu_ps(p); }
    static PIXMILL_MEDIAN_INLINE void Store(float* p, V v) { _mm_storeu_ps(p, v); }
    // If either operand is NaN the result is b, in Max as well, so the argument order matters.
    static PIXMILL_MEDIAN_INLINE V Min(V a, V b) { return _mm_min_ps(a, b); }
    static PIXMILL_MEDIAN_INLINE V Max(V a, V b) { return _mm_max_ps(a, b); }
};
#endif

}  // namespace

Isa BestIsa() {
#if defined(__x86_64__) || defined(__i386__)
    // The processor is queried on the first call; later calls reuse the stored answer.
    static const Isa best = __builtin_cpu_supports("avx512f") ? Isa::Avx512
                            : __builtin_cpu_supports("avx")   ? Isa::Avx
#if defined(__SSE__)
                                                              : Isa::Sse;
#else
                                                              : Isa::Scalar;
#endif
    return best;
#else
    return Isa::Scalar;
#endif
}

void MedianRowScalar(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out) {
    RowOf<ScalarLanes>(window, rows, cols, scratch, out);
}

void MedianRowSse(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out) {
#if defined(__SSE__)
    RowOf<SseLanes>(window, rows, cols, scratch, out);
#else
    RowOf<ScalarLanes>(window, rows, cols, scratch, out);
#endif
}

void MedianRow(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out, Isa isa) {
    // Nothing here checks the processor, so isa must be one it can run. Isa::Sse also works
    // without __SSE__, where MedianRowSse uses scalar lanes.
    switch (isa) {
        case Isa::Avx512: MedianRowAvx512(window, rows, cols, scratch, out); return;
        case Isa::Avx: MedianRowAvx(window, rows, cols, scratch, out); return;
        case Isa::Sse: MedianRowSse(window, rows, cols, scratch, out); return;
        case Isa::Scalar: MedianRowScalar(window, rows, cols, scratch, out); return;
    }
}

}  // namespace pixmill::median
