// The two-search-tree augmenting-path maximum flow, with search-tree reuse.
// Included by graph.h; not meant to be included on its own.
#pragma once

#include "graph.h"

// Computes a maximum flow by growing one tree from nodes with source capacity and one from nodes
// with sink capacity until they touch. maxflow() builds or repairs the trees, then repeats: take
// an active node, grow_from() it, push flow along the path found, and let adopt_orphans() reattach
// the nodes cut off. The trees, active queues, orphan list and CLOCK are members shared by these
// steps. A `parent` arc leads from child to parent; null means free, while at_terminal() and
// orphaned() are markers, not arcs to follow.
#define GRAPH_TEMPLATE template <typename captype, typename tcaptype, typename flowtype>
#define GRAPH_CLASS Graph<captype, tcaptype, flowtype>

// `queue_next` doubles as the membership flag: null means not queued, so the last node points to
// itself. New nodes join queue 1 while dequeue_active() drains queue 0.
GRAPH_TEMPLATE
inline void GRAPH_CLASS::enqueue_active(GraphNode* i) {
    if (i->queue_next) return;
    if (queue_last[1]) queue_last[1]->queue_next = i;
    else queue_start[1] = i;
    queue_last[1] = i;
    i->queue_next = i;
}

GRAPH_TEMPLATE
inline typename GRAPH_CLASS::GraphNode* GRAPH_CLASS::dequeue_active() {
    for (;;) {
        GraphNode* i = queue_start[0];
        // Once queue 0 runs out, queue 1 takes its place, so nodes activated meanwhile wait for
        // the next pass.
        if (!i) {
            queue_start[0] = i = queue_start[1];
            queue_last[0] = queue_last[1];
            queue_start[1] = nullptr;
            queue_last[1] = nullptr;
            if (!i) return nullptr;
        }
        if (i->queue_next == i) queue_start[0] = queue_last[0] = nullptr;
        else queue_start[0] = i->queue_next;
        i->queue_next = nullptr;
        // Nodes that became free while queued are dropped here rather than unlinked from the
        // middle of a queue.
        if (i->parent) return i;
    }
}

// Leaves `orphan_tail` alone: adopt_orphans() cuts each front entry into a list of its own, and
// popping it nulls the tail before anything is appended.
GRAPH_TEMPLATE
inline void GRAPH_CLASS::push_orphan_front(GraphNode* i) {
    i->parent = orphaned();
    OrphanLink* entry = orphan_pool->take();
    entry->node = i;
    entry->link = orphan_head;
    orphan_head = entry;
}

GRAPH_TEMPLATE
inline void GRAPH_CLASS::push_orphan_back(GraphNode* i) {
    i->parent = orphaned();
    OrphanLink* entry = orphan_pool->take();
    entry->node = i;
    entry->link = nullptr;
    if (orphan_tail) orphan_tail->link = entry;
    else orphan_head = entry;
    orphan_tail = entry;
}

// Takes the first orphan off the list and recycles its entry.
GRAPH_TEMPLATE
inline typename GRAPH_CLASS::OrphanLink* GRAPH_CLASS::pop_orphan() {
    OrphanLink* entry = orphan_head;
    orphan_head = entry->link;
    // give_back() overwrites only `link`, so the caller can still read `node` from the returned
    // entry, but only before the next take().
    orphan_pool->give_back(entry);
    if (!orphan_head) orphan_tail = nullptr;
    return entry;
}

// The flag on the node keeps it to one entry however often it changes tree.
GRAPH_TEMPLATE
inline void GRAPH_CLASS::note_changed(GraphNode* i) {
    if (changed_list && !i->is_in_changed_list) {
        *changed_list->reserve(1) = index_of(i);
        i->is_in_changed_list = 1;
    }
}

