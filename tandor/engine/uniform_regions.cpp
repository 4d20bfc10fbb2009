#include "uniform_regions.h"

#include "work_threads.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

namespace {

// Directions of the fill, in the engine's fixed order: left, right, up, down.
constexpr std::uint8_t LEFT = 1, RIGHT = 2, UP = 4, DOWN = 8, VISITED = 0x80;
constexpr std::uint8_t DIRECTION_BIT[4] = {LEFT, RIGHT, UP, DOWN};

// A filled pixel whose four neighbours all belong with it.
constexpr std::uint8_t INSIDE = LEFT | RIGHT | UP | DOWN | VISITED;
constexpr std::uint64_t INSIDE_EIGHT = 0x0101010101010101ull * INSIDE;

constexpr int GREEN_BINS_START = 257;
constexpr int BLUE_BINS_START = 513;


// Sample value to histogram index, 0..255. Samples of other pixel types (or
// not-a-number) would otherwise index outside the region's array.
inline int HistogramIndex(float sample) {
    if (!(sample >= 0.0f)) return 0;
    if (sample >= 256.0f) return 255;
    return static_cast<int>(sample);
}

// A set of region pairs, open addressing on a power-of-two table.
class PairSet {
public:
    explicit PairSet(std::size_t expected = 64) {
        std::size_t size = 64;
        while (size < 2 * expected) size *= 2;
        slots_.assign(size, 0);
    }
    // True when the pair was not in the set.
    bool Insert(std::int32_t a, std::int32_t b) {
        const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
        if (2 * (count_ + 1) > slots_.size()) Grow();
        return Place(key);
    }

private:
    bool Place(std::uint64_t key) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask;; i = (i + 1) & mask) {
            if (slots_[i] == key) return false;
            if (slots_[i] == 0) {
                slots_[i] = key;
                ++count_;
                return true;
            }
        }
    }
    void Grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        count_ = 0;
        for (std::uint64_t key : old)
            if (key) Place(key);
    }
    std::vector<std::uint64_t> slots_;  // 0 is empty: region numbers start at 1
    std::size_t count_ = 0;
};

// One byte a pixel: bit k says that neighbour k lies inside and belongs with
// this pixel. Each pair of neighbours is compared once: a row's LEFT bits come
// from its RIGHT comparisons and its UP bits from the row above's DOWN ones,
// within bands of rows that each write only their own bytes.
template <typename Same>
UninitializedVector<std::uint8_t> OpenDirections(int rows, int cols, const Same& same, const Alongside& alongside) {
    constexpr int OPEN_BAND_ROWS = 16;
    UninitializedVector<std::uint8_t> open(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    const int threads = WorkThreads(open.size(), PIXEL_GRAIN);
    const int bandCount = (rows + OPEN_BAND_ROWS - 1) / OPEN_BAND_ROWS;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        if (alongside) {
#pragma omp single nowait
            alongside();
        }
#pragma omp for schedule(dynamic, 1) nowait
    for (int band = 0; band < bandCount; ++band) {
        const int y0 = band * OPEN_BAND_ROWS;
        const int y1 = std::min(rows, y0 + OPEN_BAND_ROWS);
        for (int y = y0; y < y1; ++y) {
            std::uint8_t* bits = open.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols);
            const std::uint8_t* above = bits - cols;
            const bool hasBelow = y + 1 < rows;
            // Without branches on the colours: borders fall anywhere.
            std::uint8_t left = 0;
            for (int x = 0; x < cols; ++x) {
                const bool right = x + 1 < cols && same(x, y, x + 1, y);
                const bool up = y > y0 ? (above[x] & DOWN) != 0 : y > 0 && same(x, y - 1, x, y);
                const bool down = hasBelow && same(x, y, x, y + 1);
                bits[x] = static_cast<std::uint8_t>(left | (right ? RIGHT : 0) | (up ? UP : 0) | (down ? DOWN : 0));
                left = right ? LEFT : 0;
            }
        }
    }
    }
    return open;
}

constexpr int BAND_ROWS = 64;  // a fixed partition: the same bands for any number of threads
// Below this many pixels one thread numbers the regions sooner than the four
// team starts of the parallel numbering (about 0.25 ms each here).
constexpr std::size_t SERIAL_NUMBERING_PIXELS = 16 * PIXEL_GRAIN;

