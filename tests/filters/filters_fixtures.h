/*
 * Builds the float images and coefficient tables that the filter tests pass to the library, and
 * compares results bit by bit.
 */
#pragma once
// Small helpers shared by the filter tests.

#include "pixmill/filters.h"
#include "pixmill/image.h"

#include "kestrel/kestrel.h"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace filters_test {

// Owns one 5 x 5 array and frees it at the end of the scope. Copying is deleted because two owners
// would free it twice.
struct Table {
    float** t = make_2D_float_array(5, 5);
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { free_2D_float_array(t); }
    operator float**() const { return t; }
};

inline std::unique_ptr<CImage> Grey(int rows, int cols, float value = 0.0f) {
    auto image = std::make_unique<CImage>(rows, cols, COLOR_GREY, FORMAT_MPJ, PIXEL_FLOAT);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) image->data[r][c] = value;
    return image;
}

// A fixed seed gives the same samples on each run, and the range deliberately leaves 0 to 255 on
// both sides.
inline std::unique_ptr<CImage> Random(int rows, int cols, int color, unsigned seed) {
    auto image = std::make_unique<CImage>(rows, cols, color, FORMAT_MPJ, PIXEL_FLOAT);
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-50.0f, 300.0f);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < image->RowLength(); ++c) image->data[r][c] = value(generator);
    return image;
}

// Bitwise equality of two sample arrays, so that -0 and NaN count too.
inline bool SameBits(const CImage& a, const CImage& b) {
    // Format and type are not compared, so tests that care about them check them separately.
    if (a.rows != b.rows || a.cols != b.cols || a.color != b.color) return false;
    for (int r = 0; r < a.rows; ++r)
        if (std::memcmp(a.data[r], b.data[r], sizeof(float) * static_cast<std::size_t>(a.RowLength())) != 0)
            return false;
    return true;
}

}  // namespace filters_test
