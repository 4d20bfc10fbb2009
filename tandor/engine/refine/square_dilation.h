#pragma once
// Which pixels lie within `reach` (chessboard distance) of a marked pixel:
// the marks dilated by a (2 reach + 1) square, along the rows and then down
// the columns, one sweep each, so the cost does not grow with reach.
//
//   std::vector<std::uint8_t> near = DilateSquare(marks, rows, cols, 16, threads);

#include <cstdint>
#include <span>
#include <vector>

namespace refine {

// marks: rows x cols, nonzero where marked. Returns 1 or 0 per pixel, the
// same bytes for any thread count.
std::vector<std::uint8_t> DilateSquare(std::span<const std::uint8_t> marks, int rows, int cols, int reach,
                                       int threads);

}  // namespace refine
