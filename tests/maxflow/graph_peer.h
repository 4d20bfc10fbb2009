// White-box access to the solver's private state for tests.
#pragma once

#include "maxflow/graph.h"

struct GraphTestPeer {
    template <class G>
    static bool has_orphan_pool(const G& g) { return g.orphan_pool != nullptr; }

    template <class G>
    static const void* orphan_pool_address(const G& g) { return g.orphan_pool; }

    // Index of the parent node of `i`, -1 if `i` has no real parent arc.
    template <class G>
    static int parent_index(const G& g, int i) {
        const auto* a = g.nodes[i].parent;
        if (!G::is_real_arc(a)) return -1;
        return static_cast<int>(a->head - g.nodes);
    }

    template <class G>
    static auto first_arc(const G& g, int i) { return g.nodes[i].first_arc; }
};
