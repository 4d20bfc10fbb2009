#pragma once
// The k-means step's inner loop: for a chunk of samples held in planes, the
// nearest of the present centres, compiled for several instruction sets.
// Every set does the same operations in the same order for each sample, so
// all give the same bits; the best one the processor has is chosen at run
// time.

namespace refine {

enum class KernelIsa { Scalar, Avx2, Avx512 };

// The best set this processor runs.
KernelIsa BestKernelIsa();
bool Supported(KernelIsa isa);

constexpr int NEAREST_CHUNK = 256;

// For samples i < m (sample i's value d at planes[d * NEAREST_CHUNK + i]),
// starting from a present centre best[i]: the first present centre, in
// index order, of least squared distance, where it beats the start; and in
// bestDistance[i] its distance. Centre k's value d is
// centres[k * centreStride + d].
void NearestCentres(KernelIsa isa, const double* planes, int m, int dims, const double* centres, int centreStride,
                    const bool* present, int count, int* best, double* bestDistance);

}  // namespace refine