// Union-find over pixel indices whose root is the smallest index of its set:
// a region's first pixel in row-major order.
class FirstPixelForest {
public:
    explicit FirstPixelForest(std::uint32_t* parent) : parent_(parent) {}
    std::uint32_t Find(std::uint32_t i) const {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];  // halving keeps the chains short
            i = parent_[i];
        }
        return i;
    }
    void Join(std::uint32_t a, std::uint32_t b) const {
        a = Find(a);
        b = Find(b);
        if (a < b) parent_[b] = a;
        else if (b < a) parent_[a] = b;
    }

private:
    std::uint32_t* parent_;
};

// Gives every pixel its region's number in place of its root and returns the
// regions' sizes. Each thread counts its own share with plain adds and the
// counts are summed by region; when the regions are so many that a count per
// thread would weigh more than the pixels, the threads share one count.
std::vector<std::uint32_t> NumberPixels(std::uint32_t* parent, const std::uint32_t* numberOf, std::size_t pixels,
                                        std::int32_t regionCount, int threads) {
    const std::size_t slots = static_cast<std::size_t>(regionCount) + 2;
    const auto total = static_cast<std::int64_t>(pixels);
    std::vector<std::uint32_t> sizes(slots, 0);
    if (threads <= 1) {
        for (std::size_t i = 0; i < pixels; ++i) {
            parent[i] = numberOf[parent[i]];
            ++sizes[parent[i]];
        }
        return sizes;
    }
    if (slots * static_cast<std::size_t>(threads) > pixels / 4) {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (std::int64_t k = 0; k < total; ++k) {
            const auto i = static_cast<std::size_t>(k);
            const std::uint32_t number = numberOf[parent[i]];
            parent[i] = number;
            std::atomic_ref<std::uint32_t>(sizes[number]).fetch_add(1, std::memory_order_relaxed);
        }
        return sizes;
    }
    std::vector<std::uint32_t> counts(slots * static_cast<std::size_t>(threads), 0);
    const auto slotCount = static_cast<std::int64_t>(slots);
#pragma omp parallel num_threads(threads)
    {
        std::uint32_t* own = counts.data() + static_cast<std::size_t>(omp_get_thread_num()) * slots;
#pragma omp for schedule(static)
        for (std::int64_t k = 0; k < total; ++k) {
            const auto i = static_cast<std::size_t>(k);
            parent[i] = numberOf[parent[i]];
            ++own[parent[i]];
        }
#pragma omp for schedule(static)
        for (std::int64_t r = 0; r < slotCount; ++r) {
            std::uint32_t sum = 0;
            for (int t = 0; t < threads; ++t) sum += counts[static_cast<std::size_t>(t) * slots + static_cast<std::size_t>(r)];
            sizes[static_cast<std::size_t>(r)] = sum;
        }
    }
    return sizes;
}

// True when the pixel above is already in this pixel's set: both are open to
// the left and their left neighbours are joined up and down.
inline bool AlreadyJoinedUp(const UninitializedVector<std::uint8_t>& open, std::size_t i, std::size_t cols) {
    return (open[i] & LEFT) && (open[i - cols] & LEFT) && (open[i - 1] & UP);
}

// Numbers the regions on one thread: in row-major order a pixel's parent
// comes before it and already holds its region's number.
void NumberInOnePass(std::uint32_t* parent, std::size_t pixels, std::vector<std::uint32_t>& firstPixel,
                     std::vector<std::uint32_t>& sizes) {
    firstPixel.assign(1, 0);
    sizes.assign(2, 0);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t up = parent[i];
        std::uint32_t number;
        if (up == i) {
            number = static_cast<std::uint32_t>(firstPixel.size());
            firstPixel.push_back(static_cast<std::uint32_t>(i));
            sizes.push_back(0);
        } else {
            number = parent[up];
        }
        parent[i] = number;
        ++sizes[number];
    }
}

