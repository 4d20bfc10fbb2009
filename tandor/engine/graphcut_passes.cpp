// The passes that label regions ring by ring outward from the seeded ones.
//
// Two ways to run the passes give the same labels and the same final values:
// - Literal: every pass builds a fresh graph over all reached regions and
//   searches all decided regions for the nearest distances.
// - Incremental: one graph is kept for the whole run. A newly reached region
//   gets its node and its arcs once, a decided region's terminal capacities
//   are changed in place, the nearest distances come from a k-d tree over the
//   decided regions' means, and the graph is re-solved with the solver's tree
//   reuse. The side that segment_of reports (sink side exactly for the nodes
//   that still reach the sink in the residual graph) depends only on the final
//   network of a pass, not on the maximum flow found, so the labels do not
//   change.

#include "graphcut_passes.h"

#include "maxflow/graph.h"
#include "myimage.h"
#include "nearest_label_index.h"
#include "mylist.h"
#include "region_states.h"
#include "work_threads.h"

#include <algorithm>
#include <cmath>
#include <memory>

using RegionGraph = Graph<int, int, int>;

namespace {

constexpr double GREY_WEIGHT_RED = 0.3;
constexpr double GREY_WEIGHT_GREEN = 0.6;
constexpr double GREY_WEIGHT_BLUE = 0.1;
constexpr int HARD_LINK_FACTOR = 800;
constexpr int SOFT_TERMINAL = 1;
constexpr double VARIANCE_FACTOR = 80.0;
constexpr float COLOUR_START_DISTANCE = 768.0f;
constexpr float GREY_START_DISTANCE = 256.0f;
// Searches a thread should have at least: the few hundred of a picture of a
// few hundred regions take less than waking the team does.
constexpr std::size_t NEAREST_GRAIN = 256;

// The running hint sums over every pass and may, on a long chain of regions,
// pass the 32-bit range: it wraps instead of overflowing.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

namespace {

double GreyOf(const float* row, int x, bool colour) {
    if (!colour) return static_cast<double>(row[x]);
    return GREY_WEIGHT_RED * row[3 * x] + GREY_WEIGHT_GREEN * row[3 * x + 1] + GREY_WEIGHT_BLUE * row[3 * x + 2];
}

bool HasInterior(const CImage& image) { return image.data && image.rows >= 3 && image.cols >= 3; }

}  // namespace

double InteriorGreySum(const CImage& image) {
    if (!HasInterior(image)) return 0.0;
    const bool colour = image.color == COLOR_RGB;
    double sum = 0.0;
    for (int y = 1; y <= image.rows - 2; ++y)
        for (int x = 1; x <= image.cols - 2; ++x) sum += GreyOf(image.data[y], x, colour);
    return sum;
}

GreyStatistics InteriorGreyVariance(const CImage& image, double sum) {
    GreyStatistics statistics;
    if (!HasInterior(image)) return statistics;  // empty interior
    const int height = image.rows;
    const int width = image.cols;
    const bool colour = image.color == COLOR_RGB;
    const double interior = static_cast<double>(height - 2) * static_cast<double>(width - 2);
    const double mean = sum / interior;
    double squares = 0.0;
    for (int y = 1; y <= height - 2; ++y) {
        for (int x = 1; x <= width - 2; ++x) {
            double g = GreyOf(image.data[y], x, colour);
            if (colour) g = static_cast<double>(static_cast<float>(g));
            squares += (g - mean) * (g - mean);
        }
    }
    statistics.variance = squares / interior;
    statistics.usable = statistics.variance > 0.0 && std::isfinite(statistics.variance);
    return statistics;
}

GreyStatistics InteriorGreyStatistics(const CImage& image) { return InteriorGreyVariance(image, InteriorGreySum(image)); }

float LinkWeightOf(float distance, const GreyStatistics& statistics) {
    // Without a usable variance only equal histograms are linked.
    if (!statistics.usable) return distance == 0.0f ? 1.0f : 0.0f;
    const double d = distance;
    return static_cast<float>(std::exp(-d * d / (VARIANCE_FACTOR * statistics.variance)));
}

class GraphCutPasses::Runner {
public:
    Runner(const RegionTables& tables, std::int32_t smoothnessWeight, std::vector<std::int32_t>& state)
        : t_(tables), smoothnessWeight_(smoothnessWeight), state_(state), regionCount_(tables.regionCount),
          colour_(tables.colour) {}

