// The vector forms of the line recursions against the scalar one.
#include "filters_fixtures.h"

#include "iir4.h"

#include <gtest/gtest.h>

#include <string>

using namespace filters_test;
using pixmill::iir4::Coefficients;
using pixmill::iir4::Isa;

// The parameter is the instruction set under test; the scalar form serves as the reference and is
// not a parameter itself.
class Kernels : public ::testing::TestWithParam<Isa> {};

TEST_P(Kernels, VectorFormMatchesScalarBitForBit) {
    const Isa isa = GetParam();
    // Running instructions the processor lacks would end the whole test program, so the check
    // comes before the first filter call.
    if (isa == Isa::Avx2 && !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    if (isa == Isa::Avx512 && !__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "no AVX-512 on this processor";
    Table gaussian, derivative;
    ga(4.0f, gaussian);
    fdga(0.8f, derivative);
    // Rows: the 16-row groups, 4-row groups and single rows; columns: whole and partial blocks of 4.
    const struct { int rows, cols; } sizes[] = {{37, 133}, {16, 4}, {5, 3}, {1, 1}, {19, 257}, {300, 6}};
    unsigned seed = 11;
    // The first size already mixes the cases: 37 rows are two groups of 16, one of 4 and a single
    // row, and 133 columns are 33 blocks of 4 and one left over.
    for (const auto& size : sizes)
        for (float** t : {gaussian.t, derivative.t}) {
            const auto k = Coefficients::FromTable(t);
            const auto image = Random(size.rows, size.cols, COLOR_GREY, seed++);
            CImage scalar(image.get()), vector(image.get());
            pixmill::iir4::FilterRows(k, image->data, scalar.data, size.rows, size.cols, 1, Isa::Scalar);
            pixmill::iir4::FilterRows(k, image->data, vector.data, size.rows, size.cols, 1, isa);
            EXPECT_TRUE(SameBits(scalar, vector)) << size.rows << "x" << size.cols << " rows";
            pixmill::iir4::FilterColumns(k, image->data, scalar.data, size.rows, size.cols, Isa::Scalar);
            pixmill::iir4::FilterColumns(k, image->data, vector.data, size.rows, size.cols, isa);
            EXPECT_TRUE(SameBits(scalar, vector)) << size.rows << "x" << size.cols << " columns";
            // In place, as the second pass of smooth_image and the derivatives runs.
            CImage inPlace(image.get());
            // Source and target are the same array, so a sample must be read before its result
            // overwrites it.
            pixmill::iir4::FilterColumns(k, inPlace.data, inPlace.data, size.rows, size.cols, isa);
            EXPECT_TRUE(SameBits(scalar, inPlace)) << size.rows << "x" << size.cols << " columns in place";
            // The scalar buffer held column results until now and must be refilled before it can
            // serve as the reference for rows.
            pixmill::iir4::FilterRows(k, image->data, scalar.data, size.rows, size.cols, 1, Isa::Scalar);
            CImage rowsInPlace(image.get());
            pixmill::iir4::FilterRows(k, rowsInPlace.data, rowsInPlace.data, size.rows, size.cols, 1, isa);
            EXPECT_TRUE(SameBits(scalar, rowsInPlace)) << size.rows << "x" << size.cols << " rows in place";
        }
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, Kernels, ::testing::Values(Isa::Avx2, Isa::Avx512),
                         [](const ::testing::TestParamInfo<Isa>& param) {
                             // Test names need distinct suffixes. Another value added to the list
                             // would also be called Avx512 until this choice is extended.
                             return std::string(param.param == Isa::Avx2 ? "Avx2" : "Avx512");
                         });
