// Construction, storage growth, accessors and the small networks whose flow
// and cut are known by hand, for every instantiation of the solver.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "graph_peer.h"
#include "maxflow/graph.h"

double SolveChainWithEveryInstantiation();  // standalone_use.cpp

namespace {

TEST(GraphHeader, StandsAloneForAllFourInstantiations) { EXPECT_EQ(SolveChainWithEveryInstantiation(), 8.0); }

template <class G>
class GraphAllTypes : public ::testing::Test {};
using AllGraphs = ::testing::Types<GraphInt, GraphShort, GraphFloat, GraphDouble>;
TYPED_TEST_SUITE(GraphAllTypes, AllGraphs);

TEST(GraphStorage, RecordsStaySmall) {
    EXPECT_LE(sizeof(GraphInt::GraphNode), 48u);
    EXPECT_LE(sizeof(GraphInt::GraphArc), 32u);
    EXPECT_LE(sizeof(GraphDouble::GraphNode), 48u);
    EXPECT_LE(sizeof(GraphDouble::GraphArc), 32u);
}

TEST(GraphStorage, SmallHintsReserveSixteenAndGrowByHalf) {
    GraphInt g(0, 0);
    EXPECT_EQ(g.node_capacity(), 16u);
    EXPECT_EQ(g.arc_capacity(), 32u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(g.append_nodes(1), k);
    EXPECT_EQ(g.node_capacity(), 16u);
    EXPECT_EQ(g.append_nodes(1), 16);
    EXPECT_EQ(g.node_capacity(), 24u);

    for (int k = 0; k < 16; ++k) g.add_arc_pair(k, k + 1, 1, 0);
    EXPECT_EQ(g.arc_capacity(), 32u);
    g.add_arc_pair(0, 16, 1, 0);
    EXPECT_EQ(g.arc_capacity(), 48u);
    EXPECT_EQ(g.arc_count(), 34);
}

TEST(GraphStorage, ArcGrowthStaysEven) {
    GraphInt g(0, 17);
    EXPECT_EQ(g.arc_capacity(), 34u);
    g.append_nodes(2);
    for (int k = 0; k < 18; ++k) g.add_arc_pair(0, 1, k, 0);
    EXPECT_EQ(g.arc_capacity(), 52u);
}

TEST(GraphStorage, NodeGrowthCoversALargeAppend) {
    GraphInt g(16, 16);
    EXPECT_EQ(g.append_nodes(5), 0);
    EXPECT_EQ(g.append_nodes(1), 5);
    EXPECT_EQ(g.node_count(), 6);
    EXPECT_EQ(g.append_nodes(100), 6);  // 16 + 8 is too few: exactly what is needed
    EXPECT_EQ(g.node_capacity(), 106u);
}

// Every reference must survive the arrays moving, including tree links of a
// solved graph that then keeps growing and is solved again.
TEST(GraphStorage, GrowthKeepsEveryLink) {
    GraphInt g(0, 0);
    const int n = 200;
    g.append_nodes(1);
    std::vector<std::pair<int, int>> pairs;
    for (int k = 1; k < n; ++k) {
        g.append_nodes(1);
        g.add_arc_pair(k - 1, k, 3, 1);
        pairs.emplace_back(k - 1, k);
        if (k % 7 == 0) {
            g.add_arc_pair(k, k / 2, 2, 2);
            pairs.emplace_back(k, k / 2);
        }
    }
    ASSERT_EQ(g.arc_count(), 2 * static_cast<int>(pairs.size()));
    auto a = g.arc_begin();
    for (const auto& [from, to] : pairs) {
        int i = -1, j = -1;
        g.arc_ends(a, i, j);
        EXPECT_EQ(i, from);
        EXPECT_EQ(j, to);
        a = g.arc_after(a);
        g.arc_ends(a, i, j);
        EXPECT_EQ(i, to);
        EXPECT_EQ(j, from);
        a = g.arc_after(a);
    }

    g.add_terminal_caps(0, 5, 0);
    g.add_terminal_caps(n - 1, 0, 5);
    EXPECT_EQ(g.maxflow(), 3);
    g.check_consistency();
    // More growth after solving: the trees' parent arcs move too.
    for (int k = 0; k < 500; ++k) g.append_nodes(1);
    for (int k = 0; k < 300; ++k) g.add_arc_pair(n + k, n + k + 1, 1, 1);
    g.check_consistency();
    g.add_arc_pair(0, n - 1, 4, 0);
    g.flag_for_reuse(0);
    g.flag_for_reuse(n - 1);
    EXPECT_EQ(g.maxflow(true), 5);
    g.check_consistency();
}

TEST(GraphBuild, ArcPairIsStoredSideBySideAtTheFrontOfBothLists) {
    GraphInt g(8, 4);
    g.append_nodes(8);
    g.add_arc_pair(2, 7, 1, 1);
    g.add_arc_pair(2, 7, 4, 0);
    const auto forward = g.arc_after(g.arc_after(g.arc_begin()));
    int i = -1, j = -1;
    g.arc_ends(forward, i, j);
    EXPECT_EQ(std::make_pair(i, j), std::make_pair(2, 7));
    g.arc_ends(g.arc_after(forward), i, j);
    EXPECT_EQ(std::make_pair(i, j), std::make_pair(7, 2));
    EXPECT_EQ(g.residual_cap(forward), 4);
    EXPECT_EQ(g.residual_cap(g.arc_after(forward)), 0);
    EXPECT_EQ(GraphTestPeer::first_arc(g, 2), forward);
    EXPECT_EQ(GraphTestPeer::first_arc(g, 7), g.arc_after(forward));
}

TEST(GraphBuild, TerminalCapsMergeIntoTheFlow) {
    GraphInt g(1, 0);
    g.append_nodes(1);
    g.add_terminal_caps(0, 0, 0);
    EXPECT_EQ(g.terminal_cap(0), 0);
    EXPECT_EQ(g.maxflow(), 0);

    GraphInt h(1, 0);
    h.append_nodes(1);
    h.add_terminal_caps(0, 5, 3);
    EXPECT_EQ(h.terminal_cap(0), 2);
    h.add_terminal_caps(0, 1, 4);  // 3 against 4
    EXPECT_EQ(h.terminal_cap(0), -1);
    EXPECT_EQ(h.maxflow(), 6);
    EXPECT_EQ(h.segment_of(0, GraphInt::SOURCE_SIDE), GraphInt::SINK_SIDE);
}

TEST(GraphBuild, ClearKeepsTheStorage) {
    GraphInt g(0, 0);
    g.append_nodes(40);
    for (int k = 0; k < 39; ++k) g.add_arc_pair(k, k + 1, 1, 1);
    g.add_terminal_caps(0, 3, 0);
    g.add_terminal_caps(39, 0, 3);
    EXPECT_EQ(g.maxflow(), 1);
    const auto nodes = g.node_capacity();
    const auto arcs = g.arc_capacity();
    g.clear();
    EXPECT_EQ(g.node_count(), 0);
    EXPECT_EQ(g.arc_count(), 0);
    EXPECT_EQ(g.append_nodes(1), 0);
    EXPECT_EQ(g.node_capacity(), nodes);
    EXPECT_EQ(g.arc_capacity(), arcs);
    EXPECT_FALSE(GraphTestPeer::has_orphan_pool(g));
    g.add_terminal_caps(0, 2, 1);
    EXPECT_EQ(g.maxflow(), 1);  // flow counted from zero again
}

TYPED_TEST(GraphAllTypes, SingleNodeCountsItsCommonCapacityAtOnce) {
    TypeParam g(1, 0);
    g.append_nodes(1);
    g.add_terminal_caps(0, 5, 3);
    EXPECT_EQ(g.maxflow(), 3);
    EXPECT_EQ(g.segment_of(0, TypeParam::SINK_SIDE), TypeParam::SOURCE_SIDE);
    g.check_consistency();
}

TYPED_TEST(GraphAllTypes, OneArcBetweenTheTerminals) {
    TypeParam g(2, 1);
    g.append_nodes(2);
    g.add_terminal_caps(0, 4, 0);
    g.add_terminal_caps(1, 0, 4);
    g.add_arc_pair(0, 1, 3, 0);
    EXPECT_EQ(g.maxflow(), 3);
    EXPECT_EQ(g.terminal_cap(0), 1);
    EXPECT_EQ(g.terminal_cap(1), -1);
    EXPECT_EQ(g.residual_cap(g.arc_begin()), 0);
    EXPECT_EQ(g.residual_cap(g.arc_after(g.arc_begin())), 3);
    EXPECT_EQ(g.segment_of(0), TypeParam::SOURCE_SIDE);
    EXPECT_EQ(g.segment_of(1), TypeParam::SINK_SIDE);
    g.check_consistency();
}

TYPED_TEST(GraphAllTypes, UnreachedNodeTakesTheDefaultSide) {
    TypeParam g(3, 1);
    g.append_nodes(3);
    g.add_terminal_caps(0, 2, 0);
    g.add_terminal_caps(1, 0, 2);
    g.add_arc_pair(0, 1, 1, 1);
    g.maxflow();
    EXPECT_EQ(g.segment_of(2, TypeParam::SOURCE_SIDE), TypeParam::SOURCE_SIDE);
    EXPECT_EQ(g.segment_of(2, TypeParam::SINK_SIDE), TypeParam::SINK_SIDE);
}

TYPED_TEST(GraphAllTypes, SaturatedArcCutsAFreeNodeOffTheSource) {
    TypeParam g(3, 2);
    g.append_nodes(3);
    g.add_terminal_caps(0, 10, 0);
    g.add_terminal_caps(2, 0, 10);
    g.add_arc_pair(0, 1, 2, 0);
    g.add_arc_pair(1, 2, 5, 0);
    EXPECT_EQ(g.maxflow(), 2);
    EXPECT_EQ(g.segment_of(0, TypeParam::SINK_SIDE), TypeParam::SOURCE_SIDE);
    EXPECT_EQ(g.segment_of(1, TypeParam::SOURCE_SIDE), TypeParam::SINK_SIDE);
    EXPECT_EQ(g.segment_of(2, TypeParam::SOURCE_SIDE), TypeParam::SINK_SIDE);
    // Solving again from the residual network finds nothing more.
    EXPECT_EQ(g.maxflow(), 2);
    EXPECT_EQ(g.segment_of(1, TypeParam::SOURCE_SIDE), TypeParam::SINK_SIDE);
    g.check_consistency();
}

TYPED_TEST(GraphAllTypes, EmptyGraphYieldsTheFlowCountedSoFar) {
    TypeParam g(0, 0);
    EXPECT_EQ(g.maxflow(), 0);
    g.append_nodes(2);
    g.add_arc_pair(0, 1, 7, 7);
    EXPECT_EQ(g.maxflow(), 0);
    EXPECT_EQ(g.segment_of(0, TypeParam::SINK_SIDE), TypeParam::SINK_SIDE);
}

// The orphan cut off from its parent has two candidates at distance 1; the
// arc of the most recently added pair comes first in its list and wins.
TEST(GraphAdoption, TieGoesToTheFirstArcInTheList) {
    GraphInt g(5, 4);
    // The sink node comes last, so the three source roots grow first and
    // each in turn takes the orphan-to-be under itself.
    const int x = g.append_nodes(1);
    g.append_nodes(4);
    const int p1 = 1, p2 = 2, p3 = 3, t = 4;
    g.add_terminal_caps(p1, 10, 0);
    g.add_terminal_caps(p2, 10, 0);
    g.add_terminal_caps(p3, 10, 0);
    g.add_terminal_caps(t, 0, 10);
    g.add_arc_pair(x, t, 1, 0);
    g.add_arc_pair(p1, x, 1, 0);
    g.add_arc_pair(p2, x, 1, 0);
    g.add_arc_pair(p3, x, 1, 0);
    EXPECT_EQ(g.maxflow(), 1);
    EXPECT_EQ(GraphTestPeer::parent_index(g, x), p2);
    g.check_consistency();
}

TEST(ChangedList, ReservesWithinChunksAndScansInOrder) {
    IdChunkList list(3);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.scan_first(), nullptr);
    std::vector<int> written;
    for (int k = 0; k < 10; ++k) {
        *list.reserve(1) = k;
        written.push_back(k);
    }
    std::int32_t* pair = list.reserve(2);  // does not fit the chunk with one slot left
    pair[0] = 10;
    pair[1] = 11;
    written.insert(written.end(), {10, 11});
    std::vector<int> scanned;
    for (const std::int32_t* id = list.scan_first(); id; id = list.scan_next()) scanned.push_back(*id);
    EXPECT_EQ(scanned, written);

    list.reset();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.scan_first(), nullptr);
    for (int k = 0; k < 7; ++k) *list.reserve(1) = 100 + k;
    scanned.clear();
    for (const std::int32_t* id = list.scan_first(); id; id = list.scan_next()) scanned.push_back(*id);
    EXPECT_EQ(scanned, (std::vector<int>{100, 101, 102, 103, 104, 105, 106}));
}

