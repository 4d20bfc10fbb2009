// Speed of the max-flow solver on segmentation-style grids: 4-connected 2-D
// grids with capacities from a real image's gradients and a 6-connected 3-D
// grid, against igraph's push-relabel maximum flow on the identical network
// in the same run; tree reuse after changing 1% of the terminal capacities;
// the record sizes; and on 8-connected grids (the refinement's pixel graph)
// Graph against SlotGraph, on one thread and in blocks on several.
//
//   maxflow_bench [--sizes 512,1024,2048] [--volume 128] [--peer-max N]
//                 [--no-peer] [--image FILE] [--threads 8]
#include <igraph.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/bench_machine.h"
#include "maxflow/graph.h"
#include "maxflow/slot_graph.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never goes backwards, so a change of the system time cannot distort a
// measurement.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The network of a segmentation energy, as plain arrays: terminal capacities
// per node and one arc pair (both directions the same weight) per neighbour.
struct Network {
    // Nodes are numbered 0 .. nodes - 1, in the order of the pixels or voxels they come from.
    int nodes = 0;
    // Both vectors hold one entry per node.
    std::vector<int> source_cap, sink_cap;
    // Three parallel vectors: entry k of each describes pair k, in the order of the neighbour list
    // given to MakeNetwork. BuildSlots relies on that order to match pairs with their slots.
    std::vector<int> from, to, weight;
};

// Grey image from ImageMagick (full path: another `convert` may come first).
std::vector<std::uint8_t> LoadImage(const std::string& source, int width, int height) {
    // The "!" makes the resize ignore the aspect ratio, so exactly width x height pixels come
    // back. "gray:-" sends them to standard output as bare bytes, without a header.
    const std::string command = "/usr/bin/convert '" + source + "' -colorspace Gray -resize " +
                                std::to_string(width) + "x" + std::to_string(height) + "! -depth 8 gray:-";
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::FILE* pipe = popen(command.c_str(), "r");
    // If the pipe could not be opened the count is 0, which ends in the same error as a short
    // read.
    std::size_t got = pipe ? std::fread(pixels.data(), 1, pixels.size(), pipe) : 0;
    if (pipe) pclose(pipe);
    if (got != pixels.size()) {
        std::fprintf(stderr, "maxflow_bench: could not read %s through ImageMagick\n", source.c_str());
        std::exit(1);
    }
    return pixels;
}

// The usual energy: data terms from the distance to a dark and a bright
// intensity model, smoothness weights falling off with the gradient.
Network MakeNetwork(const std::vector<std::uint8_t>& intensity, const std::vector<std::pair<int, int>>& neighbours) {
    Network net;
    net.nodes = static_cast<int>(intensity.size());
    std::vector<std::uint8_t> sorted(intensity);
    // nth_element puts the lower quartile in its place without sorting the rest. With 8 pixels
    // this is index 2, and the bright model below is index 6.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 4), sorted.end());
    const double dark = sorted[sorted.size() / 4];
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(3 * sorted.size() / 4), sorted.end());
    const double bright = sorted[3 * sorted.size() / 4];
    // The lower bound of 8 keeps the divisions below defined for a flat picture, where both
    // quartiles are equal.
    const double spread = std::max(8.0, bright - dark);
    // One spread away from a model costs 20, two cost 80, and from about 3.2 spreads on the cost
    // stays at 200. The fraction is cut off, so capacities are whole and never negative.
    auto data_term = [](double distance) { return static_cast<int>(std::min(200.0, 20 * distance * distance)); };
    for (std::uint8_t value : intensity) {
        // The source stands for the bright object: labelling a pixel
        // background costs its distance to the dark model, and so on.
        net.source_cap.push_back(data_term((value - dark) / spread));
        // With dark 50, bright 150 and spread 100, a pixel of 150 gets source 20 and sink 0, one
        // of 50 gets 0 and 20, and one of 100 gets 5 on both sides.
        net.sink_cap.push_back(data_term((value - bright) / spread));
    }
    double sum = 0;
    for (const auto& [p, q] : neighbours) {
        const double d = intensity[static_cast<std::size_t>(p)] - intensity[static_cast<std::size_t>(q)];
        sum += d * d;
    }
    // Beta is one over twice the mean squared difference, so the weights adapt to the picture's
    // contrast. The lower bound avoids a division by zero when all the neighbours are equal, and
    // an empty list gives 0.
    const double beta = neighbours.empty() ? 0 : 1 / (2 * std::max(1e-6, sum / static_cast<double>(neighbours.size())));
    for (const auto& [p, q] : neighbours) {
        const double d = intensity[static_cast<std::size_t>(p)] - intensity[static_cast<std::size_t>(q)];
        net.from.push_back(p);
        net.to.push_back(q);
        // Equal neighbours get 60. A squared difference equal to the mean gives 60 * exp(-0.5),
        // cut to 36, and one four times the mean gives 8. Across a strong edge the weight can
        // reach 0.
        net.weight.push_back(static_cast<int>(60 * std::exp(-beta * d * d)));
    }
    return net;
}

