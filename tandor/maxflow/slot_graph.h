// Max-flow graph for neighbourhood grids: every node has SLOTS arc slots, and
// the reverse of the arc in slot s of node i is slot SLOTS-1-s of its head
// (an 8-neighbourhood whose directions are listed so that opposite ones
// mirror). Arcs need neither a sister nor a next pointer: 8 bytes each with
// 32-bit capacities, one cache line per node, and any thread may fill its own
// nodes' slots. Solved by the same two-search-tree augmenting paths as
// Graph, with search-tree reuse.
//
// The reported cut is the canonical minimum cut: the sink side is exactly the
// nodes that reach the sink in the final residual graph, the same set for
// every maximum flow, so it does not depend on the order of the arcs or on
// the paths taken.
//
//   SlotGraph<std::int32_t, std::int32_t, std::int64_t> g(nodes);
//   g.set_arc(i, slot, j, cap); g.set_arc(j, SLOTS - 1 - slot, i, cap);
//   g.set_terminal_cap(i, source - sink);
//   g.maxflow();  ... change terminal caps, flag_for_reuse() them ...  g.maxflow(true);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "failure.h"

template <typename captype, typename tcaptype, typename flowtype, int SLOTS = 8>
class SlotGraph {
public:
    enum Side { SOURCE_SIDE = 0, SINK_SIDE = 1 };
    static constexpr int NO_NODE = -1;

    // Every slot starts empty only once set_empty() or set_arc() has written
    // it: the caller writes every slot of every node (first writes by the
    // threads that build, so the pages land where they work). Throws
    // std::bad_alloc.
    explicit SlotGraph(int nodes)
        : node_num_(nodes),
          nodes_(std::make_unique_for_overwrite<Node[]>(static_cast<std::size_t>(nodes))),
          arcs_(std::make_unique_for_overwrite<Arc[]>(static_cast<std::size_t>(nodes) * SLOTS)) {
        GRAPH_CHECK(nodes >= 0);
        GRAPH_CHECK(static_cast<long long>(nodes) * SLOTS <= INT32_MAX);
    }

    int node_count() const { return node_num_; }

    // Building: each node's slots and terminal capacity, from any thread for
    // its own nodes. The caller gives an arc and its mirror the same pair of
    // nodes.
    void set_arc(int i, int slot, int head, captype cap) {
        Arc& a = arcs_[static_cast<std::size_t>(i) * SLOTS + slot];
        a.head = head;
        a.r_cap = head < 0 ? captype{0} : cap;
    }
    void set_empty(int i, int slot) { set_arc(i, slot, NO_NODE, captype{0}); }
    // Net capacity: from the source minus to the sink.
    void set_terminal_cap(int i, tcaptype value) { nodes_[i].tr_cap = value; }
    tcaptype terminal_cap(int i) const { return nodes_[i].tr_cap; }
    int arc_head(int i, int slot) const { return arcs_[static_cast<std::size_t>(i) * SLOTS + slot].head; }
    captype residual_cap(int i, int slot) const { return arcs_[static_cast<std::size_t>(i) * SLOTS + slot].r_cap; }

    // The first call solves from scratch; later ones may reuse the trees,
    // after flag_for_reuse() of every node whose terminal capacity changed.
    // Returns the flow pushed along paths so far (set_terminal_cap() takes
    // net capacities, so what both terminals of a node cancel is not in it).
    flowtype maxflow(bool reuse_trees = false);
    void flag_for_reuse(int i) {
        enqueue_active(i);
        nodes_[i].is_marked = 1;
    }
    Side segment_of(int i, Side default_side = SOURCE_SIDE) const {
        const Node& n = nodes_[i];
        if (n.parent == FREE) return default_side;
        return n.is_sink ? SINK_SIDE : SOURCE_SIDE;
    }

    static constexpr std::size_t bytes_per_node() { return sizeof(Node) + SLOTS * sizeof(Arc); }

private:
    // Parent values besides an arc index (node * SLOTS + slot, to the parent).
    static constexpr std::int32_t FREE = -1;
    static constexpr std::int32_t TERMINAL = -2;
    static constexpr std::int32_t ORPHAN = -3;
    static constexpr std::int32_t NOT_QUEUED = -1;
    static constexpr std::int32_t DIST_INFINITE = 2147483647;

    struct Node {
        std::int32_t parent;
        std::int32_t queue_next;  // itself when last in its queue
        std::int32_t TS;
        std::int32_t DIST;
        tcaptype tr_cap;
        std::uint8_t is_sink;
        std::uint8_t is_marked;
    };
    struct Arc {
        std::int32_t head;
        captype r_cap;
    };

