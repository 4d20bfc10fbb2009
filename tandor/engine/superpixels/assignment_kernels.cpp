/*
 * Measures one centre's distance to each pixel of a run in double precision and overwrites the
 * stored distance and label only where the new distance is strictly smaller, so on a tie the
 * centre handled first keeps the pixel. AssignRun picks one of three forms by the Isa it is given,
 * and BestIsa supplies one that the processor can run. The scalar form sets the order of
 * operations and also finishes the AVX2 form's tail, while the AVX-512 form masks its own. The
 * caller must fill the distances with starting values before the first centre.
 */
#include "assignment_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// GCC 12's _mm512_cvtps_pd starts from an undefined register and warns about it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace superpixels {

namespace {

inline void AssignScalar(const LabRow& row, int x0, int x1, const CentreTerms& c, double* distance,
                         std::int32_t* labels, std::int32_t label) {
    for (int x = x0; x <= x1; ++x) {
        const double dl = row.l[x] - c.l, da = row.a[x] - c.a, db = row.b[x] - c.b;
        const double dx = x - c.x;
        // With dl = 3, da = 0, db = 4, a weight of 0.5, dx = 2 and a squared row offset of 4 this
        // is 25 + 0.5 * 8 = 29. Regrouping the sum could change its rounding, and the vector forms
        // would no longer match.
        const double d = dl * dl + da * da + db * db + c.spatialWeight * (dx * dx + c.rowOffsetSquared);
        if (d < distance[x]) {
            distance[x] = d;
            labels[x] = label;
        }
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void AssignAvx2(const LabRow& row, int x0, int x1, const CentreTerms& c,
                                                double* distance, std::int32_t* labels, std::int32_t label) {
    const __m256d cl = _mm256_set1_pd(c.l), ca = _mm256_set1_pd(c.a), cb = _mm256_set1_pd(c.b);
    const __m256d cx = _mm256_set1_pd(c.x), dy2 = _mm256_set1_pd(c.rowOffsetSquared);
    const __m256d weight = _mm256_set1_pd(c.spatialWeight);
    const __m128i labelLanes = _mm_set1_epi32(label);
    int x = x0;
    // x1 is inclusive: for 10 to 15 one step takes 10 to 13, and the scalar call after the loop
    // takes 14 and 15.
    for (; x + 3 <= x1; x += 4) {
        const __m256d dl = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(row.l + x)), cl);
        const __m256d da = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(row.a + x)), ca);
        const __m256d db = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(row.b + x)), cb);
        // _mm256_set_pd takes the highest lane first, so x ends up in lane 0, beside the pixel
        // loaded from offset x.
        const __m256d dx = _mm256_sub_pd(_mm256_set_pd(x + 3, x + 2, x + 1, x), cx);
        __m256d colour = _mm256_add_pd(_mm256_mul_pd(dl, dl), _mm256_mul_pd(da, da));
        colour = _mm256_add_pd(colour, _mm256_mul_pd(db, db));
        const __m256d place = _mm256_mul_pd(weight, _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2));
        const __m256d d = _mm256_add_pd(colour, place);
        const __m256d old = _mm256_loadu_pd(distance + x);
        // The ordered comparison is false for a NaN, like the scalar <.
        const __m256d nearer = _mm256_cmp_pd(d, old, _CMP_LT_OQ);
        if (_mm256_movemask_pd(nearer) == 0) continue;
        _mm256_storeu_pd(distance + x, _mm256_blendv_pd(old, d, nearer));
        // The four 64-bit lane masks narrowed to 32-bit lanes.
        const __m128i nearer32 = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_castpd_si256(nearer), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
        // A compare mask is all ones or all zeros in 64 bits, so either half of a lane will do;
        // the even halves 0, 2, 4, 6 line up with the labels of x to x + 3.
        __m128i* out = reinterpret_cast<__m128i*>(labels + x);
        _mm_storeu_si128(out, _mm_blendv_epi8(_mm_loadu_si128(out), labelLanes, nearer32));
    }
    if (x <= x1) AssignScalar(row, x, x1, c, distance, labels, label);
}

