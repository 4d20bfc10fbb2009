// Max-flow graph: numbered nodes with a net terminal capacity each and pairs
// of opposite arcs, solved by the two-search-tree augmenting-path algorithm
// of maxflow.h (included at the end, so this header alone is enough).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "id_chunk_list.h"
#include "link_pool.h"

struct GraphTestPeer;

// captype: arc capacities; tcaptype: terminal capacities and the bottleneck
// of an augmentation; flowtype: the accumulated flow.
template <typename captype, typename tcaptype, typename flowtype>
class Graph {
public:
    enum Side { SOURCE_SIDE = 0, SINK_SIDE = 1 };

    struct GraphArc;

    // A node's place in the search trees is told by parent: null means it is in neither tree, and
    // is_sink has a meaning only when parent is set. tr_cap holds both terminal capacities as one
    // net number, positive towards the source and negative towards the sink. Records are moved
    // with realloc, so they must stay trivially copyable.
    struct GraphNode {
        GraphArc* first_arc;
        GraphArc* parent;
        GraphNode* queue_next;
        std::int32_t TS;
        std::int32_t DIST;
        std::uint32_t is_sink : 1;
        std::uint32_t is_reuse_marked : 1;
        std::uint32_t is_in_changed_list : 1;
        tcaptype tr_cap;
    };

    // One direction of an edge. Only the target is stored; the tail is sister->head. next_out
    // chains the arcs that leave the same node, with null at the end.
    struct GraphArc {
        GraphNode* head;
        GraphArc* next_out;
        GraphArc* sister;
        captype r_cap;
    };

    using arc_handle = GraphArc*;

    // Both counts are only hints: storage grows when they are exceeded. on_error may be null.
    Graph(int node_num_hint, int edge_num_hint, ErrorFunction on_error = nullptr);
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // Building the network.
    int append_nodes(int num);
    void add_arc_pair(int _i, int _j, captype cap, captype rev_cap);
    void add_terminal_caps(int i, tcaptype source_cap, tcaptype sink_cap);

    // Solving and reading the cut.
    flowtype maxflow(bool reuse_trees = false, IdChunkList* changed_list = nullptr);
    Side segment_of(int i, Side default_side = SOURCE_SIDE) const;
    void check_consistency(int current_node = -1) const;

    // Accessors.
    int node_count() const { return node_num; }
    int arc_count() const { return static_cast<int>(arc_last - arcs); }
    arc_handle arc_begin() const { return arcs; }
    // Arcs lie side by side in the order they were added, each followed by its reverse, so two
    // steps lead to the next pair. A handle is a plain pointer and may dangle once add_arc_pair
    // has had to grow the array.
    arc_handle arc_after(arc_handle a) const { return a + 1; }
    void arc_ends(arc_handle a, int& i, int& j) const;
    tcaptype terminal_cap(int i) const;
    captype residual_cap(arc_handle a) const;
    void set_terminal_cap(int i, tcaptype value);
    void set_residual_cap(arc_handle a, captype value);
    void clear();

    // Reserved storage, in records.
    std::size_t node_capacity() const { return static_cast<std::size_t>(node_limit - nodes); }
    std::size_t arc_capacity() const { return static_cast<std::size_t>(arc_limit - arcs); }

    // Tree reuse.
    void flag_for_reuse(int i);
    void unlist_changed(int i);

private:
    friend struct GraphTestPeer;  // white-box tests of the solver

    struct OrphanLink {
        GraphNode* node;
        OrphanLink* link;
    };

    static constexpr int ORPHAN_BLOCK_ITEMS = 128;
    static constexpr std::int32_t DIST_INFINITE = 2147483647;

    // Reserved parent values: never the address of a real arc.
    static GraphArc* at_terminal() { return reinterpret_cast<GraphArc*>(std::uintptr_t{1}); }
    static GraphArc* orphaned() { return reinterpret_cast<GraphArc*>(std::uintptr_t{2}); }
    // Test a parent with this before following or rebasing it, since the two reserved values are
    // not addresses of arcs.
    static bool is_real_arc(const GraphArc* a) { return a && a != at_terminal() && a != orphaned(); }

    void grow_nodes(int num);
    void grow_arcs();
    int index_of(const GraphNode* i) const { return static_cast<int>(i - nodes); }