    static std::int32_t tail(std::int32_t a) { return a / SLOTS; }
    std::int32_t sister(std::int32_t a) const { return arcs_[a].head * SLOTS + (SLOTS - 1 - a % SLOTS); }

    void init_trees();
    void rebuild_trees();
    std::int32_t grow_from(std::int32_t i);
    void push_bottleneck(std::int32_t path);
    void adopt_orphans();
    template <bool InSinkTree>
    void adopt_orphan(std::int32_t i);
    void enqueue_active(std::int32_t i);
    std::int32_t dequeue_active();
    void make_orphan(std::int32_t i, std::vector<std::int32_t>& list) {
        nodes_[i].parent = ORPHAN;
        list.push_back(i);
    }

    int node_num_;
    std::unique_ptr<Node[]> nodes_;
    std::unique_ptr<Arc[]> arcs_;
    flowtype flow_total_ = 0;
    int maxflow_count_ = 0;
    std::int32_t queue_start_[2] = {NOT_QUEUED, NOT_QUEUED};
    std::int32_t queue_last_[2] = {NOT_QUEUED, NOT_QUEUED};
    // Orphans of an augmentation, handled last made first; each is followed
    // by the orphans its adoption makes, first made first.
    std::vector<std::int32_t> augment_orphans_;
    std::vector<std::int32_t> adopt_orphans_;
    std::int32_t CLOCK = 0;
};

#define SLOT_GRAPH_TEMPLATE template <typename captype, typename tcaptype, typename flowtype, int SLOTS>
#define SLOT_GRAPH_CLASS SlotGraph<captype, tcaptype, flowtype, SLOTS>

SLOT_GRAPH_TEMPLATE
inline void SLOT_GRAPH_CLASS::enqueue_active(std::int32_t i) {
    Node& n = nodes_[i];
    if (n.queue_next != NOT_QUEUED) return;
    if (queue_last_[1] != NOT_QUEUED) nodes_[queue_last_[1]].queue_next = i;
    else queue_start_[1] = i;
    queue_last_[1] = i;
    n.queue_next = i;
}

SLOT_GRAPH_TEMPLATE
inline std::int32_t SLOT_GRAPH_CLASS::dequeue_active() {
    for (;;) {
        std::int32_t i = queue_start_[0];
        if (i == NOT_QUEUED) {
            queue_start_[0] = i = queue_start_[1];
            queue_last_[0] = queue_last_[1];
            queue_start_[1] = queue_last_[1] = NOT_QUEUED;
            if (i == NOT_QUEUED) return NOT_QUEUED;
        }
        Node& n = nodes_[i];
        if (n.queue_next == i) queue_start_[0] = queue_last_[0] = NOT_QUEUED;
        else queue_start_[0] = n.queue_next;
        n.queue_next = NOT_QUEUED;
        if (n.parent != FREE) return i;
    }
}

SLOT_GRAPH_TEMPLATE
void SLOT_GRAPH_CLASS::init_trees() {
    queue_start_[0] = queue_start_[1] = NOT_QUEUED;
    queue_last_[0] = queue_last_[1] = NOT_QUEUED;
    augment_orphans_.clear();
    adopt_orphans_.clear();
    CLOCK = 0;
    for (std::int32_t i = 0; i < node_num_; ++i) {
        Node& n = nodes_[i];
        n.queue_next = NOT_QUEUED;
        n.is_marked = 0;
        n.TS = CLOCK;
        n.DIST = 1;
        if (n.tr_cap > 0 || n.tr_cap < 0) {
            n.is_sink = n.tr_cap < 0;
            n.parent = TERMINAL;
            enqueue_active(i);
        } else {
            n.is_sink = 0;
            n.parent = FREE;
        }
    }
}

