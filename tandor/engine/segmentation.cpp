/*
 * Labels the uniform regions of a companion image as object or background and paints the object
 * ones into a result picture. ExtractRegions builds the region map, the per-region lists and the
 * statistics; PrepareSeedMap provides the map the seeds are painted into; RunGraphCut flattens the
 * lists into tables, classifies regions by their seeds, lets the passes work on regionState and
 * writes the picture. Regions are numbered from 1 throughout, and these numbers tie the map, the
 * lists and the states together. RunGraphCut gives up the region map at its end, so another run
 * needs ExtractRegions first.
 */
#include "segmentation.h"

#include "framework/message.h"
#include "work_threads.h"

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The first snprintf only measures and the second writes. The size passed is one more than the
// string's length because snprintf also writes the terminator, which lands on the string's own. A
// failed measurement gives an empty string. The format must take exactly one string argument.
std::string Format(const char* format, const std::string& text) {
    const int length = std::snprintf(nullptr, 0, format, text.c_str());
    std::string result(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(result.data(), result.size() + 1, format, text.c_str());
    return result;
}

}  // namespace

Segmentation::Segmentation(MyImage* documentImage) : image(documentImage) {}

// The lists hold raw pointers to lists made with new in ExtractRegions, and this class owns them.
Segmentation::~Segmentation() {
    DeleteEntries(regions);
    DeleteEntries(lowerNeighbours);
    DeleteEntries(neighbours);
}

// Leaves the list empty, not just its entries deleted, so calling it again, as the release methods
// and the destructor do, deletes nothing twice.
void Segmentation::DeleteEntries(MyList<PointList*>& lists) {
    while (!lists.IsEmpty()) delete lists.RemoveLast();
}

void Segmentation::DeleteEntries(MyList<IndexList*>& lists) {
    while (!lists.IsEmpty()) delete lists.RemoveLast();
}

// Points outside the image are refused here because PaintAndClassifySeeds later indexes the maps
// directly with the seeds' coordinates. The result speaks only of the position: a label that is
// neither object nor background stores nothing and still returns true.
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
        // Without a segImage, SegmentedImageFits is false, so ExtractRegions builds nothing from
        // the refused picture.
        segImage.reset();
        return false;
    }
    return true;
}

std::string OpenFailureText(const std::string& fileName) {
    return Format("Can't open image %s \n(it might be a type problem)", fileName);
}

// Colour is tested before size when choosing the message, so a grey companion of the wrong size is
// reported as grey, with both sizes named.
std::string SegmentedImageProblem(const CImage& image, const CImage& segmented, const std::string& fileName) {
    const bool fits = segmented.data && segmented.color == COLOR_RGB && image.data &&
                      (image.color == COLOR_GREY || image.color == COLOR_RGB) && segmented.cols == image.cols &&
                      segmented.rows == image.rows;
    if (fits) return {};
    const std::string imageSize = std::to_string(image.cols) + " x " + std::to_string(image.rows);
    const std::string segSize = std::to_string(segmented.cols) + " x " + std::to_string(segmented.rows);
    if (segmented.color != COLOR_RGB)
        return "The pre-segmented image " + fileName + " (" + segSize +
               ") is a grey image; it must be a colour image of the image's size (" + imageSize + ").";
    return "The pre-segmented image " + fileName + " is " + segSize + " pixels, the image is " + imageSize +
           "; they must have the same size.";
}

// Checks again what was checked on opening, since image and segImage are public members and can
// change between the calls.
bool Segmentation::SegmentedImageFits() const {
    return segImage && image && SegmentedImageProblem(*image, *segImage, segFileName).empty();
}

// If the companion does not fit, this returns before anything is cleared, so the lists and states
// of an earlier run stay as they were.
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

    // The regions are found in flat arrays (the region map doubles as the
    // fill's visit marks) and handed to the engine's lists.
    UniformRegions found = ExtractUniformRegions(*segImage);
    regionMap.Allocate(segHeight, segWidth);
    const auto cols = static_cast<std::size_t>(segWidth);
    // The flat map stores row y from entry y * cols, so with 5 columns row 2 starts at entry 10;
    // the target is addressed row by row.
    for (int y = 0; y < segHeight; ++y)
        std::memcpy(regionMap[y], found.regionMap.data() + static_cast<std::size_t>(y) * cols, cols * sizeof(std::int32_t));
    // Swapping with an empty vector frees the memory now, where clear() would keep it. From here
    // on, code that uses found has to do without its region map.
    UninitializedVector<std::int32_t>().swap(found.regionMap);

    const int regionCount = found.regionCount;
    // Appending in number order puts region r at position r, which the lookups by Get(r) rely on.
    for (int r = 1; r <= regionCount; ++r) {
        auto* pixels = new PointList;
        regions.Append(pixels);
        // Region r owns the entries of fillOrder from fillOffsets[r] up to, but not including,
        // fillOffsets[r + 1].
        const auto end = found.fillOffsets[static_cast<std::size_t>(r) + 1];
        for (auto k = found.fillOffsets[static_cast<std::size_t>(r)]; k < end; ++k) {
            // A pixel is a flat index: with 10 columns, 37 becomes x = 7, y = 3.
            const std::uint32_t pixel = found.fillOrder[k];
            pixels->Append(static_cast<std::int32_t>(pixel % cols), static_cast<std::int32_t>(pixel / cols));
        }
    }
    for (int r = 1; r <= regionCount; ++r) regionIds.Append(r);
    // Both lists of a region begin with its own number, followed by the neighbours;
    // BuildRegionTables skips that first entry.
    for (int r = 1; r <= regionCount; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        auto* lower = new IndexList;
        lower->Append(r);
        for (auto k = found.lowerOffsets[ri]; k < found.lowerOffsets[ri + 1]; ++k)
            lower->Append(found.lowerIds[static_cast<std::size_t>(k)]);
        lowerNeighbours.Append(lower);
        auto* all = new IndexList;
        all->Append(r);
        for (auto k = found.neighbourOffsets[ri]; k < found.neighbourOffsets[ri + 1]; ++k)
            all->Append(found.neighbourIds[static_cast<std::size_t>(k)]);
        neighbours.Append(all);
    }
    // One slot more than there are regions, so that a region's number is its index; slot 0 belongs
    // to none. A non-empty vector also tells RunGraphCut that regions have been extracted.
    regionState.assign(static_cast<std::size_t>(regionCount) + 1, REGION_UNREACHED);

    // The regions come from the companion but the colours from the document image; the equal sizes
    // checked above make the pixel indices valid in both.
    RegionStatistics statistics = ComputeRegionStatistics(found, *image);
    histograms = std::move(statistics.histograms);
    meanRed = std::move(statistics.meanRed);
    meanGreen = std::move(statistics.meanGreen);
    meanBlue = std::move(statistics.meanBlue);
}

