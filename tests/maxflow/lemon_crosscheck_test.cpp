// Random networks solved by our solver and by LEMON's preflow: equal flows,
// and the cut sides equal to what the residual network of LEMON's flow says.
#include <gtest/gtest.h>

#include <lemon/list_graph.h>
#include <lemon/preflow.h>

#include <cmath>
#include <queue>
#include <vector>

#include "maxflow/graph.h"
#include "random_networks.h"

namespace {

using maxflow_test::Network;
using maxflow_test::NetworkMaker;
using Digraph = lemon::ListDigraph;
using CapacityMap = Digraph::ArcMap<double>;

// Random networks are solved by the solver and by LEMON, and the results are compared. For LEMON
// the network is rebuilt with explicit source and sink nodes, and two searches of the residual
// network then tell which nodes reach the sink and which are reached from the source. Both vectors
// are indexed by network node, without the two terminals. Whole-number networks must agree exactly
// in flow and sides, fractional ones only in flow and within a tolerance.
struct PeerResult {
    double flow = 0;
    std::vector<bool> reaches_sink;     // sink reachable in the residual network
    std::vector<bool> reached_from_source;
};

PeerResult SolveWithLemon(const Network& net) {
    Digraph d;
    const auto s = d.addNode();
    const auto t = d.addNode();
    std::vector<Digraph::Node> node;
    for (int i = 0; i < net.node_count; ++i) node.push_back(d.addNode());
    CapacityMap cap(d);
    auto add = [&](Digraph::Node u, Digraph::Node v, double c) {
        // Arcs without capacity are left out: they can carry no flow and would pass neither
        // residual test below. Repeated terminal calls on a node become parallel arcs, whose
        // capacities add up.
        if (c > 0) cap[d.addArc(u, v)] = c;
    };
    for (const auto& c : net.terminals) {
        add(s, node[static_cast<std::size_t>(c.node)], c.source);
        add(node[static_cast<std::size_t>(c.node)], t, c.sink);
    }
    for (const auto& a : net.arcs) {
        add(node[static_cast<std::size_t>(a.from)], node[static_cast<std::size_t>(a.to)], a.cap);
        add(node[static_cast<std::size_t>(a.to)], node[static_cast<std::size_t>(a.from)], a.rev);
    }
    lemon::Preflow<Digraph, CapacityMap> preflow(d, cap, s, t);
    // run() carries out both phases of the algorithm, so flow(e) is a proper flow and not just a
    // preflow; the searches below depend on that.
    preflow.run();

    // Residual capacity is compared against a small tolerance: LEMON's own.
    const double eps = 1e-9;
    // An arc can be followed forwards while capacity is left and backwards while there is flow to
    // undo. With capacity 5 and flow 5 only the backward step remains.
    auto residual_forward = [&](Digraph::Arc e) { return cap[e] - preflow.flow(e) > eps; };
    auto residual_backward = [&](Digraph::Arc e) { return preflow.flow(e) > eps; };

    Digraph::NodeMap<bool> to_sink(d, false), from_source(d, false);
    std::queue<Digraph::Node> work;
    to_sink[t] = true;
    work.push(t);
    while (!work.empty()) {
        const auto x = work.front();
        work.pop();
        // This search walks against the residual direction: x already reaches the sink, so the
        // source of an incoming arc does too if that arc has room left.
        for (Digraph::InArcIt e(d, x); e != lemon::INVALID; ++e)
            if (residual_forward(e) && !to_sink[d.source(e)]) to_sink[d.source(e)] = true, work.push(d.source(e));
        // An outgoing arc of x that carries flow can be undone, which gives its target a residual
        // step back to x. Nodes are marked when queued, so none is queued twice.
        for (Digraph::OutArcIt e(d, x); e != lemon::INVALID; ++e)
            if (residual_backward(e) && !to_sink[d.target(e)]) to_sink[d.target(e)] = true, work.push(d.target(e));
    }
    // The queue is empty again after the first search and is used for the second, which follows
    // residual steps forwards from the source.
    from_source[s] = true;
    work.push(s);
    while (!work.empty()) {
        const auto x = work.front();
        work.pop();
        for (Digraph::OutArcIt e(d, x); e != lemon::INVALID; ++e)
            if (residual_forward(e) && !from_source[d.target(e)])
                from_source[d.target(e)] = true, work.push(d.target(e));
        for (Digraph::InArcIt e(d, x); e != lemon::INVALID; ++e)
            if (residual_backward(e) && !from_source[d.source(e)])
                from_source[d.source(e)] = true, work.push(d.source(e));
    }

    PeerResult result;
    result.flow = preflow.flowValue();
    for (const auto& v : node) {
        result.reaches_sink.push_back(to_sink[v]);
        result.reached_from_source.push_back(from_source[v]);
    }
    return result;
}

template <class G>
class LemonCrossCheck : public ::testing::Test {};
using AllGraphs = ::testing::Types<GraphInt, GraphShort, GraphFloat, GraphDouble>;
TYPED_TEST_SUITE(LemonCrossCheck, AllGraphs);

TYPED_TEST(LemonCrossCheck, FlowsAndSidesAgreeOnThousandsOfNetworks) {
    // The record sizes shift the seed, so instantiations whose sizes add up differently see
    // different networks, while each run of a build repeats its own.
    NetworkMaker maker(20261222u + sizeof(typename TypeParam::GraphArc) + sizeof(typename TypeParam::GraphNode));
    for (int round = 0; round < 1500; ++round) {
        const Network net = maker.Make();
        SCOPED_TRACE(::testing::Message() << "network " << round << " (" << net.shape << ", "
                                          << net.node_count << " nodes, " << net.arcs.size() << " pairs)");
        TypeParam g(net.node_count, static_cast<int>(net.arcs.size()));
        maxflow_test::Build(g, net);
        const double flow = static_cast<double>(g.maxflow());
        g.check_consistency();
        const PeerResult peer = SolveWithLemon(net);
        ASSERT_EQ(flow, peer.flow);
        for (int i = 0; i < net.node_count; ++i) {
            const auto k = static_cast<std::size_t>(i);
            // A node in neither tree takes the default passed in, so asking with the opposite
            // default singles out real members of one tree. A node in neither must be false in
            // both vectors.
            ASSERT_EQ(g.segment_of(i, TypeParam::SOURCE_SIDE) == TypeParam::SINK_SIDE, peer.reaches_sink[k])
                << "node " << i;
            ASSERT_EQ(g.segment_of(i, TypeParam::SINK_SIDE) == TypeParam::SOURCE_SIDE, peer.reached_from_source[k])
                << "node " << i;
        }
    }
}

// Fractional capacities: the flow agrees within the rounding of the type.
template <class G>
void CheckFractional(double relative_tolerance) {
    NetworkMaker maker(777u);
    for (int round = 0; round < 1000; ++round) {
        const Network net = maker.Make(true);
        SCOPED_TRACE(::testing::Message() << "network " << round << " (" << net.shape << ")");
        G g(net.node_count, static_cast<int>(net.arcs.size()));
        maxflow_test::Build(g, net);
        const double flow = static_cast<double>(g.maxflow());
        g.check_consistency();
        const double expected = SolveWithLemon(net).flow;
        // The tolerance grows with the flow but never drops below that for a flow of 1: at 1e-4,
        // an expected flow of 300 allows 0.03 and one of 0.2 allows 0.0001.
        ASSERT_NEAR(flow, expected, relative_tolerance * std::max(1.0, expected));
    }
}

TEST(LemonCrossCheckFractional, FloatFlowsAgree) { CheckFractional<GraphFloat>(1e-4); }
TEST(LemonCrossCheckFractional, DoubleFlowsAgree) { CheckFractional<GraphDouble>(1e-9); }

}  // namespace
