/*
 * Makes a session from an image and a division of it into regions, then answers any number of cuts
 * from the stored tables. The factories check their input, reduce it to one region structure plus
 * the image's interior grey sum, and meet in one build step that moves the region arrays into the
 * session. A cut turns seed pixels into region states, lets the graph-cut passes label the regions
 * in place, and spreads the final states back over the pixels. The sum has to be ready before the
 * build step, which derives the grey variance and from it the link weights.
 */
#include "cut_session.h"

#include "label_colours.h"
#include "pixmill/pages.h"
#include "work_threads.h"
#include "segmentation.h"
#include "slic.h"
#include "uniform_regions.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace {

// Start value for a region's best rank: it is the largest 32-bit number, so the first object seed
// met in a region compares below it and is taken.
constexpr std::uint32_t NO_RANK = std::numeric_limits<std::uint32_t>::max();

// Later code only asks whether the colour kind is COLOR_RGB and treats the rest as grey, so other
// kinds are turned away here.
bool HasPixels(const MyImage& image, std::string& error) {
    if (image.data && image.width > 0 && image.height > 0 && (image.color == COLOR_GREY || image.color == COLOR_RGB))
        return true;
    error = "the image has no pixels to cut";
    return false;
}

}  // namespace

std::unique_ptr<CutSession> CutSession::FromCompanionFile(const MyImage& image, const std::string& path,
                                                          std::string& error) {
    if (!HasPixels(image, error)) return nullptr;
    auto segmented = std::make_unique<MyImage>();
    if (segmented->Read(path) == 0) {
        error = OpenFailureText(path);
        return nullptr;
    }
    if (std::string problem = SegmentedImageProblem(image, *segmented, path); !problem.empty()) {
        error = std::move(problem);
        return nullptr;
    }
    // The grey sum is one serial chain: it runs on a thread of the regions' first team.
    double greySum = 0.0;
    // Ownership moves into the extraction, so `segmented` is null from here on. The callback fills
    // greySum through a reference, and Build needs it on the next line.
    UniformRegions regions = ExtractUniformRegions(std::unique_ptr<CImage>(std::move(segmented)),
                                                   [&] { greySum = InteriorGreySum(image); });
    return Build(image, std::move(regions), greySum, error);
}

std::unique_ptr<CutSession> CutSession::FromSegmentedImage(const MyImage& image, const CImage& segmented,
                                                           std::string& error) {
    if (!HasPixels(image, error)) return nullptr;
    if (std::string problem = SegmentedImageProblem(image, segmented, "in memory"); !problem.empty()) {
        error = std::move(problem);
        return nullptr;
    }
    double greySum = 0.0;
    UniformRegions regions = ExtractUniformRegions(segmented, [&] { greySum = InteriorGreySum(image); });
    return Build(image, std::move(regions), greySum, error);
}

std::unique_ptr<CutSession> CutSession::FromLabels(const MyImage& image, std::span<const std::int32_t> labels,
                                                   std::string& error) {
    if (!HasPixels(image, error)) return nullptr;
    // Multiplied as size_t because the product of two ints can pass the int range: 50000 x 50000
    // is 2,500,000,000, above 2,147,483,647.
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (labels.size() != pixels) {
        error = "the label array has " + std::to_string(labels.size()) + " entries, the image " +
                std::to_string(pixels) + " pixels";
        return nullptr;
    }
    double greySum = 0.0;
    // Rows go before columns here, hence height before width.
    UniformRegions regions =
        ExtractLabelRegions(labels, image.height, image.width, [&] { greySum = InteriorGreySum(image); });
    return Build(image, std::move(regions), greySum, error);
}

std::unique_ptr<CutSession> CutSession::FromSuperpixels(const MyImage& image, int regions, std::string& error) {
    if (!HasPixels(image, error)) return nullptr;
    const SlicResult slic = ComputeSlic(image, regions);
    if (slic.labels.empty()) {
        error = "the superpixels could not be made";
        return nullptr;
    }
    // The labels are passed as a view, so `slic` has to live until this call returns.
    return FromLabels(image, slic.labels, error);
}

