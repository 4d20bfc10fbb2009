// The slot graph against Graph on random 8-neighbour grids, and both against
// an independent check of the cut they report: the sink side must be exactly
// the nodes that reach the sink in the final residual graph (found here by a
// search of that graph), which is the same set for every maximum flow. That
// is what lets a caller change the solver, the arc order or the build and
// still get the same labels. Tree reuse is checked the same way after
// random changes of the terminal capacities.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "maxflow/graph.h"
#include "maxflow/slot_graph.h"

namespace {

using Slots = SlotGraph<std::int32_t, std::int32_t, std::int64_t>;
using Linked = Graph<std::int32_t, std::int32_t, std::int64_t>;

constexpr int DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int DY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// An 8-neighbour grid with holes (nodes without arcs), arcs that may differ
// in their two directions, and net terminal capacities with many zeros.
struct GridNetwork {
    int w = 0, h = 0;
    std::vector<std::int32_t> terminal;  // by node: source minus sink
    std::vector<std::int32_t> cap;       // by node * 8 + slot; -1: no arc
};

class GridMaker {
public:
    explicit GridMaker(unsigned seed) : random_(seed) {}

    GridNetwork Make(int smallest = 1, int largest = 24) {
        GridNetwork net;
        net.w = Uniform(smallest, largest);
        net.h = Uniform(smallest, largest);
        const int n = net.w * net.h;
        const bool holes = Uniform(0, 2) == 0;
        const int high = Uniform(0, 1) ? 5 : 400;  // small capacities make many ties
        std::vector<std::uint8_t> hole(static_cast<std::size_t>(n), 0);
        for (auto& v : hole) v = holes && Uniform(0, 5) == 0;
        net.cap.assign(static_cast<std::size_t>(n) * 8, -1);
        for (int y = 0; y < net.h; ++y)
            for (int x = 0; x < net.w; ++x)
                for (int s = 4; s < 8; ++s) {  // forward slots; the mirror gets its own capacity
                    const int nx = x + DX[s], ny = y + DY[s];
                    const int i = y * net.w + x, j = ny * net.w + nx;
                    if (nx < 0 || nx >= net.w || ny >= net.h || hole[i] || hole[j] || Uniform(0, 9) == 0) continue;
                    const bool symmetric = Uniform(0, 1);
                    const std::int32_t c = Uniform(0, 3) == 0 ? 0 : Uniform(1, high);
                    net.cap[static_cast<std::size_t>(i) * 8 + s] = c;
                    net.cap[static_cast<std::size_t>(j) * 8 + 7 - s] = symmetric ? c : Uniform(0, high);
                }
        net.terminal.resize(static_cast<std::size_t>(n));
        for (auto& t : net.terminal) t = Uniform(0, 2) == 0 ? 0 : Uniform(-3 * high, 3 * high);
        return net;
    }

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

private:
    std::mt19937 random_;
};

int Head(const GridNetwork& net, int i, int s) {
    return (i % net.w + DX[s]) + (i / net.w + DY[s]) * net.w;
}

void Build(const GridNetwork& net, Slots& g) {
    const int n = net.w * net.h;
    for (int i = 0; i < n; ++i) {
        g.set_terminal_cap(i, net.terminal[i]);
        for (int s = 0; s < 8; ++s) {
            const std::int32_t c = net.cap[static_cast<std::size_t>(i) * 8 + s];
            if (c < 0) g.set_empty(i, s);
            else g.set_arc(i, s, Head(net, i, s), c);
        }
    }
}

void Build(const GridNetwork& net, Linked& g) {
    const int n = net.w * net.h;
    g.append_nodes(n);
    for (int i = 0; i < n; ++i) {
        const std::int32_t t = net.terminal[i];
        g.add_terminal_caps(i, t > 0 ? t : 0, t < 0 ? -t : 0);
        for (int s = 4; s < 8; ++s) {
            const std::int32_t c = net.cap[static_cast<std::size_t>(i) * 8 + s];
            if (c < 0) continue;
            const int j = Head(net, i, s);
            g.add_arc_pair(i, j, c, net.cap[static_cast<std::size_t>(j) * 8 + 7 - s]);
        }
    }
}

// Per node, the arcs into it: their tails and residual capacities.
using ArcsInto = std::vector<std::vector<std::pair<int, std::int32_t>>>;

ArcsInto ArcsIntoNodes(const Slots& g) {
    ArcsInto into(static_cast<std::size_t>(g.node_count()));
    for (int v = 0; v < g.node_count(); ++v)
        for (int s = 0; s < 8; ++s)
            if (const int u = g.arc_head(v, s); u >= 0) into[v].push_back({u, g.residual_cap(u, 7 - s)});
    return into;
}

ArcsInto ArcsIntoNodes(const Linked& g) {
    ArcsInto into(static_cast<std::size_t>(g.node_count()));
    for (auto a = g.arc_begin(); a != g.arc_begin() + g.arc_count(); a = g.arc_after(a)) {
        int i = 0, j = 0;
        g.arc_ends(a, i, j);
        into[j].push_back({i, g.residual_cap(a)});
    }
    return into;
}

// The sink side found independently: every node with residual capacity to
// the sink, and every node with a residual arc into the side.
template <class G>
std::vector<std::uint8_t> ReachesSink(const G& g) {
    const ArcsInto into = ArcsIntoNodes(g);
    std::vector<std::uint8_t> side(static_cast<std::size_t>(g.node_count()), 0);
    std::vector<int> stack;
    for (int i = 0; i < g.node_count(); ++i)
        if (g.terminal_cap(i) < 0) side[i] = 1, stack.push_back(i);
    while (!stack.empty()) {
        const int v = stack.back();
        stack.pop_back();
        for (const auto& [u, r] : into[v])
            if (!side[u] && r > 0) side[u] = 1, stack.push_back(u);
    }
    return side;
}

template <class G>
std::vector<std::uint8_t> SinkSide(const G& g) {
    std::vector<std::uint8_t> side(static_cast<std::size_t>(g.node_count()));
    for (int i = 0; i < g.node_count(); ++i) side[i] = g.segment_of(i) == G::SINK_SIDE;
    return side;
}

// New net terminal capacities for a share of the nodes, as a refit does.
std::vector<std::pair<int, std::int32_t>> Changes(GridMaker& maker, GridNetwork& net) {
    std::vector<std::pair<int, std::int32_t>> changes;
    const int share = maker.Uniform(1, 10);
    for (int i = 0; i < static_cast<int>(net.terminal.size()); ++i) {
        if (maker.Uniform(1, 10) > share) continue;
        const std::int32_t now = maker.Uniform(0, 3) == 0 ? 0 : maker.Uniform(-1000, 1000);
        changes.push_back({i, now - net.terminal[i]});
        net.terminal[i] = now;
    }
    return changes;
}

template <class G>
void Reuse(G& g, const std::vector<std::pair<int, std::int32_t>>& changes) {
    for (const auto& [i, delta] : changes) {
        g.set_terminal_cap(i, g.terminal_cap(i) + delta);
        g.flag_for_reuse(i);
    }
    g.maxflow(true);
}

TEST(SlotGraph, ReportsTheCanonicalCutAsGraphDoes) {
    GridMaker maker(20261225u);
    for (int round = 0; round < 300; ++round) {
        GridNetwork net = maker.Make();
        SCOPED_TRACE(::testing::Message() << "network " << round << " (" << net.w << "x" << net.h << ")");
        const int n = net.w * net.h;
        Slots slots(n);
        Linked linked(n, 4 * n);
        Build(net, slots);
        Build(net, linked);
        ASSERT_EQ(slots.maxflow(), linked.maxflow());
        ASSERT_EQ(SinkSide(slots), ReachesSink(slots));
        ASSERT_EQ(SinkSide(linked), ReachesSink(linked));
        ASSERT_EQ(SinkSide(slots), SinkSide(linked));

        // Two rounds of changes solved with tree reuse, against a fresh solve
        // of the changed network.
        for (int change = 0; change < 2; ++change) {
            const auto changes = Changes(maker, net);
            Reuse(slots, changes);
            Reuse(linked, changes);
            Linked fresh(n, 4 * n);
            Build(net, fresh);
            fresh.maxflow();
            ASSERT_EQ(SinkSide(slots), ReachesSink(slots));
            ASSERT_EQ(SinkSide(linked), ReachesSink(linked));
            ASSERT_EQ(SinkSide(slots), SinkSide(fresh));
            ASSERT_EQ(SinkSide(linked), SinkSide(fresh));
        }
    }
}

// Blocks solved alone on several threads, then joined: the same cut, and a
// graph whose trees the next solve may reuse or solve in blocks again.
TEST(SlotGraph, SolveInBlocksReportsTheSameCut) {
    GridMaker maker(1312u);
    const int blockCounts[] = {2, 3, 5, 7, 32, 64};
    for (int round = 0; round < 40; ++round) {
        const GridNetwork first = maker.Make(8, 48);
        const int n = first.w * first.h;
        Linked expected(n, 4 * n);
        Build(first, expected);
        const std::int64_t flow = expected.maxflow();
        for (const int blocks : blockCounts)
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(::testing::Message() << "network " << round << " (" << first.w << "x" << first.h << "), "
                                                  << blocks << " blocks, " << threads << " threads");
                GridNetwork net = first;
                Slots slots(n);
                Build(net, slots);
                ASSERT_EQ(slots.maxflow_in_blocks(blocks, threads), flow);
                ASSERT_EQ(SinkSide(slots), SinkSide(expected));
                ASSERT_EQ(SinkSide(slots), ReachesSink(slots));

                const auto changes = Changes(maker, net);
                Linked fresh(n, 4 * n);
                Build(net, fresh);
                fresh.maxflow();
                if (threads == 1) {
                    Reuse(slots, changes);
                } else {
                    // Each range's changes made by its own solve's thread, right before it.
                    std::vector<std::int32_t> deltas(static_cast<std::size_t>(n), 0);
                    for (const auto& [i, delta] : changes) deltas[static_cast<std::size_t>(i)] += delta;
                    slots.maxflow_in_blocks(blocks, threads, [&](std::int32_t begin, std::int32_t end) {
                        for (std::int32_t i = begin; i < end; ++i)
                            slots.set_terminal_cap(i, slots.terminal_cap(i) + deltas[static_cast<std::size_t>(i)]);
                    });
                }
                ASSERT_EQ(SinkSide(slots), SinkSide(fresh));
                ASSERT_EQ(SinkSide(slots), ReachesSink(slots));
            }
    }
}

TEST(SlotGraph, EmptyGraphAndLoneNodes) {
    Slots none(0);
    EXPECT_EQ(none.maxflow(), 0);
    Slots lone(3);
    for (int i = 0; i < 3; ++i)
        for (int s = 0; s < 8; ++s) lone.set_empty(i, s);
    lone.set_terminal_cap(0, 5);
    lone.set_terminal_cap(1, -5);
    lone.set_terminal_cap(2, 0);
    EXPECT_EQ(lone.maxflow(), 0);
    EXPECT_EQ(lone.segment_of(0), Slots::SOURCE_SIDE);
    EXPECT_EQ(lone.segment_of(1), Slots::SINK_SIDE);
    EXPECT_EQ(lone.segment_of(2, Slots::SINK_SIDE), Slots::SINK_SIDE);  // free: the caller's default
}

}  // namespace