GRAPH_TEMPLATE
void GRAPH_CLASS::init_trees() {
    queue_start[0] = queue_start[1] = nullptr;
    queue_last[0] = queue_last[1] = nullptr;
    orphan_head = orphan_tail = nullptr;
    CLOCK = 0;
    for (GraphNode* i = nodes; i != node_end; ++i) {
        i->queue_next = nullptr;
        i->is_reuse_marked = 0;
        i->is_in_changed_list = 0;
        i->TS = CLOCK;
        // The sign of `tr_cap` picks the tree: 5 roots a node in the source tree, -3 in the sink
        // tree, and 0 leaves it free.
        if (i->tr_cap > 0) {
            i->is_sink = 0;
            i->parent = at_terminal();
            enqueue_active(i);
            i->DIST = 1;
        } else if (i->tr_cap < 0) {
            i->is_sink = 1;
            i->parent = at_terminal();
            enqueue_active(i);
            i->DIST = 1;
        } else {
            i->parent = nullptr;
        }
    }
}

// Repairs the trees of the previous call. On entry queue_start[1] holds the chain of flagged
// nodes; each is rooted at a terminal or orphaned according to its current `tr_cap`, and the
// orphans are adopted at the end.
GRAPH_TEMPLATE
void GRAPH_CLASS::rebuild_trees() {
    GraphNode* flagged = queue_start[1];
    queue_start[0] = queue_start[1] = nullptr;
    queue_last[0] = queue_last[1] = nullptr;
    orphan_head = orphan_tail = nullptr;
    ++CLOCK;

    GraphNode* next = nullptr;
    for (GraphNode* i = flagged; i; i = next) {
        // The successor is read first because enqueue_active() reuses `queue_next` for the active
        // queue.
        next = i->queue_next == i ? nullptr : i->queue_next;
        i->queue_next = nullptr;
        i->is_reuse_marked = 0;
        enqueue_active(i);

        if (i->tr_cap == 0) {
            // Without terminal capacity the node may still hang on a neighbour, so it goes to
            // adoption instead of being freed at once.
            if (i->parent) push_orphan_back(i);
            continue;
        }
        if (i->tr_cap > 0) {
            // A node already in the right tree keeps its children and is only reattached to the
            // terminal below.
            if (!i->parent || i->is_sink) {
                i->is_sink = 0;
                for (GraphArc* a = i->first_arc; a; a = a->next_out) {
                    GraphNode* j = a->head;
                    // A neighbour still marked gets its own turn later in this loop, which settles
                    // its parent.
                    if (j->is_reuse_marked) continue;
                    // `j` was a child of `i` in the tree that `i` is leaving, so it needs another
                    // parent.
                    if (j->parent == a->sister) push_orphan_back(j);
                    if (j->parent && j->is_sink && a->r_cap > 0) enqueue_active(j);
                }
                note_changed(i);
            }
        } else if (i->tr_cap < 0) {
            if (!i->parent || !i->is_sink) {
                i->is_sink = 1;
                for (GraphArc* a = i->first_arc; a; a = a->next_out) {
                    GraphNode* j = a->head;
                    if (j->is_reuse_marked) continue;
                    if (j->parent == a->sister) push_orphan_back(j);
                    if (j->parent && !j->is_sink && a->sister->r_cap > 0) enqueue_active(j);
                }
                note_changed(i);
            }
        } else {
            continue;  // a capacity that is not a number ties the node to neither terminal
        }
        i->parent = at_terminal();
        i->TS = CLOCK;
        i->DIST = 1;
    }

    while (orphan_head) {
        GraphNode* i = pop_orphan()->node;
        if (i->is_sink) adopt_orphan<true>(i);
        else adopt_orphan<false>(i);
    }
}

