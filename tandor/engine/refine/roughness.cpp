#include "roughness.h"

#include "row_blocks.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace refine {

Roughness::Roughness(const PixelView& pixels, int radius, int threads)
    : values_(pixels.PixelCount()), rows_(static_cast<std::size_t>(std::max(pixels.rows, 0))) {
    const int rows = pixels.rows, cols = pixels.cols;
    for (int y = 0; y < rows; ++y)
        rows_[static_cast<std::size_t>(y)] = values_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols);
    view_ = PixelView{rows_.data(), rows, cols, 1};
    radius = std::max(radius, 0);

    // Each block of rows sums its windows from the rows around it alone, and
    // every row's running sums start afresh, so no value depends on the
    // blocks or the threads: there is one block a thread, so that pictures
    // of the usual size are spread over the team. Each block also sums the
    // rows within `radius` around it, so blocks are not too thin.
    constexpr int MIN_BLOCK_ROWS = 32;
    const int team = std::max(1, RowBlocks::Team(threads, rows / MIN_BLOCK_ROWS, static_cast<long long>(rows) * cols));
    const int blockRows = std::max(1, (rows + team - 1) / team);
    const int blockCount = rows <= 0 ? 0 : (rows + blockRows - 1) / blockRows;
    std::exception_ptr failure;
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int block = 0; block < blockCount; ++block) {
        try {
            SumBlock(pixels, radius, block * blockRows, std::min(rows, (block + 1) * blockRows));
        } catch (...) {
#pragma omp critical(roughness_failure)
            failure = std::current_exception();  // no exception may leave a parallel region
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void Roughness::SumBlock(const PixelView& pixels, int radius, int y0, int y1) {
    const int rows = pixels.rows, cols = pixels.cols, dims = pixels.dims;
    const int top = std::max(0, y0 - radius), bottom = std::min(rows, y1 + radius);
    // Per row: running sums along the row of the brightness and of its
    // square, cols + 1 each, kept for the rows of one window at a time (row v
    // in slot v % slots), so that a block needs no memory for all its rows.
    const std::size_t stride = static_cast<std::size_t>(cols) + 1;
    const int slots = std::min(2 * radius + 1, bottom - top);
    std::vector<double> sums(static_cast<std::size_t>(slots) * stride);
    std::vector<double> squares(sums.size());
    const auto slot = [&](int v) { return static_cast<std::size_t>(v % slots) * stride; };
    int next = top;  // the next row whose sums are to be made
    const auto sumRowsUpTo = [&](int last) {
        for (; next <= last; ++next) {
            const float* in = pixels.rowSamples[next];
            double* s = sums.data() + slot(next);
            double* q = squares.data() + slot(next);
            s[0] = q[0] = 0.0;
            for (int x = 0; x < cols; ++x) {
                double b = 0.0;
                for (int d = 0; d < dims; ++d) b += in[static_cast<std::ptrdiff_t>(x) * dims + d];
                b /= dims;
                s[x + 1] = s[x] + b;
                q[x + 1] = q[x] + b * b;
            }
        }
    };
    // The running sums of a window's rows, added up row by row.
    std::vector<double> windowSums(stride), windowSquares(stride);
    for (int y = y0; y < y1; ++y) {
        const int v0 = std::max(0, y - radius), v1 = std::min(rows - 1, y + radius);
        sumRowsUpTo(v1);  // overwrites only rows above v0
        std::fill(windowSums.begin(), windowSums.end(), 0.0);
        std::fill(windowSquares.begin(), windowSquares.end(), 0.0);
        for (int v = v0; v <= v1; ++v) {
            const double* s = sums.data() + slot(v);
            const double* q = squares.data() + slot(v);
            for (std::size_t x = 0; x < stride; ++x) {
                windowSums[x] += s[x];
                windowSquares[x] += q[x];
            }
        }
        float* out = values_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols);
        const double height = v1 - v0 + 1;
        for (int x = 0; x < cols; ++x) {
            const std::size_t x0 = static_cast<std::size_t>(std::max(0, x - radius));
            const std::size_t x1 = static_cast<std::size_t>(std::min(cols - 1, x + radius)) + 1;
            const double n = static_cast<double>(x1 - x0) * height;
            const double mean = (windowSums[x1] - windowSums[x0]) / n;
            const double variance = (windowSquares[x1] - windowSquares[x0]) / n - mean * mean;
            out[x] = static_cast<float>(variance > 0.0 ? std::sqrt(variance) : 0.0);
        }
    }
}

}  // namespace refine
