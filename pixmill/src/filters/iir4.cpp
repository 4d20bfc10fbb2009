/*
 * Runs a fourth-order recursive filter over image rows or columns: one pass goes forward, one
 * backward, and their sum is divided by a common factor. FilterRows and FilterColumns split the
 * image into strips or blocks, hand them to worker threads and keep one set of vector buffers per
 * worker. Column blocks go to the kernel that the Isa value selects. Single-channel rows are
 * transposed to use the vector kernels too, while other rows go through FilterLine. Coefficients
 * have to be unpacked from the float table before either pass.
 */
#include "iir4.h"

#include "iir4_columns.h"

#include "parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace pixmill::iir4 {

namespace {
// Columns per block of the column pass: the history (8 doubles a column) and
// the rows in flight stay in the first-level cache.
constexpr int kColumnBlock = 256;
// Rows per strip of the vector row pass.
constexpr int kStripRows = 32;

// Uninitialised working memory on cache lines. (No huge-page advice: see
// formats/common/large_buffer.h.)
template <class T>
class Scratch {
public:
    explicit Scratch(std::size_t count) {
        constexpr std::size_t kAlignment = 64;
        // At least one element, so a count of 0 still gets memory; 10 floats are 40 bytes and
        // round up to 64.
        std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(T);
        // aligned_alloc takes whole multiples of the alignment.
        bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
        void* memory = std::aligned_alloc(kAlignment, bytes);
        if (!memory) throw std::bad_alloc();
        memory_.reset(static_cast<T*>(memory));
    }
    T* get() const { return memory_.get(); }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> memory_;
};

void FilterColumnBlockWith(Isa isa, const Coefficients& k, const float* const* src, float* const* dst, int rows,
                           int c0, int width, float* plus, double* history) {
    // isa must not exceed what the processor has, or the call ends in an illegal instruction;
    // BestIsa gives a value that holds.
    switch (isa) {
        case Isa::Avx512: avx512::FilterColumnBlock(k, src, dst, rows, c0, width, plus, history); return;
        case Isa::Avx2: avx2::FilterColumnBlock(k, src, dst, rows, c0, width, plus, history); return;
        case Isa::Scalar: FilterColumnBlock<ScalarLanes>(k, src, dst, rows, c0, width, plus, history); return;
    }
}

}  // namespace

Coefficients Coefficients::FromTable(float* const* table) {
    Coefficients k{};
    // Row 0 is read from column 0 and the others from column 1, because table[2][0] holds the
    // divisor k, which must not be 0.
    for (int j = 0; j < 4; ++j) {
        k.f[j] = table[0][j];
        k.d[j] = table[1][j + 1];
        k.g[j] = table[2][j + 1];
        k.e[j] = table[3][j + 1];
    }
    k.k = table[2][0];
    return k;
}

Isa BestIsa() {
#if defined(__x86_64__) || defined(__i386__)
    // Probed once and kept. AVX-512 also asks for AVX2 because FilterRows transposes with the avx2
    // routines for both.
    static const Isa best = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") ? Isa::Avx512
                            : __builtin_cpu_supports("avx2")                                      ? Isa::Avx2
                                                                                                  : Isa::Scalar;
    return best;
#else
    return Isa::Scalar;
#endif
}

// x and out must not overlap: the backward pass reads x again after the forward pass has filled
// out.
void FilterLine(const Coefficients& k, const float* x, std::ptrdiff_t xStride, int n, float* out,
                std::ptrdiff_t outStride) {
    if (n <= 0) return;
    // Causal part; samples before the line repeat x[0], outputs before it are 0.
    double x1 = x[0], x2 = x1, x3 = x1;
    double y1 = 0.0, y2 = 0.0, y3 = 0.0, y4 = 0.0;
    for (int i = 0; i < n; ++i) {
        const double x0 = x[i * xStride];
        double sum = k.f[0] * x0;
        sum += k.f[1] * x1;
        sum += k.f[2] * x2;
        sum += k.f[3] * x3;
        sum -= k.d[0] * y1;
        sum -= k.d[1] * y2;
        sum -= k.d[2] * y3;
        sum -= k.d[3] * y4;
        // Rounded to float before it is fed back through y1, so the recursion continues from the
        // very value stored in out.
        const float plus = static_cast<float>(sum);
        out[i * outStride] = plus;
        x3 = x2;
        x2 = x1;
        x1 = x0;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = plus;
    }
    // Anti-causal part; samples after the line repeat x[n-1].
    x1 = x[(n - 1) * xStride];
    x2 = x3 = x1;
    double x4 = x1;
    y1 = y2 = y3 = y4 = 0.0;
    for (int i = n - 1; i >= 0; --i) {
        // Starts at the sample after i: x[i] itself already counted through f[0] and would count
        // twice here.
        double sum = k.g[0] * x1;
        sum += k.g[1] * x2;
        sum += k.g[2] * x3;
        sum += k.g[3] * x4;
        sum -= k.e[0] * y1;
        sum -= k.e[1] * y2;
        sum -= k.e[2] * y3;
        sum -= k.e[3] * y4;
        const float minus = static_cast<float>(sum);
        float& o = out[i * outStride];
        o = static_cast<float>((static_cast<double>(o) + static_cast<double>(minus)) / k.k);
        x4 = x3;
        x3 = x2;
        x2 = x1;
        x1 = x[i * xStride];
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = minus;
    }
}

