#include "contrast_terms.h"

#include "row_blocks.h"

#include <cmath>
#include <numbers>

namespace refine {

namespace {

double SquaredDifference(const float* a, const float* b, int dims) {
    double sum = 0.0;
    for (int d = 0; d < dims; ++d) {
        const double t = static_cast<double>(a[d]) - static_cast<double>(b[d]);
        sum += t * t;
    }
    return sum;
}

bool Inside(const PixelView& pixels, int y, int x) { return y >= 0 && y < pixels.rows && x >= 0 && x < pixels.cols; }

}  // namespace

double ContrastBeta(const PixelView& pixels, int threads) {
    const RowBlocks blocks(pixels.rows, pixels.cols);
    struct Sum {
        double total = 0.0;
        double pairs = 0.0;
    };
    std::vector<Sum> rowSums(static_cast<std::size_t>(pixels.rows));
    // Pairs in the order right, down, down-right, down-left of each pixel, as
    // the directions are numbered; the row pointers hoisted out of the pairs.
    auto rowSum = [&]<int DIMS>(int y) {
        const int cols = pixels.cols;
        const float* row = pixels.rowSamples[y];
        const float* below = y + 1 < pixels.rows ? pixels.rowSamples[y + 1] : nullptr;
        Sum s;
        auto add = [&s](const float* a, const float* b) {
            const double d = SquaredDifference(a, b, DIMS);
            if (std::isfinite(d)) {
                s.total += d;
                s.pairs += 1.0;
            }
        };
        for (int x = 0; x < cols; ++x) {
            const float* p = row + static_cast<std::ptrdiff_t>(x) * DIMS;
            if (x + 1 < cols) add(p, p + DIMS);
            if (!below) continue;
            const float* q = below + static_cast<std::ptrdiff_t>(x) * DIMS;
            add(p, q);
            if (x + 1 < cols) add(p, q + DIMS);
            if (x > 0) add(p, q - DIMS);
        }
        return s;
    };
    static_assert(RIGHT == 0 && DOWN == 1 && DOWN_RIGHT == 2 && DOWN_LEFT == 3);
    blocks.ForEach(threads, [&](int, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            rowSums[static_cast<std::size_t>(y)] =
                pixels.dims == 3 ? rowSum.template operator()<3>(y) : rowSum.template operator()<1>(y);
    });
    Sum all;
    for (const Sum& s : rowSums) {
        all.total += s.total;
        all.pairs += s.pairs;
    }
    if (!(all.total > 0.0) || !std::isfinite(all.total)) return 0.0;
    return 1.0 / (2.0 * all.total / all.pairs);
}

void ContrastWeights(const PixelView& pixels, double weight, double beta, double unit, int firstRow, int endRow,
                     int threads, const std::uint8_t* needed, std::vector<std::int32_t>& weights) {
    const std::size_t first = static_cast<std::size_t>(firstRow) * pixels.cols;
    weights.assign(static_cast<std::size_t>(endRow - firstRow) * pixels.cols * FORWARD_NEIGHBOURS, 0);
    const double scale[FORWARD_NEIGHBOURS] = {weight * unit, weight * unit, weight * unit / std::numbers::sqrt2,
                                              weight * unit / std::numbers::sqrt2};
    const RowBlocks blocks(endRow - firstRow, pixels.cols);
    blocks.ForEach(threads, [&](int, int r0, int r1) {
        // Whole squared differences repeat (8- and 16-bit samples): each
        // one's weight is worked out once, when first met.
        constexpr int KNOWN = 1 << 12;
        std::vector<std::int32_t> known(2 * KNOWN, -1);
        for (int y = firstRow + r0; y < firstRow + r1; ++y)
            for (int x = 0; x < pixels.cols; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * pixels.cols + x;
                std::int32_t* w = weights.data() + (p - first) * FORWARD_NEIGHBOURS;
                for (int n = 0; n < FORWARD_NEIGHBOURS; ++n) {
                    const int ny = y + NEIGHBOUR_DY[n], nx = x + NEIGHBOUR_DX[n];
                    if (!Inside(pixels, ny, nx)) continue;
                    if (needed && !needed[p] && !needed[static_cast<std::size_t>(ny) * pixels.cols + nx]) continue;
                    const double d = SquaredDifference(pixels.Pixel(y, x), pixels.Pixel(ny, nx), pixels.dims);
                    const auto weightOf = [&] {
                        // Not-a-number samples: no evidence of an edge either way.
                        const float e = std::isfinite(d) ? std::exp(static_cast<float>(-beta * d)) : 0.0f;
                        return static_cast<std::int32_t>(std::lround(scale[n] * e));
                    };
                    if (d < KNOWN && d == static_cast<double>(static_cast<int>(d))) {
                        std::int32_t& k = known[static_cast<std::size_t>(n >= DOWN_RIGHT) * KNOWN + static_cast<std::size_t>(d)];
                        if (k < 0) k = weightOf();
                        w[n] = k;
                    } else {
                        w[n] = weightOf();
                    }
                }
            }
    });
}

}  // namespace refine