SLOT_GRAPH_TEMPLATE
void SLOT_GRAPH_CLASS::rebuild_trees() {
    std::int32_t flagged = queue_start_[1];
    queue_start_[0] = queue_start_[1] = NOT_QUEUED;
    queue_last_[0] = queue_last_[1] = NOT_QUEUED;
    augment_orphans_.clear();
    adopt_orphans_.clear();
    ++CLOCK;

    std::int32_t next = NOT_QUEUED;
    for (std::int32_t i = flagged; i != NOT_QUEUED; i = next) {
        Node& n = nodes_[i];
        next = n.queue_next == i ? NOT_QUEUED : n.queue_next;
        n.queue_next = NOT_QUEUED;
        n.is_marked = 0;
        enqueue_active(i);

        if (n.tr_cap == 0) {
            if (n.parent != FREE) make_orphan(i, adopt_orphans_);
            continue;
        }
        if (!(n.tr_cap > 0) && !(n.tr_cap < 0)) continue;  // not a number: tied to neither terminal
        const bool to_sink = n.tr_cap < 0;
        if (n.parent == FREE || n.is_sink != to_sink) {
            n.is_sink = to_sink;
            for (int s = 0; s < SLOTS; ++s) {
                const std::int32_t a = i * SLOTS + s;
                const std::int32_t j = arcs_[a].head;
                if (j < 0) continue;
                Node& m = nodes_[j];
                if (m.is_marked) continue;
                if (m.parent == sister(a)) make_orphan(j, adopt_orphans_);
                const bool residual = to_sink ? arcs_[sister(a)].r_cap > 0 : arcs_[a].r_cap > 0;
                if (m.parent != FREE && m.is_sink != to_sink && residual) enqueue_active(j);
            }
        }
        n.parent = TERMINAL;
        n.TS = CLOCK;
        n.DIST = 1;
    }

    for (std::size_t k = 0; k < adopt_orphans_.size(); ++k) {
        const std::int32_t i = adopt_orphans_[k];
        if (nodes_[i].is_sink) adopt_orphan<true>(i);
        else adopt_orphan<false>(i);
    }
    adopt_orphans_.clear();
}

// Grows the tree of `i` over its arcs; returns the arc from the source tree
// to the sink tree where the two met, or -1.
SLOT_GRAPH_TEMPLATE
inline std::int32_t SLOT_GRAPH_CLASS::grow_from(std::int32_t i) {
    const Node& n = nodes_[i];
    const bool in_sink_tree = n.is_sink;
    for (int s = 0; s < SLOTS; ++s) {
        const std::int32_t a = i * SLOTS + s;
        const Arc& arc = arcs_[a];
        if (arc.head < 0) continue;
        const std::int32_t back = arc.head * SLOTS + (SLOTS - 1 - s);
        if ((in_sink_tree ? arcs_[back].r_cap : arc.r_cap) == 0) continue;
        Node& m = nodes_[arc.head];
        if (m.parent == FREE) {
            m.is_sink = in_sink_tree;
            m.parent = back;
            m.TS = n.TS;
            m.DIST = n.DIST + 1;
            enqueue_active(arc.head);
        } else if (m.is_sink != in_sink_tree) {
            return in_sink_tree ? back : a;
        } else if (m.TS <= n.TS && m.DIST > n.DIST) {
            m.parent = back;
            m.TS = n.TS;
            m.DIST = n.DIST + 1;
        }
    }
    return -1;
}

SLOT_GRAPH_TEMPLATE
void SLOT_GRAPH_CLASS::push_bottleneck(std::int32_t path) {
    tcaptype bottleneck = arcs_[path].r_cap;

    std::int32_t i = tail(path);
    for (std::int32_t a = nodes_[i].parent; a != TERMINAL; a = nodes_[i].parent) {
        const captype c = arcs_[sister(a)].r_cap;
        if (bottleneck > c) bottleneck = c;
        i = arcs_[a].head;
    }
    if (bottleneck > nodes_[i].tr_cap) bottleneck = nodes_[i].tr_cap;

    i = arcs_[path].head;
    for (std::int32_t a = nodes_[i].parent; a != TERMINAL; a = nodes_[i].parent) {
        const captype c = arcs_[a].r_cap;
        if (bottleneck > c) bottleneck = c;
        i = arcs_[a].head;
    }
    if (bottleneck > -nodes_[i].tr_cap) bottleneck = -nodes_[i].tr_cap;

    const std::int32_t path_back = sister(path);
    arcs_[path_back].r_cap = static_cast<captype>(arcs_[path_back].r_cap + bottleneck);
    arcs_[path].r_cap = static_cast<captype>(arcs_[path].r_cap - bottleneck);

    i = tail(path);
    for (std::int32_t a = nodes_[i].parent; a != TERMINAL; a = nodes_[i].parent) {
        const std::int32_t b = sister(a);
        arcs_[a].r_cap = static_cast<captype>(arcs_[a].r_cap + bottleneck);
        arcs_[b].r_cap = static_cast<captype>(arcs_[b].r_cap - bottleneck);
        const std::int32_t up = arcs_[a].head;
        if (arcs_[b].r_cap == 0) make_orphan(i, augment_orphans_);
        i = up;
    }
    nodes_[i].tr_cap -= bottleneck;
    if (nodes_[i].tr_cap == 0) make_orphan(i, augment_orphans_);

    i = arcs_[path].head;
    for (std::int32_t a = nodes_[i].parent; a != TERMINAL; a = nodes_[i].parent) {
        const std::int32_t b = sister(a);
        arcs_[b].r_cap = static_cast<captype>(arcs_[b].r_cap + bottleneck);
        arcs_[a].r_cap = static_cast<captype>(arcs_[a].r_cap - bottleneck);
        const std::int32_t up = arcs_[a].head;
        if (arcs_[a].r_cap == 0) make_orphan(i, augment_orphans_);
        i = up;
    }
    nodes_[i].tr_cap += bottleneck;
    if (nodes_[i].tr_cap == 0) make_orphan(i, augment_orphans_);

    flow_total_ += bottleneck;
}

