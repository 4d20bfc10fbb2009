#pragma once
// Comparator networks of the small square medians, built at compile time.
//
// An n x n window (n = 3 or 5) is handled in two steps: every column of n
// samples is sorted once (each sorted column serves the n windows that
// cover it), then a network over the n sorted columns keeps exactly the
// comparators that decide the middle element. That network starts from
// Batcher's odd-even merge sort of n * n inputs and drops every comparator
// that the middle output does not depend on, or that never exchanges
// anything when the columns come in sorted. Whether a comparator ever
// exchanges is decided on 0/1 inputs: a network of comparators commutes
// with every monotone map, so if it exchanges two values of some input it
// exchanges the 1 and the 0 that thresholding that input gives.

#include <array>
#include <cstdint>

namespace pixmill::median {

struct Comparator {
    std::uint8_t low;   // gets the smaller value
    std::uint8_t high;  // gets the larger value
};

template <int Capacity>
struct Network {
    Comparator pairs[Capacity]{};
    int size = 0;
    constexpr void Add(int low, int high) {
        pairs[size++] = {static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(high)};
    }
};

// Sorting networks of 3 and 5 inputs (3 and 9 comparators).
template <int N>
constexpr Network<9> ColumnSort() {
    Network<9> network;
    if constexpr (N == 3) {
        network.Add(0, 1);
        network.Add(1, 2);
        network.Add(0, 1);
    } else {
        static_assert(N == 5, "small medians are 3 x 3 and 5 x 5");
        constexpr int pairs[9][2] = {{0, 1}, {3, 4}, {2, 4}, {2, 3}, {0, 3}, {0, 2}, {1, 4}, {1, 3}, {1, 2}};
        for (const auto& p : pairs) network.Add(p[0], p[1]);
    }
    return network;
}

namespace detail {

constexpr int kMaxSortComparators = 160;  // Batcher's network of 25 inputs has 138

template <int Count>
constexpr Network<kMaxSortComparators> Batcher() {
    Network<kMaxSortComparators> network;
    for (int p = 1; p < Count; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < Count; j += 2 * k)
                for (int i = 0; i < (k < Count - j - k ? k : Count - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) network.Add(i + j, i + j + k);
    return network;
}

// Keeps the comparators that `wanted` depends on, in their order.
template <int Capacity>
constexpr Network<Capacity> KeepNeeded(const Network<Capacity>& network, int inputs, int wanted) {
    std::array<bool, 64> needed{};
    needed[static_cast<std::size_t>(wanted)] = true;
    std::array<bool, Capacity> keep{};
    for (int i = network.size - 1; i >= 0; --i) {
        const Comparator c = network.pairs[static_cast<std::size_t>(i)];
        if (!needed[c.low] && !needed[c.high]) continue;
        needed[c.low] = needed[c.high] = true;
        keep[static_cast<std::size_t>(i)] = true;
    }
    (void)inputs;
    Network<Capacity> kept;
    for (int i = 0; i < network.size; ++i)
        if (keep[static_cast<std::size_t>(i)]) kept.Add(network.pairs[static_cast<std::size_t>(i)].low, network.pairs[static_cast<std::size_t>(i)].high);
    return kept;
}

// Every 0/1 window whose n columns (inputs n*j .. n*j + n - 1) are sorted,
// one bit per window: wire w holds bit t of window t in words[w].
template <int N>
struct ZeroOneWindows {
    static constexpr int kWindows = [] {
        int count = 1;
        for (int j = 0; j < N; ++j) count *= N + 1;
        return count;
    }();
    static constexpr int kWords = (kWindows + 63) / 64;
    std::array<std::array<std::uint64_t, kWords>, N * N> words{};

    constexpr ZeroOneWindows() {
        for (int t = 0; t < kWindows; ++t) {
            int code = t;
            for (int j = 0; j < N; ++j) {
                const int ones = code % (N + 1);  // the top `ones` samples of column j are 1
                code /= N + 1;
                for (int i = N - ones; i < N; ++i)
                    words[static_cast<std::size_t>(N * j + i)][static_cast<std::size_t>(t / 64)] |= std::uint64_t{1} << (t % 64);
            }
        }
    }
    // Applies the comparator; true when it exchanged something in any window.
    constexpr bool Apply(Comparator c) {
        bool exchanged = false;
        auto& low = words[c.low];
        auto& high = words[c.high];
        for (int w = 0; w < kWords; ++w) {
            const std::uint64_t a = low[static_cast<std::size_t>(w)], b = high[static_cast<std::size_t>(w)];
            if (a & ~b) exchanged = true;
            low[static_cast<std::size_t>(w)] = a & b;
            high[static_cast<std::size_t>(w)] = a | b;
        }
        return exchanged;
    }
};

template <int N, int Capacity>
constexpr Network<Capacity> DropIdle(const Network<Capacity>& network) {
    ZeroOneWindows<N> windows;
    Network<Capacity> kept;
    for (int i = 0; i < network.size; ++i) {
        const Comparator c = network.pairs[static_cast<std::size_t>(i)];
        if (windows.Apply(c)) kept.Add(c.low, c.high);
    }
    return kept;
}

}  // namespace detail

// The middle element (index n*n / 2) of n sorted columns, inputs numbered
// n * column + rank.
template <int N>
constexpr auto MiddleOfSortedColumns() {
    constexpr int count = N * N;
    auto network = detail::KeepNeeded(detail::Batcher<count>(), count, count / 2);
    for (int round = 0; round < 3; ++round)
        network = detail::KeepNeeded(detail::DropIdle<N>(network), count, count / 2);
    return network;
}

}  // namespace pixmill::median
