// Threads never change a result: superpixels, regions, statistics, the cut
// session and the GraphCut stages give the same bytes with 1, 2, 3 and 8
// threads on a photograph tall enough for several row bands.

#include "cut_session.h"
#include "fixtures.h"
#include "label_colours.h"
#include "pixmill/settings.h"
#include "recorder.h"
#include "region_states.h"
#include "scribble_seeds.h"
#include "segmentation.h"
#include "slic.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testing_support::ReadBytes;

// Results of one run, held in memory because RunAll writes the same file names each time and a
// later run replaces the files. If the session can't be made, the members from mask on stay empty.
struct Outputs {
    std::vector<std::int32_t> slicLabels;
    UniformRegions regions;
    std::vector<unsigned char> histogramBytes;
    std::vector<std::uint8_t> mask;
    std::vector<std::int32_t> states;
    std::vector<unsigned char> sessionResult;
    std::vector<unsigned char> pipelineResult;
};

// Flattens the elements to raw bytes, so that equality means the same bits, which == on
// floating-point values does not promise. T must be trivially copyable.
template <typename T, typename Allocator>
std::vector<unsigned char> BytesOf(const std::vector<T, Allocator>& values) {
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Cuts the picture by two routes from the same labels: a CutSession fed from memory, and a
// Segmentation that opens them as a painted picture. The thread count stays set on return, so the
// tests reset it themselves.
Outputs RunAll(const testing_support::TempDir& dir, MyImage& image, const CutSeeds& seeds, int threads) {
    SetThreadCount(threads);
    Outputs o;
    o.slicLabels = ComputeSlic(image, 2000).labels;
    o.regions = ExtractLabelRegions(o.slicLabels, image.height, image.width);
    o.histogramBytes = BytesOf(ComputeRegionStatistics(o.regions, image).histograms);
    std::string error;
    const auto session = CutSession::FromLabels(image, o.slicLabels, error);
    EXPECT_TRUE(session) << error;
    // EXPECT_TRUE only records the failure, and ASSERT_TRUE can't be used in a function that
    // returns a value, so this return keeps the null session from being dereferenced.
    if (!session) return o;
    const CutResult result = session->Cut(seeds);
    o.mask = result.mask;
    o.states = result.regionState;
    EXPECT_TRUE(WriteCutResult(image, result, dir.file("session.bmp"), error)) << error;
    o.sessionResult = ReadBytes(dir.file("session.bmp"));

    // The painted picture carries the labels to the engine, so it must be on disk before
    // OpenSegmentedImage below.
    const std::unique_ptr<CImage> painted = PaintLabels(o.slicLabels.data(), image.height, image.width);
    EXPECT_TRUE(painted && painted->WriteImage(dir.file("photo_s.bmp").c_str()));
    Segmentation engine(&image);
    for (const Point& p : seeds.object) engine.AddSeed(p, SEED_OBJECT);
    for (const Point& p : seeds.background) engine.AddSeed(p, SEED_BACKGROUND);
    engine.resultFileName = dir.file("pipeline.bmp");
    if (engine.OpenSegmentedImage(dir.file("photo_s.bmp"))) {
        // Regions and seed map are prepared before the cut and released only after it.
        engine.ExtractRegions();
        engine.PrepareSeedMap();
        engine.RunGraphCut();
        engine.ReleaseRegions();
        engine.ReleaseSeedMap();
    }
    o.pipelineResult = ReadBytes(dir.file("pipeline.bmp"));
    return o;
}

// ImageMagick's rose, large enough that every stage gets several threads.
void ReadRose(const testing_support::TempDir& dir, MyImage& image) {
    // The "!" forces exactly 480 x 400 whatever the proportions; the seed coordinates and the
    // 12,000 blocks of the last test depend on that size. A failed ASSERT leaves only this
    // function, hence the HasFatalFailure checks in the callers.
    ASSERT_EQ(testing_support::Run("/usr/bin/convert rose: -resize 480x400! " + dir.file("photo.ppm")), 0);
    ASSERT_EQ(image.Read(dir.file("photo.ppm")), 1);
}

TEST(Threads, SuperpixelsRegionsAndCutsAreTheSameForAnyThreadCount) {
    testing_support::MessageRecorder recorder;
    testing_support::TempDir dir;
    MyImage image;
    ReadRose(dir, image);
    if (HasFatalFailure()) return;
    CutSeeds seeds;
    // The object stroke lies on the middle row; the background strokes run 5 pixels inside the top
    // and left edges.
    for (int x = 170; x < 310; ++x) seeds.object.push_back({x, 200});
    for (int x = 5; x < 475; ++x) seeds.background.push_back({x, 5});
    for (int y = 5; y < 395; ++y) seeds.background.push_back({5, y});

    const Outputs one = RunAll(dir, image, seeds, 1);
    // These two checks keep the comparisons from passing on nothing: empty results would be equal
    // for any thread count.
    ASSERT_GT(one.regions.regionCount, 100);
    ASSERT_FALSE(one.pipelineResult.empty());
    // Both routes must write the same file, byte for byte, before thread counts are compared.
    EXPECT_EQ(one.sessionResult, one.pipelineResult);
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        const Outputs many = RunAll(dir, image, seeds, threads);
        EXPECT_EQ(many.slicLabels, one.slicLabels);
        engine_fixtures::ExpectSameRegions(many.regions, one.regions);
        EXPECT_EQ(many.histogramBytes, one.histogramBytes);
        EXPECT_EQ(many.mask, one.mask);
        EXPECT_EQ(many.states, one.states);
        EXPECT_EQ(many.sessionResult, one.sessionResult);
        EXPECT_EQ(many.pipelineResult, one.pipelineResult);
    }
    SetThreadCount(-1);
}