// Grows the tree of `i` over its arcs; returns the arc from the source tree
// to the sink tree where the two met, or nullptr.
GRAPH_TEMPLATE
inline typename GRAPH_CLASS::GraphArc* GRAPH_CLASS::grow_from(GraphNode* i) {
    if (!i->is_sink) {
        for (GraphArc* a = i->first_arc; a; a = a->next_out) {
            if (a->r_cap == 0) continue;
            GraphNode* j = a->head;
            if (!j->parent) {
                j->is_sink = 0;
                j->parent = a->sister;
                j->TS = i->TS;
                j->DIST = i->DIST + 1;
                enqueue_active(j);
                note_changed(j);
            } else if (j->is_sink) {
                return a;
            } else if (j->TS <= i->TS && j->DIST > i->DIST) {
                // Shortens the path of `j` when `i` is nearer and its stamp is at least as recent:
                // with `i` at DIST 2, `j` drops from 5 to 3.
                j->parent = a->sister;
                j->TS = i->TS;
                j->DIST = i->DIST + 1;
            }
        }
    } else {
        for (GraphArc* a = i->first_arc; a; a = a->next_out) {
            // Flow in the sink tree runs towards `i`, so the capacity that counts is that of the
            // arc from `j` to `i`.
            if (a->sister->r_cap == 0) continue;
            GraphNode* j = a->head;
            if (!j->parent) {
                j->is_sink = 1;
                j->parent = a->sister;
                j->TS = i->TS;
                j->DIST = i->DIST + 1;
                enqueue_active(j);
                note_changed(j);
            } else if (!j->is_sink) {
                return a->sister;
            } else if (j->TS <= i->TS && j->DIST > i->DIST) {
                j->parent = a->sister;
                j->TS = i->TS;
                j->DIST = i->DIST + 1;
            }
        }
    }
    return nullptr;
}

// Takes the minimum over the joining arc, both tree paths and both root capacities, then applies
// it in a second walk. With arcs of 5, 3 and 6 and roots of 4 and -2 it pushes 2: the sink root
// reaches 0 and becomes an orphan, the source root keeps 2.
GRAPH_TEMPLATE
void GRAPH_CLASS::push_bottleneck(GraphArc* path) {
    tcaptype bottleneck = path->r_cap;

    GraphNode* i = path->sister->head;
    for (GraphArc* a = i->parent; a != at_terminal(); a = i->parent) {
        // Parent arcs point to the root but source flow comes from it, so the sister is the arc
        // that carries the flow.
        if (bottleneck > a->sister->r_cap) bottleneck = a->sister->r_cap;
        i = a->head;
    }
    if (bottleneck > i->tr_cap) bottleneck = i->tr_cap;

    i = path->head;
    for (GraphArc* a = i->parent; a != at_terminal(); a = i->parent) {
        if (bottleneck > a->r_cap) bottleneck = a->r_cap;
        i = a->head;
    }
    if (bottleneck > -i->tr_cap) bottleneck = -i->tr_cap;

    path->sister->r_cap = static_cast<captype>(path->sister->r_cap + bottleneck);
    path->r_cap = static_cast<captype>(path->r_cap - bottleneck);

    i = path->sister->head;
    for (GraphArc* a = i->parent; a != at_terminal(); a = i->parent) {
        a->r_cap = static_cast<captype>(a->r_cap + bottleneck);
        a->sister->r_cap = static_cast<captype>(a->sister->r_cap - bottleneck);
        // push_orphan_front() overwrites `i->parent`, so the climb goes on through the saved `a`.
        if (a->sister->r_cap == 0) push_orphan_front(i);
        i = a->head;
    }
    i->tr_cap -= bottleneck;
    if (i->tr_cap == 0) push_orphan_front(i);

    i = path->head;
    for (GraphArc* a = i->parent; a != at_terminal(); a = i->parent) {
        a->sister->r_cap = static_cast<captype>(a->sister->r_cap + bottleneck);
        a->r_cap = static_cast<captype>(a->r_cap - bottleneck);
        if (a->r_cap == 0) push_orphan_front(i);
        i = a->head;
    }
    i->tr_cap += bottleneck;
    if (i->tr_cap == 0) push_orphan_front(i);

    flow_total += bottleneck;
}