    // maxflow.h
    void init_trees();
    void rebuild_trees();
    GraphArc* grow_from(GraphNode* i);
    void push_bottleneck(GraphArc* path);
    void adopt_orphans();
    template <bool InSinkTree>
    void adopt_orphan(GraphNode* i);
    void enqueue_active(GraphNode* i);
    GraphNode* dequeue_active();
    void push_orphan_front(GraphNode* i);
    void push_orphan_back(GraphNode* i);
    OrphanLink* pop_orphan();
    void note_changed(GraphNode* i);
    void destroy_orphan_pool();

    // Records up to node_end are in use, and those up to node_limit are reserved. node_num equals
    // node_end - nodes and, being a count, stays valid when the array moves. The arc pointers
    // below work the same way.
    GraphNode* nodes;
    GraphNode* node_end;
    GraphNode* node_limit;
    GraphArc* arcs;
    GraphArc* arc_last;
    GraphArc* arc_limit;
    std::int32_t node_num;
    LinkPool<OrphanLink>* orphan_pool;
    ErrorFunction on_error;
    flowtype flow_total;
    std::int32_t maxflow_count;
    IdChunkList* changed_list;
    GraphNode* queue_start[2];
    GraphNode* queue_last[2];
    OrphanLink* orphan_head;
    OrphanLink* orphan_tail;
    std::int32_t CLOCK;
};

using GraphInt = Graph<std::int32_t, std::int32_t, std::int32_t>;
using GraphShort = Graph<std::int16_t, std::int32_t, std::int32_t>;
using GraphFloat = Graph<float, float, float>;
using GraphDouble = Graph<double, double, double>;

template <typename captype, typename tcaptype, typename flowtype>
Graph<captype, tcaptype, flowtype>::Graph(int node_num_hint, int edge_num_hint, ErrorFunction on_error)
    : node_num(0),
      orphan_pool(nullptr),
      on_error(on_error),
      flow_total(0),
      maxflow_count(0),
      changed_list(nullptr),
      queue_start{nullptr, nullptr},
      queue_last{nullptr, nullptr},
      orphan_head(nullptr),
      orphan_tail(nullptr),
      CLOCK(0) {
    // The floor also catches zero and negative hints. Growth adds half of the old capacity, which
    // would add nothing to a capacity of 0 or 1.
    if (node_num_hint < 16) node_num_hint = 16;
    if (edge_num_hint < 16) edge_num_hint = 16;
    const std::size_t node_records = static_cast<std::size_t>(node_num_hint);
    // An edge takes two records, one for each direction: a hint of 100 edges reserves 200 arcs.
    const std::size_t arc_records = 2 * static_cast<std::size_t>(edge_num_hint);
    nodes = static_cast<GraphNode*>(std::malloc(node_records * sizeof(GraphNode)));
    arcs = static_cast<GraphArc*>(std::malloc(arc_records * sizeof(GraphArc)));
    if (!nodes || !arcs) {
        std::free(nodes);
        std::free(arcs);
        maxflow_detail::fatal(on_error, maxflow_detail::kNoMemory);
    }
    node_end = nodes;
    node_limit = nodes + node_records;
    arc_last = arcs;
    arc_limit = arcs + arc_records;
}

template <typename captype, typename tcaptype, typename flowtype>
Graph<captype, tcaptype, flowtype>::~Graph() {
    destroy_orphan_pool();
    std::free(nodes);
    std::free(arcs);
}