// The same on a team: roots counted by band, numbered, then every pixel
// climbs to its root.
template <typename BandBegin>
void NumberOnTeam(UniformRegions& regions, std::uint32_t* parent, int bandCount, const BandBegin& bandBegin,
                  int threads, std::vector<std::uint32_t>& firstPixel, std::vector<std::uint32_t>& sizes) {
    const std::size_t pixels = regions.fillOrder.size();
    // Roots are numbered in row order: counts by band, then numbers.
    std::vector<std::int32_t> firstNumber(static_cast<std::size_t>(bandCount) + 1, 0);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int band = 0; band < bandCount; ++band) {
        std::int32_t roots = 0;
        for (std::size_t i = bandBegin(band); i < bandBegin(band + 1); ++i) roots += parent[i] == i;
        firstNumber[static_cast<std::size_t>(band) + 1] = roots;
    }
    for (int band = 0; band < bandCount; ++band)
        firstNumber[static_cast<std::size_t>(band) + 1] += firstNumber[static_cast<std::size_t>(band)];
    const std::int32_t regionCount = firstNumber.back();
    regions.regionCount = regionCount;
    // The fill order's memory holds every root's number meanwhile.
    std::uint32_t* numberOf = regions.fillOrder.data();
    firstPixel.assign(static_cast<std::size_t>(regionCount) + 1, 0);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int band = 0; band < bandCount; ++band) {
        auto number = static_cast<std::uint32_t>(firstNumber[static_cast<std::size_t>(band)]);
        for (std::size_t i = bandBegin(band); i < bandBegin(band + 1); ++i) {
            if (parent[i] != i) continue;
            numberOf[i] = ++number;
            firstPixel[number] = static_cast<std::uint32_t>(i);
        }
    }
    // Every pixel to its root: a parent only ever becomes a nearer ancestor,
    // so threads that meet another's writes still climb to the same root.
    const auto total = static_cast<std::int64_t>(pixels);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (std::int64_t k = 0; k < total; ++k) {
        const auto i = static_cast<std::uint32_t>(k);
        std::uint32_t root = std::atomic_ref<std::uint32_t>(parent[i]).load(std::memory_order_relaxed);
        for (std::uint32_t up; (up = std::atomic_ref<std::uint32_t>(parent[root]).load(std::memory_order_relaxed)) != root;)
            root = up;
        std::atomic_ref<std::uint32_t>(parent[i]).store(root, std::memory_order_relaxed);
    }
    sizes = NumberPixels(parent, numberOf, pixels, regionCount, threads);
}

// Lists every region's pixels in the order of its depth-first fill, the
// regions spread over threads.
void FillRegions(UniformRegions& regions, UninitializedVector<std::uint8_t>& open,
                 const std::vector<std::uint32_t>& firstPixel, int threads) {
    const std::size_t cols = static_cast<std::size_t>(regions.cols);
    const std::int32_t regionCount = regions.regionCount;
    const std::ptrdiff_t step[4] = {-1, 1, -static_cast<std::ptrdiff_t>(cols), static_cast<std::ptrdiff_t>(cols)};
    const int fillThreads = std::min(threads, WorkThreads(static_cast<std::size_t>(regionCount), FILLED_REGION_GRAIN));
#pragma omp parallel num_threads(fillThreads) if (fillThreads > 1)
    {
        std::vector<std::uint32_t> stack;
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t r = 1; r <= regionCount; ++r) {
            std::uint32_t* out = regions.fillOrder.data() + regions.fillOffsets[static_cast<std::size_t>(r)];
            const std::uint32_t start = firstPixel[static_cast<std::size_t>(r)];
            open[start] |= VISITED;
            *out++ = start;
            stack.push_back(start);
            while (!stack.empty()) {
                const std::size_t i = stack.back();
                stack.pop_back();
                const std::uint8_t bits = open[i];
                for (int k = 0; k < 4; ++k) {
                    if (!(bits & DIRECTION_BIT[k])) continue;
                    const auto j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + step[k]);
                    if (open[j] & VISITED) continue;
                    open[j] |= VISITED;
                    stack.push_back(static_cast<std::uint32_t>(j));
                    *out++ = static_cast<std::uint32_t>(j);
                }
            }
        }
    }
}


