/*
 * Turns sample differences between 8-neighbours into integer smoothness weights. ContrastBeta
 * averages the squared differences over the whole image, and its result is passed to
 * ContrastWeights, which can then work on a band of rows. Both split their rows among threads
 * without the split showing in the result: beta is summed from row totals in row order, and a
 * weight depends on its own pair alone. WeightRows walks the pixels and gets the weights from
 * PairWeights.
 */
#include "contrast_terms.h"

#include "row_blocks.h"

#include <cmath>
#include <numbers>

namespace refine {

namespace {

// Worked in double so that whole 8- or 16-bit samples give an exact whole sum, which the table in
// PairWeights depends on.
double SquaredDifference(const float* a, const float* b, int dims) {
    double sum = 0.0;
    for (int d = 0; d < dims; ++d) {
        const double t = static_cast<double>(a[d]) - static_cast<double>(b[d]);
        sum += t * t;
    }
    return sum;
}

}  // namespace

double ContrastBeta(const PixelView& pixels, int threads) {
    const RowBlocks blocks(pixels.rows, pixels.cols);
    struct Sum {
        double total = 0.0;
        double pairs = 0.0;
    };
    // Totals by row, not by block: a floating-point sum depends on its grouping, and the rows are
    // the same for any thread count.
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
            // A pair with a NaN or infinite difference stays out of both total and count; adding
            // it would spoil the mean of the whole image.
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
    // A total above 0 means that at least one pair was counted, so the division never meets zero
    // pairs. With 600 over 3 pairs the mean is 200 and beta is 1 / 400 = 0.0025.
    if (!(all.total > 0.0) || !std::isfinite(all.total)) return 0.0;
    return 1.0 / (2.0 * all.total / all.pairs);
}

namespace {

// The weight of a pair from its squared difference. Whole squared
// differences repeat (8- and 16-bit samples): each one's weight is worked out
// once, when first met; any order of meeting gives the same weights.
class PairWeights {
public:
    PairWeights(double weight, double beta, double unit)
        : beta_(beta), scale_{weight * unit, weight * unit / std::numbers::sqrt2}, known_(2 * KNOWN, -1) {}

    std::int32_t operator()(bool diagonal, double d) {
        // The range test comes first: it rejects NaN and keeps the casts to int in range. A
        // diagonal 300 uses entry 4096 + 300 = 4396; 2.5 or 5000 goes to Formula every time.
        if (d < KNOWN && d == static_cast<double>(static_cast<int>(d))) {
            std::int32_t& k = known_[static_cast<std::size_t>(diagonal) * KNOWN + static_cast<std::size_t>(d)];
            if (k < 0) k = Formula(diagonal, d);
            return k;
        }
        return Formula(diagonal, d);
    }

private:
    static constexpr int KNOWN = 1 << 12;

    std::int32_t Formula(bool diagonal, double d) const {
        // Not-a-number samples: no evidence of an edge either way.
        const float e = std::isfinite(d) ? std::exp(static_cast<float>(-beta_ * d)) : 0.0f;
        // With weight x unit = 5000, beta = 0.005 and d = 200, e is exp(-1), about 0.368: 1839
        // straight, 1301 diagonal.
        return static_cast<std::int32_t>(std::lround(scale_[diagonal] * e));
    }