// A chain 0 - 1 - 2 - 3 whose middle arc is saturated by the first call:
// every node that changes tree is written, each once until unlisted.
TEST(ChangedList, WritesANodeOnceUntilUnlisted) {
    GraphInt g(4, 3);
    g.append_nodes(4);
    g.add_terminal_caps(0, 5, 0);
    g.add_terminal_caps(3, 0, 5);
    g.add_arc_pair(0, 1, 10, 0);
    g.add_arc_pair(1, 2, 5, 0);
    g.add_arc_pair(2, 3, 10, 0);
    EXPECT_EQ(g.maxflow(), 5);

    IdChunkList changes(2);
    auto listed = [&] {
        std::multiset<int> ids;
        for (const std::int32_t* id = changes.scan_first(); id; id = changes.scan_next()) ids.insert(*id);
        return ids;
    };
    // New source capacity at 0: its tree reaches 1 again, not past the cut.
    g.add_terminal_caps(0, 3, 0);
    g.flag_for_reuse(0);
    EXPECT_EQ(g.maxflow(true, &changes), 5);
    g.check_consistency();
    EXPECT_EQ(listed(), (std::multiset<int>{0, 1}));

    // Node 1 moves to the sink tree (which reaches 2 back over the saturated
    // arc), takes flow, is freed and rejoins the source tree: written once.
    g.add_terminal_caps(1, 0, 1);
    g.flag_for_reuse(1);
    EXPECT_EQ(g.maxflow(true, &changes), 6);
    g.check_consistency();
    EXPECT_EQ(listed(), (std::multiset<int>{0, 1, 2}));
    EXPECT_EQ(g.segment_of(1, GraphInt::SINK_SIDE), GraphInt::SOURCE_SIDE);

    // Only the unlisted node may be written again; node 0 is freed unwritten.
    g.unlist_changed(1);
    changes.reset();
    g.add_terminal_caps(1, 0, 2);
    g.flag_for_reuse(1);
    EXPECT_EQ(g.maxflow(true, &changes), 8);
    g.check_consistency();
    EXPECT_EQ(listed(), (std::multiset<int>{1}));
    EXPECT_EQ(g.segment_of(0, GraphInt::SINK_SIDE), GraphInt::SINK_SIDE);
}

// The pool made by the first call with reuse lives until the end of the
// 65th call; the 66th makes a new one.
TEST(OrphanPool, KeptAcrossReuseCallsExceptEverySixtyFourth) {
    GraphInt g(2, 1);
    g.append_nodes(2);
    g.add_arc_pair(0, 1, 1, 1);
    g.add_terminal_caps(0, 1, 0);
    g.maxflow();
    EXPECT_FALSE(GraphTestPeer::has_orphan_pool(g));
    for (int call = 2; call <= 66; ++call) {
        g.flag_for_reuse(0);
        g.maxflow(true);
        EXPECT_EQ(GraphTestPeer::has_orphan_pool(g), call != 65) << "call " << call;
    }
    g.maxflow(false);
    EXPECT_FALSE(GraphTestPeer::has_orphan_pool(g));
}

}  // namespace