std::unique_ptr<CutSession> CutSession::Build(const MyImage& image, UniformRegions regions, double greySum,
                                              std::string& error) {
    if (regions.regionCount <= 0) {
        error = "the image has no regions";
        return nullptr;
    }
    // The constructor is private, so make_unique could not call it.
    std::unique_ptr<CutSession> session(new CutSession);
    session->rows_ = regions.rows;
    session->cols_ = regions.cols;
    RegionTables& tables = session->tables_;
    tables.regionCount = regions.regionCount;
    tables.colour = image.color == COLOR_RGB;
    {
        // The inner block ends the life of the statistics before the fill positions are allocated;
        // only the means are moved out.
        GreyStatistics grey;
        RegionStatistics statistics =
            ComputeRegionStatistics(regions, image, [&] { grey = InteriorGreyVariance(image, greySum); });
        // Has to run before the lower lists are moved away below. Weight k belongs to entry k of
        // lowerIds, the index by which the passes look up both.
        tables.lowerWeights = PairLinkWeights(regions.lowerOffsets, regions.lowerIds, statistics, grey);
        tables.meanRed = std::move(statistics.meanRed);
        tables.meanGreen = std::move(statistics.meanGreen);
        tables.meanBlue = std::move(statistics.meanBlue);
    }
    tables.neighbourOffsets = std::move(regions.neighbourOffsets);
    tables.neighbourIds = std::move(regions.neighbourIds);
    tables.lowerOffsets = std::move(regions.lowerOffsets);
    tables.lowerIds = std::move(regions.lowerIds);
    // Regions are numbered from 1 and list r runs from offset r to offset r + 1. Making the first
    // two offsets equal gives the unused slot 0 an empty list and leaves region 1's list as it
    // was.
    tables.neighbourOffsets[0] = tables.neighbourOffsets[1];
    tables.lowerOffsets[0] = tables.lowerOffsets[1];

    // A region's pixels sit side by side in the fill order, so a pixel's
    // place in it orders the pixels of its region as the fill met them.
    session->fillPosition_.resize(regions.fillOrder.size());
    // Inverts the fill order: an order of {2, 0, 1} gives pixel 2 position 0, pixel 0 position 1
    // and pixel 1 position 2. A pixel stands in the order once, so the threads write to separate
    // places.
    const std::int64_t count = static_cast<std::int64_t>(regions.fillOrder.size());
    const int threads = WorkThreads(regions.fillOrder.size(), PIXEL_GRAIN);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (std::int64_t k = 0; k < count; ++k)
        session->fillPosition_[regions.fillOrder[static_cast<std::size_t>(k)]] = static_cast<std::uint32_t>(k);
    // The pages go back while the pointer is still valid; the swap after it releases the storage
    // at once, where clear() would keep the capacity.
    pixmill::ReturnPages(regions.fillOrder.data(), regions.fillOrder.size() * sizeof(std::uint32_t));
    UninitializedVector<std::uint32_t>().swap(regions.fillOrder);
    session->regionMap_ = std::move(regions.regionMap);
    return session;
}

CutSession::~CutSession() {
    // Members are destroyed after this body, so both arrays still exist here.
    pixmill::ReturnPages(regionMap_.data(), regionMap_.size() * sizeof(std::int32_t));
    pixmill::ReturnPages(fillPosition_.data(), fillPosition_.size() * sizeof(std::uint32_t));
}