// Seeds scanned in row bands come in the order of one plain scan, for any
// number of threads; strokes cross the bands' borders.
TEST(Threads, ScribbleSeedsComeInRowOrderForAnyThreadCount) {
    const int rows = 600;
    const int cols = 500;
    CImage scribble(rows, cols, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    ASSERT_TRUE(scribble.data);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            float* p = scribble.data[y] + 3 * x;
            // Object strokes are 3 pixels wide and shift 2 columns left with each row; background
            // strokes are 2 pixels tall and climb 3 rows with each column. Where they cross,
            // object wins: the pixel becomes 255, 0, 0.
            const bool object = (x + 2 * y) % 97 < 3;
            const bool background = (3 * x + y) % 89 < 2;
            p[0] = object ? 255.0f : background ? 0.0f : 255.0f;
            p[1] = object ? 0.0f : 255.0f;
            p[2] = object || background ? 0.0f : 255.0f;
        }
    // Pixel (0, 0) lies on an object stroke, since 0 % 97 < 3. A scan that tolerated near reds
    // would return one seed too many and fail the size check.
    scribble.data[0][0] = 254.0f;  // an object pixel made nearly red: nothing
    // The reference order: rows from the top, columns from the left, at most one seed a pixel.
    std::vector<ScribbleSeed> plain;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const float* p = scribble.data[y] + 3 * x;
            if (p[0] == 255.0f && p[1] == 0.0f && p[2] == 0.0f) plain.push_back({{x, y}, SEED_OBJECT});
            if (p[0] == 0.0f && p[1] == 255.0f && p[2] == 0.0f) plain.push_back({{x, y}, SEED_BACKGROUND});
        }
    ASSERT_GT(plain.size(), 1000u);
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        SetThreadCount(threads);
        const std::vector<ScribbleSeed> seeds = ScribbleSeeds(scribble);
        // Equal sizes are required first, as the loop indexes both lists with the same i.
        ASSERT_EQ(seeds.size(), plain.size());
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            ASSERT_EQ(seeds[i].point.x, plain[i].point.x) << i;
            ASSERT_EQ(seeds[i].point.y, plain[i].point.y) << i;
            ASSERT_EQ(seeds[i].label, plain[i].label) << i;
        }
    }
    SetThreadCount(-1);
}

// Small regions make passes that reach hundreds of regions at once, whose
// nearest distances are searched on threads: the cut is that of one thread.
TEST(Threads, CutsOfManySmallRegionsAreTheSameForAnyThreadCount) {
    testing_support::MessageRecorder recorder;
    testing_support::TempDir dir;
    MyImage image;
    ReadRose(dir, image);
    if (HasFatalFailure()) return;
    // 4 x 4 blocks: 12,000 regions.
    std::vector<std::int32_t> labels(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    // Blocks are numbered row by row, 120 across and 100 down: pixel (5, 4) gets 1 * 120 + 1 =
    // 121, and the last pixel (479, 399) gets 99 * 120 + 119 = 11999.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            labels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)] =
                (y / 4) * (image.width / 4) + x / 4;
    CutSeeds seeds;
    for (int x = 150; x < 330; ++x) seeds.object.push_back({x, 200});
    for (int x = 5; x < 475; ++x) seeds.background.push_back({x, 5});
    for (int y = 5; y < 395; ++y) seeds.background.push_back({474, y});
    std::vector<std::uint8_t> mask;
    std::vector<std::int32_t> states;
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        SetThreadCount(threads);
        std::string error;
        const auto session = CutSession::FromLabels(image, labels, error);
        ASSERT_TRUE(session) << error;
        // 120 x 100 blocks, each of which must remain a region of its own.
        ASSERT_EQ(session->RegionCount(), 12000);
        const CutResult result = session->Cut(seeds);
        ASSERT_FALSE(result.mask.empty());
        // One thread comes first in the list, so its mask and states are stored before any other
        // count is compared with them.
        if (threads == 1) {
            mask = result.mask;
            states = result.regionState;
            // Over 100 regions must fall on each side; a cut that gave everything to one side
            // would match itself too easily.
            EXPECT_GT(result.objectRegionCount, 100);
            EXPECT_LT(result.objectRegionCount, 11900);
        } else {
            EXPECT_EQ(result.mask, mask);
            EXPECT_EQ(result.regionState, states);
        }
    }
    SetThreadCount(-1);
}

}  // namespace
