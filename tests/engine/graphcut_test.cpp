// The graph-cut loop end to end on small in-memory images, result read back.

#include "fixtures.h"
#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace engine_fixtures;

namespace {

// Left half red-ish, right half blue-ish; the pre-segmentation splits the halves.
constexpr int W = 8;
// Each half is 4 x 6 pixels: x from 0 to 3 is the left region and x from 4 to 7 the right one,
// which is how the seed positions in the cases are to be read.
constexpr int H = 6;

std::unique_ptr<MyImage> TwoHalvesDocument() {
    std::vector<Rgb> pixels;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) pixels.push_back(x < W / 2 ? Rgb{200, 30, 40} : Rgb{20, 40, 210});
    return ColourImage(W, H, pixels);
}

// The regions come from this picture and not from the document's colours. The fill meets A first,
// so the left half is region 1 and the right half region 2.
std::unique_ptr<MyImage> TwoHalvesSegmented() {
    std::vector<std::string> rows(H, std::string(W / 2, 'A') + std::string(W / 2, 'B'));
    return ColourPicture(rows);
}

// What outlives the engine: copies of its states and link weight, and the result as read back from
// the file.
struct PipelineRun {
    std::vector<std::int32_t> states;
    CImage result;
    float linkWeight = 0;
};

// Runs one complete cut and checks what the engine has released by itself along the way. The
// segmented image is handed over to the engine, so each call needs a new one, while the document
// is only borrowed and must outlive the call.
PipelineRun RunPipeline(MyImage& document, std::unique_ptr<MyImage> segmented, const std::vector<std::pair<Point, int>>& seeds,
                const std::string& resultFile) {
    testing_support::MessageRecorder recorder;
    Segmentation engine(&document);
    for (const auto& [p, label] : seeds) engine.AddSeed(p, label);
    engine.resultFileName = resultFile;
    Extract(engine, std::move(segmented));
    engine.PrepareSeedMap();
    engine.RunGraphCut();
    PipelineRun run;
    // Taken before ReleaseRegions, so the copy doesn't depend on what that clears.
    run.states = engine.regionState;
    run.linkWeight = engine.linkWeight;
    EXPECT_TRUE(engine.resultWritten);
    // These hold before the two release calls below: RunGraphCut has already given up the region
    // map and emptied its three region lists when it returns.
    EXPECT_FALSE(engine.regionMap.IsAllocated());
    EXPECT_TRUE(engine.objectRegions.IsEmpty() && engine.backgroundRegions.IsEmpty() && engine.unseededRegions.IsEmpty());
    engine.ReleaseRegions();
    engine.ReleaseSeedMap();
    EXPECT_EQ(run.result.ReadImage(resultFile.c_str()), 1);
    return run;
}

// Whole image object where `object(x, y)`, white elsewhere.
void ExpectResult(const CImage& result, const MyImage& document, const std::function<bool(int, int)>& object) {
    // The sizes are asserted first because the loops index the result by the document's
    // dimensions.
    ASSERT_EQ(result.rows, document.height);
    ASSERT_EQ(result.cols, document.width);
    for (int y = 0; y < document.height; ++y)
        for (int x = 0; x < document.width; ++x) {
            // PixelOf widens a grey sample to three equal channels, so a grey document can be
            // compared with a result read back in either form.
            const Rgb expected = object(x, y) ? PixelOf(document, x, y) : Rgb{255, 255, 255};
            ASSERT_EQ(PixelOf(result, x, y), expected) << "pixel " << x << ", " << y;
        }
}

}  // namespace

TEST(RunGraphCut, SeedCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<Point, int>> seeds;
        std::vector<int> states;  // regions 1 and 2
        std::function<bool(int, int)> object;
    } cases[] = {
        {"one seed each", {{{1, 1}, SEED_OBJECT}, {{6, 4}, SEED_BACKGROUND}}, {REGION_OBJECT, REGION_BACKGROUND},
         [](int x, int) { return x < W / 2; }},
        {"object seeds only", {{{6, 4}, SEED_OBJECT}}, {REGION_OBJECT, REGION_OBJECT}, [](int, int) { return true; }},
        {"no seeds", {}, {REGION_UNREACHED, REGION_UNREACHED}, [](int, int) { return false; }},
        {"the first seeded pixel in fill order decides, not the count",
         {{{0, 0}, SEED_OBJECT}, {{1, 0}, SEED_BACKGROUND}, {{2, 1}, SEED_BACKGROUND}, {{3, 5}, SEED_BACKGROUND},
          {{6, 4}, SEED_BACKGROUND}},
         {REGION_OBJECT, REGION_BACKGROUND},
         [](int x, int) { return x < W / 2; }},
        {"seeded both ways counts as background",
         {{{1, 1}, SEED_OBJECT}, {{6, 4}, SEED_OBJECT}, {{6, 4}, SEED_BACKGROUND}},
         {REGION_OBJECT, REGION_BACKGROUND},
         [](int x, int) { return x < W / 2; }},
    };
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = TwoHalvesDocument();
        PipelineRun run = RunPipeline(*document, TwoHalvesSegmented(), c.seeds, dir.file("result.bmp"));
        // Regions are numbered from 1, so two regions need three entries and entry 0 belongs to
        // neither of them.
        ASSERT_EQ(run.states.size(), 3u);
        EXPECT_EQ(run.states[1], c.states[0]);
        EXPECT_EQ(run.states[2], c.states[1]);
        ExpectResult(run.result, *document, c.object);
    }
}

