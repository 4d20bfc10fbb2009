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
// every maximum flow, so it does not depend on the order of the arcs, on the
// paths taken or on how the work was split.
//
//   SlotGraph<std::int32_t, std::int32_t, std::int64_t> g(nodes);
//   g.set_arc(i, slot, j, cap); g.set_arc(j, SLOTS - 1 - slot, i, cap);
//   g.set_terminal_cap(i, source - sink);
//   g.maxflow();  ... change terminal caps, flag_for_reuse() them ...  g.maxflow(true);
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "failure.h"

template <typename captype, typename tcaptype, typename flowtype, int SLOTS = 8>
class SlotGraph {
public:
    enum Side { SOURCE_SIDE = 0, SINK_SIDE = 1 };
    static constexpr int NO_NODE = -1;

    // The slots are not written: the caller writes every slot of every node
    // (first writes by the threads that build, so the pages land where they
    // work). Throws std::bad_alloc.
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
    flowtype maxflow(bool reuse_trees = false) {
        GRAPH_CHECK(!reuse_trees || maxflow_count_ > 0);
        if (!reuse_trees) flagged_ = flagged_last_ = NOT_QUEUED;
        Search whole(*this, 0, node_num_, clock_);
        flow_total_ += whole.run(reuse_trees ? Search::REUSE : Search::FRESH);
        clock_ = whole.clock();
        ++maxflow_count_;
        return flow_total_;
    }

