// RunGraphCut: the passes that label regions ring by ring outward from the
// seeded ones.
//
// Two ways to run the passes give the same labels and the same final members:
// - Literal: every pass builds a fresh graph over all reached regions, searches
//   all decided regions for the nearest distances and computes the histogram
//   distance of every reached pair again.
// - Incremental: one graph is kept for the whole run. A newly reached region
//   gets its node and its arcs once (each pair's distance is computed once), a
//   decided region's terminal capacities are changed in place, the nearest
//   distances come from a k-d tree over the decided regions' means, and the
//   graph is re-solved with the solver's tree reuse. The side that segment_of
//   reports (sink side exactly for the nodes that still reach the sink in the
//   residual graph) depends only on the final network of a pass, not on the
//   maximum flow found, so the labels do not change.

#include "segmentation.h"

#include "maxflow/graph.h"
#include "nearest_label_index.h"

#include <algorithm>
#include <cmath>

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

// The running hint sums over every pass and may, on a long chain of regions,
// pass the 32-bit range: it wraps instead of overflowing.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

class GraphCutPasses {
public:
    explicit GraphCutPasses(Segmentation& s)
        : s_(s),
          regionCount_(static_cast<int>(s.lowerNeighbours.GetCount())),
          colour_(s.image->color == COLOR_RGB) {}

    void Run();

private:
    struct TerminalCaps {
        int source;
        int sink;
    };

    void ComputeImageStatistics();
    float LinkWeightOf(float distance) const;
    int PairCapacity(int r, int b);
    TerminalCaps DecidedCaps(int region) const;
    void NearestLiteral(int u);
    void NearestIndexed(int u);
    int Expand(MyStack<std::int32_t>& frontier);

    void LiteralPass();
    void IncrementalPass(const std::vector<std::int32_t>& newlyReached);
    void FinishIncrementalRun();
    void ReadBack(int node);

    bool Reached(int r) const { return s_.regionState[static_cast<std::size_t>(r)] != REGION_UNREACHED; }
    int LowerCount(int r) const { return static_cast<int>(s_.lowerNeighbours.Get(static_cast<std::uint32_t>(r))->GetCount()); }
    int NeighbourCount(int r) const { return static_cast<int>(s_.neighbours.Get(static_cast<std::uint32_t>(r))->GetCount()); }

    Segmentation& s_;
    const int regionCount_;
    const bool colour_;
    double variance_ = 0.0;
    bool varianceUsable_ = false;

    // Incremental state.
    std::unique_ptr<RegionGraph> graph_;
    std::unique_ptr<NearestLabelIndex> index_;
    std::vector<int> nodeOf_;           // by region number; -1 while unreached
    std::vector<int> regionOfNode_;
    std::vector<int> appliedState_;     // the state the node's terminal capacities stand for
    std::vector<TerminalCaps> appliedCaps_;
    std::vector<int> upperOffsets_;     // regions r > b with b in lowerNeighbours[r], by b
    std::vector<int> upperRegions_;
    std::vector<int> toRepin_;
    std::vector<std::uint8_t> queuedForRepin_;
    IdChunkList changed_;
    int reachedLowerSum_ = 0;
    int passesSolved_ = 0;
};

void Segmentation::RunGraphCut() {
    resultWritten = false;
    // Nothing to cut without the regions and the seed map of this run.
    if (regionState.empty() || !seedMap.IsAllocated() || !regionMap.IsAllocated()) return;
    GraphCutPasses(*this).Run();
}

void GraphCutPasses::ComputeImageStatistics() {
    const MyImage& image = *s_.image;
    const int height = image.height;
    const int width = image.width;
    if (height < 3 || width < 3) return;  // empty interior
    const double interior = static_cast<double>(height - 2) * static_cast<double>(width - 2);
    auto grey = [&](const float* row, int x) {
        if (!colour_) return static_cast<double>(row[x]);
        return GREY_WEIGHT_RED * row[3 * x] + GREY_WEIGHT_GREEN * row[3 * x + 1] + GREY_WEIGHT_BLUE * row[3 * x + 2];
    };
    double sum = 0.0;
    for (int y = 1; y <= height - 2; ++y)
        for (int x = 1; x <= width - 2; ++x) sum += grey(image.data[y], x);
    const double mean = sum / interior;
    double squares = 0.0;
    for (int y = 1; y <= height - 2; ++y) {
        for (int x = 1; x <= width - 2; ++x) {
            double g = grey(image.data[y], x);
            if (colour_) g = static_cast<double>(static_cast<float>(g));
            squares += (g - mean) * (g - mean);
        }
    }
    variance_ = squares / interior;
    varianceUsable_ = variance_ > 0.0 && std::isfinite(variance_);
}

