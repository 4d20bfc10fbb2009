// Small random networks of varied shape for the cross-checks of the solver.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "maxflow/graph.h"

namespace maxflow_test {

// Networks are made as plain lists of terminal calls and arc pairs in double, so one description
// can be handed to different solvers. Make chooses a shape, lets it add pairs, and adds terminal
// calls last; Build replays the lists on a graph with the capacities cast to its own types. All
// draws come from one engine, so adding, removing or reordering a draw changes every network after
// it for a given seed. The settings of the last Make also govern later direct calls to Capacity.
struct TerminalCall {
    int node;
    double source;
    double sink;
};

// cap runs from `from` to `to` and rev the other way. The shapes below never produce equal ends,
// which add_arc_pair refuses.
struct ArcPair {
    int from;
    int to;
    double cap;
    double rev;
};

struct Network {
    std::string shape;
    int node_count = 0;
    std::vector<TerminalCall> terminals;  // several calls on one node merge
    std::vector<ArcPair> arcs;
};

// Integer-valued capacities keep every sum exact in all four instantiations,
// so the cut sides can be compared exactly; `fractional` gives float values.
class NetworkMaker {
public:
    explicit NetworkMaker(unsigned seed) : random_(seed) {}

    Network Make(bool fractional = false) {
        fractional_ = fractional;
        // Values 3 and 4 both lead to Sparse; 4 differs only in its larger share of zero
        // capacities.
        const int shape = Uniform(0, 4);
        zero_share_ = shape == 4 ? 0.6 : 0.15;
        Network net;
        switch (shape) {
            case 0: Grid(net); break;
            case 1: Dense(net); break;
            case 2: Parallel(net); break;
            default: Sparse(net); break;
        }
        // Must follow the switch, because the shape functions assign the name: the result is
        // "zero-heavy sparse".
        if (shape == 4) net.shape = "zero-heavy " + net.shape;
        AddTerminals(net);
        return net;
    }

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }

    double Capacity(int high) {
        if (Chance(zero_share_)) return 0;
        // Rounding to float here lets the value pass unchanged through float and double graphs
        // alike, so both solvers get the same number.
        if (fractional_) return static_cast<float>(std::uniform_real_distribution<double>(0, high)(random_));
        return Uniform(1, high);
    }

private:
    void Pair(Network& net, int i, int j) {
        if (Chance(0.5)) std::swap(i, j);
        // With a zero share of 0.15 the reverse capacity is zero in 0.4 + 0.6 * 0.15 = 49% of
        // pairs.
        net.arcs.push_back({i, j, Capacity(60), Chance(0.4) ? 0.0 : Capacity(60)});
    }

    void Grid(Network& net) {
        const int w = Uniform(1, 8), h = Uniform(1, 8);
        net.shape = "grid " + std::to_string(w) + "x" + std::to_string(h);
        net.node_count = w * h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Node (x, y) has index y * w + x. In a 3x2 grid, node 1 is paired with 2 on its
                // right and 4 below.
                if (x + 1 < w) Pair(net, y * w + x, y * w + x + 1);
                if (y + 1 < h) Pair(net, y * w + x, (y + 1) * w + x);
            }
    }

    void Dense(Network& net) {
        net.shape = "dense";
        net.node_count = Uniform(2, 12);
        for (int i = 0; i < net.node_count; ++i)
            for (int j = i + 1; j < net.node_count; ++j)
                if (Chance(0.7)) Pair(net, i, j);
    }

    void Sparse(Network& net) {
        net.shape = "sparse";
        net.node_count = Uniform(1, 60);
        // A single node has no partner, and the draw for j would get the invalid range 0 to -1.
        if (net.node_count < 2) return;
        const int m = Uniform(0, 2 * net.node_count);
        for (int k = 0; k < m; ++k) {
            const int i = Uniform(0, net.node_count - 1);
            // Draws from one value fewer and steps over i, so each other node is equally likely:
            // with 4 nodes and i = 1, the draws 0, 1, 2 become 0, 2, 3.
            int j = Uniform(0, net.node_count - 2);
            if (j >= i) ++j;
            Pair(net, i, j);
        }
    }

    void Parallel(Network& net) {
        net.shape = "parallel";
        net.node_count = Uniform(2, 8);
        const int distinct = Uniform(1, 4);
        std::vector<std::pair<int, int>> ends;
        for (int k = 0; k < distinct; ++k) {
            const int i = Uniform(0, net.node_count - 1);
            int j = Uniform(0, net.node_count - 2);
            if (j >= i) ++j;
            ends.emplace_back(i, j);
        }
        const int m = Uniform(distinct, 4 * distinct);
        for (int k = 0; k < m; ++k) {
            // Ends are picked with repetition, so some pairs occur several times, in either
            // direction, and others perhaps not at all.
            const auto& [i, j] = ends[static_cast<std::size_t>(Uniform(0, distinct - 1))];
            Pair(net, i, j);
        }
    }

    void AddTerminals(Network& net) {
        for (int i = 0; i < net.node_count; ++i) {
            if (!Chance(0.6)) continue;
            const int calls = Chance(0.2) ? 2 : 1;
            for (int c = 0; c < calls; ++c) {
                const int kind = Uniform(0, 2);  // source only, sink only, both
                net.terminals.push_back(
                    {i, kind != 1 ? Capacity(150) : 0.0, kind != 0 ? Capacity(150) : 0.0});
            }
        }
    }

    std::mt19937 random_;
    bool fractional_ = false;
    double zero_share_ = 0.15;
};


template <class G>
void Build(G& g, const Network& net) {
    using captype = decltype(g.residual_cap(g.arc_begin()));
    using tcaptype = decltype(g.terminal_cap(0));
    // append_nodes refuses a count of zero.
    if (net.node_count > 0) g.append_nodes(net.node_count);
    // Terminals and arcs interleaved, as a caller may do.
    std::size_t t = 0;
    for (std::size_t k = 0; k < net.arcs.size(); ++k) {
        // One terminal call goes in before each even-numbered pair, so 5 pairs take up to three.
        // The loop at the end continues from the same t and adds the rest.
        if (t < net.terminals.size() && k % 2 == 0) {
            const auto& c = net.terminals[t++];
            g.add_terminal_caps(c.node, static_cast<tcaptype>(c.source), static_cast<tcaptype>(c.sink));
        }
        const auto& a = net.arcs[k];
        g.add_arc_pair(a.from, a.to, static_cast<captype>(a.cap), static_cast<captype>(a.rev));
    }
    for (; t < net.terminals.size(); ++t) {
        const auto& c = net.terminals[t];
        g.add_terminal_caps(c.node, static_cast<tcaptype>(c.source), static_cast<tcaptype>(c.sink));
    }
}

}  // namespace maxflow_test
