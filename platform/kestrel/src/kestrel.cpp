/*
 * Allocates zero-filled arrays, rasterises line segments and compares floats for qsort. The
 * allocators report failure with a message box and a null pointer. A two-dimensional array is two
 * allocations, a pointer table and one block of floats, and its first row pointer is also the
 * handle by which the block is freed.
 */
#include "kestrel/kestrel.h"

#include "framework/last_error.h"
#include "framework/message.h"

#include <cerrno>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <limits>

namespace {

constexpr const char* kNoCore2D = "Can't allocate core in make_2D_float_array";

template <typename T>
T* zeroed(int count) {
    if (count < 0) return nullptr;
    // calloc(0) may return null; keep a valid pointer for empty arrays.
    return static_cast<T*>(std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1u, sizeof(T)));
}

}  // namespace

float** make_2D_float_array(int rows, int cols) {
    if (rows < 0 || cols < 0) {
        fw::MessageBox(kNoCore2D);
        return nullptr;
    }
    const std::size_t r = static_cast<std::size_t>(rows);
    const std::size_t c = static_cast<std::size_t>(cols);
    // Divides instead of multiplying, since r * c * sizeof(float) could wrap round and pass as
    // small. The test on c keeps the division from zero.
    if (c != 0 && r > std::numeric_limits<std::size_t>::max() / sizeof(float) / c) {
        fw::SetLastError(ENOMEM);
        fw::MessageBox(kNoCore2D);
        return nullptr;
    }
    auto** pointers = static_cast<float**>(std::calloc(r > 0 ? r : 1u, sizeof(float*)));
    auto* block = static_cast<float*>(std::calloc(r * c > 0 ? r * c : 1u, sizeof(float)));
    // Either allocation may have failed alone; free ignores the null one.
    if (!pointers || !block) {
        std::free(pointers);
        std::free(block);
        fw::SetLastError(ENOMEM);
        fw::MessageBox(kNoCore2D);
        return nullptr;
    }
    pointers[0] = block;  // kept even for zero rows so that free finds the block
    // With 3 rows of 4 columns, row 2 starts at block + 8.
    for (std::size_t i = 0; i < r; ++i) pointers[i] = block + i * c;
    return pointers;
}

void free_2D_float_array(float** array) {
    if (!array) return;
    // array[0] must still be the pointer set at allocation, so callers must not reorder the row
    // pointers. The block goes first, as its address is read from the table.
    std::free(array[0]);
    std::free(array);
}

float* make_1D_float_array(int count) {
    float* array = zeroed<float>(count);
    if (!array) fw::MessageBox("Can't allocate core in make_1D_float_array");
    return array;
}

void free_1D_float_array(float* array) { std::free(array); }

int* make_1D_int_array(int count) {
    int* array = zeroed<int>(count);
    if (!array) fw::MessageBox("Can't allocate core in make_1D_int_array");
    return array;
}

void free_1D_int_array(int* array) { std::free(array); }

void digiline(int r1, int c1, int r2, int c2, int* rows, int* cols, int* count) {
    // Symmetric DDA on integers: the major axis steps by one, the minor axis
    // follows the exact rounding of the segment.
    const long dr = static_cast<long>(r2) - r1;
    const long dc = static_cast<long>(c2) - c1;
    // The caller's rows and cols must have space for steps + 1 entries.
    const long steps = std::max(std::labs(dr), std::labs(dc));
    for (long i = 0; i <= steps; ++i) {
        long r = r1;
        long c = c1;
        // Equal end points give zero steps, and the division below would fail; the single point is
        // the start itself.
        if (steps > 0) {
            // round(r1 + dr * i / steps) with halves away from the start point
            const long nr = dr * i;
            const long nc = dc * i;
            // Negative offsets are rounded as positive ones and negated, because integer division
            // cuts towards zero. From row 0 to row 2 in 5 steps the rows are 0, 0, 1, 1, 2, 2.
            r += (nr >= 0 ? (2 * nr + steps) / (2 * steps) : -((-2 * nr + steps) / (2 * steps)));
            c += (nc >= 0 ? (2 * nc + steps) / (2 * steps) : -((-2 * nc + steps) / (2 * steps)));
        }
        rows[i] = static_cast<int>(r);
        cols[i] = static_cast<int>(c);
    }
    *count = static_cast<int>(steps + 1);
}

int rank_float_increasing(const void* a, const void* b) {
    const float x = *static_cast<const float*>(a);
    const float y = *static_cast<const float*>(b);
    // Gives -1, 0 or 1. A difference cast to int would make 1.5 and 1.2 equal.
    return (x > y) - (x < y);
}