    void RunLiteral(MyStack<std::int32_t>& frontier, const std::stop_token& stop);
    void RunIncremental(MyStack<std::int32_t>& frontier, std::span<const std::int32_t> objectRegions,
                        std::span<const std::int32_t> backgroundRegions, const std::stop_token& stop);

    PassOutcome outcome;

private:
    struct TerminalCaps {
        int source;
        int sink;
    };

    int PairCapacity(int lowerEntry);
    TerminalCaps DecidedCaps(int region) const;
    void NearestLiteral(int u);
    TerminalCaps NearestCaps(int u) const;
    void NearestPendingCaps(const std::vector<std::int32_t>& newlyReached);
    void Expand(MyStack<std::int32_t>& frontier);
    void LiteralPass();
    void IncrementalPass(const std::vector<std::int32_t>& newlyReached);
    void FinishIncrementalRun();
    void ReadBack(int node);

    bool Reached(int r) const { return state_[static_cast<std::size_t>(r)] != REGION_UNREACHED; }
    int LowerBegin(int r) const { return t_.lowerOffsets[static_cast<std::size_t>(r)]; }
    int LowerEnd(int r) const { return t_.lowerOffsets[static_cast<std::size_t>(r) + 1]; }
    // The neighbour count of the Parts' lists, which start with the region itself.
    int ListCount(int r) const { return 1 + t_.NeighbourCount(r); }

    const RegionTables& t_;
    const std::int32_t smoothnessWeight_;
    std::vector<std::int32_t>& state_;
    const int regionCount_;
    const bool colour_;