void FilterRows(const Coefficients& k, const float* const* src, float* const* dst, int rows, int cols,
                int channels, Isa isa) {
    if (rows <= 0 || cols <= 0) return;
    // Widened first: 50000 x 50000 samples exceed a 32-bit int.
    const int threads = ThreadsFor(static_cast<std::int64_t>(rows) * cols * channels);
    if ((isa == Isa::Avx2 || isa == Isa::Avx512) && channels == 1) {
        // A strip of rows is transposed so that the rows become columns side by
        // side, filtered like columns, and transposed back: the recursions of
        // the strip's rows then run in parallel lanes.
        const int strip = std::min(rows, kStripRows);
        // Rounds up: 100 rows make 4 strips of 32, 32, 32 and 4 rows.
        const int strips = (rows + strip - 1) / strip;
        struct Work {
            Scratch<float> samples, plus;
            Scratch<double> history;
            std::vector<float*> lines;
            Work(std::size_t size, int strip, int cols)
                : samples(size), plus(size), history(ColumnHistory::Size(strip)), lines(static_cast<std::size_t>(cols)) {}
        };
        // One slot per worker, filled on its first piece, so buffers are reused without a lock.
        std::vector<std::unique_ptr<Work>> work(static_cast<std::size_t>(threads));
        ForPiecesOnWorkers(strips, threads, [&](int s, int worker) {
            auto& mine = work[static_cast<std::size_t>(worker)];
            if (!mine) mine = std::make_unique<Work>(static_cast<std::size_t>(cols) * strip, strip, cols);
            const int r0 = s * strip;
            const int h = std::min(strip, rows - r0);
            // Rebuilt for each strip because the lines lie h apart, and h can be smaller in the
            // last one.
            for (int c = 0; c < cols; ++c)
                mine->lines[static_cast<std::size_t>(c)] = mine->samples.get() + static_cast<std::size_t>(c) * h;
            // The strip is copied whole before anything is written back, so src and dst may be the
            // same rows.
            avx2::TransposeIn(src + r0, h, cols, mine->samples.get());
            FilterColumnBlockWith(isa, k, mine->lines.data(), mine->lines.data(), cols, 0, h, mine->plus.get(),
                                  mine->history.get());
            avx2::TransposeOut(mine->samples.get(), h, cols, dst + r0);
        });
        return;
    }
    ForRanges(rows, threads, [&](int first, int last) {
        std::vector<float> line(static_cast<std::size_t>(cols));
        for (int r = first; r < last; ++r)
            for (int ch = 0; ch < channels; ++ch) {
                // The copy lets dst be src: FilterLine overwrites this channel's samples only,
                // leaving the next channels intact to be read.
                for (int c = 0; c < cols; ++c) line[static_cast<std::size_t>(c)] = src[r][channels * c + ch];
                FilterLine(k, line.data(), 1, cols, dst[r] + ch, channels);
            }
    });
}

void FilterColumns(const Coefficients& k, const float* const* src, float* const* dst, int rows, int width,
                   Isa isa) {
    if (rows <= 0 || width <= 0) return;
    const int threads = ThreadsFor(static_cast<std::int64_t>(rows) * width);
    // Narrower blocks when there are too few for the threads; every column
    // is filtered on its own, so the blocking never shows in the result.
    int block = std::min(width, kColumnBlock);
    // Width 1000 on 8 threads gives 4 blocks of 256, fewer than 16, so block becomes 1000 / 16 =
    // 62, rounded up to 64, which makes 16 blocks. The narrowing stops at 8 columns.
    if (threads > 1 && (width + block - 1) / block < 2 * threads)
        block = std::max(8, (width / (2 * threads) + 7) / 8 * 8);
    const int blocks = (width + block - 1) / block;
    struct Work {
        Scratch<float> plus;
        Scratch<double> history;
        Work(std::size_t size, int block) : plus(size), history(ColumnHistory::Size(block)) {}
    };
    std::vector<std::unique_ptr<Work>> work(static_cast<std::size_t>(threads));
    ForPiecesOnWorkers(blocks, threads, [&](int b, int worker) {
        auto& mine = work[static_cast<std::size_t>(worker)];
        // Sized for a full block, so the narrower last one fits as well.
        if (!mine) mine = std::make_unique<Work>(static_cast<std::size_t>(rows) * block, block);
        const int c0 = b * block;
        const int w = std::min(block, width - c0);
        FilterColumnBlockWith(isa, k, src, dst, rows, c0, w, mine->plus.get(), mine->history.get());
    });
}

}  // namespace pixmill::iir4