    // A solve from scratch on several threads: each of `blocks` consecutive
    // node ranges is solved alone first, using only the arcs inside it (its
    // flow is a flow of the whole graph). Neighbouring ranges are then joined
    // pairwise, as a binary tree over the blocks, until one range is left:
    // each join goes on from its halves' search trees, with the nodes that
    // have an arc out of their tree active (only nodes near the seam can).
    // The thread that finishes the second half of a join does the join
    // itself at once, so no thread waits for a whole level, and the team
    // meets once. The cut is the same as maxflow()'s; the trees may be reused
    // after it. Worth it where the ranges hold most of the flow, as bands of
    // rows of a pixel grid do.
    //
    // `prepare(first, end)` runs for each range of nodes right before its
    // solve, on the thread that solves it, and may set those nodes' terminal
    // capacities (and nothing else of the graph): so that one thread does
    // not first walk every node alone.
    template <typename Prepare>
    flowtype maxflow_in_blocks(int blocks, int threads, Prepare&& prepare) {
        blocks = std::max(1, std::min(blocks, node_num_ / 64));
        if (blocks == 1) {
            prepare(std::int32_t{0}, static_cast<std::int32_t>(node_num_));
            return maxflow(false);
        }
        flagged_ = flagged_last_ = NOT_QUEUED;
        BlockTree tree(blocks);
        std::atomic<int> nextBlock{0};
        std::exception_ptr failure;
        flowtype pushed = 0;
        // All the threads, even beyond the blocks (those find none): libgomp
        // ends its pool's surplus threads whenever a region asks for fewer than
        // the last one did.
        const int team = std::max(1, threads);
#pragma omp parallel num_threads(team) reduction(+ : pushed) if (team > 1)
        {
            try {
                for (int b; (b = nextBlock.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
                    prepare(block_start(b, blocks), block_start(b + 1, blocks));
                    Search part(*this, block_start(b, blocks), block_start(b + 1, blocks), 0);
                    pushed += part.run(Search::FRESH);
                    tree.reach[b] = arc_reach(block_start(b, blocks), block_start(b + 1, blocks));
                    tree.clock[tree.Index(1, b)] = part.clock();
                    // Up the tree while this thread finished the second half.
                    for (int width = 2, g = b / 2; width < 2 * blocks; width *= 2, g /= 2) {
                        const int first = g * width, seamBlock = first + width / 2;
                        const int index = tree.Index(width, g);
                        if (seamBlock >= blocks) {  // one half: nothing to join
                            tree.clock[index] = tree.clock[tree.Index(width / 2, 2 * g)];
                            continue;
                        }
                        if (tree.arrived[index].fetch_add(1, std::memory_order_acq_rel) == 0) break;
                        const int last = std::min(blocks, first + width);
                        const std::int32_t clock =
                            std::max(tree.clock[tree.Index(width / 2, 2 * g)], tree.clock[tree.Index(width / 2, 2 * g + 1)]);
                        Search join(*this, block_start(first, blocks), block_start(last, blocks), clock);
                        const std::int32_t reach = *std::max_element(tree.reach.begin() + first, tree.reach.begin() + last);
                        const std::int32_t seam = block_start(seamBlock, blocks);
                        join.set_seam(seam - reach, seam + reach);
                        pushed += join.run(Search::JOIN);
                        tree.clock[index] = join.clock();
                    }
                }
            } catch (...) {
#pragma omp critical(slot_graph_failure)
                failure = std::current_exception();  // no exception may leave a parallel region
                nextBlock.store(blocks, std::memory_order_relaxed);  // the solve cannot finish: the others stop
            }
        }
        if (failure) std::rethrow_exception(failure);
        flow_total_ += pushed;
        clock_ = tree.clock[tree.Index(tree.RootWidth(), 0)];
        ++maxflow_count_;
        return flow_total_;
    }
    flowtype maxflow_in_blocks(int blocks, int threads) {
        return maxflow_in_blocks(blocks, threads, [](std::int32_t, std::int32_t) {});
    }

    // The longest distance between the two ends of an arc out of the nodes
    // [first, end), in node numbers.
    std::int32_t arc_reach(std::int32_t first, std::int32_t end) const {
        std::int32_t reach = 0;
        for (std::int32_t i = first; i < end; ++i)
            for (int s = 0; s < SLOTS; ++s) {
                const std::int32_t j = arcs_[static_cast<std::size_t>(i) * SLOTS + s].head;
                if (j >= 0) reach = std::max(reach, j > i ? j - i : i - j);
            }
        return reach;
    }

    void flag_for_reuse(int i) {
        Node& n = nodes_[i];
        n.is_marked = 1;
        if (n.queue_next != NOT_QUEUED) return;
        if (flagged_last_ != NOT_QUEUED) nodes_[flagged_last_].queue_next = i;
        else flagged_ = i;
        flagged_last_ = i;
        n.queue_next = i;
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

    std::int32_t block_start(int b, int blocks) const {
        return static_cast<std::int32_t>(static_cast<long long>(node_num_) * b / blocks);
    }
    // The joins of a block solve: node (width, g) covers the blocks
    // [g * width, (g + 1) * width) and joins its two halves. Per node: the
    // clock its search stopped at, and how many halves are done.
    struct BlockTree {
        explicit BlockTree(int blocks) : blocks_(blocks) {
            int nodes = 0;
            for (int width = 1; width < 2 * blocks; width *= 2) {
                offset_.push_back(nodes);
                nodes += (blocks + width - 1) / width;
            }
            clock = std::vector<std::int32_t>(static_cast<std::size_t>(nodes), 0);
            arrived = std::vector<std::atomic<int>>(static_cast<std::size_t>(nodes));
            reach = std::vector<std::int32_t>(static_cast<std::size_t>(blocks), 0);
        }
        int Index(int width, int g) const {
            return offset_[static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(width)))] + g;
        }
        int RootWidth() const { return static_cast<int>(std::bit_ceil(static_cast<unsigned>(blocks_))); }

        std::vector<std::int32_t> clock;
        std::vector<std::atomic<int>> arrived;
        std::vector<std::int32_t> reach;  // by block: the longest arc out of its nodes

    private:
        int blocks_;
        std::vector<int> offset_;  // by level: its first node
    };
    // One solve over the nodes [lo, hi): its queues, orphans and clock. Arcs
    // leaving the range are not used, so solves of disjoint ranges may run at
    // the same time.
    class Search {
    public:
        // `clock`: where the clock of the last solve of these nodes stopped.
        Search(SlotGraph& g, std::int32_t lo, std::int32_t hi, std::int32_t clock)
            : g_(g), nodes_(g.nodes_.get()), arcs_(g.arcs_.get()), lo_(lo),
              span_(static_cast<std::uint32_t>(hi - lo)), CLOCK(clock) {}
        std::int32_t clock() const { return CLOCK; }
        // A join looks for arcs out of their tree among the nodes [first, end)
        // only: every arc between the halves has an end there.
        void set_seam(std::int32_t first, std::int32_t end) {
            seam_first_ = first;
            seam_end_ = end;
        }
        Search(const Search&) = delete;
        Search& operator=(const Search&) = delete;