CutResult CutSession::Cut(const CutSeeds& seeds, std::stop_token stop, const CutOptions& options) const {
    const auto start = std::chrono::steady_clock::now();
    CutResult result;
    result.rows = rows_;
    result.cols = cols_;
    result.regionCount = tables_.regionCount;

    // A region is seeded by the first of its seeded pixels in fill order; a
    // pixel seeded both ways is a background seed.
    const auto slots = static_cast<std::size_t>(tables_.regionCount) + 1;
    std::vector<std::uint32_t> firstRank(slots, NO_RANK);
    std::vector<std::int8_t> firstLabel(slots, SEED_NONE);
    // Gives the largest size_t for a point outside the image. The test is made on the signed
    // coordinates, since a negative one would wrap to a huge index once cast.
    auto pixelOf = [this](Point p) -> std::size_t {
        if (p.x < 0 || p.y < 0 || p.x >= cols_ || p.y >= rows_) return std::numeric_limits<std::size_t>::max();
        return static_cast<std::size_t>(p.y) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(p.x);
    };
    // Keeps the lowest position per region, whatever order the seeds were painted in. Object seeds
    // at positions 40 and 12 leave rank 12; a background seed at 25 then changes nothing, while
    // one at 7 turns the region to background.
    for (const Point& p : seeds.object) {
        const std::size_t i = pixelOf(p);
        if (i == std::numeric_limits<std::size_t>::max()) continue;
        const auto r = static_cast<std::size_t>(regionMap_[i]);
        if (fillPosition_[i] < firstRank[r]) {
            firstRank[r] = fillPosition_[i];
            firstLabel[r] = SEED_OBJECT;
        }
    }
    for (const Point& p : seeds.background) {
        const std::size_t i = pixelOf(p);
        if (i == std::numeric_limits<std::size_t>::max()) continue;
        const auto r = static_cast<std::size_t>(regionMap_[i]);
        // Equal ranks mean the same pixel, so `<=` lets background win the tie. This relies on the
        // object seeds having been handled first.
        if (fillPosition_[i] <= firstRank[r]) {
            firstRank[r] = fillPosition_[i];
            firstLabel[r] = SEED_BACKGROUND;
        }
    }
    std::vector<std::int32_t> objectRegions;
    std::vector<std::int32_t> backgroundRegions;
    std::vector<std::int32_t> state(slots, REGION_UNREACHED);
    // Walking the region numbers puts a region in at most one list, and once, however many seeds
    // it holds. The incremental passes append a graph node per list entry, so a repeat would give
    // one region two nodes.
    for (std::size_t d = 1; d < slots; ++d) {
        if (firstLabel[d] == SEED_OBJECT) {
            objectRegions.push_back(static_cast<std::int32_t>(d));
            state[d] = REGION_OBJECT;
        } else if (firstLabel[d] == SEED_BACKGROUND) {
            backgroundRegions.push_back(static_cast<std::int32_t>(d));
            state[d] = REGION_BACKGROUND;
        }
    }

    GraphCutPasses passes(tables_, options.smoothnessWeight, options.strategy);
    // `state` is both input and output. Without a usable seed no pass runs, all regions stay
    // unreached and the mask comes out all 0.
    const PassOutcome outcome = passes.Run(state, objectRegions, backgroundRegions, 0, stop);
    // The passes look at the token only before each pass, so a stop that arrives during the last
    // one is caught here.
    if (outcome.cancelled || stop.stop_requested()) {
        result.cancelled = true;
    } else {
        result.mask.resize(regionMap_.size());
        const auto count = static_cast<std::int64_t>(regionMap_.size());
        const int threads = WorkThreads(regionMap_.size(), LIGHT_PIXEL_GRAIN);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
        // Regions that the passes never reached count as background, as only REGION_OBJECT gives
        // 1.
        for (std::int64_t i = 0; i < count; ++i)
            result.mask[static_cast<std::size_t>(i)] =
                state[static_cast<std::size_t>(regionMap_[static_cast<std::size_t>(i)])] == REGION_OBJECT ? 1 : 0;
        // Counted before the states are moved into the result.
        for (std::size_t d = 1; d < slots; ++d) result.objectRegionCount += state[d] == REGION_OBJECT;
        result.regionState = std::move(state);
    }
    // Set for a cancelled cut too, as the time spent until it stopped.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

bool CutSession::WriteCompanion(const std::string& path, std::string& error) const {
    if (tables_.regionCount >= LABEL_COLOURS) {
        error = "too many regions (" + std::to_string(tables_.regionCount) + ") for a companion image";
        return false;
    }
    const std::unique_ptr<CImage> painted = PaintLabels(regionMap_.data(), rows_, cols_);
    if (!painted) {
        error = "not enough memory for the companion image";
        return false;
    }
    // The format follows from the name alone, and an unsuitable one is refused before WriteImage
    // is called.
    painted->format = OutputFormatFor(path);
    if (painted->format != FORMAT_BMP && painted->format != FORMAT_PPM) {
        error = "a companion image is written as .bmp or .ppm, not " + path;
        return false;
    }
    if (painted->WriteImage(path.c_str()) == 0) {
        error = "can't write " + path;
        return false;
    }
    return true;
}
