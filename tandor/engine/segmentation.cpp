#include "segmentation.h"

#include "framework/message.h"

#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <vector>

namespace {

// 4-neighbourhood in the engine's fixed order; index 0 is the pixel itself.
constexpr int OFFSET_DX[5] = {0, -1, 1, 0, 0};
constexpr int OFFSET_DY[5] = {0, 0, 0, -1, 1};

constexpr int GREEN_BINS_START = 257;
constexpr int BLUE_BINS_START = 513;

// Sample value to histogram index, 0..255. Samples of other pixel types (or
// not-a-number) would otherwise index outside the region's array.
inline int HistogramIndex(float sample) {
    if (!(sample >= 0.0f)) return 0;
    if (sample >= 256.0f) return 255;
    return static_cast<int>(sample);
}

inline bool SameColour(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

std::string Format(const char* format, const std::string& text) {
    const int length = std::snprintf(nullptr, 0, format, text.c_str());
    std::string result(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(result.data(), result.size() + 1, format, text.c_str());
    return result;
}

}  // namespace

Segmentation::Segmentation(MyImage* documentImage) : image(documentImage) {}

Segmentation::~Segmentation() {
    DeleteEntries(regions);
    DeleteEntries(lowerNeighbours);
    DeleteEntries(neighbours);
}

void Segmentation::DeleteEntries(MyList<PointList*>& lists) {
    while (!lists.IsEmpty()) delete lists.RemoveLast();
}

void Segmentation::DeleteEntries(MyList<IndexList*>& lists) {
    while (!lists.IsEmpty()) delete lists.RemoveLast();
}

bool Segmentation::AddSeed(Point point, int label) {
    if (!image->Contains(point)) return false;
    if (label == SEED_OBJECT)
        objectSeeds.Append(point);
    else if (label == SEED_BACKGROUND)
        backgroundSeeds.Append(point);
    return true;
}

bool Segmentation::OpenSegmentedImage(const std::string& fileName) {
    segFileName = fileName;
    segImage = std::make_unique<MyImage>();
    if (segImage->Read(fileName) == 0) {
        fw::MessageBox(OpenFailureText(fileName), fw::Buttons::Ok, fw::Icon::Error);
        return false;
    }
    // Every stage reads three samples a pixel over the document image's size:
    // anything else must be refused here, before a stage runs.
    if (const std::string problem = SegmentedImageProblem(*image, *segImage, fileName); !problem.empty()) {
        fw::MessageBox(problem, fw::Buttons::Ok, fw::Icon::Error);
        segImage.reset();
        return false;
    }
    return true;
}

std::string OpenFailureText(const std::string& fileName) {
    return Format("Can't open image %s \n(it might be a type problem)", fileName);
}

std::string SegmentedImageProblem(const MyImage& image, const MyImage& segmented, const std::string& fileName) {
    const bool fits = segmented.data && segmented.color == COLOR_RGB && image.data &&
                      (image.color == COLOR_GREY || image.color == COLOR_RGB) && segmented.width == image.width &&
                      segmented.height == image.height;
    if (fits) return {};
    const std::string imageSize = std::to_string(image.width) + " x " + std::to_string(image.height);
    const std::string segSize = std::to_string(segmented.width) + " x " + std::to_string(segmented.height);
    if (segmented.color != COLOR_RGB)
        return "The pre-segmented image " + fileName + " (" + segSize +
               ") is a grey image; it must be a colour image of the image's size (" + imageSize + ").";
    return "The pre-segmented image " + fileName + " is " + segSize + " pixels, the image is " + imageSize +
           "; they must have the same size.";
}

bool Segmentation::SegmentedImageFits() const {
    return segImage && image && SegmentedImageProblem(*image, *segImage, segFileName).empty();
}

void Segmentation::ExtractRegions() {
    fw::Trace(image->color == COLOR_RGB ? "color image!\n" : "gray image!\n");
    if (!SegmentedImageFits()) return;
    // Lists left by a run that skipped its clean-up are replaced, not extended.
    DeleteEntries(regions);
    while (!regionIds.IsEmpty()) regionIds.RemoveLast();
    DeleteEntries(lowerNeighbours);
    DeleteEntries(neighbours);
    segWidth = segImage->width;
    segHeight = segImage->height;
    regionMap.Allocate(segHeight, segWidth);

    // The region map doubles as the fill's visit marks: a pixel is visited
    // once it carries its region's number, which is what the map must hold.
    FloodFillRegions();

    const int regionCount = static_cast<int>(regions.GetCount());
    for (int r = 1; r <= regionCount; ++r) regionIds.Append(r);
    for (int r = 1; r <= regionCount; ++r) {
        auto* lower = new IndexList;
        lower->Append(r);
        lowerNeighbours.Append(lower);
        auto* all = new IndexList;
        all->Append(r);
        neighbours.Append(all);
    }
    ScanAdjacency();
    regionState.assign(static_cast<std::size_t>(regionCount) + 1, REGION_UNREACHED);

    ComputeStatistics();
}

void Segmentation::FloodFillRegions() {
    const int width = image->width;
    const int height = image->height;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

    // One byte a pixel, made in a single sequential pass: bit k - 1 says that
    // neighbour k lies inside and has this pixel's colour; the top bit marks
    // the pixel visited. Every pixel a fill reaches has the colour of the
    // region's first pixel, so "same colour as this pixel" is the test of the
    // fill, and the fill no longer strides through the colour samples.
    constexpr std::uint8_t LEFT = 1, RIGHT = 2, UP = 4, DOWN = 8, VISITED = 0x80;
    std::vector<std::uint8_t> open(pixels, 0);
    for (int y = 0; y < height; ++y) {
        const float* row = segImage->data[y];
        const float* below = y + 1 < height ? segImage->data[y + 1] : nullptr;
        std::uint8_t* bits = open.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            if (x + 1 < width && SameColour(row + 3 * x, row + 3 * x + 3)) {
                bits[x] |= RIGHT;
                bits[x + 1] |= LEFT;
            }
            if (below && SameColour(row + 3 * x, below + 3 * x)) {
                bits[x] |= DOWN;
                bits[x + width] |= UP;
            }
        }
    }
    const std::uint8_t directionBit[5] = {0, LEFT, RIGHT, UP, DOWN};

    long long remaining = static_cast<long long>(pixels);
    MyStack<Point> stack;
    // Every pixel before the last region's first pixel is visited already.
    std::size_t start = 0;
    while (remaining > 0) {
        while (open[start] & VISITED) ++start;
        const int x0 = static_cast<int>(start % static_cast<std::size_t>(width));
        const int y0 = static_cast<int>(start / static_cast<std::size_t>(width));
        auto* region = new PointList;
        regions.Append(region);
        const int number = static_cast<int>(regions.GetCount());
        region->Append(x0, y0);

        stack.Push(x0, y0);
        open[start] |= VISITED;
        regionMap[y0][x0] = number;
        --remaining;
        while (!stack.IsEmpty()) {
            scanPoint = stack.Pop();
            const std::uint8_t bits = open[static_cast<std::size_t>(scanPoint.y) * width + scanPoint.x];
            for (int k = 1; k <= 4; ++k) {
                if (!(bits & directionBit[k])) continue;
                probePoint = Point{scanPoint.x + OFFSET_DX[k], scanPoint.y + OFFSET_DY[k]};
                std::uint8_t& mark = open[static_cast<std::size_t>(probePoint.y) * width + probePoint.x];
                if (mark & VISITED) continue;
                mark |= VISITED;
                stack.Push(probePoint);
                regionMap[probePoint.y][probePoint.x] = number;
                --remaining;
                region->Append(probePoint);
            }
        }
    }
}

void Segmentation::ScanAdjacency() {
    // A region first met as b for a goes into neighbours[a], and into
    // lowerNeighbours[a] as well when b < a: one search serves both lists.
    // Short lists are searched; a region with many neighbours (a background
    // around hundreds of superpixels) gets its pairs in a hash set instead,
    // so that the scan stays linear in the pixels. Order and content are those
    // of the search.
    constexpr std::uint32_t SEARCHED_LENGTH = 32;
    std::vector<std::uint8_t> hashed(regions.GetCount() + 1, 0);
    std::unordered_set<std::uint64_t> knownPairs;
    auto pairKey = [](int a, int b) { return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint32_t>(b); };
    for (int y = 1; y <= segHeight - 2; ++y) {
        for (int x = 1; x <= segWidth - 2; ++x) {
            const int a = regionMap[y][x];
            IndexList* all = nullptr;
            int lastAdded = 0;
            for (int k = 1; k <= 4; ++k) {
                const int b = regionMap[y + OFFSET_DY[k]][x + OFFSET_DX[k]];
                if (b == a || b == lastAdded) continue;
                lastAdded = b;
                if (!all) all = neighbours.Get(static_cast<std::uint32_t>(a));
                if (hashed[static_cast<std::size_t>(a)]) {
                    if (!knownPairs.insert(pairKey(a, b)).second) continue;
                } else {
                    bool known = false;
                    for (const std::int32_t* it = all->begin() + 1; it != all->end(); ++it) {
                        if (*it == b) {
                            known = true;
                            break;
                        }
                    }
                    if (known) continue;
                    if (all->GetCount() >= SEARCHED_LENGTH) {
                        hashed[static_cast<std::size_t>(a)] = 1;
                        for (const std::int32_t* it = all->begin() + 1; it != all->end(); ++it)
                            knownPairs.insert(pairKey(a, *it));
                        knownPairs.insert(pairKey(a, b));
                    }
                }
                all->Append(b);
                if (b < a) lowerNeighbours.Get(static_cast<std::uint32_t>(a))->Append(b);
            }
        }
    }
}

void Segmentation::ComputeStatistics() {
    // Histograms and means in one walk over each region's pixels; every sum
    // is its own float, added in the pixels' list order.
    const int regionCount = static_cast<int>(regions.GetCount());
    histograms.assign(static_cast<std::size_t>(regionCount), RegionHistogram{});
    meanRed.assign(static_cast<std::size_t>(regionCount), 0.0f);
    meanGreen.assign(static_cast<std::size_t>(regionCount), 0.0f);
    meanBlue.assign(static_cast<std::size_t>(regionCount), 0.0f);
    const bool colour = image->color == COLOR_RGB;
    for (int r = 1; r <= regionCount; ++r) {
        const auto index = static_cast<std::size_t>(r - 1);
        RegionHistogram& bins = histograms[index];
        bins[0] = static_cast<float>(regionIds.Get(static_cast<std::uint32_t>(r)));
        const PointList& pixels = *regions.Get(static_cast<std::uint32_t>(r));
        float first = 0.0f;
        float second = 0.0f;
        float third = 0.0f;
        for (const Point& p : pixels) {
            const float* row = image->data[p.y];
            if (colour) {
                const float* sample = row + 3 * p.x;
                bins[1 + HistogramIndex(sample[0])] += 1.0f;
                bins[GREEN_BINS_START + HistogramIndex(sample[1])] += 1.0f;
                bins[BLUE_BINS_START + HistogramIndex(sample[2])] += 1.0f;
                first += sample[0];
                second += sample[1];
                third += sample[2];
            } else {
                bins[1 + HistogramIndex(row[p.x])] += 1.0f;
                first += row[p.x];
            }
        }
        const float pixelCount = static_cast<float>(pixels.GetCount());
        for (int b = 1; b < HISTOGRAM_BINS; ++b) bins[b] = bins[b] / pixelCount;
        meanRed[index] = first / pixelCount;
        if (colour) {
            meanGreen[index] = second / pixelCount;
            meanBlue[index] = third / pixelCount;
        }
    }
}

float Segmentation::RegionDistance(int a, int b) const {
    // With regionIds = [1..N] a region's position in it is its number.
    const RegionHistogram& ha = histograms[static_cast<std::size_t>(a - 1)];
    const RegionHistogram& hb = histograms[static_cast<std::size_t>(b - 1)];
    float sum = 0.0f;
    for (int j = 1; j < HISTOGRAM_BINS; ++j) {
        const float m = static_cast<float>(static_cast<double>(ha[j] + hb[j]) * 0.5);
        if (m != 0.0f) {
            const float d = ha[j] - m;
            sum = sum + d * d / m;
        }
    }
    return sum * 255.0f;
}

RegionTables Segmentation::BuildRegionTables() const {
    RegionTables tables;
    const int regionCount = static_cast<int>(lowerNeighbours.GetCount());
    tables.regionCount = regionCount;
    tables.colour = image->color == COLOR_RGB;
    const auto slots = static_cast<std::size_t>(regionCount) + 2;
    tables.neighbourOffsets.assign(slots, 0);
    tables.lowerOffsets.assign(slots, 0);
    for (int r = 1; r <= regionCount; ++r) {
        const IndexList& all = *neighbours.Get(static_cast<std::uint32_t>(r));
        const IndexList& lower = *lowerNeighbours.Get(static_cast<std::uint32_t>(r));
        tables.neighbourOffsets[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(tables.neighbourIds.size());
        tables.neighbourIds.insert(tables.neighbourIds.end(), all.begin() + 1, all.end());
        tables.lowerOffsets[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(tables.lowerIds.size());
        tables.lowerIds.insert(tables.lowerIds.end(), lower.begin() + 1, lower.end());
    }
    tables.neighbourOffsets[0] = tables.neighbourOffsets[1];
    tables.lowerOffsets[0] = tables.lowerOffsets[1];
    tables.neighbourOffsets[slots - 1] = static_cast<std::int32_t>(tables.neighbourIds.size());
    tables.lowerOffsets[slots - 1] = static_cast<std::int32_t>(tables.lowerIds.size());

    const GreyStatistics statistics = InteriorGreyStatistics(*image);
    tables.lowerWeights.resize(tables.lowerIds.size());
    for (int r = 1; r <= regionCount; ++r) {
        for (auto k = tables.lowerOffsets[static_cast<std::size_t>(r)]; k < tables.lowerOffsets[static_cast<std::size_t>(r) + 1]; ++k) {
            const auto b = static_cast<std::uint32_t>(tables.lowerIds[static_cast<std::size_t>(k)]);
            const float distance = RegionDistance(regionIds.Get(static_cast<std::uint32_t>(r)), regionIds.Get(b));
            tables.lowerWeights[static_cast<std::size_t>(k)] = LinkWeightOf(distance, statistics);
        }
    }
    tables.meanRed = meanRed;
    tables.meanGreen = meanGreen;
    tables.meanBlue = meanBlue;
    return tables;
}

void Segmentation::RunGraphCut() {
    resultWritten = false;
    // Nothing to cut without the regions and the seed map of this run.
    if (regionState.empty() || !seedMap.IsAllocated() || !regionMap.IsAllocated()) return;
    const RegionTables tables = BuildRegionTables();
    PaintAndClassifySeeds();
    GraphCutPasses passes(tables, smoothnessWeight, passStrategy);
    const PassOutcome outcome =
        passes.Run(regionState, std::span<const std::int32_t>(objectRegions.begin(), objectRegions.end()),
                   std::span<const std::int32_t>(backgroundRegions.begin(), backgroundRegions.end()), arcHint);
    arcHint = outcome.arcHint;
    if (outcome.linked) linkWeight = outcome.linkWeight;
    if (outcome.nearestComputed) {
        nearestObjectDistance = outcome.nearestObjectDistance;
        nearestBackgroundDistance = outcome.nearestBackgroundDistance;
    }
    WriteResult();
    while (!objectRegions.IsEmpty()) objectRegions.RemoveLast();
    while (!backgroundRegions.IsEmpty()) backgroundRegions.RemoveLast();
    while (!unseededRegions.IsEmpty()) unseededRegions.RemoveLast();
    regionMap.Release();
}

void Segmentation::PrepareSeedMap() {
    arcHint = 0;
    seedMap.Allocate(image->height, image->width);
}

void Segmentation::PaintAndClassifySeeds() {
    for (const Point& p : objectSeeds) seedMap[p.y][p.x] = SEED_OBJECT;
    for (const Point& p : backgroundSeeds) seedMap[p.y][p.x] = SEED_BACKGROUND;

    // Only a region that holds a seed pixel has its pixels walked for the
    // first one in fill order; every other region is unseeded.
    const auto regionCount = regionIds.GetCount();
    std::vector<std::uint8_t> holdsSeed(static_cast<std::size_t>(regionCount) + 1, 0);
    for (const Point& p : objectSeeds) holdsSeed[static_cast<std::size_t>(regionMap[p.y][p.x])] = 1;
    for (const Point& p : backgroundSeeds) holdsSeed[static_cast<std::size_t>(regionMap[p.y][p.x])] = 1;
    for (std::uint32_t d = 1; d <= regionCount; ++d) {
        int seed = SEED_NONE;
        if (holdsSeed[d]) {
            for (const Point& p : *regions.Get(d)) {
                seed = seedMap[p.y][p.x];
                if (seed != SEED_NONE) break;
            }
        }
        if (seed == SEED_OBJECT)
            objectRegions.Append(static_cast<std::int32_t>(d));
        else if (seed == SEED_BACKGROUND)
            backgroundRegions.Append(static_cast<std::int32_t>(d));
        else
            unseededRegions.Append(static_cast<std::int32_t>(d));
    }
    for (std::int32_t d : objectRegions) regionState[static_cast<std::size_t>(d)] = REGION_OBJECT;
    for (std::int32_t d : backgroundRegions) regionState[static_cast<std::size_t>(d)] = REGION_BACKGROUND;
}

void Segmentation::WriteResult() {
    const int width = image->width;
    const int height = image->height;
    MyImage result(height, width, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    if (!result.data) {
        // Out of memory for the result (the allocator said so): nothing to write.
        resultWritten = false;
        fw::Trace("Can not write result!\n");
        return;
    }
    // Regions cover every pixel once, so painting row by row through the
    // region map gives the same image as painting region by region, with the
    // memory walked in order.
    const bool colour = image->color == COLOR_RGB;
    for (int y = 0; y < height; ++y) {
        const std::int32_t* owner = regionMap[y];
        const float* in = image->data[y];
        float* out = result.data[y];
        for (int x = 0; x < width; ++x, out += 3) {
            if (regionState[static_cast<std::size_t>(owner[x])] != REGION_OBJECT) {
                out[0] = out[1] = out[2] = 255.0f;
            } else if (colour) {
                out[0] = in[3 * x];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x + 2];
            } else {
                // A grey image has one sample: it goes into all three channels.
                out[0] = out[1] = out[2] = in[x];
            }
        }
    }
    resultWritten = result.WriteImage(resultFileName.c_str()) != 0;
    if (!resultWritten) fw::Trace("Can not write result!\n");
}

void Segmentation::ReleaseRegions() {
    regionState.clear();
    regionState.shrink_to_fit();
    histograms.clear();
    histograms.shrink_to_fit();
    DeleteEntries(regions);
    while (!regionIds.IsEmpty()) regionIds.RemoveLast();
    DeleteEntries(lowerNeighbours);
}

void Segmentation::ReleaseSeedMap() {
    seedMap.Release();
    DeleteEntries(neighbours);
}