// Each pixel adds only its right and lower neighbour, so a pair appears once. A 3 x 2 grid has 4
// horizontal and 3 vertical pairs.
std::vector<std::pair<int, int>> Grid2D(int w, int h) {
    std::vector<std::pair<int, int>> pairs;
    // Slightly more than needed, since the last column and row have fewer neighbours.
    pairs.reserve(2 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int p = y * w + x;
            if (x + 1 < w) pairs.emplace_back(p, p + 1);
            if (y + 1 < h) pairs.emplace_back(p, p + w);
        }
    return pairs;
}

// Steps of 1, n and n * n reach the next voxel in x, y and z. As only the higher neighbour is
// added, a pair appears once: n = 2 gives 12 pairs, n = 128 gives 6,242,304.
std::vector<std::pair<int, int>> Grid3D(int n) {
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve(3 * static_cast<std::size_t>(n) * n * n);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int p = (z * n + y) * n + x;
                if (x + 1 < n) pairs.emplace_back(p, p + 1);
                if (y + 1 < n) pairs.emplace_back(p, p + n);
                if (z + 1 < n) pairs.emplace_back(p, p + n * n);
            }
    return pairs;
}

std::unique_ptr<GraphInt> Build(const Network& net) {
    auto g = std::make_unique<GraphInt>(net.nodes, static_cast<int>(net.from.size()));
    // The nodes have to exist before the loops below refer to them by index.
    g->append_nodes(net.nodes);
    for (int i = 0; i < net.nodes; ++i)
        g->add_terminal_caps(i, net.source_cap[static_cast<std::size_t>(i)], net.sink_cap[static_cast<std::size_t>(i)]);
    // The same weight in both directions makes the cost of separating two neighbours independent
    // of which side each is on.
    for (std::size_t k = 0; k < net.from.size(); ++k) g->add_arc_pair(net.from[k], net.to[k], net.weight[k], net.weight[k]);
    return g;
}

// The 8-neighbourhood, with each pair's slot in the slot graph (its mirror
// is 7 - slot at the other end).
struct Grid8 {
    // pairs[k] and slots[k] belong together; MakeGrid8 appends to both at once.
    std::vector<std::pair<int, int>> pairs;
    std::vector<int> slots;
};

// Only the right neighbour and the three below are added, in slots 4 to 7. The other four
// directions are the mirrors 3 to 0, which BuildSlots fills from the far end. A 2 x 2 grid has 6
// pairs.
Grid8 MakeGrid8(int w, int h) {
    Grid8 grid;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int p = y * w + x;
            auto add = [&](int q, int slot) {
                grid.pairs.emplace_back(p, q);
                grid.slots.push_back(slot);
            };
            if (x + 1 < w) add(p + 1, 4);
            // Without the x > 0 test, a pixel in the first column would be paired with the last
            // pixel of its own row, since p + w - 1 lands there.
            if (y + 1 < h && x > 0) add(p + w - 1, 5);
            if (y + 1 < h) add(p + w, 6);
            if (y + 1 < h && x + 1 < w) add(p + w + 1, 7);
        }
    return grid;
}

