#pragma once
// The column pass, written once over a lane type: `Lanes` runs `width`
// neighbouring columns side by side with exactly the scalar operations, so
// every lane gives the bits of the scalar recursion.
//
// Included by one translation unit per instruction set; everything here has
// internal linkage so that no vector code leaks into the scalar build.

#include "iir4.h"

namespace pixmill::iir4 {
namespace {

struct ScalarLanes {
    static constexpr int width = 1;
    using V = double;
    static V Set(double v) { return v; }
    static V LoadFloats(const float* p) { return *p; }
    static V Load(const double* p) { return *p; }
    static void Store(double* p, V v) { *p = v; }
    // Stores v rounded to float and returns that float widened again.
    static V StoreRounded(float* p, V v) {
        const float f = static_cast<float>(v);
        *p = f;
        return f;
    }
    static V Round(V v) { return static_cast<float>(v); }
    static V Mul(V a, V b) { return a * b; }
    static V Add(V a, V b) { return a + b; }
    static V Sub(V a, V b) { return a - b; }
    static V Div(V a, V b) { return a / b; }
};

// History of the last four input and output rows of one block of columns, as
// doubles, in slots indexed by row modulo 4. Slots are padded apart so that no
// two of them share an address modulo 4 KiB: a load from one slot would
// otherwise wait on the store just made to another.
class ColumnHistory {
public:
    static constexpr int kPadding = 8;
    static constexpr std::size_t Size(int width) { return 8 * (static_cast<std::size_t>(width) + kPadding); }

