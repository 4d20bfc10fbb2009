#pragma once
// Makes every label of a label map one 4-connected set. The map is scanned in
// raster order; each connected set of equal labels met there either gets the
// next new number or, when it has fewer than `smallest` pixels, joins the set
// that its first pixel touches (below if that set was met earlier, else above,
// else right if met earlier, else left).
//
//   int count = EnforceConnectivity(labels.data(), rows, cols, 125);
//   labels[y * cols + x]   // 0 .. count - 1
//
// Row bands are labelled in parallel and joined in row order, so the result is
// the same for any thread count.

#include <cstddef>
#include <cstdint>

// `labels` holds rows x cols values, row-major; it is relabelled in place.
// Returns the number of labels made.
int EnforceConnectivity(std::int32_t* labels, int rows, int cols, std::size_t smallest);