__attribute__((target("avx512f,avx512vl"))) void AssignAvx512(const LabRow& row, int x0, int x1,
                                                                const CentreTerms& c,
                                                     double* distance, std::int32_t* labels, std::int32_t label) {
    const __m512d cl = _mm512_set1_pd(c.l), ca = _mm512_set1_pd(c.a), cb = _mm512_set1_pd(c.b);
    const __m512d cx = _mm512_set1_pd(c.x), dy2 = _mm512_set1_pd(c.rowOffsetSquared);
    const __m512d weight = _mm512_set1_pd(c.spatialWeight);
    const __m256i labelLanes = _mm256_set1_epi32(label);
    const __m512d step = _mm512_set1_pd(8.0);
    __m512d xs = _mm512_add_pd(_mm512_set1_pd(x0), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
    // xs advances in the loop header so that the continue below cannot leave it behind x.
    for (int x = x0; x <= x1; x += 8, xs = _mm512_add_pd(xs, step)) {
        const int left = x1 - x + 1;
        // Three pixels left give (1 << 3) - 1 = 7, lanes 0 to 2. Eight or more take the full mask,
        // which also keeps the shift small.
        const __mmask8 lanes = left >= 8 ? __mmask8(0xFF) : static_cast<__mmask8>((1u << left) - 1u);
        // Lanes outside the mask are zeroed without being read, so a run may end at the last pixel
        // of its row.
        const __m512d dl = _mm512_sub_pd(_mm512_cvtps_pd(_mm256_maskz_loadu_ps(lanes, row.l + x)), cl);
        const __m512d da = _mm512_sub_pd(_mm512_cvtps_pd(_mm256_maskz_loadu_ps(lanes, row.a + x)), ca);
        const __m512d db = _mm512_sub_pd(_mm512_cvtps_pd(_mm256_maskz_loadu_ps(lanes, row.b + x)), cb);
        const __m512d dx = _mm512_sub_pd(xs, cx);
        __m512d colour = _mm512_add_pd(_mm512_mul_pd(dl, dl), _mm512_mul_pd(da, da));
        colour = _mm512_add_pd(colour, _mm512_mul_pd(db, db));
        const __m512d place = _mm512_mul_pd(weight, _mm512_add_pd(_mm512_mul_pd(dx, dx), dy2));
        const __m512d d = _mm512_add_pd(colour, place);
        const __m512d old = _mm512_maskz_loadu_pd(lanes, distance + x);
        // Comparing under the mask keeps lanes past x1 out of both stores.
        const __mmask8 nearer = _mm512_mask_cmp_pd_mask(lanes, d, old, _CMP_LT_OQ);
        if (nearer == 0) continue;
        _mm512_mask_storeu_pd(distance + x, nearer, d);
        // This 256-bit masked store needs AVX512VL, which is why BestIsa asks for it besides
        // AVX512F.
        _mm256_mask_storeu_epi32(labels + x, nearer, labelLanes);
    }
}
#endif

}  // namespace

Isa BestIsa() {
#if defined(__x86_64__)
    // Tested once, on the first call, and from the widest form down.
    static const Isa best = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") ? Isa::Avx512
                            : __builtin_cpu_supports("avx2")  ? Isa::Avx2
                                                              : Isa::Scalar;
    return best;
#else
    return Isa::Scalar;
#endif
}

// The processor must support the given isa, as it is not tested here. Off x86-64 every value runs
// the scalar form.
void AssignRun(Isa isa, const LabRow& row, int x0, int x1, const CentreTerms& centre, double* distance,
               std::int32_t* labels, std::int32_t label) {
#if defined(__x86_64__)
    if (isa == Isa::Avx512) return AssignAvx512(row, x0, x1, centre, distance, labels, label);
    if (isa == Isa::Avx2) return AssignAvx2(row, x0, x1, centre, distance, labels, label);
#endif
    (void)isa;
    AssignScalar(row, x0, x1, centre, distance, labels, label);
}

}  // namespace superpixels