    double beta_;
    double scale_[2];  // straight, diagonal
    // Straight differences in the first half, diagonal in the second; -1 means not met yet.
    // Lookups write here, so threads must not share an instance.
    std::vector<std::int32_t> known_;
};

// Rows [y0, y1) of the weights, `out` at the first pixel of row y0. DIMS is
// the sample count where it is known when compiled (0: the view's).
template <int DIMS>
void WeightRows(const PixelView& pixels, PairWeights& pairWeights, int y0, int y1, const std::uint8_t* needed,
                std::int32_t* out) {
    const int rows = pixels.rows, cols = pixels.cols, dims = DIMS > 0 ? DIMS : pixels.dims;
    const std::size_t width = static_cast<std::size_t>(cols);
    const auto difference = [dims](const float* a, const float* b) {
        if constexpr (DIMS > 0) return SquaredDifference(a, b, DIMS);
        else return SquaredDifference(a, b, dims);
    };
    // Pixels are looked at a span at a time: a span none of whose pairs has
    // a needed end keeps its zeros.
    constexpr int SPAN = 64;
    for (int y = y0; y < y1; ++y, out += width * FORWARD_NEIGHBOURS) {
        const float* row = pixels.rowSamples[y];
        const float* below = y + 1 < rows ? pixels.rowSamples[y + 1] : nullptr;
        const std::uint8_t* need = needed ? needed + static_cast<std::size_t>(y) * width : nullptr;
        const std::uint8_t* needBelow = need && below ? need + width : nullptr;
        for (int x0 = 0; x0 < cols; x0 += SPAN) {
            const int x1 = std::min(cols, x0 + SPAN);
            if (need) {
                // The down-left and down-right pairs reach one column past the span on either
                // side, so the row below is searched wider: columns 63 to 128 for the span 64 to
                // 127.
                const int a = std::max(0, x0 - 1), b = std::min(cols, x1 + 1);
                bool any = false;
                for (int x = x0; x < x1; ++x) any |= need[x] != 0;
                if (needBelow)
                    for (int x = a; x < b; ++x) any |= needBelow[x] != 0;
                if (x1 < cols) any |= need[x1] != 0;
                if (!any) continue;
            }
            for (int x = x0; x < x1; ++x) {
                std::int32_t* w = out + static_cast<std::size_t>(x) * FORWARD_NEIGHBOURS;
                const float* p = row + static_cast<std::ptrdiff_t>(x) * dims;
                // Without `needed`, self is true throughout, so the null need and needBelow are
                // not read below.
                const bool self = !need || need[x];
                if (x + 1 < cols && (self || need[x + 1])) w[RIGHT] = pairWeights(false, difference(p, p + dims));
                if (!below) continue;
                const float* q = below + static_cast<std::ptrdiff_t>(x) * dims;
                if (self || needBelow[x]) w[DOWN] = pairWeights(false, difference(p, q));
                if (x + 1 < cols && (self || needBelow[x + 1])) w[DOWN_RIGHT] = pairWeights(true, difference(p, q + dims));
                if (x > 0 && (self || needBelow[x - 1])) w[DOWN_LEFT] = pairWeights(true, difference(p, q - dims));
            }
        }
    }
}

}  // namespace

void ContrastWeights(const PixelView& pixels, double weight, double beta, double unit, int firstRow, int endRow,
                     int threads, const std::uint8_t* needed, std::vector<std::int32_t>& weights) {
    const std::size_t rowWeights = static_cast<std::size_t>(pixels.cols) * FORWARD_NEIGHBOURS;
    // WeightRows writes only the pairs it computes; the others depend on this zeroing, also when
    // the vector is reused.
    weights.assign(static_cast<std::size_t>(endRow - firstRow) * rowWeights, 0);
    const RowBlocks blocks(endRow - firstRow, pixels.cols);
    blocks.ForEach(threads, [&](int, int r0, int r1) {
        PairWeights pairWeights(weight, beta, unit);
        // The output counts rows from firstRow, while pixels and `needed` go by image row: with
        // firstRow 100 and r0 10, out starts 10 rows in and y0 is 110.
        std::int32_t* out = weights.data() + static_cast<std::size_t>(r0) * rowWeights;
        const int y0 = firstRow + r0, y1 = firstRow + r1;
        if (pixels.dims == 3) WeightRows<3>(pixels, pairWeights, y0, y1, needed, out);
        else if (pixels.dims == 1) WeightRows<1>(pixels, pairWeights, y0, y1, needed, out);
        else WeightRows<0>(pixels, pairWeights, y0, y1, needed, out);
    });
}

}  // namespace refine