// Numbers the regions in row-major order of their first pixels and lists
// their pixels in the order of a depth-first fill from the first pixel (last
// pushed, first taken), which is the order of one sequential fill. The sets
// are joined in row bands on threads and across the bands' borders after;
// then every region is filled on its own, the regions spread over threads.
void FloodFill(UniformRegions& regions, UninitializedVector<std::uint8_t>& open) {
    const int rows = regions.rows;
    const std::size_t cols = static_cast<std::size_t>(regions.cols);
    const std::size_t pixels = open.size();
    const int bandCount = (rows + BAND_ROWS - 1) / BAND_ROWS;
    const int threads = WorkThreads(pixels, PIXEL_GRAIN);
    auto bandBegin = [&](int band) { return static_cast<std::size_t>(std::min(rows, band * BAND_ROWS)) * cols; };

    // The region map's memory first holds the forest.
    regions.regionMap.resize(pixels);
    auto* parent = reinterpret_cast<std::uint32_t*>(regions.regionMap.data());
    const FirstPixelForest forest(parent);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int band = 0; band < bandCount; ++band) {
        const std::size_t begin = bandBegin(band);
        const std::size_t end = bandBegin(band + 1);
        for (std::size_t i = begin; i < end; ++i) {
            // A pixel open to the left joins its left neighbour's set as a
            // leaf; roots stay the sets' smallest pixels.
            parent[i] = (open[i] & LEFT) ? parent[i - 1] : static_cast<std::uint32_t>(i);
            if ((open[i] & UP) && i >= begin + cols && !AlreadyJoinedUp(open, i, cols))
                forest.Join(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - cols));
        }
    }
    for (int band = 1; band < bandCount; ++band) {
        const std::size_t begin = bandBegin(band);
        for (std::size_t i = begin; i < begin + cols; ++i)
            if ((open[i] & UP) && !AlreadyJoinedUp(open, i, cols))
                forest.Join(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - cols));
    }

    regions.fillOrder.resize(pixels);
    std::vector<std::uint32_t> firstPixel;
    std::vector<std::uint32_t> sizes;
    if (threads <= 1 || pixels < SERIAL_NUMBERING_PIXELS) {
        NumberInOnePass(parent, pixels, firstPixel, sizes);
        regions.regionCount = static_cast<std::int32_t>(firstPixel.size()) - 1;
    } else {
        NumberOnTeam(regions, parent, bandCount, bandBegin, threads, firstPixel, sizes);
    }
    const std::int32_t regionCount = regions.regionCount;
    regions.fillOffsets.assign(static_cast<std::size_t>(regionCount) + 2, 0);
    for (std::int32_t r = 1; r <= regionCount; ++r)
        regions.fillOffsets[static_cast<std::size_t>(r) + 1] =
            regions.fillOffsets[static_cast<std::size_t>(r)] + sizes[static_cast<std::size_t>(r)];
    FillRegions(regions, open, firstPixel, threads);
}