using Slots = SlotGraph<std::int32_t, std::int32_t, std::int64_t>;

std::unique_ptr<Slots> BuildSlots(const Network& net, const Grid8& grid) {
    auto g = std::make_unique<Slots>(net.nodes);
    for (int i = 0; i < net.nodes; ++i) {
        // SlotGraph takes one signed value per node: source 20 and sink 5 become 15. The 5 common
        // to both is what CancelledFlow adds up.
        g->set_terminal_cap(i, net.source_cap[static_cast<std::size_t>(i)] - net.sink_cap[static_cast<std::size_t>(i)]);
        // Nodes at the border have fewer than 8 neighbours, and the pair loop sets only arcs that
        // exist, so the slots are all marked empty first.
        for (int slot = 0; slot < 8; ++slot) g->set_empty(i, slot);
    }
    for (std::size_t k = 0; k < net.from.size(); ++k) {
        g->set_arc(net.from[k], grid.slots[k], net.to[k], net.weight[k]);
        // The opposite arc sits in the mirrored slot: a pair in slot 5 at one end is in slot 2 at
        // the other.
        g->set_arc(net.to[k], 7 - grid.slots[k], net.from[k], net.weight[k]);
    }
    return g;
}

// What both terminals of a node cancel: in Graph's flow, not in SlotGraph's.
long long CancelledFlow(const Network& net) {
    // A node with source 20 and sink 5 adds 5, flow that runs straight from source to sink without
    // crossing a neighbour arc.
    long long sum = 0;
    for (int i = 0; i < net.nodes; ++i)
        sum += std::min(net.source_cap[static_cast<std::size_t>(i)], net.sink_cap[static_cast<std::size_t>(i)]);
    return sum;
}

// Best of three solves (each on a fresh build) of `solve`, and its flow.
template <class Make, class Solve>
std::pair<double, long long> BestSolve(Make make, Solve solve) {
    // Far above a real solve time, so the first run replaces it.
    double best = 1e30;
    long long flow = 0;
    for (int run = 0; run < 3; ++run) {
        // The graph is built before the clock starts and built anew for each run, because a solve
        // uses up the capacities it works on.
        auto g = make();
        const auto start = Clock::now();
        // The flow returned is that of the last run. The cast brings the solvers' results to one
        // type for comparison.
        flow = static_cast<long long>(solve(*g));
        best = std::min(best, SecondsSince(start));
    }
    return {best, flow};
}

// As the refinement solves: a few bands a thread.
constexpr int BLOCKS_PER_THREAD = 4;

