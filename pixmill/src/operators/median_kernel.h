#pragma once
// The row kernel of the small medians over a lane type. Included by one
// translation unit per instruction set; everything here has internal
// linkage, so that no vector code leaks into another unit.

#include "median_network.h"
#include "median_small.h"

#include <utility>

#define PIXMILL_MEDIAN_INLINE inline __attribute__((always_inline))

namespace pixmill::median {
namespace {

template <int N>
constexpr auto kColumnSort = ColumnSort<N>();
template <int N>
constexpr auto kMiddle = MiddleOfSortedColumns<N>();

// One lane: the minimum keeps the second operand unless the first is
// smaller, the maximum unless the first is larger, as the vector forms do.
struct ScalarLanes {
    static constexpr int width = 1;
    using V = float;
    static PIXMILL_MEDIAN_INLINE V Load(const float* p) { return *p; }
    static PIXMILL_MEDIAN_INLINE void Store(float* p, V v) { *p = v; }
    static PIXMILL_MEDIAN_INLINE V Min(V a, V b) { return a < b ? a : b; }
    static PIXMILL_MEDIAN_INLINE V Max(V a, V b) { return a > b ? a : b; }
};

template <class L>
PIXMILL_MEDIAN_INLINE void Exchange(typename L::V& low, typename L::V& high) {
    const typename L::V a = low, b = high;
    low = L::Min(a, b);
    high = L::Max(a, b);
}

template <class L, const auto& Net, std::size_t I>
PIXMILL_MEDIAN_INLINE void ExchangeAt(typename L::V* v) {
    constexpr Comparator c = Net.pairs[I];
    Exchange<L>(v[c.low], v[c.high]);
}

template <class L, const auto& Net, std::size_t... I>
PIXMILL_MEDIAN_INLINE void RunNetwork(typename L::V* v, std::index_sequence<I...>) {
    (ExchangeAt<L, Net, I>(v), ...);
}

// Columns [x, x + L::width) of the rows, sorted down each column.
template <class L, int N>
PIXMILL_MEDIAN_INLINE void SortColumns(const float* const* rows, int x, float* const* columns, int pad) {
    typename L::V v[N];
    for (int i = 0; i < N; ++i) v[i] = L::Load(rows[i] + x);
    RunNetwork<L, kColumnSort<N>>(v, std::make_index_sequence<kColumnSort<N>.size>{});
    for (int i = 0; i < N; ++i) L::Store(columns[i] + pad + x, v[i]);
}

// Medians of the windows at [x, x + L::width): window column j of output x
// is padded column x + j.
template <class L, int N>
PIXMILL_MEDIAN_INLINE void SelectMiddles(float* const* columns, int x, float* out) {
    typename L::V v[N * N];
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) v[N * j + i] = L::Load(columns[i] + x + j);
    RunNetwork<L, kMiddle<N>>(v, std::make_index_sequence<kMiddle<N>.size>{});
    L::Store(out + x, v[N * N / 2]);
}

template <class L, int N>
void Row(const float* const* rows, int cols, const RowScratch& scratch, float* out) {
    constexpr int pad = N / 2;
    float* const* columns = scratch.columns;
    int x = 0;
    for (; x + L::width <= cols; x += L::width) SortColumns<L, N>(rows, x, columns, pad);
    for (; x < cols; ++x) SortColumns<ScalarLanes, N>(rows, x, columns, pad);
    for (int i = 0; i < N; ++i)
        for (int p = 0; p < pad; ++p) {
            columns[i][p] = columns[i][pad];
            columns[i][pad + cols + p] = columns[i][pad + cols - 1];
        }
    x = 0;
    for (; x + L::width <= cols; x += L::width) SelectMiddles<L, N>(columns, x, out);
    for (; x < cols; ++x) SelectMiddles<ScalarLanes, N>(columns, x, out);
}

template <class L>
void RowOf(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out) {
    if (window == 3)
        Row<L, 3>(rows, cols, scratch, out);
    else
        Row<L, 5>(rows, cols, scratch, out);
}

}  // namespace
}  // namespace pixmill::median