// Adjacent pairs (a, b) in the order an interior row-major scan meets them,
// each pair once: row bands are scanned in parallel, every band keeping its
// own first meetings, and the bands are merged in row order.
void ScanAdjacency(UniformRegions& regions, const UninitializedVector<std::uint8_t>& open) {
    const int rows = regions.rows;
    const int cols = regions.cols;
    const std::int32_t* map = regions.regionMap.data();
    const int interiorRows = std::max(0, rows - 2);
    const int threads = WorkThreads(regions.regionMap.size(), PIXEL_GRAIN);
    // One thread scans all rows as one band: the first meetings in row order
    // are the bands' merged, without a second look-up of every pair.
    const int bandRows = threads > 1 ? BAND_ROWS : std::max(1, interiorRows);
    const int bandCount = std::max(1, (interiorRows + bandRows - 1) / bandRows);
    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> bands(static_cast<std::size_t>(bandCount));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int band = 0; band < bandCount; ++band) {
        const int y0 = 1 + band * bandRows;
        const int y1 = std::min(1 + interiorRows, y0 + bandRows);
        auto& found = bands[static_cast<std::size_t>(band)];
        PairSet seen(1024);
        // Along a border the same pair comes again and again: the last pair
        // found or met needs no look-up.
        std::int32_t lastA = 0, lastB = 0;
        for (int y = y0; y < y1; ++y) {
            const std::int32_t* row = map + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols);
            const std::uint8_t* bits = open.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols);
            for (int x = 1; x <= cols - 2; ++x) {
                // Pixels open all four ways (and filled) meet no other region:
                // eight of them are passed over at once.
                while (x + 8 <= cols - 1) {
                    std::uint64_t eight;
                    std::memcpy(&eight, bits + x, sizeof eight);
                    if (eight != INSIDE_EIGHT) break;
                    x += 8;
                }
                if (x > cols - 2) break;
                if (bits[x] == INSIDE) continue;
                const std::int32_t a = row[x];
                const std::int32_t around[4] = {row[x - 1], row[x + 1], row[x - cols], row[x + cols]};
                std::int32_t lastAdded = 0;
                for (std::int32_t b : around) {
                    if (b == a || b == lastAdded) continue;
                    lastAdded = b;
                    if (a == lastA && b == lastB) continue;
                    lastA = a;
                    lastB = b;
                    if (seen.Insert(a, b)) found.emplace_back(a, b);
                }
            }
        }
    }
    std::size_t candidates = 0;
    for (const auto& found : bands) candidates += found.size();
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    pairs.reserve(candidates);
    if (bands.size() == 1) {
        pairs.swap(bands[0]);
    } else {
        PairSet seen(candidates);
        for (auto& found : bands) {
            for (const auto& pair : found)
                if (seen.Insert(pair.first, pair.second)) pairs.push_back(pair);
            std::vector<std::pair<std::int32_t, std::int32_t>>().swap(found);
        }
    }

    // Lists by region, each in the order of discovery.
    const auto slots = static_cast<std::size_t>(regions.regionCount) + 2;
    regions.neighbourOffsets.assign(slots, 0);
    regions.lowerOffsets.assign(slots, 0);
    for (const auto& [a, b] : pairs) {
        ++regions.neighbourOffsets[static_cast<std::size_t>(a) + 1];
        if (b < a) ++regions.lowerOffsets[static_cast<std::size_t>(a) + 1];
    }
    for (std::size_t r = 1; r + 1 < slots; ++r) {
        regions.neighbourOffsets[r + 1] += regions.neighbourOffsets[r];
        regions.lowerOffsets[r + 1] += regions.lowerOffsets[r];
    }
    regions.neighbourIds.resize(static_cast<std::size_t>(regions.neighbourOffsets.back()));
    regions.lowerIds.resize(static_cast<std::size_t>(regions.lowerOffsets.back()));
    std::vector<std::int32_t> nextAll(regions.neighbourOffsets.begin(), regions.neighbourOffsets.end());
    std::vector<std::int32_t> nextLower(regions.lowerOffsets.begin(), regions.lowerOffsets.end());
    for (const auto& [a, b] : pairs) {
        regions.neighbourIds[static_cast<std::size_t>(nextAll[static_cast<std::size_t>(a)]++)] = b;
        if (b < a) regions.lowerIds[static_cast<std::size_t>(nextLower[static_cast<std::size_t>(a)]++)] = b;
    }
}

// `release` is called once the picture has been compared, when only the open
// directions are needed any more.
template <typename Same, typename Release>
UniformRegions Extract(int rows, int cols, const Same& same, const Release& release, const Alongside& alongside) {
    UniformRegions regions;
    if (rows <= 0 || cols <= 0) {
        if (alongside) alongside();
        return regions;
    }
    regions.rows = rows;
    regions.cols = cols;
    UninitializedVector<std::uint8_t> open = OpenDirections(rows, cols, same, alongside);
    release();
    FloodFill(regions, open);
    ScanAdjacency(regions, open);
    UninitializedVector<std::uint8_t>().swap(open);
    return regions;
}

}  // namespace

namespace {

auto SameColour(float* const* data) {
    return [data](int x0, int y0, int x1, int y1) {
        const float* a = data[y0] + 3 * x0;
        const float* b = data[y1] + 3 * x1;
        return (a[0] == b[0]) & (a[1] == b[1]) & (a[2] == b[2]);
    };
}

}  // namespace