        enum Start { FRESH, REUSE, JOIN };
        // FRESH: trees from the terminal capacities; REUSE: the last solve's
        // trees, mended where flagged; JOIN: trees of solves of parts of the
        // range, where nodes may have arcs out of their tree.
        flowtype run(Start start) {
            if (start == REUSE) rebuild_trees();
            else if (start == JOIN) join_trees();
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
            return flow_;
        }

    private:
        void enqueue_active(std::int32_t i) {
            Node& n = nodes_[i];
            if (n.queue_next != NOT_QUEUED) return;
            if (queue_last_[1] != NOT_QUEUED) nodes_[queue_last_[1]].queue_next = i;
            else queue_start_[1] = i;
            queue_last_[1] = i;
            n.queue_next = i;
        }

        std::int32_t dequeue_active() {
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

        // Paths of one arc between the terminals, pushed before any tree
        // grows: on pixel grids much of the flow takes them, and each is
        // cheaper here than found by the trees and mended after.
        void push_short_paths() {
            const std::int32_t end = lo_ + static_cast<std::int32_t>(span_);
            for (std::int32_t i = lo_; i < end; ++i) {
                Node& n = nodes_[i];
                if (!(n.tr_cap > 0)) continue;
                for (int s = 0; s < SLOTS && n.tr_cap > 0; ++s) {
                    const std::int32_t a = i * SLOTS + s;
                    Arc& arc = arcs_[a];
                    if (!in_range(arc.head) || arc.r_cap == 0) continue;
                    Node& m = nodes_[arc.head];
                    if (!(m.tr_cap < 0)) continue;
                    tcaptype f = n.tr_cap;
                    if (f > -m.tr_cap) f = -m.tr_cap;
                    if (f > arc.r_cap) f = arc.r_cap;
                    Arc& back = arcs_[arc.head * SLOTS + (SLOTS - 1 - s)];
                    arc.r_cap = static_cast<captype>(arc.r_cap - f);
                    back.r_cap = static_cast<captype>(back.r_cap + f);
                    n.tr_cap -= f;
                    m.tr_cap += f;
                    flow_ += f;
                }
            }
        }

        void init_trees() {
            push_short_paths();
            queue_start_[0] = queue_start_[1] = NOT_QUEUED;
            queue_last_[0] = queue_last_[1] = NOT_QUEUED;
            augment_orphans_.clear();
            adopt_orphans_.clear();
            CLOCK = 0;
            for (std::int32_t i = lo_; i < lo_ + static_cast<std::int32_t>(span_); ++i) {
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

        void join_trees() {
            ++CLOCK;
            const std::int32_t first = std::max(lo_, seam_first_);
            const std::int32_t end = std::min(lo_ + static_cast<std::int32_t>(span_), seam_end_);
            for (std::int32_t i = first; i < end; ++i) {
                const Node& n = nodes_[i];
                if (n.parent == FREE) continue;
                for (int s = 0; s < SLOTS; ++s) {
                    const std::int32_t a = i * SLOTS + s;
                    const std::int32_t j = arcs_[a].head;
                    if (!in_range(j)) continue;
                    const Node& m = nodes_[j];
                    if (m.parent != FREE && m.is_sink == n.is_sink) continue;
                    if ((n.is_sink ? arcs_[sister(a)].r_cap : arcs_[a].r_cap) == 0) continue;
                    enqueue_active(i);
                    break;
                }
            }
        }

        void rebuild_trees() {
            std::int32_t flagged = g_.flagged_;
            g_.flagged_ = g_.flagged_last_ = NOT_QUEUED;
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
                        if (!in_range(j)) continue;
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
        std::int32_t grow_from(std::int32_t i) {
            const Node& n = nodes_[i];
            const bool in_sink_tree = n.is_sink;
            for (int s = 0; s < SLOTS; ++s) {
                const std::int32_t a = i * SLOTS + s;
                const Arc& arc = arcs_[a];
                if (!in_range(arc.head)) continue;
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

        void push_bottleneck(std::int32_t path) {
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

            push_along_tree<true>(tail(path), bottleneck);
            push_along_tree<false>(arcs_[path].head, bottleneck);
            flow_ += bottleneck;
        }

        // Sends `bottleneck` along node i's tree path to its terminal: toward
        // the path in the source tree, away from it in the sink tree. Nodes
        // whose link to their parent (or terminal) is used up become orphans.
        template <bool kSourceTree>
        void push_along_tree(std::int32_t i, tcaptype bottleneck) {
            for (std::int32_t a = nodes_[i].parent; a != TERMINAL; a = nodes_[i].parent) {
                const std::int32_t b = sister(a);
                const std::int32_t filled = kSourceTree ? a : b, drained = kSourceTree ? b : a;
                arcs_[filled].r_cap = static_cast<captype>(arcs_[filled].r_cap + bottleneck);
                arcs_[drained].r_cap = static_cast<captype>(arcs_[drained].r_cap - bottleneck);
                const std::int32_t up = arcs_[a].head;
                if (arcs_[drained].r_cap == 0) make_orphan(i, augment_orphans_);
                i = up;
            }
            nodes_[i].tr_cap += kSourceTree ? -bottleneck : bottleneck;
            if (nodes_[i].tr_cap == 0) make_orphan(i, augment_orphans_);
        }

        void adopt_orphans() {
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
        template <bool InSinkTree>
        void adopt_orphan(std::int32_t i) {
            const auto residual_towards_tree = [&](std::int32_t a) {
                return InSinkTree ? arcs_[a].r_cap != 0 : arcs_[sister(a)].r_cap != 0;
            };
            std::int32_t candidate = FREE;
            std::int32_t best = DIST_INFINITE;

            for (int s = 0; s < SLOTS; ++s) {
                const std::int32_t a0 = i * SLOTS + s;
                std::int32_t j = arcs_[a0].head;
                if (!in_range(j) || !residual_towards_tree(a0)) continue;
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
                if (!in_range(j)) continue;
                Node& m = nodes_[j];
                const std::int32_t a = m.parent;
                if (m.is_sink != InSinkTree || a == FREE) continue;
                if (residual_towards_tree(a0)) enqueue_active(j);
                if (a >= 0 && arcs_[a].head == i) make_orphan(j, adopt_orphans_);
            }
        }

        bool in_range(std::int32_t j) const { return static_cast<std::uint32_t>(j - lo_) < span_; }
        static std::int32_t tail(std::int32_t a) { return a / SLOTS; }
        std::int32_t sister(std::int32_t a) const { return arcs_[a].head * SLOTS + (SLOTS - 1 - a % SLOTS); }
        void make_orphan(std::int32_t i, std::vector<std::int32_t>& list) {
            nodes_[i].parent = ORPHAN;
            list.push_back(i);
        }

        SlotGraph& g_;
        Node* nodes_;
        Arc* arcs_;
        std::int32_t lo_;
        std::uint32_t span_;
        std::int32_t seam_first_ = 0;
        std::int32_t seam_end_ = INT32_MAX;
        flowtype flow_ = 0;
        std::int32_t queue_start_[2] = {NOT_QUEUED, NOT_QUEUED};
        std::int32_t queue_last_[2] = {NOT_QUEUED, NOT_QUEUED};
        // Orphans of an augmentation, handled last made first; each is
        // followed by the orphans its adoption makes, first made first.
        std::vector<std::int32_t> augment_orphans_;
        std::vector<std::int32_t> adopt_orphans_;
        std::int32_t CLOCK;
    };

    int node_num_;
    std::unique_ptr<Node[]> nodes_;
    std::unique_ptr<Arc[]> arcs_;
    flowtype flow_total_ = 0;
    int maxflow_count_ = 0;
    // Flagged for reuse, chained through queue_next as an active queue.
    std::int32_t flagged_ = NOT_QUEUED;
    std::int32_t flagged_last_ = NOT_QUEUED;
    std::int32_t clock_ = 0;
};