// Orphans are handled last made first, each followed by every orphan that
// its own adoption appends, before the next one.
GRAPH_TEMPLATE
void GRAPH_CLASS::adopt_orphans() {
    while (orphan_head) {
        // Cuts the first orphan off from the rest. With A and B listed, A and all that its
        // adoption appends are finished before B returns as the head.
        OrphanLink* remembered = orphan_head->link;
        orphan_head->link = nullptr;
        while (orphan_head) {
            GraphNode* i = pop_orphan()->node;
            if (i->is_sink) adopt_orphan<true>(i);
            else adopt_orphan<false>(i);
        }
        orphan_head = remembered;
    }
}

// One body for both trees: a source orphan takes parents whose arc towards it
// has residual capacity, a sink orphan parents reached along residual arcs.
GRAPH_TEMPLATE
template <bool InSinkTree>
void GRAPH_CLASS::adopt_orphan(GraphNode* i) {
    const auto residual_towards_tree = [](const GraphArc* a) {
        return InSinkTree ? a->r_cap != 0 : a->sister->r_cap != 0;
    };
    GraphArc* candidate = nullptr;
    std::int32_t best = DIST_INFINITE;

    for (GraphArc* a0 = i->first_arc; a0; a0 = a0->next_out) {
        if (!residual_towards_tree(a0)) continue;
        GraphNode* j = a0->head;
        if (j->is_sink != InSinkTree || !j->parent) continue;

        std::int32_t d = 0;
        for (;;) {
            // A stamp equal to CLOCK means this node's distance was already confirmed in this
            // round, so the climb can stop early.
            if (j->TS == CLOCK) {
                d += j->DIST;
                break;
            }
            GraphArc* a = j->parent;
            ++d;
            if (a == at_terminal()) {
                j->TS = CLOCK;
                j->DIST = 1;
                break;
            }
            // The chain ends at an orphan, not a terminal. As `i` itself is marked orphaned, this
            // also rejects its own descendants and so prevents cycles.
            if (a == orphaned()) {
                d = DIST_INFINITE;
                break;
            }
            j = a->head;
        }
        if (d < DIST_INFINITE) {
            if (d < best) {
                candidate = a0;
                best = d;
            }
            // Stamps the confirmed chain so that later climbs stop sooner. For `j` two steps from
            // the terminal, d is 2: `j` gets DIST 2, its parent already has 1, and `i` would get
            // 3.
            for (j = a0->head; j->TS != CLOCK; j = j->parent->head) {
                j->TS = CLOCK;
                j->DIST = d--;
            }
        }
    }

    // Without a candidate this stores null, and the node becomes free.
    i->parent = candidate;
    if (candidate) {
        i->TS = CLOCK;
        i->DIST = best + 1;
        return;
    }

    note_changed(i);
    for (GraphArc* a0 = i->first_arc; a0; a0 = a0->next_out) {
        GraphNode* j = a0->head;
        GraphArc* a = j->parent;
        if (j->is_sink != InSinkTree || !a) continue;
        // A neighbour that could grow into the freed node must be active again, or the node might
        // never be reached.
        if (residual_towards_tree(a0)) enqueue_active(j);
        // is_real_arc() comes first because the terminal and orphan markers have no head to read.
        if (is_real_arc(a) && a->head == i) push_orphan_back(j);
    }
}