// The caller must keep both numbers between 1 and the region count; histograms count from 0, so
// region 1 reads entry 0.
float Segmentation::RegionDistance(int a, int b) const {
    // With regionIds = [1..N] a region's position in it is its number.
    return HistogramDistance(histograms[static_cast<std::size_t>(a - 1)], histograms[static_cast<std::size_t>(b - 1)]);
}

// Flattens the neighbour lists into one id array with offsets per region, so it has to run before
// ReleaseRegions and ReleaseSeedMap delete those lists.
RegionTables Segmentation::BuildRegionTables() const {
    RegionTables tables;
    const int regionCount = static_cast<int>(lowerNeighbours.GetCount());
    tables.regionCount = regionCount;
    tables.colour = image->color == COLOR_RGB;
    // Slots run from 0 to the region count plus 1, so region r always ends at offset r + 1. With
    // three regions and neighbours 1: {2, 3}, 2: {1}, 3: {1}, the ids are 2, 3, 1, 1 and the
    // offsets 0, 0, 2, 3, 4.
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
    // Makes slot 0, which no region uses, an empty range.
    tables.neighbourOffsets[0] = tables.neighbourOffsets[1];
    tables.lowerOffsets[0] = tables.lowerOffsets[1];
    tables.neighbourOffsets[slots - 1] = static_cast<std::int32_t>(tables.neighbourIds.size());
    tables.lowerOffsets[slots - 1] = static_cast<std::int32_t>(tables.lowerIds.size());

    // Reads the finished lower offsets and ids, so the closing entries above must be set first.
    tables.lowerWeights = PairLinkWeights(tables.lowerOffsets, tables.lowerIds, histograms, InteriorGreyStatistics(*image));
    tables.meanRed = meanRed;
    tables.meanGreen = meanGreen;
    tables.meanBlue = meanBlue;
    return tables;
}

void Segmentation::RunGraphCut() {
    // Cleared first, so that the early return below does not leave a true from an earlier run.
    resultWritten = false;
    // Nothing to cut without the regions and the seed map of this run.
    if (regionState.empty() || !seedMap.IsAllocated() || !regionMap.IsAllocated()) return;
    const RegionTables tables = BuildRegionTables();
    PaintAndClassifySeeds();
    GraphCutPasses passes(tables, smoothnessWeight, passStrategy);
    // The spans point straight into the two lists, which therefore must not change until Run
    // returns; they are emptied only after the result is written.
    const PassOutcome outcome =
        passes.Run(regionState, std::span<const std::int32_t>(objectRegions.begin(), objectRegions.end()),
                   std::span<const std::int32_t>(backgroundRegions.begin(), backgroundRegions.end()), arcHint);
    // Carried over to the next run as its starting hint; PrepareSeedMap sets it back to 0.
    arcHint = outcome.arcHint;
    // Values that this run did not compute keep what they held before.
    if (outcome.linked) linkWeight = outcome.linkWeight;
    if (outcome.nearestComputed) {
        nearestObjectDistance = outcome.nearestObjectDistance;
        nearestBackgroundDistance = outcome.nearestBackgroundDistance;
    }
    WriteResult();
    while (!objectRegions.IsEmpty()) objectRegions.RemoveLast();
    while (!backgroundRegions.IsEmpty()) backgroundRegions.RemoveLast();
    while (!unseededRegions.IsEmpty()) unseededRegions.RemoveLast();
    // WriteResult still reads the map, so it goes last. The region lists above are emptied because
    // PaintAndClassifySeeds appends to them in the next run.
    regionMap.Release();
}

void Segmentation::PrepareSeedMap() {
    arcHint = 0;
    seedMap.Allocate(image->height, image->width);
}

// Background is painted after object, so a pixel marked as both counts as background. A region
// holding both kinds takes the label of the first marked pixel in its fill order: unmarked,
// background, object makes it a background region.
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
    // Sets only the seeded regions; the others keep the state they had, REGION_UNREACHED after
    // ExtractRegions.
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
    const int threads = WorkThreads(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), PIXEL_GRAIN);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    // Each thread writes its own rows of the result and only reads the shared maps and states.
    for (int y = 0; y < height; ++y) {
        const std::int32_t* owner = regionMap[y];
        const float* in = image->data[y];
        float* out = result.data[y];
        for (int x = 0; x < width; ++x, out += 3) {
            // Everything but REGION_OBJECT turns white, so regions still unreached or pending are
            // shown like background.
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

// Clearing regionState also makes a later RunGraphCut return early. The neighbours lists stay
// until ReleaseSeedMap.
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
