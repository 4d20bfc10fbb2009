// The solver's header on its own, first in its translation unit: every
// member of all four instantiations must compile from it alone.
#include "maxflow/graph.h"

template class Graph<std::int32_t, std::int32_t, std::int32_t>;
template class Graph<std::int16_t, std::int32_t, std::int32_t>;
template class Graph<float, float, float>;
template class Graph<double, double, double>;

double SolveChainWithEveryInstantiation() {
    double total = 0;
    auto solve = [&total](auto& g) {
        g.append_nodes(3);
        g.add_terminal_caps(0, 10, 0);
        g.add_terminal_caps(2, 0, 10);
        g.add_arc_pair(0, 1, 2, 0);
        g.add_arc_pair(1, 2, 5, 0);
        total += static_cast<double>(g.maxflow());
    };
    GraphInt a(3, 2);
    GraphShort b(3, 2);
    GraphFloat c(3, 2);
    GraphDouble d(3, 2);
    solve(a);
    solve(b);
    solve(c);
    solve(d);
    return total;
}