// Solves one network four ways and compares the times and flows. The picture must hold n * n
// pixels, and threads must be at least 1.
void CompareSlots(int n, const std::vector<std::uint8_t>& intensity, int threads) {
    const Grid8 grid = MakeGrid8(n, n);
    const Network net = MakeNetwork(intensity, grid.pairs);
    const long long cancelled = CancelledFlow(net);
    const auto linked = BestSolve([&] { return Build(net); }, [](GraphInt& g) { return g.maxflow(); });
    const auto slots = BestSolve([&] { return BuildSlots(net, grid); }, [](Slots& g) { return g.maxflow(); });
    // Blocks on a single thread show what the division into blocks costs by itself, apart from
    // what more threads gain.
    const auto blocks1 = BestSolve([&] { return BuildSlots(net, grid); },
                                   [](Slots& g) { return g.maxflow_in_blocks(8, 1); });
    const auto blocksN = BestSolve([&] { return BuildSlots(net, grid); },
                                   [&](Slots& g) { return g.maxflow_in_blocks(BLOCKS_PER_THREAD * threads, threads); });
    // Graph's flow includes what the terminals of a node cancel, so that sum is added to
    // SlotGraph's result. The block solves use the same slot graph and must match it directly.
    const bool same = slots.second + cancelled == linked.second && blocks1.second == slots.second &&
                      blocksN.second == slots.second;
    // Both factors are speed-ups: above 1, the first says SlotGraph beat Graph, the second that
    // the threaded blocks beat SlotGraph on one thread.
    std::printf("grid8 %d^2     Graph %8.4f s  SlotGraph %8.4f s (%.2fx)  8 blocks on 1 thread %8.4f s  "
                "%d blocks on %d threads %8.4f s (%.2fx of SlotGraph)%s\n",
                n, linked.first, slots.first, linked.first / slots.first, blocks1.first, BLOCKS_PER_THREAD * threads, threads,
                blocksN.first, slots.first / blocksN.first, same ? "" : "  FLOWS DIFFER");
    std::fflush(stdout);
}

struct OurTimes {
    double first_build = 0;  // into memory the process never touched
    double build = 1e30, solve = 1e30;  // best of the runs
    long long flow = 0;
};

// Best of three, building and solving again each time. The first build also
// pays for faulting in fresh pages; later ones may reuse freed memory.
OurTimes RunOurs(const Network& net) {
    OurTimes best;
    for (int run = 0; run < 3; ++run) {
        auto start = Clock::now();
        auto g = Build(net);
        const double build = SecondsSince(start);
        // The clock restarts after the build, so the two times do not overlap.
        start = Clock::now();
        best.flow = g->maxflow();
        const double solve = SecondsSince(start);
        if (run == 0) best.first_build = build;
        best.build = std::min(best.build, build);
        best.solve = std::min(best.solve, solve);
    }
    return best;
}

// The flow is a double because igraph returns it as a real number.
struct PeerTimes {
    double solve = 0;
    double flow = 0;
};

// igraph has no separate terminal capacities, so the source and the sink become two more vertices,
// numbered nodes and nodes + 1. The terminal capacities become ordinary arcs from the one and to
// the other.
PeerTimes RunIgraph(const Network& net) {
    const igraph_integer_t s = net.nodes, t = net.nodes + 1;
    std::vector<igraph_integer_t> ends;
    std::vector<double> caps;
    // Two ends and one capacity are added together, so the k-th edge igraph creates is the one
    // caps[k] belongs to.
    auto arc = [&](igraph_integer_t u, igraph_integer_t v, double c) {
        ends.push_back(u);
        ends.push_back(v);
        caps.push_back(c);
    };
    for (int i = 0; i < net.nodes; ++i) {
        // Arcs without capacity cannot carry flow and are left out, which makes the graph smaller
        // without changing the result.
        if (net.source_cap[static_cast<std::size_t>(i)] > 0) arc(s, i, net.source_cap[static_cast<std::size_t>(i)]);
        if (net.sink_cap[static_cast<std::size_t>(i)] > 0) arc(i, t, net.sink_cap[static_cast<std::size_t>(i)]);
    }
    for (std::size_t k = 0; k < net.from.size(); ++k) {
        // The graph is directed, so a neighbour pair needs an arc each way.
        arc(net.from[k], net.to[k], net.weight[k]);
        arc(net.to[k], net.from[k], net.weight[k]);
    }
    igraph_vector_int_t edge_view;
    // The view only points into ends and copies nothing, so the vector must not change or go away
    // while igraph reads it. The view of the capacities below works the same way.
    igraph_vector_int_view(&edge_view, ends.data(), static_cast<igraph_integer_t>(ends.size()));
    igraph_t graph;
    igraph_create(&graph, &edge_view, net.nodes + 2, IGRAPH_DIRECTED);
    igraph_vector_t capacity;
    igraph_vector_view(&capacity, caps.data(), static_cast<igraph_integer_t>(caps.size()));
    PeerTimes result;
    // Timing starts after the graph is created, so the figure stands against our solve time alone,
    // not build and solve together.
    const auto start = Clock::now();
    igraph_maxflow_value(&graph, &result.flow, s, t, &capacity, nullptr);
    result.solve = SecondsSince(start);
    // Only the graph is destroyed: the two views do not own their memory, which the vectors
    // release themselves.
    igraph_destroy(&graph);
    return result;
}