UniformRegions ExtractUniformRegions(const CImage& segmented, const Alongside& alongside) {
    if (!segmented.data || segmented.color != COLOR_RGB) return Extract(0, 0, SameColour(nullptr), [] {}, alongside);
    return Extract(segmented.rows, segmented.cols, SameColour(segmented.data), [] {}, alongside);
}

UniformRegions ExtractUniformRegions(std::unique_ptr<CImage> segmented, const Alongside& alongside) {
    if (!segmented || !segmented->data || segmented->color != COLOR_RGB)
        return Extract(0, 0, SameColour(nullptr), [] {}, alongside);
    return Extract(segmented->rows, segmented->cols, SameColour(segmented->data), [&segmented] { segmented.reset(); },
                   alongside);
}

UniformRegions ExtractLabelRegions(std::span<const std::int32_t> labels, int rows, int cols, const Alongside& alongside) {
    if (rows <= 0 || cols <= 0 || labels.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
        return Extract(0, 0, SameColour(nullptr), [] {}, alongside);
    const std::int32_t* data = labels.data();
    const auto width = static_cast<std::size_t>(cols);
    return Extract(rows, cols, [data, width](int x0, int y0, int x1, int y1) {
        return data[static_cast<std::size_t>(y0) * width + static_cast<std::size_t>(x0)] ==
               data[static_cast<std::size_t>(y1) * width + static_cast<std::size_t>(x1)];
    }, [] {}, alongside);
}

RegionStatistics ComputeRegionStatistics(const UniformRegions& regions, const CImage& image, const Alongside& alongside) {
    RegionStatistics statistics;
    const auto count = static_cast<std::size_t>(regions.regionCount);
    statistics.histograms.resize(count);
    statistics.occupied.resize(count);
    statistics.meanRed.assign(count, 0.0f);
    statistics.meanGreen.assign(count, 0.0f);
    statistics.meanBlue.assign(count, 0.0f);
    const bool colour = image.color == COLOR_RGB;
    const auto cols = static_cast<std::uint32_t>(regions.cols);
    const std::size_t channels = colour ? 3 : 1;
    // Rows laid end to end (as the readers make them) are indexed by pixel
    // directly, without a division per pixel.
    bool contiguous = regions.rows > 0 && image.data;
    for (int y = 1; contiguous && y < regions.rows; ++y)
        contiguous = image.data[y] == image.data[0] + static_cast<std::size_t>(y) * cols * channels;
    const int threads = std::min(WorkThreads(regions.fillOrder.size(), PIXEL_GRAIN), WorkThreads(count, FILLED_REGION_GRAIN));
    // Regions are independent: each is summed by one thread in its fill order.
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        if (alongside) {
#pragma omp single nowait
            alongside();
        }
#pragma omp for schedule(dynamic, 8) nowait
    for (int r = 1; r <= regions.regionCount; ++r) {
        const auto index = static_cast<std::size_t>(r - 1);
        RegionHistogram& bins = statistics.histograms[index];
        bins.fill(0.0f);
        bins[0] = static_cast<float>(r);
        const std::uint32_t begin = regions.fillOffsets[static_cast<std::size_t>(r)];
        const std::uint32_t end = regions.fillOffsets[static_cast<std::size_t>(r) + 1];
        float first = 0.0f;
        float second = 0.0f;
        float third = 0.0f;
        for (std::uint32_t k = begin; k < end; ++k) {
            const std::uint32_t pixel = regions.fillOrder[k];
            const float* sample = contiguous ? image.data[0] + pixel * channels
                                             : image.data[pixel / cols] + (pixel % cols) * channels;
            if (colour) {
                bins[static_cast<std::size_t>(1 + HistogramIndex(sample[0]))] += 1.0f;
                bins[static_cast<std::size_t>(GREEN_BINS_START + HistogramIndex(sample[1]))] += 1.0f;
                bins[static_cast<std::size_t>(BLUE_BINS_START + HistogramIndex(sample[2]))] += 1.0f;
                first += sample[0];
                second += sample[1];
                third += sample[2];
            } else {
                bins[static_cast<std::size_t>(1 + HistogramIndex(sample[0]))] += 1.0f;
                first += sample[0];
            }
        }
        const float pixelCount = static_cast<float>(end - begin);
        for (std::size_t b = 1; b < HISTOGRAM_BINS; ++b) bins[b] = bins[b] / pixelCount;
        OccupiedBins& occupied = statistics.occupied[index];
        for (std::size_t word = 0; word < occupied.size(); ++word) {
            std::uint64_t set = 0;
            for (std::size_t bit = 0; bit < 64; ++bit)
                set |= static_cast<std::uint64_t>(bins[1 + 64 * word + bit] != 0.0f) << bit;
            occupied[word] = set;
        }
        statistics.meanRed[index] = first / pixelCount;
        if (colour) {
            statistics.meanGreen[index] = second / pixelCount;
            statistics.meanBlue[index] = third / pixelCount;
        }
    }
    }
    return statistics;
}

