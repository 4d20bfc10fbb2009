// Threads never change a result: superpixels, regions, statistics, the cut
// session and the GraphCut stages give the same bytes with 1, 2, 3 and 8
// threads on a photograph tall enough for several row bands.

#include "cut_session.h"
#include "label_colours.h"
#include "pixmill/settings.h"
#include "recorder.h"
#include "segmentation.h"
#include "slic.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testing_support::ReadBytes;

struct Outputs {
    std::vector<std::int32_t> slicLabels;
    UniformRegions regions;
    std::vector<unsigned char> histogramBytes;
    std::vector<std::uint8_t> mask;
    std::vector<std::int32_t> states;
    std::vector<unsigned char> sessionResult;
    std::vector<unsigned char> pipelineResult;
};

template <typename T, typename Allocator>
std::vector<unsigned char> BytesOf(const std::vector<T, Allocator>& values) {
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

Outputs RunAll(const testing_support::TempDir& dir, MyImage& image, const CutSeeds& seeds, int threads) {
    SetThreadCount(threads);
    Outputs o;
    o.slicLabels = ComputeSlic(image, 2000).labels;
    o.regions = ExtractLabelRegions(o.slicLabels, image.height, image.width);
    o.histogramBytes = BytesOf(ComputeRegionStatistics(o.regions, image).histograms);
    std::string error;
    const auto session = CutSession::FromLabels(image, o.slicLabels, error);
    EXPECT_TRUE(session) << error;
    if (!session) return o;
    const CutResult result = session->Cut(seeds);
    o.mask = result.mask;
    o.states = result.regionState;
    EXPECT_TRUE(WriteCutResult(image, result, dir.file("session.bmp"), error)) << error;
    o.sessionResult = ReadBytes(dir.file("session.bmp"));

    const std::unique_ptr<CImage> painted = PaintLabels(o.slicLabels.data(), image.height, image.width);
    EXPECT_TRUE(painted && painted->WriteImage(dir.file("photo_s.bmp").c_str()));
    Segmentation engine(&image);
    for (const Point& p : seeds.object) engine.AddSeed(p, SEED_OBJECT);
    for (const Point& p : seeds.background) engine.AddSeed(p, SEED_BACKGROUND);
    engine.resultFileName = dir.file("pipeline.bmp");
    if (engine.OpenSegmentedImage(dir.file("photo_s.bmp"))) {
        engine.ExtractRegions();
        engine.PrepareSeedMap();
        engine.RunGraphCut();
        engine.ReleaseRegions();
        engine.ReleaseSeedMap();
    }
    o.pipelineResult = ReadBytes(dir.file("pipeline.bmp"));
    return o;
}

TEST(Threads, SuperpixelsRegionsAndCutsAreTheSameForAnyThreadCount) {
    testing_support::MessageRecorder recorder;
    testing_support::TempDir dir;
    ASSERT_EQ(testing_support::Run("/usr/bin/convert rose: -resize 480x400! " + dir.file("photo.ppm")), 0);
    MyImage image;
    ASSERT_EQ(image.Read(dir.file("photo.ppm")), 1);
    CutSeeds seeds;
    for (int x = 170; x < 310; ++x) seeds.object.push_back({x, 200});
    for (int x = 5; x < 475; ++x) seeds.background.push_back({x, 5});
    for (int y = 5; y < 395; ++y) seeds.background.push_back({5, y});

    const Outputs one = RunAll(dir, image, seeds, 1);
    ASSERT_GT(one.regions.regionCount, 100);
    ASSERT_FALSE(one.pipelineResult.empty());
    EXPECT_EQ(one.sessionResult, one.pipelineResult);
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        const Outputs many = RunAll(dir, image, seeds, threads);
        EXPECT_EQ(many.slicLabels, one.slicLabels);
        EXPECT_EQ(many.regions.regionMap, one.regions.regionMap);
        EXPECT_EQ(many.regions.fillOrder, one.regions.fillOrder);
        EXPECT_EQ(many.regions.fillOffsets, one.regions.fillOffsets);
        EXPECT_EQ(many.regions.neighbourOffsets, one.regions.neighbourOffsets);
        EXPECT_EQ(many.regions.neighbourIds, one.regions.neighbourIds);
        EXPECT_EQ(many.regions.lowerIds, one.regions.lowerIds);
        EXPECT_EQ(many.histogramBytes, one.histogramBytes);
        EXPECT_EQ(many.mask, one.mask);
        EXPECT_EQ(many.states, one.states);
        EXPECT_EQ(many.sessionResult, one.sessionResult);
        EXPECT_EQ(many.pipelineResult, one.pipelineResult);
    }
    SetThreadCount(-1);
}

}  // namespace