    // Incremental state.
    std::unique_ptr<RegionGraph> graph_;
    std::unique_ptr<NearestLabelIndex> index_;
    std::vector<int> nodeOf_;           // by region number; -1 while unreached
    std::vector<int> regionOfNode_;
    std::vector<int> appliedState_;     // the state the node's terminal capacities stand for
    std::vector<TerminalCaps> appliedCaps_;
    std::vector<int> upperOffsets_;     // lower-list entries that name b, by b
    std::vector<int> upperEntries_;     // index into lowerIds of such an entry
    std::vector<int> ownerOfEntry_;     // region whose lower list holds entry k
    std::vector<int> toRepin_;
    std::vector<TerminalCaps> pendingCaps_;  // by place in the pass's new regions
    std::vector<std::uint8_t> queuedForRepin_;
    IdChunkList changed_;
    int reachedLowerSum_ = 0;
    int passesSolved_ = 0;
};

GraphCutPasses::GraphCutPasses(const RegionTables& tables, std::int32_t smoothnessWeight, PassStrategy strategy)
    : tables_(tables), smoothnessWeight_(smoothnessWeight), strategy_(strategy) {}

GraphCutPasses::~GraphCutPasses() = default;

PassOutcome GraphCutPasses::Run(std::vector<std::int32_t>& state, std::span<const std::int32_t> objectRegions,
                                std::span<const std::int32_t> backgroundRegions, std::int32_t arcHint,
                                std::stop_token stop) {
    Runner runner(tables_, smoothnessWeight_, state);
    runner.outcome.arcHint = arcHint;
    MyStack<std::int32_t> frontier;
    for (std::int32_t d : objectRegions) frontier.Push(d);
    for (std::int32_t d : backgroundRegions) frontier.Push(d);
    if (strategy_ == PassStrategy::Literal)
        runner.RunLiteral(frontier, stop);
    else if (!frontier.IsEmpty())
        runner.RunIncremental(frontier, objectRegions, backgroundRegions, stop);
    return runner.outcome;
}

int GraphCutPasses::Runner::PairCapacity(int lowerEntry) {
    const float weight = t_.lowerWeights[static_cast<std::size_t>(lowerEntry)];
    outcome.linked = true;
    outcome.linkWeight = weight;
    // A negative weight would make a negative capacity, which the graph refuses.
    const int cap = static_cast<int>(static_cast<float>(smoothnessWeight_) * weight);
    return cap > 0 ? cap : 0;
}

GraphCutPasses::Runner::TerminalCaps GraphCutPasses::Runner::DecidedCaps(int region) const {
    const int hard = HARD_LINK_FACTOR * ListCount(region);
    if (state_[static_cast<std::size_t>(region)] == REGION_OBJECT) return {hard, SOFT_TERMINAL};
    return {SOFT_TERMINAL, hard};
}

void GraphCutPasses::Runner::NearestLiteral(int u) {
    const auto ui = static_cast<std::size_t>(u - 1);
    outcome.nearestComputed = true;
    for (int side = 0; side < 2; ++side) {
        const int wanted = side == 0 ? REGION_OBJECT : REGION_BACKGROUND;
        float best = colour_ ? COLOUR_START_DISTANCE : GREY_START_DISTANCE;
        for (int i = 1; i <= regionCount_; ++i) {
            if (state_[static_cast<std::size_t>(i)] != wanted) continue;
            const auto ii = static_cast<std::size_t>(i - 1);
            if (colour_) {
                const double sum = static_cast<double>(std::fabs(t_.meanRed[ii] - t_.meanRed[ui])) +
                                   static_cast<double>(std::fabs(t_.meanGreen[ii] - t_.meanGreen[ui])) +
                                   static_cast<double>(std::fabs(t_.meanBlue[ii] - t_.meanBlue[ui]));
                // A sum of 768 or more never beats the start value (and might
                // not fit an integer).
                if (!(sum < static_cast<double>(COLOUR_START_DISTANCE))) continue;
                const int dist = static_cast<int>(sum);
                if (best > static_cast<float>(dist)) best = static_cast<float>(dist);
            } else {
                const float dist = std::fabs(t_.meanRed[ii] - t_.meanRed[ui]);
                if (best > dist) best = dist;
            }
        }
        (side == 0 ? outcome.nearestObjectDistance : outcome.nearestBackgroundDistance) = static_cast<std::int32_t>(best);
    }
}

// A pending region's terminal capacities: its nearest background distance
// on the source side, its nearest object distance on the sink side.
GraphCutPasses::Runner::TerminalCaps GraphCutPasses::Runner::NearestCaps(int u) const {
    const double limit = colour_ ? COLOUR_START_DISTANCE : GREY_START_DISTANCE;
    // The truncated minimum is the minimum of the truncated distances; grey
    // distances are floats, exactly as wide as the double here.
    return {static_cast<std::int32_t>(index_->Nearest(u, NearestLabelIndex::BACKGROUND, limit)),
            static_cast<std::int32_t>(index_->Nearest(u, NearestLabelIndex::OBJECT, limit))};
}

// The labels do not change while a pass adds its regions, so the pending
// ones' searches are independent, each written to its own place.
void GraphCutPasses::Runner::NearestPendingCaps(const std::vector<std::int32_t>& newlyReached) {
    pendingCaps_.resize(newlyReached.size());
    const auto count = static_cast<std::int64_t>(newlyReached.size());
    const int threads = WorkThreads(newlyReached.size(), NEAREST_GRAIN);
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads) if (threads > 1)
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int32_t u = newlyReached[static_cast<std::size_t>(i)];
        if (state_[static_cast<std::size_t>(u)] == REGION_PENDING) pendingCaps_[static_cast<std::size_t>(i)] = NearestCaps(u);
    }
}

