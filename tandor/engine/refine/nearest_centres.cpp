/*
 * Finds the nearest present centre for each sample of a chunk, with one shared loop body built
 * once per instruction set. NearestCentres dispatches on the set it is given, and the chosen
 * wrapper then picks a version of the loop by dimension count. BestKernelIsa tells a caller which
 * set to pass; the dispatch itself does not test the processor.
 */
#include "nearest_centres.h"

#include <limits>

namespace refine {

namespace {

// DIMS 0: the count of dimensions known only at run time.
template <int DIMS>
[[gnu::always_inline]] inline void Nearest(const double* __restrict planes, int m, int dims, const double* centres,
                                           int centreStride, const bool* present, int count, int* __restrict best,
                                           double* __restrict bestDistance) {
    // A count fixed at compile time lets the inner loop over dimensions be unrolled; the run-time
    // count serves only the general version.
    const int n = DIMS > 0 ? DIMS : dims;
    // One walk over the centres: the least (distance, index) of the centres
    // whose distance is a number, which is the first least distance in
    // index order, unless the sample's own distance is not a number, when it
    // stays where it is. An infinite start stands in for the own centre.
    int start[NEAREST_CHUNK];
    // The distance to the starting centre, kept apart only to learn whether it is a number. It is
    // filled when the walk reaches that centre and stays 0 if the centre is not present.
    double own[NEAREST_CHUNK];
    for (int i = 0; i < m; ++i) {
        start[i] = best[i];
        own[i] = 0.0;
        bestDistance[i] = std::numeric_limits<double>::infinity();
    }
    for (int k = 0; k < count; ++k) {
        if (!present[k]) continue;
        // Widened before multiplying, so that a large centre index times the stride does not
        // overflow int.
        const double* c = centres + static_cast<long>(k) * centreStride;
        for (int i = 0; i < m; ++i) {
            double distance = 0.0;
            for (int d = 0; d < n; ++d) {
                const double t = planes[d * NEAREST_CHUNK + i] - c[d];
                distance += t * t;
            }
            // Centres come in rising index order, so an equal distance later on loses: with
            // distance 4 at centres 1 and 3, centre 1 stays even if the sample started at 3. The
            // tie test matters when a distance is itself infinite and so equals the initial value.
            // A NaN distance fails both comparisons and never wins.
            own[i] = start[i] == k ? distance : own[i];
            // Bitwise, not short-circuit: no branch in the vector loop.
            const bool nearer = (distance < bestDistance[i]) | ((distance == bestDistance[i]) & (k < best[i]));
            best[i] = nearer ? k : best[i];
            bestDistance[i] = nearer ? distance : bestDistance[i];
        }
    }
    for (int i = 0; i < m; ++i) {
        // Only NaN differs from itself. Such a sample gets its starting centre back and reports
        // NaN, whatever the walk found; a build that assumes no NaNs would remove this test.
        const bool ownIsNan = own[i] != own[i];
        best[i] = ownIsNan ? start[i] : best[i];
        bestDistance[i] = ownIsNan ? own[i] : bestDistance[i];
    }
}

// A macro rather than a shared function, so that the always-inline loop lands directly inside each
// wrapper and is compiled with that wrapper's target instructions. The listed counts get
// fixed-size loops and others share the general one.
#define REFINE_NEAREST_BODY                                                                                     \
    switch (dims) {                                                                                             \
        case 1: return Nearest<1>(planes, m, dims, centres, centreStride, present, count, best, bestDistance);  \
        case 2: return Nearest<2>(planes, m, dims, centres, centreStride, present, count, best, bestDistance);  \
        case 3: return Nearest<3>(planes, m, dims, centres, centreStride, present, count, best, bestDistance);  \
        case 5: return Nearest<5>(planes, m, dims, centres, centreStride, present, count, best, bestDistance);  \
        default: return Nearest<0>(planes, m, dims, centres, centreStride, present, count, best, bestDistance); \
    }

void NearestScalar(const double* planes, int m, int dims, const double* centres, int centreStride, const bool* present,
                   int count, int* best, double* bestDistance) {
    REFINE_NEAREST_BODY
}

[[gnu::target("avx2")]] void NearestAvx2(const double* planes, int m, int dims, const double* centres,
                                         int centreStride, const bool* present, int count, int* best,
                                         double* bestDistance) {
    REFINE_NEAREST_BODY
}

// The features named here must match those Supported tests for this set; adding one only here
// could run instructions the processor lacks.
[[gnu::target("avx512f,avx512vl")]] void NearestAvx512(const double* planes, int m, int dims, const double* centres,
                                                      int centreStride, const bool* present, int count, int* best,
                                                      double* bestDistance) {
    REFINE_NEAREST_BODY
}

#undef REFINE_NEAREST_BODY

}  // namespace

bool Supported(KernelIsa isa) {
    switch (isa) {
        case KernelIsa::Avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
        case KernelIsa::Avx2: return __builtin_cpu_supports("avx2");
        default: return true;
    }
}

KernelIsa BestKernelIsa() {
    // Worked out on the first call and kept; initialising a local static is thread-safe. The
    // widest set is tried first.
    static const KernelIsa best = Supported(KernelIsa::Avx512) ? KernelIsa::Avx512
                                  : Supported(KernelIsa::Avx2) ? KernelIsa::Avx2
                                                               : KernelIsa::Scalar;
    return best;
}

// The caller must pass a set for which Supported is true, and m no larger than NEAREST_CHUNK, the
// size of the local arrays. The array best is both input and output: it must hold starting centres
// on entry.
void NearestCentres(KernelIsa isa, const double* planes, int m, int dims, const double* centres, int centreStride,
                    const bool* present, int count, int* best, double* bestDistance) {
    switch (isa) {
        case KernelIsa::Avx512:
            return NearestAvx512(planes, m, dims, centres, centreStride, present, count, best, bestDistance);
        case KernelIsa::Avx2:
            return NearestAvx2(planes, m, dims, centres, centreStride, present, count, best, bestDistance);
        default: return NearestScalar(planes, m, dims, centres, centreStride, present, count, best, bestDistance);
    }
}

}  // namespace refine