// Returns the flow total kept in the object, which later calls add to. The changed list is
// borrowed for this call only and needs `reuse_trees`, which in turn needs an earlier call.
GRAPH_TEMPLATE
flowtype GRAPH_CLASS::maxflow(bool reuse_trees, IdChunkList* _changed_list) {
    if (!orphan_pool) {
        orphan_pool = new (std::nothrow) LinkPool<OrphanLink>(ORPHAN_BLOCK_ITEMS, on_error);
        if (!orphan_pool) maxflow_detail::fatal(on_error, maxflow_detail::kNoMemory);
    }
    changed_list = _changed_list;
    if (maxflow_count == 0 && reuse_trees)
        maxflow_detail::fatal(on_error, "reuse_trees cannot be used in the first call to maxflow()!");
    if (changed_list && !reuse_trees)
        maxflow_detail::fatal(on_error, "changed_list cannot be used without reuse_trees!");

    if (reuse_trees) rebuild_trees();
    else init_trees();

    GraphNode* current = nullptr;
    for (;;) {
        GraphNode* i = current;
        if (i) {
            // Undoes the self-link set after the last augmentation. If adoption freed the node,
            // another active one is taken instead.
            i->queue_next = nullptr;
            if (!i->parent) i = nullptr;
        }
        if (!i) {
            i = dequeue_active();
            if (!i) break;
        }

        GraphArc* path = grow_from(i);
        // A new clock value outdates the earlier distance stamps before adoption relies on them.
        ++CLOCK;

        if (path) {
            i->queue_next = i;  // keeps the current node out of the queues
            // grow_from() stopped at the first contact, so the same node is scanned again for
            // further paths.
            current = i;
            push_bottleneck(path);
            adopt_orphans();
        } else {
            current = nullptr;
        }
    }

    // With tree reuse the orphan pool survives between calls and is released only when the count
    // of earlier calls is a multiple of 64.
    if (!reuse_trees || maxflow_count % 64 == 0) destroy_orphan_pool();
    ++maxflow_count;
    changed_list = nullptr;
    return flow_total;
}

// Checks the solver's invariants without changing anything. Pass the index of the node being
// grown, which sits in no queue, or a negative value if there is none.
GRAPH_TEMPLATE
void GRAPH_CLASS::check_consistency(int current_index) const {
    const GraphNode* current_node = current_index >= 0 ? nodes + current_index : nullptr;

    std::int64_t num1 = 0;
    for (const GraphNode* i = nodes; i != node_end; ++i)
        if (i->queue_next || i == current_node) ++num1;

    std::int64_t num2 = 0;
    for (int r = 0; r < 3; ++r) {
        const GraphNode* i = r == 2 ? current_node : queue_start[r];
        if (!i) continue;
        for (;; i = i->queue_next) {
            // A walk longer than the graph has looped; the count check reports it.
            if (++num2 > node_num) break;
            if (i->queue_next == i) {
                if (r < 2) GRAPH_CHECK(i == queue_last[r]);
                else GRAPH_CHECK(i == current_node);
                break;
            }
        }
    }
    GRAPH_CHECK(num1 == num2);

    for (const GraphNode* i = nodes; i != node_end; ++i) {
        if (!i->parent) continue;
        if (i->parent == at_terminal()) {
            if (!i->is_sink) GRAPH_CHECK(i->tr_cap > 0);
            else GRAPH_CHECK(i->tr_cap < 0);
        } else if (i->parent != orphaned()) {
            if (!i->is_sink) GRAPH_CHECK(i->parent->sister->r_cap > 0);
            else GRAPH_CHECK(i->parent->r_cap > 0);
        }
        // An inactive node has nothing left to grow into: each arc with capacity in its tree's
        // direction must lead to a node of the same tree.
        if (!i->queue_next && i != current_node) {
            if (!i->is_sink) {
                GRAPH_CHECK(i->tr_cap >= 0);
                for (const GraphArc* a = i->first_arc; a; a = a->next_out)
                    if (a->r_cap > 0) GRAPH_CHECK(a->head->parent && !a->head->is_sink);
            } else {
                GRAPH_CHECK(i->tr_cap <= 0);
                for (const GraphArc* a = i->first_arc; a; a = a->next_out)
                    if (a->sister->r_cap > 0) GRAPH_CHECK(a->head->parent && a->head->is_sink);
            }
        }
        if (is_real_arc(i->parent)) {
            // A child's stamp may be older than its parent's but not newer; with equal stamps the
            // child must be farther from the terminal.
            GRAPH_CHECK(i->TS <= i->parent->head->TS);
            if (i->TS == i->parent->head->TS) GRAPH_CHECK(i->DIST > i->parent->head->DIST);
        }
    }
}

#undef GRAPH_CLASS
#undef GRAPH_TEMPLATE