    ColumnHistory(double* storage, int width) : storage_(storage), width_(width), stride_(width + kPadding) {}
    double* X(int row) const { return storage_ + static_cast<std::ptrdiff_t>(row & 3) * stride_; }
    double* Y(int row) const { return storage_ + static_cast<std::ptrdiff_t>(4 + (row & 3)) * stride_; }
    void Fill(const float* x) const {
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < width_; ++c) {
                X(s)[c] = x[c];
                Y(s)[c] = 0.0;
            }
    }

private:
    double* storage_;
    int width_;
    int stride_;
};

// Rows this far ahead are prefetched: the rows of a block lie a whole image
// row apart, too far for the hardware prefetcher to follow.
constexpr int kPrefetchRows = 6;

inline void Prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Columns [c0, c0 + width) of every row; width is a multiple of Lanes::width.
// `plus` holds rows * width floats for y+, `storage` ColumnHistory::Size(width)
// doubles. dst may
// be src: each sample is read before its output is written.
template <class L>
void FilterColumnBlock(const Coefficients& k, const float* const* src, float* const* dst, int rows, int c0,
                       int width, float* plus, double* storage) {
    using V = typename L::V;
    const ColumnHistory history(storage, width);
    const V f0 = L::Set(k.f[0]), f1 = L::Set(k.f[1]), f2 = L::Set(k.f[2]), f3 = L::Set(k.f[3]);
    const V d1 = L::Set(k.d[0]), d2 = L::Set(k.d[1]), d3 = L::Set(k.d[2]), d4 = L::Set(k.d[3]);

    // Causal part, top to bottom.
    history.Fill(src[0] + c0);
    for (int i = 0; i < rows; ++i) {
        const float* x = src[i] + c0;
        float* y = plus + static_cast<std::ptrdiff_t>(i) * width;
        const float* ahead = src[i + kPrefetchRows < rows ? i + kPrefetchRows : rows - 1] + c0;
        double* x0 = history.X(i);
        const double* x1 = history.X(i - 1);
        const double* x2 = history.X(i - 2);
        const double* x3 = history.X(i - 3);
        const double* y1 = history.Y(i - 1);
        const double* y2 = history.Y(i - 2);
        const double* y3 = history.Y(i - 3);
        double* y4 = history.Y(i - 4);  // the slot y+[i] takes over
        int c = 0;
        // Two groups of lanes at a time, their operations interleaved so that
        // independent work stands beside each long chain of additions.
        for (; c + 2 * L::width <= width; c += 2 * L::width) {
            if (c % 16 == 0) Prefetch(ahead + c);
            const int e = c + L::width;
            const V xa = L::LoadFloats(x + c), xb = L::LoadFloats(x + e);
            V a = L::Mul(f0, xa), b = L::Mul(f0, xb);
            a = L::Add(a, L::Mul(f1, L::Load(x1 + c)));
            b = L::Add(b, L::Mul(f1, L::Load(x1 + e)));
            a = L::Add(a, L::Mul(f2, L::Load(x2 + c)));
            b = L::Add(b, L::Mul(f2, L::Load(x2 + e)));
            a = L::Add(a, L::Mul(f3, L::Load(x3 + c)));
            b = L::Add(b, L::Mul(f3, L::Load(x3 + e)));
            a = L::Sub(a, L::Mul(d1, L::Load(y1 + c)));
            b = L::Sub(b, L::Mul(d1, L::Load(y1 + e)));
            a = L::Sub(a, L::Mul(d2, L::Load(y2 + c)));
            b = L::Sub(b, L::Mul(d2, L::Load(y2 + e)));
            a = L::Sub(a, L::Mul(d3, L::Load(y3 + c)));
            b = L::Sub(b, L::Mul(d3, L::Load(y3 + e)));
            a = L::Sub(a, L::Mul(d4, L::Load(y4 + c)));
            b = L::Sub(b, L::Mul(d4, L::Load(y4 + e)));
            L::Store(y4 + c, L::StoreRounded(y + c, a));
            L::Store(y4 + e, L::StoreRounded(y + e, b));
            L::Store(x0 + c, xa);
            L::Store(x0 + e, xb);
        }
        for (; c < width; c += L::width) {
            const V xi = L::LoadFloats(x + c);
            V sum = L::Mul(f0, xi);
            sum = L::Add(sum, L::Mul(f1, L::Load(x1 + c)));
            sum = L::Add(sum, L::Mul(f2, L::Load(x2 + c)));
            sum = L::Add(sum, L::Mul(f3, L::Load(x3 + c)));
            sum = L::Sub(sum, L::Mul(d1, L::Load(y1 + c)));
            sum = L::Sub(sum, L::Mul(d2, L::Load(y2 + c)));
            sum = L::Sub(sum, L::Mul(d3, L::Load(y3 + c)));
            sum = L::Sub(sum, L::Mul(d4, L::Load(y4 + c)));
            L::Store(y4 + c, L::StoreRounded(y + c, sum));
            L::Store(x0 + c, xi);
        }
    }

    // Anti-causal part, bottom to top, combined with y+ as it comes.
    const V g1 = L::Set(k.g[0]), g2 = L::Set(k.g[1]), g3 = L::Set(k.g[2]), g4 = L::Set(k.g[3]);
    const V e1 = L::Set(k.e[0]), e2 = L::Set(k.e[1]), e3 = L::Set(k.e[2]), e4 = L::Set(k.e[3]);
    const V divisor = L::Set(k.k);
    history.Fill(src[rows - 1] + c0);
    for (int i = rows - 1; i >= 0; --i) {
        const float* x = src[i] + c0;
        float* out = dst[i] + c0;
        const float* y = plus + static_cast<std::ptrdiff_t>(i) * width;
        const int before = i >= kPrefetchRows ? i - kPrefetchRows : 0;
        const float* aheadX = src[before] + c0;
        const float* aheadOut = dst[before] + c0;
        const double* x1 = history.X(i + 1);
        const double* x2 = history.X(i + 2);
        const double* x3 = history.X(i + 3);
        double* x4 = history.X(i + 4);
        const double* y1 = history.Y(i + 1);
        const double* y2 = history.Y(i + 2);
        const double* y3 = history.Y(i + 3);
        double* y4 = history.Y(i + 4);
        int c = 0;
        for (; c + 2 * L::width <= width; c += 2 * L::width) {
            if (c % 16 == 0) {
                Prefetch(aheadX + c);
                Prefetch(aheadOut + c);
            }
            const int e = c + L::width;
            const V xa = L::LoadFloats(x + c), xb = L::LoadFloats(x + e);
            V a = L::Mul(g1, L::Load(x1 + c)), b = L::Mul(g1, L::Load(x1 + e));
            a = L::Add(a, L::Mul(g2, L::Load(x2 + c)));
            b = L::Add(b, L::Mul(g2, L::Load(x2 + e)));
            a = L::Add(a, L::Mul(g3, L::Load(x3 + c)));
            b = L::Add(b, L::Mul(g3, L::Load(x3 + e)));
            a = L::Add(a, L::Mul(g4, L::Load(x4 + c)));
            b = L::Add(b, L::Mul(g4, L::Load(x4 + e)));
            a = L::Sub(a, L::Mul(e1, L::Load(y1 + c)));
            b = L::Sub(b, L::Mul(e1, L::Load(y1 + e)));
            a = L::Sub(a, L::Mul(e2, L::Load(y2 + c)));
            b = L::Sub(b, L::Mul(e2, L::Load(y2 + e)));
            a = L::Sub(a, L::Mul(e3, L::Load(y3 + c)));
            b = L::Sub(b, L::Mul(e3, L::Load(y3 + e)));
            a = L::Sub(a, L::Mul(e4, L::Load(y4 + c)));
            b = L::Sub(b, L::Mul(e4, L::Load(y4 + e)));
            const V ma = L::Round(a), mb = L::Round(b);
            L::StoreRounded(out + c, L::Div(L::Add(L::LoadFloats(y + c), ma), divisor));
            L::StoreRounded(out + e, L::Div(L::Add(L::LoadFloats(y + e), mb), divisor));
            L::Store(y4 + c, ma);
            L::Store(y4 + e, mb);
            L::Store(x4 + c, xa);
            L::Store(x4 + e, xb);
        }
        for (; c < width; c += L::width) {
            const V xi = L::LoadFloats(x + c);
            V sum = L::Mul(g1, L::Load(x1 + c));
            sum = L::Add(sum, L::Mul(g2, L::Load(x2 + c)));
            sum = L::Add(sum, L::Mul(g3, L::Load(x3 + c)));
            sum = L::Add(sum, L::Mul(g4, L::Load(x4 + c)));
            sum = L::Sub(sum, L::Mul(e1, L::Load(y1 + c)));
            sum = L::Sub(sum, L::Mul(e2, L::Load(y2 + c)));
            sum = L::Sub(sum, L::Mul(e3, L::Load(y3 + c)));
            sum = L::Sub(sum, L::Mul(e4, L::Load(y4 + c)));
            const V minus = L::Round(sum);
            L::StoreRounded(out + c, L::Div(L::Add(L::LoadFloats(y + c), minus), divisor));
            L::Store(y4 + c, minus);
            L::Store(x4 + c, xi);
        }
    }
}

}  // namespace
}  // namespace pixmill::iir4
