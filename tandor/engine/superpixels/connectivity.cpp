#include "connectivity.h"

#include "large_array.h"
#include "pixmill/settings.h"

#include <omp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using Index = std::int32_t;  // pixel index; the callers' maps stay below 2^31 pixels

// A band a thread, but no team below two threads' worth of 65536 pixels.
int BandCount(std::size_t pixels, int rows) {
    const auto wanted = pixels / 65536 >= 2 ? static_cast<std::size_t>(std::max(1, GetThreadCount())) : 1;
    return static_cast<int>(std::min<std::size_t>(wanted, static_cast<std::size_t>(rows)));
}

// The team for a loop over the bands: every thread, whatever the bands, for
// libgomp ends its pool's surplus threads whenever a region asks for fewer
// than the last one did.
int TeamFor(int bands) { return bands > 1 ? std::max(1, GetThreadCount()) : 1; }

// A forest over pixel indices in which every parent is a smaller index, so a
// set's root is its first pixel in raster order whatever the order of joins.
class RootForest {
public:
    explicit RootForest(std::size_t size) : parent_(size) {}

    Index* data() { return parent_.data(); }

    // Path halving keeps the chains short while a band is labelled.
    Index FindHalving(Index i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }

    void Join(Index a, Index b) {
        a = FindHalving(a);
        b = FindHalving(b);
        if (a < b)
            parent_[b] = a;
        else if (b < a)
            parent_[a] = b;
    }

private:
    superpixels::LargeArray<Index> parent_;
};

}  // namespace

int EnforceConnectivity(std::int32_t* labels, int rows, int cols, std::size_t smallest) {
    if (rows <= 0 || cols <= 0) return 0;
    const std::size_t pixels = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    const int bands = BandCount(pixels, rows);
    auto bandBegin = [&](int band) { return static_cast<int>(static_cast<long long>(rows) * band / bands); };
    auto at = [cols](int y, int x) { return static_cast<Index>(static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(x)); };

    // Sets within each band; afterwards every pixel points at its band root.
    RootForest forest(pixels);
    Index* parent = forest.data();
    std::vector<std::vector<Index>> bandRoots(static_cast<std::size_t>(bands));
#pragma omp parallel for schedule(static, 1) num_threads(TeamFor(bands)) if (bands > 1)
    for (int band = 0; band < bands; ++band) {
        const int y0 = bandBegin(band), y1 = bandBegin(band + 1);
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < cols; ++x) {
                const Index i = at(y, x);
                parent[i] = i;
                if (x > 0 && labels[i - 1] == labels[i]) forest.Join(i, i - 1);
                if (y > y0 && labels[i - cols] == labels[i]) forest.Join(i, i - cols);
            }
        }
        auto& roots = bandRoots[static_cast<std::size_t>(band)];
        for (Index i = at(y0, 0); i < at(y1 - 1, cols - 1) + 1; ++i) {
            parent[i] = parent[parent[i]];  // the parent is smaller, so already flat
            if (parent[i] == i) roots.push_back(i);
        }
    }

    // Joins across band borders, in row order, between band roots only.
    for (int band = 1; band < bands; ++band) {
        const int y = bandBegin(band);
        for (int x = 0; x < cols; ++x) {
            const Index i = at(y, x);
            if (labels[i - cols] == labels[i]) forest.Join(parent[i], parent[i - cols]);
        }
    }
    // Flattened in increasing order: a root's parent is a smaller root, done before it.
    std::vector<Index> starts;  // first pixel of every set, in raster order
    for (const auto& roots : bandRoots) {
        for (const Index r : roots) {
            parent[r] = parent[parent[r]];
            if (parent[r] == r) starts.push_back(r);
        }
    }
    bandRoots = {};

    // Every pixel gets the number of its set, the sets numbered in the order
    // of their first pixels; sizes are counted band by band.
    const auto setCount = static_cast<Index>(starts.size());
    std::vector<std::vector<Index>> bandSizes(static_cast<std::size_t>(bands));
#pragma omp parallel for schedule(static, 1) num_threads(TeamFor(bands)) if (bands > 1)
    for (int band = 0; band < bands; ++band) {
        auto& sizes = bandSizes[static_cast<std::size_t>(band)];
        sizes.assign(starts.size(), 0);
        Index lastRoot = -1, lastSet = 0;
        for (Index i = at(bandBegin(band), 0); i < at(bandBegin(band + 1) - 1, cols - 1) + 1; ++i) {
            const Index root = parent[parent[i]];
            if (root != lastRoot) {  // runs of one set are long: search once per run
                lastRoot = root;
                lastSet = static_cast<Index>(std::lower_bound(starts.begin(), starts.end(), root) - starts.begin());
            }
            labels[i] = lastSet;
            ++sizes[static_cast<std::size_t>(lastSet)];
        }
    }
    std::vector<Index> sizes(starts.size(), 0);
    for (const auto& counts : bandSizes)
        for (std::size_t s = 0; s < counts.size(); ++s) sizes[s] += counts[s];
    bandSizes = {};

    // The scan's decisions, set by set in the order it meets them. A set met
    // earlier has a smaller number, and its final label is known by then.
    std::vector<Index> finalLabel(starts.size());
    Index next = 0;
    for (Index set = 0; set < setCount; ++set) {
        const Index start = starts[static_cast<std::size_t>(set)];
        const int x = static_cast<int>(start % cols), y = static_cast<int>(start / cols);
        // The scan looks left, right, up, down and keeps the last one met already.
        Index adjacent = -1;
        if (y + 1 < rows && labels[start + cols] < set)
            adjacent = labels[start + cols];
        else if (y > 0)
            adjacent = labels[start - cols];
        else if (x + 1 < cols && labels[start + 1] < set)
            adjacent = labels[start + 1];
        else if (x > 0)
            adjacent = labels[start - 1];
        if (static_cast<std::size_t>(sizes[static_cast<std::size_t>(set)]) < smallest && adjacent >= 0)
            finalLabel[static_cast<std::size_t>(set)] = finalLabel[static_cast<std::size_t>(adjacent)];
        else
            finalLabel[static_cast<std::size_t>(set)] = next++;
    }

#pragma omp parallel for schedule(static) num_threads(TeamFor(bands)) if (bands > 1)
    for (int y = 0; y < rows; ++y) {
        Index* row = labels + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols);
        for (int x = 0; x < cols; ++x) row[x] = finalLabel[static_cast<std::size_t>(row[x])];
    }
    return next;
}
