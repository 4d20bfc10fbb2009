#pragma once
// Array allocation, digital lines and a float comparator.
//
//   float** a = make_2D_float_array(rows, cols);   // zero-filled, a[r][c]
//   ...
//   free_2D_float_array(a);

#define KESTREL_API __attribute__((visibility("default")))

// One contiguous zero-filled block of rows x cols floats with a row pointer per
// row. Null after the message "Can't allocate core in make_2D_float_array" when
// memory runs out or the size is negative or too large to address.
KESTREL_API float** make_2D_float_array(int rows, int cols);
KESTREL_API void free_2D_float_array(float** array);  // null is ignored

// Zero-filled; null (with a message) on exhaustion or a negative count.
KESTREL_API float* make_1D_float_array(int count);
KESTREL_API void free_1D_float_array(float* array);
KESTREL_API int* make_1D_int_array(int count);
KESTREL_API void free_1D_int_array(int* array);

// The 8-connected points from (r1, c1) to (r2, c2), both ends included, in
// order; *count gets their number, max(|r2 - r1|, |c2 - c1|) + 1.
KESTREL_API void digiline(int r1, int c1, int r2, int c2, int* rows, int* cols, int* count);

// qsort comparator: orders floats increasingly.
KESTREL_API int rank_float_increasing(const void* a, const void* b);
