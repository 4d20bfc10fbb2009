#include "texture_features.h"

#include "row_blocks.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>

namespace refine {

namespace {

// The running sums along a row start afresh on every row; a window's sum
// along the row (cut off at the edges) is the difference of two of them.
void BoxFromRunning(const double* running, int cols, int radius, double* out) {
    const int inside0 = std::min(cols, radius), inside1 = std::max(inside0, cols - radius);
    for (int x = 0; x < inside0; ++x) out[x] = running[std::min(cols - 1, x + radius) + 1] - running[std::max(0, x - radius)];
    for (int x = inside0; x < inside1; ++x) out[x] = running[x + radius + 1] - running[x - radius];  // vectorises
    for (int x = inside1; x < cols; ++x) out[x] = running[std::min(cols - 1, x + radius) + 1] - running[std::max(0, x - radius)];
}

}  // namespace

TextureFeatures::TextureFeatures(const PixelView& pixels, int threads)
    : TextureFeatures(pixels, threads, BestKernelIsa()) {}

TextureFeatures::TextureFeatures(const PixelView& pixels, int threads, KernelIsa isa)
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
    const long long pixelCount = static_cast<long long>(rows) * cols;
    const int useful = std::max(1, RowBlocks::Useful(threads, rows / MIN_BLOCK_ROWS, pixelCount));
    const int team = RowBlocks::Team(threads, rows / MIN_BLOCK_ROWS, pixelCount);
    const int blockRows = std::max(1, (rows + useful - 1) / useful);
    const int blockCount = rows <= 0 ? 0 : (rows + blockRows - 1) / blockRows;
    std::exception_ptr failure;
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int block = 0; block < blockCount; ++block) {
        try {
            FillBlock(pixels, block * blockRows, std::min(rows, (block + 1) * blockRows), isa);
        } catch (...) {
#pragma omp critical(texture_failure)
            failure = std::current_exception();  // no exception may leave a parallel region
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void TextureFeatures::FillBlock(const PixelView& pixels, int y0, int y1, KernelIsa isa) {
    switch (isa) {
        case KernelIsa::Avx512: return FillBlockAvx512(pixels, y0, y1);
        case KernelIsa::Avx2: return FillBlockAvx2(pixels, y0, y1);
        default: return FillBlockScalar(pixels, y0, y1);
    }
}

// One body for every instruction set, whose loops over the columns the
// compiler widens to the set's vectors: the same operations, so the same bits.
void TextureFeatures::FillBlockScalar(const PixelView& pixels, int y0, int y1) { FillBlockIn(pixels, y0, y1); }

[[gnu::target("avx2"), gnu::flatten]] void TextureFeatures::FillBlockAvx2(const PixelView& pixels, int y0, int y1) {
    FillBlockIn(pixels, y0, y1);
}

[[gnu::target("avx512f,avx512vl"), gnu::flatten]] void TextureFeatures::FillBlockAvx512(const PixelView& pixels, int y0,
                                                                                         int y1) {
    FillBlockIn(pixels, y0, y1);
}

[[gnu::always_inline]] inline void TextureFeatures::FillBlockIn(const PixelView& pixels, int y0, int y1) {
    const int rows = pixels.rows, cols = pixels.cols, dims = pixels.dims;
    constexpr int REACH = std::max({FINE_RADIUS, COARSE_RADIUS, COHERENCE_RADIUS});
    constexpr int SLOTS = 2 * REACH + 1;
    // Per row, the sums along the row of each window of: the brightness and
    // its square (7 and 9 wide), and the gradients' products (5 wide); kept
    // for the rows of one window at a time (row v in slot v % SLOTS).
    enum { FINE_SUM, FINE_SQUARE, COARSE_SUM, COARSE_SQUARE, XX, XY, YY, CHANNELS };
    const std::size_t width = static_cast<std::size_t>(cols);
    std::vector<double> boxed(static_cast<std::size_t>(CHANNELS) * SLOTS * width);
    const auto slot = [&](int channel, int v) {
        return boxed.data() + (static_cast<std::size_t>(channel) * SLOTS + static_cast<std::size_t>(v % SLOTS)) * width;
    };
    // The brightness of the rows around the one being summed (row v in v % 3).
    std::vector<double> bright(3 * width);
    const auto brightRow = [&](int v) { return bright.data() + static_cast<std::size_t>(v % 3) * width; };
    const auto makeBrightness = [&](int v) {
        const float* in = pixels.rowSamples[v];
        double* b = brightRow(v);
        for (int x = 0; x < cols; ++x) {
            double sum = 0.0;
            for (int d = 0; d < dims; ++d) sum += in[static_cast<std::ptrdiff_t>(x) * dims + d];
            b[x] = sum / dims;
        }
    };
    // Running sums along the row of the brightness, its square and the
    // gradients' products, made in one loop (five chains side by side).
    enum { B, BB, GXX, GXY, GYY, SUMS };
    std::vector<double> running(static_cast<std::size_t>(SUMS) * (width + 1));
    const auto sums = [&](int which) { return running.data() + static_cast<std::size_t>(which) * (width + 1); };

    const int top = std::max(0, y0 - REACH);
    int next = top;  // the next row whose sums are to be made
    int brightUpTo = top - 2;  // the last row whose brightness is made
    const auto sumRowsUpTo = [&](int last) {
        for (; next <= last; ++next) {
            // The brightness of the rows above and below (one-sided at the edges).
            for (const int v : {next - 1, next, next + 1})
                if (v > brightUpTo && v >= 0 && v < rows) {
                    makeBrightness(v);
                    brightUpTo = v;
                }
            const double* b = brightRow(next);
            const double* above = brightRow(std::max(0, next - 1));
            const double* below = brightRow(std::min(rows - 1, next + 1));
            const int vSpan = std::min(rows - 1, next + 1) - std::max(0, next - 1);
            double* sb = sums(B);
            double* sbb = sums(BB);
            double* sxx = sums(GXX);
            double* sxy = sums(GXY);
            double* syy = sums(GYY);
            sb[0] = sbb[0] = sxx[0] = sxy[0] = syy[0] = 0.0;
            for (int x = 0; x < cols; ++x) {
                // Central differences, one-sided at the edges.
                const int xa = std::max(0, x - 1), xb = std::min(cols - 1, x + 1);
                const double gx = xb > xa ? (b[xb] - b[xa]) / (xb - xa) : 0.0;
                const double gy = vSpan > 0 ? (below[x] - above[x]) / vSpan : 0.0;
                sb[x + 1] = sb[x] + b[x];
                sbb[x + 1] = sbb[x] + b[x] * b[x];
                sxx[x + 1] = sxx[x] + gx * gx;
                sxy[x + 1] = sxy[x] + gx * gy;
                syy[x + 1] = syy[x] + gy * gy;
            }
            BoxFromRunning(sb, cols, FINE_RADIUS, slot(FINE_SUM, next));
            BoxFromRunning(sbb, cols, FINE_RADIUS, slot(FINE_SQUARE, next));
            BoxFromRunning(sb, cols, COARSE_RADIUS, slot(COARSE_SUM, next));
            BoxFromRunning(sbb, cols, COARSE_RADIUS, slot(COARSE_SQUARE, next));
            BoxFromRunning(sxx, cols, COHERENCE_RADIUS, slot(XX, next));
            BoxFromRunning(sxy, cols, COHERENCE_RADIUS, slot(XY, next));
            BoxFromRunning(syy, cols, COHERENCE_RADIUS, slot(YY, next));
        }
    };

    // A window's means: its rows' sums added in row order, then divided by
    // the count of its pixels.
    std::vector<double> first(width), second(width), third(width);
    const auto windowMeans = [&](int y, int radius, int channel, int count, double* const* means) {
        const int v0 = std::max(0, y - radius), v1 = std::min(rows - 1, y + radius);
        for (int c = 0; c < count; ++c) {
            // The first row as it is: a window's sum along a row is never
            // -0 (x - x is +0), so 0 + it would be the same bits.
            double* m = means[c];
            std::copy_n(slot(channel + c, v0), cols, m);
            for (int v = v0 + 1; v <= v1; ++v) {
                const double* in = slot(channel + c, v);
                for (int x = 0; x < cols; ++x) m[x] += in[x];
            }
            const int height = v1 - v0 + 1;
            const auto divide = [&](int x) {
                const int x0 = std::max(0, x - radius), x1 = std::min(cols - 1, x + radius) + 1;
                m[x] /= static_cast<double>(x1 - x0) * height;
            };
            const int inside0 = std::min(cols, radius), inside1 = std::max(inside0, cols - radius);
            for (int x = 0; x < inside0; ++x) divide(x);
            const double whole = static_cast<double>(2 * radius + 1) * height;
            for (int x = inside0; x < inside1; ++x) m[x] /= whole;  // vectorises
            for (int x = inside1; x < cols; ++x) divide(x);
        }
    };
    double* const means[3] = {first.data(), second.data(), third.data()};
    for (int y = y0; y < y1; ++y) {
        sumRowsUpTo(std::min(rows - 1, y + REACH));  // overwrites only rows above y - REACH
        float* out = values_.data() + static_cast<std::size_t>(y) * width * DIMS;
        for (const auto& [dim, radius, channel] : {std::tuple{0, FINE_RADIUS, FINE_SUM}, std::tuple{1, COARSE_RADIUS, COARSE_SUM}}) {
            windowMeans(y, radius, channel, 2, means);
            for (int x = 0; x < cols; ++x) {  // vectorises; a NaN variance is 0 too
                const double mean = first[x], variance = second[x] - mean * mean;
                third[x] = std::sqrt(variance > 0.0 ? variance : 0.0);
            }
            for (int x = 0; x < cols; ++x) out[static_cast<std::ptrdiff_t>(x) * DIMS + dim] = static_cast<float>(third[x]);
        }
        // (l1 - l2) / (l1 + l2 + floor), from the mean structure tensor's
        // eigenvalues l1 >= l2.
        windowMeans(y, COHERENCE_RADIUS, XX, 3, means);
        for (int x = 0; x < cols; ++x) {  // vectorises
            const double a = first[x], b = second[x], c = third[x];
            const double spread = std::sqrt((a - c) * (a - c) + 4.0 * b * b);
            first[x] = 100.0 * spread / (a + c + COHERENCE_FLOOR);
        }
        for (int x = 0; x < cols; ++x) out[static_cast<std::ptrdiff_t>(x) * DIMS + 2] = static_cast<float>(first[x]);
    }
}

}  // namespace refine
