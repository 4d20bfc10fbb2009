// Tree reuse: after random capacity changes and the flags they require,
// maxflow(true) must agree with a fresh solve of the same residual network,
// and the changed list must name every node whose tree changed.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "maxflow/graph.h"
#include "random_networks.h"

namespace {

using maxflow_test::Network;
using maxflow_test::NetworkMaker;

// A graph is solved, then repeatedly changed at random, flagged and solved again with its trees
// reused. Before each reuse call its residual network is copied into a fresh graph and solved from
// scratch, which gives the flow still to be added and the side of every node. TreeOf is taken for
// all nodes before and after the call, to check that the changed list names those that moved.
enum class Tree { kFree, kSource, kSink };

// A free node merely echoes the default side, so its two answers differ; a node in a tree gives
// the same answer both times.
template <class G>
Tree TreeOf(const G& g, int i) {
    const auto a = g.segment_of(i, G::SOURCE_SIDE);
    const auto b = g.segment_of(i, G::SINK_SIDE);
    if (a != b) return Tree::kFree;
    return a == G::SOURCE_SIDE ? Tree::kSource : Tree::kSink;
}

// A fresh graph holding `g`'s residual network: its flow is what a reuse
// call on `g` may still add, and its cut sides are the ones `g` must reach.
template <class G>
void CopyResidual(const G& g, G& fresh) {
    using tcaptype = decltype(g.terminal_cap(0));
    if (g.node_count() > 0) fresh.append_nodes(g.node_count());
    for (int i = 0; i < g.node_count(); ++i) {
        const tcaptype tr = g.terminal_cap(i);
        // A positive value is capacity from the source and a negative one to the sink: -4 becomes
        // 0 and 4. One side is always zero, so copying adds no flow at once.
        fresh.add_terminal_caps(i, tr > 0 ? tr : tcaptype{0}, tr < 0 ? static_cast<tcaptype>(-tr) : tcaptype{0});
    }
    auto a = g.arc_begin();
    // The two arcs of a pair lie side by side, so each round handles a pair and moves on by two
    // arcs.
    for (int k = 0; k < g.arc_count(); k += 2) {
        int i = 0, j = 0;
        g.arc_ends(a, i, j);
        const auto reverse = g.arc_after(a);
        fresh.add_arc_pair(i, j, g.residual_cap(a), g.residual_cap(reverse));
        a = g.arc_after(reverse);
    }
}

template <class G>
class TreeReuse : public ::testing::Test {};
using AllGraphs = ::testing::Types<GraphInt, GraphShort, GraphFloat, GraphDouble>;
TYPED_TEST_SUITE(TreeReuse, AllGraphs);

TYPED_TEST(TreeReuse, MatchesAFreshSolveAfterRandomChanges) {
    using G = TypeParam;
    using captype = decltype(std::declval<G&>().residual_cap(nullptr));
    using tcaptype = decltype(std::declval<G&>().terminal_cap(0));
    NetworkMaker maker(4242u + sizeof(typename G::GraphNode));
    for (int round = 0; round < 400; ++round) {
        const Network net = maker.Make();
        SCOPED_TRACE(::testing::Message() << "network " << round << " (" << net.shape << ")");
        G g(net.node_count, static_cast<int>(net.arcs.size()));
        maxflow_test::Build(g, net);
        auto flow = g.maxflow();
        g.check_consistency();

        // Lives through all steps, so each step also tests a list that was emptied and filled
        // again. Sizes from 1 up make chunk boundaries frequent.
        IdChunkList changes(maker.Uniform(1, 16));
        for (int step = 0; step < 6; ++step) {
            SCOPED_TRACE(::testing::Message() << "step " << step);
            // Sometimes the network grows between calls.
            if (maker.Chance(0.3)) {
                const int added = g.append_nodes(maker.Uniform(1, 3));
                for (int i = added; i < g.node_count(); ++i) {
                    g.set_terminal_cap(i, static_cast<tcaptype>(maker.Uniform(-80, 80)));
                    g.flag_for_reuse(i);
                    // The upper bound is clamped so that node 0 would still give a valid range; it
                    // would then draw itself and get no arc.
                    const int other = maker.Uniform(0, i - 1 < 0 ? 0 : i - 1);
                    if (other != i) {
                        g.add_arc_pair(i, other, static_cast<captype>(maker.Capacity(40)),
                                       static_cast<captype>(maker.Capacity(40)));
                        // A new arc concerns both ends; i has been flagged above already.
                        g.flag_for_reuse(other);
                    }
                }
            }
            const int node_changes = g.node_count() ? maker.Uniform(0, 1 + g.node_count() / 4) : 0;
            for (int k = 0; k < node_changes; ++k) {
                const int i = maker.Uniform(0, g.node_count() - 1);
                // One draw in seven forces a zero, which removes the node's terminal link
                // altogether. The value replaces the residual capacity and isn't added to it.
                g.set_terminal_cap(i, static_cast<tcaptype>(maker.Uniform(-3, 3) == 0 ? 0 : maker.Uniform(-120, 120)));
                g.flag_for_reuse(i);
            }
            const int arc_changes = g.arc_count() ? maker.Uniform(0, 1 + g.arc_count() / 8) : 0;
            for (int k = 0; k < arc_changes; ++k) {
                auto a = g.arc_begin();
                // Takes at most arc_count - 1 steps, so the handle stays on a real arc.
                for (int skip = maker.Uniform(0, g.arc_count() - 1); skip > 0; --skip) a = g.arc_after(a);
                g.set_residual_cap(a, static_cast<captype>(maker.Capacity(60)));
                int i = 0, j = 0;
                g.arc_ends(a, i, j);
                // Only one direction was changed, but both ends are flagged.
                g.flag_for_reuse(i);
                g.flag_for_reuse(j);
            }

            G fresh(g.node_count(), g.arc_count() / 2);
            // Has to come before the reuse call, which pushes flow and so changes the residual
            // network being copied.
            CopyResidual(g, fresh);
            const auto extra = fresh.maxflow();

            std::vector<Tree> before;
            // Taken after the growth above, so that appended nodes have an entry too.
            for (int i = 0; i < g.node_count(); ++i) before.push_back(TreeOf(g, i));
            const auto reused = g.maxflow(true, &changes);
            g.check_consistency();
            // The solver's flow is a running total: 7 from earlier calls and 3 found by the fresh
            // solve must give 10.
            ASSERT_EQ(reused, static_cast<decltype(reused)>(flow + extra));
            flow = reused;

            // A multiset keeps repeats, so a node written twice shows up as a count of 2.
            std::multiset<int> listed;
            for (const std::int32_t* id = changes.scan_first(); id; id = changes.scan_next()) listed.insert(*id);
            for (int i = 0; i < g.node_count(); ++i) {
                ASSERT_EQ(g.segment_of(i, G::SOURCE_SIDE), fresh.segment_of(i, G::SOURCE_SIDE)) << "node " << i;
                ASSERT_EQ(g.segment_of(i, G::SINK_SIDE), fresh.segment_of(i, G::SINK_SIDE)) << "node " << i;
                ASSERT_LE(listed.count(i), 1u) << "node " << i;
                // The check goes one way only: a listed node may have left its tree during the
                // call and come back to it.
                if (TreeOf(g, i) != before[static_cast<std::size_t>(i)]) {
                    ASSERT_EQ(listed.count(i), 1u) << "node " << i << " changed tree unlisted";
                }
            }
            // Both calls are needed before the next step: unlisting lets a node be written again,
            // and reset empties the list.
            for (int i : listed) g.unlist_changed(i);
            changes.reset();
        }
    }
}

}  // namespace