SLOT_GRAPH_TEMPLATE
void SLOT_GRAPH_CLASS::adopt_orphans() {
    while (!augment_orphans_.empty()) {
        adopt_orphans_.push_back(augment_orphans_.back());
        augment_orphans_.pop_back();
        for (std::size_t k = 0; k < adopt_orphans_.size(); ++k) {
            const std::int32_t i = adopt_orphans_[k];
            if (nodes_[i].is_sink) adopt_orphan<true>(i);
            else adopt_orphan<false>(i);
        }
        adopt_orphans_.clear();
    }
}

// A source orphan takes parents whose arc towards it has residual capacity,
// a sink orphan parents reached along residual arcs; the nearest to its
// terminal wins.
SLOT_GRAPH_TEMPLATE
template <bool InSinkTree>
void SLOT_GRAPH_CLASS::adopt_orphan(std::int32_t i) {
    const auto residual_towards_tree = [&](std::int32_t a) {
        return InSinkTree ? arcs_[a].r_cap != 0 : arcs_[sister(a)].r_cap != 0;
    };
    std::int32_t candidate = FREE;
    std::int32_t best = DIST_INFINITE;

    for (int s = 0; s < SLOTS; ++s) {
        const std::int32_t a0 = i * SLOTS + s;
        std::int32_t j = arcs_[a0].head;
        if (j < 0 || !residual_towards_tree(a0)) continue;
        if (nodes_[j].is_sink != InSinkTree || nodes_[j].parent == FREE) continue;

        std::int32_t d = 0;
        for (;;) {
            Node& m = nodes_[j];
            if (m.TS == CLOCK) {
                d += m.DIST;
                break;
            }
            const std::int32_t a = m.parent;
            ++d;
            if (a == TERMINAL) {
                m.TS = CLOCK;
                m.DIST = 1;
                break;
            }
            if (a == ORPHAN) {
                d = DIST_INFINITE;
                break;
            }
            j = arcs_[a].head;
        }
        if (d < DIST_INFINITE) {
            if (d < best) {
                candidate = a0;
                best = d;
            }
            for (j = arcs_[a0].head; nodes_[j].TS != CLOCK; j = arcs_[nodes_[j].parent].head) {
                nodes_[j].TS = CLOCK;
                nodes_[j].DIST = d--;
            }
        }
    }

    Node& n = nodes_[i];
    n.parent = candidate;
    if (candidate != FREE) {
        n.TS = CLOCK;
        n.DIST = best + 1;
        return;
    }

    for (int s = 0; s < SLOTS; ++s) {
        const std::int32_t a0 = i * SLOTS + s;
        const std::int32_t j = arcs_[a0].head;
        if (j < 0) continue;
        Node& m = nodes_[j];
        const std::int32_t a = m.parent;
        if (m.is_sink != InSinkTree || a == FREE) continue;
        if (residual_towards_tree(a0)) enqueue_active(j);
        if (a >= 0 && arcs_[a].head == i) make_orphan(j, adopt_orphans_);
    }
}

SLOT_GRAPH_TEMPLATE
flowtype SLOT_GRAPH_CLASS::maxflow(bool reuse_trees) {
    GRAPH_CHECK(!reuse_trees || maxflow_count_ > 0);
    if (reuse_trees) rebuild_trees();
    else init_trees();

    std::int32_t current = NOT_QUEUED;
    for (;;) {
        std::int32_t i = current;
        if (i != NOT_QUEUED) {
            nodes_[i].queue_next = NOT_QUEUED;
            if (nodes_[i].parent == FREE) i = NOT_QUEUED;
        }
        if (i == NOT_QUEUED) {
            i = dequeue_active();
            if (i == NOT_QUEUED) break;
        }

        const std::int32_t path = grow_from(i);
        ++CLOCK;

        if (path >= 0) {
            nodes_[i].queue_next = i;  // keeps the current node out of the queues
            current = i;
            push_bottleneck(path);
            adopt_orphans();
        } else {
            current = NOT_QUEUED;
        }
    }
    ++maxflow_count_;
    return flow_total_;
}

#undef SLOT_GRAPH_CLASS
#undef SLOT_GRAPH_TEMPLATE