TEST(RunGraphCut, UnreachedRegionsStayWhite) {
    // Region C touches nothing from an interior pixel of the others: it sits
    // alone in a corner of a 1-pixel wide column, so only its own interior could
    // reach out, and it has none.
    auto document = TwoHalvesDocument();
    std::vector<std::string> rows(H, std::string(W / 2, 'A') + std::string(W / 2, 'B'));
    // Only the corner pixel gets its own colour. The document below it is unchanged, so a white
    // corner in the result can come only from the region's state.
    rows[0][0] = 'C';
    testing_support::TempDir dir;
    PipelineRun run = RunPipeline(*document, ColourPicture(rows), {{{6, 4}, SEED_OBJECT}}, dir.file("result.bmp"));
    // Regions in fill order: C (0,0) is 1, A is 2, B is 3.
    ASSERT_EQ(run.states.size(), 4u);
    EXPECT_EQ(run.states[1], REGION_UNREACHED);
    // The only seed lies in B, so A becomes object by being reached from B, while C is never
    // reached and keeps its initial state.
    EXPECT_EQ(run.states[2], REGION_OBJECT);
    EXPECT_EQ(run.states[3], REGION_OBJECT);
    ExpectResult(run.result, *document, [](int x, int y) { return !(x == 0 && y == 0); });
}

TEST(RunGraphCut, GreyDocumentKeepsItsSampleInAllChannels) {
    std::vector<float> samples;
    // The left half runs from 40 in the top row to 45 in the bottom one, so a result with its rows
    // mixed up or flipped would not match.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) samples.push_back(x < W / 2 ? 40.0f + static_cast<float>(y) : 220.0f);
    auto document = GreyImage(W, H, samples);
    testing_support::TempDir dir;
    PipelineRun run = RunPipeline(*document, TwoHalvesSegmented(), {{{0, 0}, SEED_OBJECT}, {{7, 5}, SEED_BACKGROUND}},
                          dir.file("result.bmp"));
    ExpectResult(run.result, *document, [](int x, int) { return x < W / 2; });
}

TEST(RunGraphCut, LinkWeightWithoutVariance) {
    // A flat interior has no variance: equal histograms link with weight 1,
    // different ones (the difference lies on the border) with 0.
    struct Case {
        const char* name;
        Rgb topRightBorder;
        float expected;
    } cases[] = {{"equal histograms", {9, 9, 9}, 1.0f}, {"different histograms", {200, 200, 200}, 0.0f}};
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Rgb> pixels(W * H, Rgb{9, 9, 9});
        // Pixels are stored row by row, so the indices 4 to 7 are the top row of the right half.
        // The change stays on the border and the interior remains flat.
        for (int x = W / 2; x < W; ++x) pixels[static_cast<std::size_t>(x)] = c.topRightBorder;
        auto document = ColourImage(W, H, pixels);
        PipelineRun run = RunPipeline(*document, TwoHalvesSegmented(), {{{0, 0}, SEED_OBJECT}}, dir.file("result.bmp"));
        // Exact comparison of floats is intended: without variance the weight is exactly 1 or 0,
        // not a value near it.
        EXPECT_EQ(run.linkWeight, c.expected);
    }
}

TEST(RunGraphCut, TwoRunsGiveTheSameFile) {
    testing_support::MessageRecorder recorder;
    testing_support::TempDir dir;
    auto document = TwoHalvesDocument();
    // One engine serves both runs and its seeds are added once, so they have to survive the
    // releases, and nothing else from the first run may influence the second.
    Segmentation engine(document.get());
    engine.AddSeed(Point(1, 1), SEED_OBJECT);
    engine.AddSeed(Point(6, 1), SEED_BACKGROUND);
    std::vector<std::vector<unsigned char>> files;
    for (int run = 0; run < 2; ++run) {
        // A file for each run; with a shared name the second would overwrite the first before both
        // are seen side by side.
        engine.resultFileName = dir.file("run" + std::to_string(run) + ".bmp");
        Extract(engine, TwoHalvesSegmented());
        engine.PrepareSeedMap();
        engine.RunGraphCut();
        engine.ReleaseRegions();
        engine.ReleaseSeedMap();
        // Lists left filled here would be carried into the next extraction.
        EXPECT_TRUE(engine.regions.IsEmpty() && engine.neighbours.IsEmpty() && engine.lowerNeighbours.IsEmpty());
        files.push_back(testing_support::ReadBytes(engine.resultFileName));
    }
    // Without this check two files that could not be read would compare equal.
    EXPECT_FALSE(files[0].empty());
    EXPECT_EQ(files[0], files[1]);
}

TEST(RunGraphCut, UnwritableResultOnlyTraces) {
    testing_support::MessageRecorder recorder;
    auto document = TwoHalvesDocument();
    Segmentation engine(document.get());
    engine.AddSeed(Point(1, 1), SEED_OBJECT);
    // The folder doesn't exist, so the result can't be created. The run must still return
    // normally, with the failure visible in resultWritten and in the trace.
    engine.resultFileName = "/nonexistent/folder/Tandor.bmp";
    Extract(engine, TwoHalvesSegmented());
    engine.PrepareSeedMap();
    engine.RunGraphCut();
    EXPECT_FALSE(engine.resultWritten);
    bool traced = false;
    // Other traces may come before or after, so one exact match, line break included, is enough.
    for (const std::string& t : recorder.traces()) traced |= t == "Can not write result!\n";
    EXPECT_TRUE(traced);
}
