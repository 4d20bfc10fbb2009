#pragma once
// The graph-cut passes over a region adjacency graph: labels spread ring by
// ring outward from the seeded regions, every pass cutting the regions reached
// so far. The passes read the regions' tables and keep their own working
// values; a caller that must show them (Segmentation's members) copies them
// from the outcome.
//
//   RegionTables tables = ...;                       // adjacency, means, link weights
//   std::vector<std::int32_t> state(N + 1, REGION_UNREACHED);
//   state[3] = REGION_OBJECT;                        // the seeded regions
//   GraphCutPasses passes(tables, 20, PassStrategy::Incremental);
//   PassOutcome out = passes.Run(state, {3}, {}, 0);  // state: every reached region decided

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

class CImage;

// How the graph-cut passes are solved. Both give the same labels and the same
// final values; the incremental way keeps one graph across passes and
// re-solves it with the solver's tree reuse, the literal way builds and solves a
// fresh graph per pass and searches every decided region for the nearest
// distances.
enum class PassStrategy { Incremental, Literal };

// What the passes read about N regions, numbered 1..N. Lists are stored one
// after another: the entries of region r are [offsets[r], offsets[r + 1]) of
// the ids, with offsets holding N + 2 values (offsets[0] unused, = offsets[1]).
struct RegionTables {
    int regionCount = 0;
    bool colour = true;
    std::vector<std::int32_t> neighbourOffsets;  // every adjacent region, in discovery order
    std::vector<std::int32_t> neighbourIds;
    std::vector<std::int32_t> lowerOffsets;      // the adjacent regions with smaller numbers
    std::vector<std::int32_t> lowerIds;
    std::vector<float> lowerWeights;             // link weight of (r, lowerIds[k]), beside lowerIds
    std::vector<float> meanRed;                  // by region number - 1
    std::vector<float> meanGreen;
    std::vector<float> meanBlue;

    int NeighbourCount(int r) const { return neighbourOffsets[static_cast<std::size_t>(r) + 1] - neighbourOffsets[static_cast<std::size_t>(r)]; }
    int LowerCount(int r) const { return lowerOffsets[static_cast<std::size_t>(r) + 1] - lowerOffsets[static_cast<std::size_t>(r)]; }
};

// Mean and variance of the grey value over the image's interior, as the link
// weights need them; `usable` is false for an empty interior or a zero or
// non-finite variance.
struct GreyStatistics {
    double variance = 0.0;
    bool usable = false;
};
GreyStatistics InteriorGreyStatistics(const CImage& image);
// Its two passes, for callers that run them apart (each is one chain of
// additions in pixel order): the sum of the interior's grey values, then
// the variance about their mean.
double InteriorGreySum(const CImage& image);
GreyStatistics InteriorGreyVariance(const CImage& image, double sum);

// The weight exp(-d^2 / (80 variance)) of a histogram distance d, as a float;
// without a usable variance 1 for d = 0 and 0 otherwise.
float LinkWeightOf(float distance, const GreyStatistics& statistics);

// The values the passes leave, beside the states.
struct PassOutcome {
    std::int32_t arcHint = 0;
    bool linked = false;           // some pair was linked: linkWeight is that of the last one
    float linkWeight = 0.0f;
    bool nearestComputed = false;  // some region was pending: the distances of the last one
    std::int32_t nearestObjectDistance = 0;
    std::int32_t nearestBackgroundDistance = 0;
    bool cancelled = false;        // stopped between passes; the states are unfinished
};

class GraphCutPasses {
public:
    GraphCutPasses(const RegionTables& tables, std::int32_t smoothnessWeight, PassStrategy strategy);
    ~GraphCutPasses();
    GraphCutPasses(const GraphCutPasses&) = delete;
    GraphCutPasses& operator=(const GraphCutPasses&) = delete;

    // `state` has N + 1 entries, the seeded regions decided and every other
    // one unreached; objectRegions and backgroundRegions list the seeded
    // regions in increasing order. `arcHint` is the running sum's start.
    PassOutcome Run(std::vector<std::int32_t>& state, std::span<const std::int32_t> objectRegions,
                    std::span<const std::int32_t> backgroundRegions, std::int32_t arcHint,
                    std::stop_token stop = {});

private:
    class Runner;
    const RegionTables& tables_;
    const std::int32_t smoothnessWeight_;
    const PassStrategy strategy_;
};
