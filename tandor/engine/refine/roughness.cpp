#include "roughness.h"

#include "row_blocks.h"

#include <algorithm>
#include <cmath>

namespace refine {

Roughness::Roughness(const PixelView& pixels, int radius, int threads)
    : values_(pixels.PixelCount()), rows_(static_cast<std::size_t>(std::max(pixels.rows, 0))) {
    const int rows = pixels.rows, cols = pixels.cols, dims = pixels.dims;
    for (int y = 0; y < rows; ++y)
        rows_[static_cast<std::size_t>(y)] = values_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols);
    view_ = PixelView{rows_.data(), rows, cols, 1};
    radius = std::max(radius, 0);

    // Each block of rows sums its windows from the rows around it alone, so
    // no value depends on the blocks or the threads.
    const RowBlocks blocks(rows, cols);
    blocks.ForEach(threads, [&](int, int y0, int y1) {
        const int top = std::max(0, y0 - radius), bottom = std::min(rows, y1 + radius);
        // Per row of [top, bottom): running sums along the row of the
        // brightness and of its square, cols + 1 pairs.
        const std::size_t stride = (static_cast<std::size_t>(cols) + 1) * 2;
        std::vector<double> sums(static_cast<std::size_t>(bottom - top) * stride);
        for (int y = top; y < bottom; ++y) {
            const float* in = pixels.rowSamples[y];
            double* out = sums.data() + static_cast<std::size_t>(y - top) * stride;
            double s = 0.0, q = 0.0;
            out[0] = out[1] = 0.0;
            for (int x = 0; x < cols; ++x) {
                double b = 0.0;
                for (int d = 0; d < dims; ++d) b += in[static_cast<std::ptrdiff_t>(x) * dims + d];
                b /= dims;
                s += b;
                q += b * b;
                out[2 * (static_cast<std::size_t>(x) + 1)] = s;
                out[2 * (static_cast<std::size_t>(x) + 1) + 1] = q;
            }
        }
        for (int y = y0; y < y1; ++y) {
            const int v0 = std::max(0, y - radius), v1 = std::min(rows - 1, y + radius);
            float* out = values_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols);
            for (int x = 0; x < cols; ++x) {
                const std::size_t x0 = static_cast<std::size_t>(std::max(0, x - radius));
                const std::size_t x1 = static_cast<std::size_t>(std::min(cols - 1, x + radius)) + 1;
                double s = 0.0, q = 0.0;
                for (int v = v0; v <= v1; ++v) {
                    const double* row = sums.data() + static_cast<std::size_t>(v - top) * stride;
                    s += row[2 * x1] - row[2 * x0];
                    q += row[2 * x1 + 1] - row[2 * x0 + 1];
                }
                const double n = static_cast<double>(x1 - x0) * (v1 - v0 + 1);
                const double mean = s / n;
                const double variance = q / n - mean * mean;
                out[x] = static_cast<float>(variance > 0.0 ? std::sqrt(variance) : 0.0);
            }
        }
    });
}

}  // namespace refine