void GraphCutPasses::Runner::Expand(MyStack<std::int32_t>& frontier) {
    MyStack<std::int32_t> expanding;
    while (!frontier.IsEmpty()) expanding.Push(frontier.Pop());
    while (!expanding.IsEmpty()) {
        const int x = expanding.Pop();
        const std::int32_t* begin = t_.neighbourIds.data() + t_.neighbourOffsets[static_cast<std::size_t>(x)];
        const std::int32_t* end = t_.neighbourIds.data() + t_.neighbourOffsets[static_cast<std::size_t>(x) + 1];
        for (const std::int32_t* c = begin; c != end; ++c) {
            if (state_[static_cast<std::size_t>(*c)] != REGION_UNREACHED) continue;
            frontier.Push(*c);
            state_[static_cast<std::size_t>(*c)] = REGION_PENDING;
        }
    }
}

void GraphCutPasses::Runner::RunLiteral(MyStack<std::int32_t>& frontier, const std::stop_token& stop) {
    while (!frontier.IsEmpty()) {
        if (stop.stop_requested()) {
            outcome.cancelled = true;
            return;
        }
        Expand(frontier);
        LiteralPass();
    }
}

void GraphCutPasses::Runner::RunIncremental(MyStack<std::int32_t>& frontier,
                                            std::span<const std::int32_t> objectRegions,
                                            std::span<const std::int32_t> backgroundRegions,
                                            const std::stop_token& stop) {
    index_ = std::make_unique<NearestLabelIndex>(t_.meanRed, t_.meanGreen, t_.meanBlue);
    const auto slots = static_cast<std::size_t>(regionCount_) + 1;
    nodeOf_.assign(slots, -1);
    appliedState_.assign(slots, REGION_UNREACHED);
    appliedCaps_.assign(slots, TerminalCaps{0, 0});
    queuedForRepin_.assign(slots, 0);
    upperOffsets_.assign(slots + 1, 0);
    const int pairs = static_cast<int>(t_.lowerIds.size());
    for (int k = 0; k < pairs; ++k) ++upperOffsets_[static_cast<std::size_t>(t_.lowerIds[static_cast<std::size_t>(k)]) + 1];
    for (int b = 1; b <= regionCount_; ++b) upperOffsets_[static_cast<std::size_t>(b) + 1] += upperOffsets_[static_cast<std::size_t>(b)];
    upperEntries_.assign(static_cast<std::size_t>(pairs), 0);
    ownerOfEntry_.assign(static_cast<std::size_t>(pairs), 0);
    std::vector<int> fill(upperOffsets_.begin(), upperOffsets_.end() - 1);
    for (int r = 1; r <= regionCount_; ++r) {
        for (int k = LowerBegin(r); k < LowerEnd(r); ++k) {
            ownerOfEntry_[static_cast<std::size_t>(k)] = r;
            const auto b = static_cast<std::size_t>(t_.lowerIds[static_cast<std::size_t>(k)]);
            upperEntries_[static_cast<std::size_t>(fill[b]++)] = k;
        }
    }
    graph_ = std::make_unique<RegionGraph>(regionCount_, pairs, nullptr);
    std::vector<std::int32_t> newlyReached;
    for (std::int32_t d : objectRegions) {
        newlyReached.push_back(d);
        index_->SetLabel(d, NearestLabelIndex::OBJECT);
    }
    for (std::int32_t d : backgroundRegions) {
        newlyReached.push_back(d);
        index_->SetLabel(d, NearestLabelIndex::BACKGROUND);
    }

    while (!frontier.IsEmpty()) {
        if (stop.stop_requested()) {
            outcome.cancelled = true;
            return;
        }
        Expand(frontier);
        // The regions pushed on the frontier are exactly the new ones (the
        // seeded regions of the first pass were gathered above); collect them
        // without disturbing the stack's order.
        MyStack<std::int32_t> keep;
        while (!frontier.IsEmpty()) {
            const int c = frontier.Pop();
            newlyReached.push_back(c);
            keep.Push(c);
        }
        while (!keep.IsEmpty()) frontier.Push(keep.Pop());
        std::sort(newlyReached.begin(), newlyReached.end());
        IncrementalPass(newlyReached);
        newlyReached.clear();
    }
    FinishIncrementalRun();
}