float HistogramDistance(const RegionHistogram& ha, const RegionHistogram& hb) {
    float sum = 0.0f;
    for (std::size_t j = 1; j < HISTOGRAM_BINS; ++j) {
        const float m = static_cast<float>(static_cast<double>(ha[j] + hb[j]) * 0.5);
        if (m != 0.0f) {
            const float d = ha[j] - m;
            sum = sum + d * d / m;
        }
    }
    return sum * 255.0f;
}

// Bins empty on both sides add nothing (their mean is 0 and skipped), so only
// the bins either region holds are visited, in the same ascending order.
float HistogramDistance(const RegionHistogram& ha, const OccupiedBins& oa, const RegionHistogram& hb,
                        const OccupiedBins& ob) {
    float sum = 0.0f;
    for (std::size_t word = 0; word < oa.size(); ++word) {
        for (std::uint64_t set = oa[word] | ob[word]; set != 0; set &= set - 1) {
            const std::size_t j = 1 + 64 * word + static_cast<std::size_t>(std::countr_zero(set));
            const float m = static_cast<float>(static_cast<double>(ha[j] + hb[j]) * 0.5);
            if (m != 0.0f) {
                const float d = ha[j] - m;
                sum = sum + d * d / m;
            }
        }
    }
    return sum * 255.0f;
}

namespace {

// distance(a, b) of regions a + 1 and b + 1 for every lower-neighbour entry.
template <typename Distance>
std::vector<float> LinkWeightsBy(std::span<const std::int32_t> lowerOffsets, std::span<const std::int32_t> lowerIds,
                                 const GreyStatistics& statistics, const Distance& distance) {
    std::vector<float> weights(lowerIds.size());
    const int regionCount = static_cast<int>(lowerOffsets.size()) - 2;
    const int threads = WorkThreads(lowerIds.size(), REGION_GRAIN);
#pragma omp parallel for schedule(dynamic, 64) num_threads(threads) if (threads > 1)
    for (int r = 1; r <= regionCount; ++r) {
        const auto a = static_cast<std::size_t>(r - 1);
        for (auto k = lowerOffsets[static_cast<std::size_t>(r)]; k < lowerOffsets[static_cast<std::size_t>(r) + 1]; ++k) {
            const auto b = static_cast<std::size_t>(lowerIds[static_cast<std::size_t>(k)] - 1);
            weights[static_cast<std::size_t>(k)] = LinkWeightOf(distance(a, b), statistics);
        }
    }
    return weights;
}

}  // namespace

std::vector<float> PairLinkWeights(std::span<const std::int32_t> lowerOffsets, std::span<const std::int32_t> lowerIds,
                                   const RegionStatistics& regions, const GreyStatistics& statistics) {
    return LinkWeightsBy(lowerOffsets, lowerIds, statistics, [&](std::size_t a, std::size_t b) {
        return HistogramDistance(regions.histograms[a], regions.occupied[a], regions.histograms[b], regions.occupied[b]);
    });
}

std::vector<float> PairLinkWeights(std::span<const std::int32_t> lowerOffsets, std::span<const std::int32_t> lowerIds,
                                   std::span<const RegionHistogram> histograms, const GreyStatistics& statistics) {
    return LinkWeightsBy(lowerOffsets, lowerIds, statistics, [&](std::size_t a, std::size_t b) {
        return HistogramDistance(histograms[a], histograms[b]);
    });
}