float GraphCutPasses::LinkWeightOf(float distance) const {
    // Without a usable variance only equal histograms are linked.
    if (!varianceUsable_) return distance == 0.0f ? 1.0f : 0.0f;
    const double d = distance;
    return static_cast<float>(std::exp(-d * d / (VARIANCE_FACTOR * variance_)));
}

int GraphCutPasses::PairCapacity(int r, int b) {
    s_.linkWeight = s_.RegionDistance(s_.regionIds.Get(static_cast<std::uint32_t>(r)),
                                      s_.regionIds.Get(static_cast<std::uint32_t>(b)));
    s_.linkWeight = LinkWeightOf(s_.linkWeight);
    // A negative weight would make a negative capacity, which the graph refuses.
    const int cap = static_cast<int>(static_cast<float>(s_.smoothnessWeight) * s_.linkWeight);
    return cap > 0 ? cap : 0;
}

GraphCutPasses::TerminalCaps GraphCutPasses::DecidedCaps(int region) const {
    const int hard = HARD_LINK_FACTOR * NeighbourCount(region);
    if (s_.regionState[static_cast<std::size_t>(region)] == REGION_OBJECT) return {hard, SOFT_TERMINAL};
    return {SOFT_TERMINAL, hard};
}

void GraphCutPasses::NearestLiteral(int u) {
    const auto ui = static_cast<std::size_t>(u - 1);
    for (int side = 0; side < 2; ++side) {
        const int wanted = side == 0 ? REGION_OBJECT : REGION_BACKGROUND;
        float best = colour_ ? COLOUR_START_DISTANCE : GREY_START_DISTANCE;
        for (int i = 1; i <= regionCount_; ++i) {
            if (s_.regionState[static_cast<std::size_t>(i)] != wanted) continue;
            const auto ii = static_cast<std::size_t>(i - 1);
            if (colour_) {
                const double sum = static_cast<double>(std::fabs(s_.meanRed[ii] - s_.meanRed[ui])) +
                                   static_cast<double>(std::fabs(s_.meanGreen[ii] - s_.meanGreen[ui])) +
                                   static_cast<double>(std::fabs(s_.meanBlue[ii] - s_.meanBlue[ui]));
                // A sum of 768 or more never beats the start value (and might
                // not fit an integer).
                if (!(sum < static_cast<double>(COLOUR_START_DISTANCE))) continue;
                const int dist = static_cast<int>(sum);
                if (best > static_cast<float>(dist)) best = static_cast<float>(dist);
            } else {
                const float dist = std::fabs(s_.meanRed[ii] - s_.meanRed[ui]);
                if (best > dist) best = dist;
            }
        }
        (side == 0 ? s_.nearestObjectDistance : s_.nearestBackgroundDistance) = static_cast<std::int32_t>(best);
    }
}

void GraphCutPasses::NearestIndexed(int u) {
    const double limit = colour_ ? COLOUR_START_DISTANCE : GREY_START_DISTANCE;
    for (int side = 0; side < 2; ++side) {
        const auto label = side == 0 ? NearestLabelIndex::OBJECT : NearestLabelIndex::BACKGROUND;
        const double best = index_->Nearest(u, label, limit);
        // The truncated minimum is the minimum of the truncated distances;
        // grey distances are floats, exactly as wide as the double here.
        (side == 0 ? s_.nearestObjectDistance : s_.nearestBackgroundDistance) = static_cast<std::int32_t>(best);
    }
}

int GraphCutPasses::Expand(MyStack<std::int32_t>& frontier) {
    MyStack<std::int32_t> expanding;
    while (!frontier.IsEmpty()) expanding.Push(frontier.Pop());
    int added = 0;
    while (!expanding.IsEmpty()) {
        const int x = expanding.Pop();
        const IndexList& around = *s_.neighbours.Get(static_cast<std::uint32_t>(x));
        for (const std::int32_t* c = around.begin() + 1; c != around.end(); ++c) {
            if (s_.regionState[static_cast<std::size_t>(*c)] != REGION_UNREACHED) continue;
            frontier.Push(*c);
            s_.regionState[static_cast<std::size_t>(*c)] = REGION_PENDING;
            ++added;
        }
    }
    return added;
}