void GraphCutPasses::Runner::LiteralPass() {
    std::vector<int> passNode(static_cast<std::size_t>(regionCount_) + 1, 0);
    int n = 0;
    for (int m = 1; m <= regionCount_; ++m) {
        if (!Reached(m)) continue;
        passNode[static_cast<std::size_t>(m)] = ++n;
        outcome.arcHint = WrappingAdd(outcome.arcHint, t_.LowerCount(m));
    }
    RegionGraph graph(n, outcome.arcHint, nullptr);
    for (int i = 0; i <= n; ++i) graph.append_nodes(1);

    for (int u = 1; u <= regionCount_; ++u) {
        const int k = passNode[static_cast<std::size_t>(u)];
        switch (state_[static_cast<std::size_t>(u)]) {
            case REGION_OBJECT:
            case REGION_BACKGROUND: {
                const TerminalCaps caps = DecidedCaps(u);
                graph.add_terminal_caps(k, caps.source, caps.sink);
                break;
            }
            case REGION_PENDING:
                NearestLiteral(u);
                graph.add_terminal_caps(k, outcome.nearestBackgroundDistance, outcome.nearestObjectDistance);
                break;
            default:
                break;
        }
    }
    for (int r = 1; r <= regionCount_; ++r) {
        if (!Reached(r)) continue;
        for (int k = LowerBegin(r); k < LowerEnd(r); ++k) {
            const int b = t_.lowerIds[static_cast<std::size_t>(k)];
            if (!Reached(b)) continue;
            const int cap = PairCapacity(k);
            graph.add_arc_pair(passNode[static_cast<std::size_t>(r)], passNode[static_cast<std::size_t>(b)], cap, cap);
        }
    }
    graph.maxflow(false, nullptr);
    for (int m = 1; m <= regionCount_; ++m) {
        const int k = passNode[static_cast<std::size_t>(m)];
        if (k == 0) continue;
        state_[static_cast<std::size_t>(m)] =
            graph.segment_of(k, RegionGraph::SOURCE_SIDE) == RegionGraph::SOURCE_SIDE ? REGION_OBJECT : REGION_BACKGROUND;
    }
}

