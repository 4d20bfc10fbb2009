// The vector forms of the line recursions against the scalar one.
#include "filters_fixtures.h"

#include "iir4.h"

#include <gtest/gtest.h>

using namespace filters_test;
using pixmill::iir4::Coefficients;
using pixmill::iir4::Isa;

TEST(Kernels, Avx2MatchesScalarBitForBit) {
    if (pixmill::iir4::BestIsa() != Isa::Avx2) GTEST_SKIP() << "no AVX2 on this processor";
    Table gaussian, derivative;
    ga(4.0f, gaussian);
    fdga(0.8f, derivative);
    // Rows: the 16-row groups, 4-row groups and single rows; columns: whole and partial blocks of 4.
    const struct { int rows, cols; } sizes[] = {{37, 133}, {16, 4}, {5, 3}, {1, 1}, {19, 257}, {300, 6}};
    unsigned seed = 11;
    for (const auto& size : sizes)
        for (float** t : {gaussian.t, derivative.t}) {
            const auto k = Coefficients::FromTable(t);
            const auto image = Random(size.rows, size.cols, COLOR_GREY, seed++);
            CImage scalar(image.get()), vector(image.get());
            pixmill::iir4::FilterRows(k, image->data, scalar.data, size.rows, size.cols, 1, Isa::Scalar);
            pixmill::iir4::FilterRows(k, image->data, vector.data, size.rows, size.cols, 1, Isa::Avx2);
            EXPECT_TRUE(SameBits(scalar, vector)) << size.rows << "x" << size.cols << " rows";
            pixmill::iir4::FilterColumns(k, image->data, scalar.data, size.rows, size.cols, Isa::Scalar);
            pixmill::iir4::FilterColumns(k, image->data, vector.data, size.rows, size.cols, Isa::Avx2);
            EXPECT_TRUE(SameBits(scalar, vector)) << size.rows << "x" << size.cols << " columns";
            // In place, as the second pass of smooth_image and the derivatives runs.
            CImage inPlace(image.get());
            pixmill::iir4::FilterColumns(k, inPlace.data, inPlace.data, size.rows, size.cols, Isa::Avx2);
            EXPECT_TRUE(SameBits(scalar, inPlace)) << size.rows << "x" << size.cols << " columns in place";
            pixmill::iir4::FilterRows(k, image->data, scalar.data, size.rows, size.cols, 1, Isa::Scalar);
            CImage rowsInPlace(image.get());
            pixmill::iir4::FilterRows(k, rowsInPlace.data, rowsInPlace.data, size.rows, size.cols, 1, Isa::Avx2);
            EXPECT_TRUE(SameBits(scalar, rowsInPlace)) << size.rows << "x" << size.cols << " rows in place";
        }
}