void GraphCutPasses::Run() {
    ComputeImageStatistics();
    s_.PaintAndClassifySeeds();

    MyStack<std::int32_t> frontier;
    for (std::int32_t d : s_.objectRegions) frontier.Push(d);
    for (std::int32_t d : s_.backgroundRegions) frontier.Push(d);

    const bool incremental = s_.passStrategy == PassStrategy::Incremental;
    std::vector<std::int32_t> newlyReached;
    if (incremental && !frontier.IsEmpty()) {
        index_ = std::make_unique<NearestLabelIndex>(s_.meanRed, s_.meanGreen, s_.meanBlue);
        nodeOf_.assign(static_cast<std::size_t>(regionCount_) + 1, -1);
        appliedState_.assign(static_cast<std::size_t>(regionCount_) + 1, REGION_UNREACHED);
        appliedCaps_.assign(static_cast<std::size_t>(regionCount_) + 1, TerminalCaps{0, 0});
        queuedForRepin_.assign(static_cast<std::size_t>(regionCount_) + 1, 0);
        upperOffsets_.assign(static_cast<std::size_t>(regionCount_) + 2, 0);
        int pairs = 0;
        for (int r = 1; r <= regionCount_; ++r) {
            const IndexList& lower = *s_.lowerNeighbours.Get(static_cast<std::uint32_t>(r));
            for (const std::int32_t* b = lower.begin() + 1; b != lower.end(); ++b) ++upperOffsets_[static_cast<std::size_t>(*b) + 1];
            pairs += LowerCount(r) - 1;
        }
        for (int b = 1; b <= regionCount_; ++b) upperOffsets_[static_cast<std::size_t>(b) + 1] += upperOffsets_[static_cast<std::size_t>(b)];
        upperRegions_.assign(static_cast<std::size_t>(pairs), 0);
        std::vector<int> fill(upperOffsets_.begin(), upperOffsets_.end() - 1);
        for (int r = 1; r <= regionCount_; ++r) {
            const IndexList& lower = *s_.lowerNeighbours.Get(static_cast<std::uint32_t>(r));
            for (const std::int32_t* b = lower.begin() + 1; b != lower.end(); ++b)
                upperRegions_[static_cast<std::size_t>(fill[static_cast<std::size_t>(*b)]++)] = r;
        }
        graph_ = std::make_unique<RegionGraph>(regionCount_, pairs, nullptr);
        for (std::int32_t d : s_.objectRegions) {
            newlyReached.push_back(d);
            index_->SetLabel(d, NearestLabelIndex::OBJECT);
        }
        for (std::int32_t d : s_.backgroundRegions) {
            newlyReached.push_back(d);
            index_->SetLabel(d, NearestLabelIndex::BACKGROUND);
        }
    }

    while (!frontier.IsEmpty()) {
        Expand(frontier);
        if (!incremental) {
            LiteralPass();
            continue;
        }
        // The regions pushed on the frontier are exactly the new ones.
        // (Seeded regions of the first pass were gathered above.)
        // Collect them without disturbing the stack's order.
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
    if (incremental && graph_) FinishIncrementalRun();

    s_.WriteResult();
    while (!s_.objectRegions.IsEmpty()) s_.objectRegions.RemoveLast();
    while (!s_.backgroundRegions.IsEmpty()) s_.backgroundRegions.RemoveLast();
    while (!s_.unseededRegions.IsEmpty()) s_.unseededRegions.RemoveLast();
    s_.regionMap.Release();
}

void GraphCutPasses::LiteralPass() {
    std::vector<int> passNode(static_cast<std::size_t>(regionCount_) + 1, 0);
    int n = 0;
    for (int m = 1; m <= regionCount_; ++m) {
        if (!Reached(m)) continue;
        passNode[static_cast<std::size_t>(m)] = ++n;
        s_.arcHint = WrappingAdd(s_.arcHint, LowerCount(m) - 1);
    }
    RegionGraph graph(n, s_.arcHint, nullptr);
    for (int i = 0; i <= n; ++i) graph.append_nodes(1);

    for (int u = 1; u <= regionCount_; ++u) {
        const int k = passNode[static_cast<std::size_t>(u)];
        switch (s_.regionState[static_cast<std::size_t>(u)]) {
            case REGION_OBJECT:
            case REGION_BACKGROUND: {
                const TerminalCaps caps = DecidedCaps(u);
                graph.add_terminal_caps(k, caps.source, caps.sink);
                break;
            }
            case REGION_PENDING:
                NearestLiteral(u);
                graph.add_terminal_caps(k, s_.nearestBackgroundDistance, s_.nearestObjectDistance);
                break;
            default:
                break;
        }
    }
    for (int r = 1; r <= regionCount_; ++r) {
        if (LowerCount(r) <= 1 || !Reached(r)) continue;
        const IndexList& lower = *s_.lowerNeighbours.Get(static_cast<std::uint32_t>(r));
        for (const std::int32_t* b = lower.begin() + 1; b != lower.end(); ++b) {
            if (!Reached(*b)) continue;
            const int cap = PairCapacity(r, *b);
            graph.add_arc_pair(passNode[static_cast<std::size_t>(r)], passNode[static_cast<std::size_t>(*b)], cap, cap);
        }
    }
    graph.maxflow(false, nullptr);
    for (int m = 1; m <= regionCount_; ++m) {
        const int k = passNode[static_cast<std::size_t>(m)];
        if (k == 0) continue;
        s_.regionState[static_cast<std::size_t>(m)] =
            graph.segment_of(k, RegionGraph::SOURCE_SIDE) == RegionGraph::SOURCE_SIDE ? REGION_OBJECT : REGION_BACKGROUND;
    }
}

void GraphCutPasses::IncrementalPass(const std::vector<std::int32_t>& newlyReached) {
    RegionGraph& graph = *graph_;
    const bool reuse = passesSolved_ > 0;

    for (std::int32_t r : newlyReached) reachedLowerSum_ += LowerCount(r) - 1;
    s_.arcHint = WrappingAdd(s_.arcHint, reachedLowerSum_);

    // New nodes, with the terminal capacities of their state before the cut.
    for (std::int32_t u : newlyReached) {
        const auto ui = static_cast<std::size_t>(u);
        const int node = graph.append_nodes(1);
        nodeOf_[ui] = node;
        regionOfNode_.push_back(u);
        TerminalCaps caps{};
        if (s_.regionState[ui] == REGION_PENDING) {
            NearestIndexed(u);
            caps = {s_.nearestBackgroundDistance, s_.nearestObjectDistance};
        } else {
            caps = DecidedCaps(u);
        }
        graph.add_terminal_caps(node, caps.source, caps.sink);
        appliedCaps_[ui] = caps;
        appliedState_[ui] = s_.regionState[ui];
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
        appliedState_[ri] = s_.regionState[ri];
        queuedForRepin_[ri] = 0;
        graph.flag_for_reuse(node);
    }
    toRepin_.clear();

    // Arcs between a new region and every reached region it is listed with.
    for (std::int32_t u : newlyReached) {
        const int nodeU = nodeOf_[static_cast<std::size_t>(u)];
        const IndexList& lower = *s_.lowerNeighbours.Get(static_cast<std::uint32_t>(u));
        for (const std::int32_t* b = lower.begin() + 1; b != lower.end(); ++b) {
            const int nodeB = nodeOf_[static_cast<std::size_t>(*b)];
            if (nodeB < 0) continue;
            const int cap = PairCapacity(u, *b);
            graph.add_arc_pair(nodeU, nodeB, cap, cap);
            if (reuse) graph.flag_for_reuse(nodeB);
        }
        const auto upperBegin = upperOffsets_[static_cast<std::size_t>(u)];
        const auto upperEnd = upperOffsets_[static_cast<std::size_t>(u) + 1];
        for (int k = upperBegin; k < upperEnd; ++k) {
            const int r = upperRegions_[static_cast<std::size_t>(k)];
            const int nodeR = nodeOf_[static_cast<std::size_t>(r)];
            // A pair of two new regions is added from the higher one's list.
            if (nodeR < 0 || std::binary_search(newlyReached.begin(), newlyReached.end(), r)) continue;
            const int cap = PairCapacity(r, u);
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

void GraphCutPasses::ReadBack(int node) {
    const int region = regionOfNode_[static_cast<std::size_t>(node)];
    const auto ri = static_cast<std::size_t>(region);
    const int state = graph_->segment_of(node, RegionGraph::SOURCE_SIDE) == RegionGraph::SOURCE_SIDE
                          ? REGION_OBJECT
                          : REGION_BACKGROUND;
    if (state != s_.regionState[ri]) {
        s_.regionState[ri] = state;
        index_->SetLabel(region, state == REGION_OBJECT ? NearestLabelIndex::OBJECT : NearestLabelIndex::BACKGROUND);
    }
    // A node read twice (new and listed) is queued for its capacities once.
    if (state != appliedState_[ri] && !queuedForRepin_[ri]) {
        queuedForRepin_[ri] = 1;
        toRepin_.push_back(region);
    }
}

void GraphCutPasses::FinishIncrementalRun() {
    // The literal passes leave in linkWeight the weight of the last pair that
    // the last pass linked: the highest reached region with a reached lower
    // neighbour, and its last such neighbour.
    for (int r = regionCount_; r >= 1; --r) {
        if (!Reached(r) || LowerCount(r) <= 1) continue;
        const IndexList& lower = *s_.lowerNeighbours.Get(static_cast<std::uint32_t>(r));
        for (const std::int32_t* b = lower.end() - 1; b != lower.begin(); --b) {
            if (!Reached(*b)) continue;
            PairCapacity(r, *b);
            return;
        }
    }
}