void GraphCutPasses::Runner::IncrementalPass(const std::vector<std::int32_t>& newlyReached) {
    RegionGraph& graph = *graph_;
    const bool reuse = passesSolved_ > 0;

    for (std::int32_t r : newlyReached) reachedLowerSum_ += t_.LowerCount(r);
    outcome.arcHint = WrappingAdd(outcome.arcHint, reachedLowerSum_);

    // New nodes, with the terminal capacities of their state before the cut.
    NearestPendingCaps(newlyReached);
    for (std::size_t i = 0; i < newlyReached.size(); ++i) {
        const std::int32_t u = newlyReached[i];
        const auto ui = static_cast<std::size_t>(u);
        const int node = graph.append_nodes(1);
        nodeOf_[ui] = node;
        regionOfNode_.push_back(u);
        TerminalCaps caps{};
        if (state_[ui] == REGION_PENDING) {
            caps = pendingCaps_[i];
            outcome.nearestComputed = true;
            outcome.nearestBackgroundDistance = caps.source;
            outcome.nearestObjectDistance = caps.sink;
        } else {
            caps = DecidedCaps(u);
        }
        graph.add_terminal_caps(node, caps.source, caps.sink);
        appliedCaps_[ui] = caps;
        appliedState_[ui] = state_[ui];
        if (reuse) graph.flag_for_reuse(node);
    }

    // Regions decided (or turned over) by the last cut get the capacities
    // that pin them to their side.
    for (int r : toRepin_) {
        const auto ri = static_cast<std::size_t>(r);
        const TerminalCaps caps = DecidedCaps(r);
        const TerminalCaps old = appliedCaps_[ri];
        const int node = nodeOf_[ri];
        graph.set_terminal_cap(node, graph.terminal_cap(node) + (caps.source - old.source) - (caps.sink - old.sink));
        appliedCaps_[ri] = caps;
        appliedState_[ri] = state_[ri];
        queuedForRepin_[ri] = 0;
        graph.flag_for_reuse(node);
    }
    toRepin_.clear();

    // Arcs between a new region and every reached region it is listed with.
    for (std::int32_t u : newlyReached) {
        const int nodeU = nodeOf_[static_cast<std::size_t>(u)];
        for (int k = LowerBegin(u); k < LowerEnd(u); ++k) {
            const int nodeB = nodeOf_[static_cast<std::size_t>(t_.lowerIds[static_cast<std::size_t>(k)])];
            if (nodeB < 0) continue;
            const int cap = PairCapacity(k);
            graph.add_arc_pair(nodeU, nodeB, cap, cap);
            if (reuse) graph.flag_for_reuse(nodeB);
        }
        const auto upperBegin = upperOffsets_[static_cast<std::size_t>(u)];
        const auto upperEnd = upperOffsets_[static_cast<std::size_t>(u) + 1];
        for (int j = upperBegin; j < upperEnd; ++j) {
            const int entry = upperEntries_[static_cast<std::size_t>(j)];
            const int r = ownerOfEntry_[static_cast<std::size_t>(entry)];
            const int nodeR = nodeOf_[static_cast<std::size_t>(r)];
            // A pair of two new regions is added from the higher one's list.
            if (nodeR < 0 || std::binary_search(newlyReached.begin(), newlyReached.end(), r)) continue;
            const int cap = PairCapacity(entry);
            graph.add_arc_pair(nodeR, nodeU, cap, cap);
            if (reuse) graph.flag_for_reuse(nodeR);
        }
    }

    // A node that the solver did not write to the changed list kept its tree,
    // so its side is the one read after the last pass: only the new nodes and
    // the listed ones are read back.
    graph.maxflow(reuse, reuse ? &changed_ : nullptr);
    ++passesSolved_;
    for (std::int32_t u : newlyReached) ReadBack(nodeOf_[static_cast<std::size_t>(u)]);
    if (reuse) {
        for (const std::int32_t* node = changed_.scan_first(); node; node = changed_.scan_next()) {
            graph.unlist_changed(*node);
            ReadBack(*node);
        }
        changed_.reset();
    }
}

void GraphCutPasses::Runner::ReadBack(int node) {
    const int region = regionOfNode_[static_cast<std::size_t>(node)];
    const auto ri = static_cast<std::size_t>(region);
    const int state = graph_->segment_of(node, RegionGraph::SOURCE_SIDE) == RegionGraph::SOURCE_SIDE
                          ? REGION_OBJECT
                          : REGION_BACKGROUND;
    if (state != state_[ri]) {
        state_[ri] = state;
        index_->SetLabel(region, state == REGION_OBJECT ? NearestLabelIndex::OBJECT : NearestLabelIndex::BACKGROUND);
    }
    // A node read twice (new and listed) is queued for its capacities once.
    if (state != appliedState_[ri] && !queuedForRepin_[ri]) {
        queuedForRepin_[ri] = 1;
        toRepin_.push_back(region);
    }
}

void GraphCutPasses::Runner::FinishIncrementalRun() {
    // The literal passes leave as the last link weight that of the last pair
    // the last pass linked: the highest reached region with a reached lower
    // neighbour, and its last such neighbour.
    for (int r = regionCount_; r >= 1; --r) {
        if (!Reached(r)) continue;
        for (int k = LowerEnd(r) - 1; k >= LowerBegin(r); --k) {
            if (!Reached(t_.lowerIds[static_cast<std::size_t>(k)])) continue;
            PairCapacity(k);
            return;
        }
    }
}
