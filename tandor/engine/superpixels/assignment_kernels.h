#pragma once
// The inner loop of SLIC's assignment step: one centre against a run of one
// row's pixels, keeping for every pixel the nearest centre seen so far. The
// vector forms give the scalar form's bits (same operations, same order, no
// fused multiply-add).
//
//   superpixels::AssignRun(superpixels::BestIsa(), row, 10, 90, centre, distance, labels, 7);

#include <cstdint>

namespace superpixels {

enum class Isa { Scalar, Avx2, Avx512 };

// The widest form this processor runs.
Isa BestIsa();

// One row of the picture in CIELAB, a plane per channel.
struct LabRow {
    const float* l;
    const float* a;
    const float* b;
};

// A centre as the distance needs it: colour, column, the squared row offset
// of this row, and the weight of position against colour.
struct CentreTerms {
    double l, a, b, x;
    double rowOffsetSquared;
    double spatialWeight;
};

// For x in [x0, x1]: d = dl² + da² + db² + weight * (dx² + dy²); where d is
// below distance[x], distance[x] = d and labels[x] = label.
void AssignRun(Isa isa, const LabRow& row, int x0, int x1, const CentreTerms& centre, double* distance,
               std::int32_t* labels, std::int32_t label);

}  // namespace superpixels