template <typename captype, typename tcaptype, typename flowtype>
int Graph<captype, tcaptype, flowtype>::append_nodes(int num) {
    GRAPH_CHECK(num > 0);
    // This may move the array, so pointers to nodes taken earlier must not be used afterwards.
    // Indices stay valid: with 5 nodes present, appending 3 returns 5 and the new nodes are 5 to
    // 7.
    if (num > node_limit - node_end) grow_nodes(num);
    const int first = node_num;
    for (GraphNode* i = node_end; i != node_end + num; ++i) {
        i->first_arc = nullptr;
        i->parent = nullptr;
        i->queue_next = nullptr;
        i->TS = 0;
        i->DIST = 0;
        i->is_sink = 0;
        i->is_reuse_marked = 0;
        i->is_in_changed_list = 0;
        i->tr_cap = 0;
    }
    node_end += num;
    node_num += num;
    return first;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::add_arc_pair(int _i, int _j, captype cap, captype rev_cap) {
    GRAPH_CHECK(_i >= 0 && _i < node_num);
    GRAPH_CHECK(_j >= 0 && _j < node_num);
    GRAPH_CHECK(_i != _j);
    GRAPH_CHECK(cap >= 0);
    GRAPH_CHECK(rev_cap >= 0);
    // Testing for a completely full array is enough for two records, because the capacity is even
    // and records are taken in pairs.
    if (arc_last == arc_limit) grow_arcs();
    GraphArc* a = arc_last++;
    GraphArc* a_rev = arc_last++;
    GraphNode* i = nodes + _i;
    GraphNode* j = nodes + _j;
    a->sister = a_rev;
    a_rev->sister = a;
    // Both arcs go to the front of their tail's list, so a node's arcs are met newest first.
    // Repeated edges between the same two nodes are kept as separate pairs.
    a->next_out = i->first_arc;
    i->first_arc = a;
    a_rev->next_out = j->first_arc;
    j->first_arc = a_rev;
    a->head = j;
    a_rev->head = i;
    a->r_cap = cap;
    a_rev->r_cap = rev_cap;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::add_terminal_caps(int i, tcaptype source_cap, tcaptype sink_cap) {
    GRAPH_CHECK(i >= 0 && i < node_num);
    // What earlier calls left over is folded back into the new capacities. The part common to both
    // sides flows straight through the node and is booked at once, so only the difference is
    // stored. On a fresh node, (5, 3) adds 3 to the flow and leaves 2; a further (1, 4) becomes
    // (3, 4), adds 3 and leaves -1. In total that is 6 against 7, with a flow of 6.
    const tcaptype delta = nodes[i].tr_cap;
    if (delta > 0) source_cap += delta;
    else sink_cap -= delta;
    flow_total += (source_cap < sink_cap) ? source_cap : sink_cap;
    nodes[i].tr_cap = source_cap - sink_cap;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::arc_ends(arc_handle a, int& i, int& j) const {
    GRAPH_CHECK(a >= arcs && a < arc_last);
    i = index_of(a->sister->head);
    j = index_of(a->head);
}

template <typename captype, typename tcaptype, typename flowtype>
tcaptype Graph<captype, tcaptype, flowtype>::terminal_cap(int i) const {
    GRAPH_CHECK(i>=0 && i<node_num);
    return nodes[i].tr_cap;
}

template <typename captype, typename tcaptype, typename flowtype>
captype Graph<captype, tcaptype, flowtype>::residual_cap(arc_handle a) const {
    GRAPH_CHECK(a >= arcs && a < arc_last);
    return a->r_cap;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::set_terminal_cap(int i, tcaptype value) {
    GRAPH_CHECK(i>=0 && i<node_num);
    // Replaces the net value and leaves flow_total alone, unlike add_terminal_caps.
    nodes[i].tr_cap = value;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::set_residual_cap(arc_handle a, captype value) {
    GRAPH_CHECK(a >= arcs && a < arc_last);
    // The sister keeps its value; a caller that shifts capacity between the two directions has to
    // set both.
    a->r_cap = value;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::clear() {
    // Both arrays keep their storage, so a graph of up to the same size can be rebuilt without
    // allocating. Node numbers start from 0 again, and old arc handles no longer mean anything.
    node_end = nodes;
    arc_last = arcs;
    node_num = 0;
    destroy_orphan_pool();
    maxflow_count = 0;
    flow_total = 0;
    // Flagged nodes are gone with the rest; no queue may point into them.
    queue_start[0] = queue_start[1] = nullptr;
    queue_last[0] = queue_last[1] = nullptr;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::flag_for_reuse(int i) {
    // The index must be that of an existing node; it is not checked here.
    GraphNode* node = nodes + i;
    enqueue_active(node);
    node->is_reuse_marked = 1;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::unlist_changed(int i) {
    // The node must be listed at the time of the call, so unlisting it twice in a row stops the
    // program.
    GRAPH_CHECK(i>=0 && i<node_num && nodes[i].is_in_changed_list);
    nodes[i].is_in_changed_list = 0;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::grow_nodes(int num) {
    const std::size_t old_capacity = node_capacity();
    // Summed in 64 bits, so that the test below sees the true count instead of an overflowed one.
    const std::int64_t needed = std::int64_t{node_num} + num;
    // Node indices are 32-bit: more nodes than that cannot be stored at all.
    if (needed > INT32_MAX) maxflow_detail::fatal(on_error, maxflow_detail::kNoMemory);
    std::size_t capacity = old_capacity + old_capacity / 2;
    // Growing by half keeps repeated small appends cheap, and a large request gets exactly what it
    // needs: 16 full records grow to 24 for one more node, but to 116 for 100 more.
    if (capacity < static_cast<std::size_t>(needed)) capacity = static_cast<std::size_t>(needed);

    // Kept as an integer, because the old pointer may not be used once realloc has released its
    // block.
    const std::uintptr_t old_base = reinterpret_cast<std::uintptr_t>(nodes);
    void* grown = std::realloc(nodes, capacity * sizeof(GraphNode));
    if (!grown) maxflow_detail::fatal(on_error, maxflow_detail::kNoMemory);
    nodes = static_cast<GraphNode*>(grown);
    node_end = nodes + node_num;
    node_limit = nodes + capacity;
    // Grown in place: the stored pointers still hold.
    if (reinterpret_cast<std::uintptr_t>(nodes) == old_base) return;

    auto rebase = [&](GraphNode* p) {
        // The byte offset from the old base divided by the record size is the node's index, which
        // is then applied to the new base.
        return nodes + (reinterpret_cast<std::uintptr_t>(p) - old_base) / sizeof(GraphNode);
    };
    // Every arc in use has a head, so no null test is needed, unlike for the queue links below.
    // first_arc and parent point into the arc array, which has not moved.
    for (GraphArc* a = arcs; a != arc_last; ++a) a->head = rebase(a->head);
    for (GraphNode* i = nodes; i != node_end; ++i)
        if (i->queue_next) i->queue_next = rebase(i->queue_next);
    for (int r = 0; r < 2; ++r) {
        if (queue_start[r]) queue_start[r] = rebase(queue_start[r]);
        if (queue_last[r]) queue_last[r] = rebase(queue_last[r]);
    }
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::grow_arcs() {
    const std::size_t old_capacity = arc_capacity();
    std::size_t capacity = old_capacity + old_capacity / 2;
    // Keeps the capacity even, as add_arc_pair needs: from 162 records, half more makes 243,
    // rounded up to 244. With an odd capacity its test for a full array would miss the single
    // record left, and the second arc of the pair would be written past the end.
    if (capacity % 2 != 0) ++capacity;
    const std::size_t used = static_cast<std::size_t>(arc_last - arcs);

    const std::uintptr_t old_base = reinterpret_cast<std::uintptr_t>(arcs);
    void* grown = std::realloc(arcs, capacity * sizeof(GraphArc));
    if (!grown) maxflow_detail::fatal(on_error, maxflow_detail::kNoMemory);
    arcs = static_cast<GraphArc*>(grown);
    arc_last = arcs + used;
    arc_limit = arcs + capacity;
    if (reinterpret_cast<std::uintptr_t>(arcs) == old_base) return;

    auto rebase = [&](GraphArc* p) {
        return arcs + (reinterpret_cast<std::uintptr_t>(p) - old_base) / sizeof(GraphArc);
    };
    for (GraphNode* i = nodes; i != node_end; ++i) {
        if (i->first_arc) i->first_arc = rebase(i->first_arc);
        // The reserved parent values have to pass through unchanged; rebasing them would turn them
        // into wild pointers.
        if (is_real_arc(i->parent)) i->parent = rebase(i->parent);
    }
    for (GraphArc* a = arcs; a != arc_last; ++a) {
        if (a->next_out) a->next_out = rebase(a->next_out);
        // A sister is set for every arc in use, while next_out is null at the end of a list. Heads
        // point to nodes and need no change here.
        a->sister = rebase(a->sister);
    }
}

template <typename captype, typename tcaptype, typename flowtype>
typename Graph<captype, tcaptype, flowtype>::Side Graph<captype, tcaptype, flowtype>::segment_of(
    int i, Side default_side) const {
    const GraphNode& node = nodes[i];
    // Such a node was reached by neither tree, and its is_sink bit may be left over from earlier.
    // Pass the same default_side for all nodes when reading one cut: with mixed defaults, an arc
    // between two such nodes could end up across the cut.
    if (!node.parent) return default_side;
    return node.is_sink ? SINK_SIDE : SOURCE_SIDE;
}

template <typename captype, typename tcaptype, typename flowtype>
void Graph<captype, tcaptype, flowtype>::destroy_orphan_pool() {
    delete orphan_pool;
    // Reset so that the destructor, which comes here again after a clear(), does not delete the
    // pool twice.
    orphan_pool = nullptr;
}

#include "maxflow.h"