// Prints our times for the network and, if asked, igraph's for the same one. A difference in the
// flow values is marked at the end of the line.
void Compare(const std::string& name, const Network& net, bool with_peer) {
    const OurTimes ours = RunOurs(net);
    std::printf("%-14s nodes %9d  pairs %9zu  solve %8.4f s  build %8.4f s (first %8.4f s)  "
                "solve/build %6.2f (first %6.2f)  flow %lld\n",
                name.c_str(), net.nodes, net.from.size(), ours.solve, ours.build, ours.first_build,
                ours.solve / ours.build, ours.solve / ours.first_build, ours.flow);
    if (!with_peer) return;
    const PeerTimes peer = RunIgraph(net);
    // The capacities are whole numbers, so the maximum flow is too, and a double holds it exactly
    // up to 2^53. That makes the comparison by cast valid.
    std::printf("%-14s igraph push-relabel solve %9.4f s  flow %.0f  ours/igraph %.4f (igraph %.1fx slower)%s\n",
                name.c_str(), peer.solve, peer.flow, ours.solve / peer.solve, peer.solve / ours.solve,
                static_cast<long long>(peer.flow) == ours.flow ? "" : "  FLOWS DIFFER");
    std::fflush(stdout);
}

// 1% of the terminal capacities change; re-solve with tree reuse against a
// solve of the changed network from scratch.
void Reuse(const Network& base, unsigned seed) {
    auto g = Build(base);
    // This first solve leaves the search trees and residual capacities that the reuse solve starts
    // from.
    g->maxflow();
    // The copy follows each change made to the graph, so the solve from scratch works on the same
    // final network.
    Network changed = base;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, base.nodes - 1), cap(0, 40);
    // A 1024 x 1024 grid has 1,048,576 nodes, which gives 10,485 changes.
    const int count = base.nodes / 100;
    for (int k = 0; k < count; ++k) {
        // A node can be picked more than once. The difference is therefore taken against the
        // current values in changed, not against base, so that repeated changes add up correctly.
        const int i = pick(random);
        const int source = cap(random), sink = cap(random);
        // Net change of the terminal link, applied to the residual capacity.
        const int delta = (source - changed.source_cap[static_cast<std::size_t>(i)]) -
                          (sink - changed.sink_cap[static_cast<std::size_t>(i)]);
        // Stored only after the difference is computed from the old values. Going from 20 and 5 to
        // 30 and 10 gives (30 - 20) - (10 - 5) = 5.
        changed.source_cap[static_cast<std::size_t>(i)] = source;
        changed.sink_cap[static_cast<std::size_t>(i)] = sink;
        // The first solve has already used part of the capacity, so the difference is added to
        // what is left instead of setting the new capacity outright.
        g->set_terminal_cap(i, g->terminal_cap(i) + delta);
        // Flagging the node tells the next solve that its terminal link changed, as the kept trees
        // were built with the old value.
        g->flag_for_reuse(i);
    }
    auto start = Clock::now();
    g->maxflow(true);
    const double reused = SecondsSince(start);
    const OurTimes scratch = RunOurs(changed);
    // The side length is recovered as the square root of the node count, which holds because Reuse
    // is called with square grids only.
    std::printf("reuse %dx%d    %d terminal changes: reuse solve %8.4f s  scratch solve %8.4f s  speed-up %.1fx\n",
                static_cast<int>(std::sqrt(base.nodes)), static_cast<int>(std::sqrt(base.nodes)), count, reused,
                scratch.solve, scratch.solve / reused);
}

