#pragma once
// The regions of an over-segmentation in flat arrays: the 4-connected sets of
// pixels that carry the same colour (or label), numbered 1..N in the order a
// row-major scan meets them, each with its pixels in flood-fill order, their
// adjacency, and the colour statistics that the graph cut compares.
//
//   UniformRegions regions = ExtractUniformRegions(companion);   // a colour CImage
//   int r = regions.regionMap[y * regions.cols + x];             // 1..N
//   RegionStatistics stats = ComputeRegionStatistics(regions, image);
//
// Threads (GetThreadCount()) share the work; the result is the same for any
// number of them.

#include "graphcut_passes.h"
#include "uninitialized.h"

#include "pixmill/image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

constexpr int HISTOGRAM_BINS = 769;  // bin 0 holds the region number, then 3 x 256 sample bins
using RegionHistogram = std::array<float, HISTOGRAM_BINS>;
// Left unset when made: each region's thread clears its own, so the pages are
// first touched in parallel.
using RegionHistograms = UninitializedVector<RegionHistogram>;

struct UniformRegions {
    int rows = 0;
    int cols = 0;
    int regionCount = 0;
    UninitializedVector<std::int32_t> regionMap;  // region number by pixel, row-major
    // Pixel indices (y * cols + x), region after region, each region in the
    // order its flood fill reached them: region r owns [fillOffsets[r], fillOffsets[r + 1]).
    UninitializedVector<std::uint32_t> fillOrder;
    std::vector<std::uint32_t> fillOffsets;  // N + 2 entries
    // Adjacency in discovery order, as RegionTables holds it.
    std::vector<std::int32_t> neighbourOffsets;
    std::vector<std::int32_t> neighbourIds;
    std::vector<std::int32_t> lowerOffsets;
    std::vector<std::int32_t> lowerIds;
};

// Serial work of the caller's, run by one thread of a team while the others
// share the team's own work (on the caller's thread before it, with one).
using Alongside = std::function<void()>;

// Regions of equal colour (all three samples equal) of a colour image. The
// pictures' comparison takes `alongside` with it.
UniformRegions ExtractUniformRegions(const CImage& segmented, const Alongside& alongside = {});
// The same, releasing the picture as soon as its colours have been compared.
UniformRegions ExtractUniformRegions(std::unique_ptr<CImage> segmented, const Alongside& alongside = {});
// Regions of equal label of rows x cols labels, row-major.
UniformRegions ExtractLabelRegions(std::span<const std::int32_t> labels, int rows, int cols,
                                   const Alongside& alongside = {});

// Bit b - 1 set for every sample bin b that is not 0.
using OccupiedBins = std::array<std::uint64_t, (HISTOGRAM_BINS - 1) / 64>;
static_assert((HISTOGRAM_BINS - 1) % 64 == 0);

struct RegionStatistics {
    RegionHistograms histograms;  // by region number - 1; bins normalised by the pixel count
    std::vector<OccupiedBins> occupied;  // by region number - 1
    std::vector<float> meanRed;
    std::vector<float> meanGreen;
    std::vector<float> meanBlue;
};

// Histograms and means of every region over `image` (grey or colour, the
// regions' size); every sum is its own float, added in fill order. The
// regions take `alongside` with them.
RegionStatistics ComputeRegionStatistics(const UniformRegions& regions, const CImage& image,
                                         const Alongside& alongside = {});

// Histogram distance of two regions (0 for equal histograms).
float HistogramDistance(const RegionHistogram& a, const RegionHistogram& b);

// The same, visiting only the bins either region holds.
float HistogramDistance(const RegionHistogram& a, const OccupiedBins& occupiedA, const RegionHistogram& b,
                        const OccupiedBins& occupiedB);

// The link weight of every lower-neighbour entry: pair (r, lowerIds[k]).
std::vector<float> PairLinkWeights(std::span<const std::int32_t> lowerOffsets, std::span<const std::int32_t> lowerIds,
                                   const RegionStatistics& regions, const GreyStatistics& statistics);
std::vector<float> PairLinkWeights(std::span<const std::int32_t> lowerOffsets, std::span<const std::int32_t> lowerIds,
                                   std::span<const RegionHistogram> histograms, const GreyStatistics& statistics);
