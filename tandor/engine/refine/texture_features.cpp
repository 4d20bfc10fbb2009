#include "texture_features.h"

#include "row_blocks.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace refine {

namespace {

double Brightness(const PixelView& pixels, int y, int x) {
    const float* p = pixels.Pixel(y, x);
    double b = 0.0;
    for (int d = 0; d < pixels.dims; ++d) b += p[d];
    return b / pixels.dims;
}

// The means over each (2 radius + 1)^2 window, cut off at the edges, of the K
// values a pixel that produce(y, out) writes for row y; finish(y, means) gets
// each row of [y0, y1) in turn. Every row's running sums start afresh and a
// window's rows are added in a fixed order, so no mean depends on y0 or y1.
// The sums along the rows are kept for one window's rows at a time (row v in
// slot v % slots).
template <int K, typename Produce, typename Finish>
void WindowMeans(int rows, int cols, int radius, int y0, int y1, Produce&& produce, Finish&& finish) {
    const int top = std::max(0, y0 - radius), bottom = std::min(rows, y1 + radius);
    const int slots = std::min(2 * radius + 1, bottom - top);
    const std::size_t width = static_cast<std::size_t>(cols) * K;
    std::vector<double> boxed(static_cast<std::size_t>(slots) * width);
    std::vector<double> values(width), running(width + K), means(width);
    const auto slot = [&](int v) { return boxed.data() + static_cast<std::size_t>(v % slots) * width; };
    int next = top;  // the next row whose sums are to be made
    for (int y = y0; y < y1; ++y) {
        const int v0 = std::max(0, y - radius), v1 = std::min(rows - 1, y + radius);
        for (; next <= v1; ++next) {  // overwrites only rows above v0
            produce(next, values.data());
            std::fill_n(running.begin(), K, 0.0);
            for (std::size_t i = 0; i < width; ++i) running[i + K] = running[i] + values[i];
            double* out = slot(next);
            for (int x = 0; x < cols; ++x) {
                const std::size_t x0 = static_cast<std::size_t>(std::max(0, x - radius)) * K;
                const std::size_t x1 = static_cast<std::size_t>(std::min(cols - 1, x + radius) + 1) * K;
                for (int k = 0; k < K; ++k) out[static_cast<std::size_t>(x) * K + k] = running[x1 + k] - running[x0 + k];
            }
        }
        std::fill(means.begin(), means.end(), 0.0);
        for (int v = v0; v <= v1; ++v) {
            const double* in = slot(v);
            for (std::size_t i = 0; i < width; ++i) means[i] += in[i];
        }
        const int height = v1 - v0 + 1;
        for (int x = 0; x < cols; ++x) {
            const int x0 = std::max(0, x - radius), x1 = std::min(cols - 1, x + radius) + 1;
            const double n = static_cast<double>(x1 - x0) * height;
            for (int k = 0; k < K; ++k) means[static_cast<std::size_t>(x) * K + k] /= n;
        }
        finish(y, means.data());
    }
}

}  // namespace

TextureFeatures::TextureFeatures(const PixelView& pixels, int threads)
    : values_(pixels.PixelCount() * DIMS), rows_(static_cast<std::size_t>(std::max(pixels.rows, 0))) {
    const int rows = pixels.rows, cols = pixels.cols;
    for (int y = 0; y < rows; ++y)
        rows_[static_cast<std::size_t>(y)] = values_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) * DIMS;
    view_ = PixelView{rows_.data(), rows, cols, DIMS};

    // Each block of rows works from the rows around it alone, so no value
    // depends on the blocks or the threads: there is one block a thread, so
    // that pictures of the usual size are spread over the team, and blocks
    // are not so thin that the rows around them outweigh their own.
    constexpr int MIN_BLOCK_ROWS = 32;
    const int team = std::max(1, RowBlocks::Team(threads, rows / MIN_BLOCK_ROWS, static_cast<long long>(rows) * cols));
    const int blockRows = std::max(1, (rows + team - 1) / team);
    const int blockCount = rows <= 0 ? 0 : (rows + blockRows - 1) / blockRows;
    std::exception_ptr failure;
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int block = 0; block < blockCount; ++block) {
        try {
            FillBlock(pixels, block * blockRows, std::min(rows, (block + 1) * blockRows));
        } catch (...) {
#pragma omp critical(texture_failure)
            failure = std::current_exception();  // no exception may leave a parallel region
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void TextureFeatures::FillBlock(const PixelView& pixels, int y0, int y1) {
    const int rows = pixels.rows, cols = pixels.cols;
    const auto out = [&](int y) { return values_.data() + static_cast<std::size_t>(y) * cols * DIMS; };

    const auto brightness = [&](int y, double* in) {
        for (int x = 0; x < cols; ++x) {
            const double b = Brightness(pixels, y, x);
            in[2 * x] = b;
            in[2 * x + 1] = b * b;
        }
    };
    const auto deviations = [&](int dim) {
        return [&, dim](int y, const double* means) {
            float* o = out(y) + dim;
            for (int x = 0; x < cols; ++x) {
                const double mean = means[2 * x], variance = means[2 * x + 1] - mean * mean;
                o[static_cast<std::ptrdiff_t>(x) * DIMS] = static_cast<float>(variance > 0.0 ? std::sqrt(variance) : 0.0);
            }
        };
    };
    WindowMeans<2>(rows, cols, FINE_RADIUS, y0, y1, brightness, deviations(0));
    WindowMeans<2>(rows, cols, COARSE_RADIUS, y0, y1, brightness, deviations(1));

    // The structure tensor: the window's means of the gradient's products,
    // from central differences (one-sided at the edges).
    const auto gradients = [&](int y, double* in) {
        const int ya = std::max(0, y - 1), yb = std::min(rows - 1, y + 1);
        for (int x = 0; x < cols; ++x) {
            const int xa = std::max(0, x - 1), xb = std::min(cols - 1, x + 1);
            const double gx = xb > xa ? (Brightness(pixels, y, xb) - Brightness(pixels, y, xa)) / (xb - xa) : 0.0;
            const double gy = yb > ya ? (Brightness(pixels, yb, x) - Brightness(pixels, ya, x)) / (yb - ya) : 0.0;
            in[3 * x] = gx * gx;
            in[3 * x + 1] = gx * gy;
            in[3 * x + 2] = gy * gy;
        }
    };
    // (l1 - l2) / (l1 + l2 + floor), from the tensor's eigenvalues l1 >= l2.
    const auto coherence = [&](int y, const double* means) {
        float* o = out(y) + 2;
        for (int x = 0; x < cols; ++x) {
            const double xx = means[3 * x], xy = means[3 * x + 1], yy = means[3 * x + 2];
            const double spread = std::sqrt((xx - yy) * (xx - yy) + 4.0 * xy * xy);
            o[static_cast<std::ptrdiff_t>(x) * DIMS] = static_cast<float>(100.0 * spread / (xx + yy + COHERENCE_FLOOR));
        }
    };
    WindowMeans<3>(rows, cols, COHERENCE_RADIUS, y0, y1, gradients, coherence);
}

}  // namespace refine