// Splits at commas: "512,1024" gives 512 and 1024. atoi gives 0 for an item that does not start
// with a number, and an empty text gives an empty list.
std::vector<int> ParseList(const std::string& text) {
    std::vector<int> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) values.push_back(std::atoi(item.c_str()));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes{512, 1024, 2048};
    // The default limit is far above usable grid sizes, so igraph runs for all of them unless the
    // option lowers it.
    int volume = 128, peer_max = 1 << 30;
    bool peer = true;
    std::string image = "rose:";  // the photograph built into ImageMagick
    int threads = bench::Threads(8);
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        // Takes the next argument as the option's value and moves k past it, so the loop does not
        // read it as an option. If there is none, the program ends with status 2.
        auto value = [&]() -> std::string {
            if (k + 1 >= argc) {
                std::fprintf(stderr, "maxflow_bench: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++k];
        };
        if (arg == "--sizes") sizes = ParseList(value());
        else if (arg == "--volume") volume = std::atoi(value().c_str());
        else if (arg == "--peer-max") peer_max = std::atoi(value().c_str());
        else if (arg == "--no-peer") peer = false;
        else if (arg == "--image") image = value();
        else if (arg == "--threads") threads = std::max(1, std::atoi(value().c_str()));
        else {
            std::printf("usage: maxflow_bench [--sizes 512,1024,2048] [--volume 128] [--peer-max N] [--no-peer] "
                        "[--image FILE] [--threads 8]\n");
            // Asking for help is a success, while an unknown option ends with status 2.
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    bench::PrintMachine();
    std::printf("record sizes: node %zu bytes, arc %zu bytes (32-bit int graph); double graph: node %zu, arc %zu; "
                "slot graph %zu bytes per node with its 8 arcs\n",
                sizeof(GraphInt::GraphNode), sizeof(GraphInt::GraphArc), sizeof(GraphDouble::GraphNode),
                sizeof(GraphDouble::GraphArc), Slots::bytes_per_node());
    std::fflush(stdout);

    for (int n : sizes) {
        const Network net = MakeNetwork(LoadImage(image, n, n), Grid2D(n, n));
        // The limit is compared with the side length, not the number of nodes.
        Compare("grid " + std::to_string(n) + "^2", net, peer && n <= peer_max);
        // Only the 1024 grid gets the reuse test, so a list of sizes without it skips the test.
        // The fixed seed picks the same changes in each run.
        if (n == 1024) Reuse(net, 1u);
    }
    for (int n : sizes) CompareSlots(n, LoadImage(image, n, n), threads);
    // A volume of 0 leaves the 3-D part out.
    if (volume > 0) {
        // A volume from the picture: each slice the image shifted by its depth.
        const auto slice = LoadImage(image, volume, volume);
        std::vector<std::uint8_t> voxels(static_cast<std::size_t>(volume) * volume * volume);
        // The shift grows by one row every two slices and wraps at the lower edge: at z = 4, row 0
        // comes from row 2 of the picture. The voxel index is the one Grid3D uses, so its pairs
        // join true neighbours.
        for (int z = 0; z < volume; ++z)
            for (int y = 0; y < volume; ++y)
                for (int x = 0; x < volume; ++x)
                    voxels[(static_cast<std::size_t>(z) * volume + y) * volume + x] =
                        slice[static_cast<std::size_t>((y + z / 2) % volume) * volume + static_cast<std::size_t>(x)];
        // The size limit for igraph does not apply here; only --no-peer leaves it out for the
        // volume.
        Compare("volume " + std::to_string(volume) + "^3", MakeNetwork(voxels, Grid3D(volume)), peer);
    }
    return 0;
}
