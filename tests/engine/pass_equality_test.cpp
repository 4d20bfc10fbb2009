// The incremental passes (one graph re-solved with tree reuse, pair distances
// computed once, a k-d tree for the nearest distances) against the literal
// passes (a fresh graph per pass, every search done again), on many random
// region graphs and images: same labels, same result file, same final members.

#include "fixtures.h"
#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace engine_fixtures;

namespace {

// One random input held as plain data, so that each strategy can build its own images and engine
// from it. Both pixel vectors hold width x height entries in row order, with x running fastest.
struct Scenario {
    int width = 0;
    int height = 0;
    bool colour = true;
    std::vector<Rgb> segmented;
    std::vector<Rgb> document;  // grey documents use the first sample
    std::vector<std::pair<Point, int>> seeds;
    int smoothnessWeight = 20;
};

// Draws the size, cells, colours, noise and seeds from the caller's generator. A scene depends on
// the draws made before it, so adding or moving one draw here changes the scenes that follow as
// well.
Scenario RandomScenario(std::mt19937& random) {
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    Scenario s;
    const bool large = uniform(0, 9) == 0;
    s.width = large ? uniform(30, 70) : uniform(1, 22);
    s.height = large ? uniform(30, 70) : uniform(1, 22);
    s.colour = uniform(0, 3) != 0;
    const int weights[] = {20, 20, 20, 0, 1, 300, 5000};
    // Three of the seven entries are 20, which makes it the most frequent weight. The upper index
    // 6 has to follow the length of the array.
    s.smoothnessWeight = weights[uniform(0, 6)];

    // Voronoi cells (city-block distance) over a small palette, so that cells
    // of one colour merge or stay apart, plus a sprinkle of single pixels.
    const int cells = uniform(1, large ? 120 : 30);
    const int paletteSize = uniform(2, 40);
    std::vector<Point> centres;
    std::vector<int> colourOfCell;
    for (int i = 0; i < cells; ++i) {
        centres.emplace_back(uniform(0, s.width - 1), uniform(0, s.height - 1));
        colourOfCell.push_back(uniform(0, paletteSize - 1));
    }
    auto paletteColour = [](int index) {
        // Blue is the index itself, so no two palette entries share a colour even when red and
        // green wrap round: index 7 gives (3, 125, 7).
        return Rgb{static_cast<float>(index * 37 % 256), static_cast<float>(index * 91 % 256), static_cast<float>(index)};
    };
    const int flatness = uniform(0, 5);  // 0: a flat document image (zero variance)
    std::vector<int> base(static_cast<std::size_t>(paletteSize));
    // Document colours are drawn apart from the palette, so regions that differ in the segmented
    // image may still look alike in the document.
    std::vector<Rgb> baseColour(static_cast<std::size_t>(paletteSize));
    for (int i = 0; i < paletteSize; ++i)
        baseColour[static_cast<std::size_t>(i)] = {static_cast<float>(uniform(0, 255)), static_cast<float>(uniform(0, 255)),
                                                   static_cast<float>(uniform(0, 255))};
    const int noise = uniform(0, 3) == 0 ? 0 : uniform(1, 60);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            int best = 0;
            int bestDistance = 1 << 30;
            for (int i = 0; i < cells; ++i) {
                const int d = std::abs(centres[static_cast<std::size_t>(i)].x - x) + std::abs(centres[static_cast<std::size_t>(i)].y - y);
                // The strict comparison gives a pixel at equal distance from two centres to the
                // cell with the lower index.
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            int colourIndex = colourOfCell[static_cast<std::size_t>(best)];
            if (uniform(0, 40) == 0) colourIndex = uniform(0, paletteSize - 1);
            s.segmented.push_back(paletteColour(colourIndex));
            Rgb sample = baseColour[static_cast<std::size_t>(colourIndex)];
            if (flatness == 0) {
                sample = {128, 64, 32};
            } else {
                // With noise 0 the base colour stays as it is; otherwise the clamp holds the
                // sample in 0..255, so 250 + 20 becomes 255.
                for (float& v : sample) v = static_cast<float>(std::clamp(static_cast<int>(v) + uniform(-noise, noise), 0, 255));
            }
            s.document.push_back(sample);
        }
    }
    const int objectSeeds = uniform(0, 4);
    const int backgroundSeeds = uniform(0, 4);
    for (int i = 0; i < objectSeeds + backgroundSeeds; ++i) {
        const Point p(uniform(0, s.width - 1), uniform(0, s.height - 1));
        // The first objectSeeds rounds make object strokes and the rest background strokes. Either
        // count can be 0, and strokes of both kinds may land on one pixel.
        const int label = i < objectSeeds ? SEED_OBJECT : SEED_BACKGROUND;
        const int strokes = uniform(1, 3);
        // A stroke runs to the right and is held at the last column, so it can repeat a point:
        // with width 10, a start at x = 9 and three steps, (9, y) is added three times.
        for (int k = 0; k < strokes; ++k) s.seeds.emplace_back(Point(std::clamp(p.x + k, 0, s.width - 1), p.y), label);
    }
    return s;
}

struct Outcome {
    std::vector<std::int32_t> states;
    std::int32_t arcHint = 0;
    // Kept as bits to make the comparison exact: == on floats takes 0 and -0 as equal and fails
    // for two identical NaNs.
    std::uint32_t linkWeightBits = 0;
    std::int32_t nearestObject = 0;
    std::int32_t nearestBackground = 0;
    std::vector<unsigned char> file;
    int turnedOver = 0;  // seeded regions that a cut moved to the other side
};

// Runs one scene from seeds to result file on a fresh engine. The strategy, weight and file name
// are set before the stages run, and the outcome is taken before the regions and the seed map are
// released, since the count at the end reads both.
Outcome RunScenario(const Scenario& s, PassStrategy strategy, const std::string& resultFile) {
    std::unique_ptr<MyImage> document;
    if (s.colour) {
        document = ColourImage(s.width, s.height, s.document);
    } else {
        std::vector<float> grey;
        for (const Rgb& p : s.document) grey.push_back(p[0]);
        document = GreyImage(s.width, s.height, grey);
    }
    // The engine is given a raw pointer; document is declared before it and so is destroyed after
    // it.
    Segmentation engine(document.get());
    for (const auto& [point, label] : s.seeds) engine.AddSeed(point, label);
    engine.passStrategy = strategy;
    engine.smoothnessWeight = s.smoothnessWeight;
    engine.resultFileName = resultFile;
    Extract(engine, ColourImage(s.width, s.height, s.segmented));
    engine.PrepareSeedMap();
    engine.RunGraphCut();
    Outcome outcome;
    outcome.states = engine.regionState;
    outcome.arcHint = engine.arcHint;
    std::memcpy(&outcome.linkWeightBits, &engine.linkWeight, sizeof(float));
    outcome.nearestObject = engine.nearestObjectDistance;
    outcome.nearestBackground = engine.nearestBackgroundDistance;
    EXPECT_TRUE(engine.resultWritten);
    outcome.file = testing_support::ReadBytes(resultFile);
    for (std::uint32_t r = 1; r <= engine.regions.GetCount(); ++r) {
        for (const Point& p : *engine.regions.Get(r)) {
            const int seed = engine.seedMap[p.y][p.x];
            // The first seeded pixel in a region's list speaks for the whole region, so a region
            // counts at most once even if it holds seeds of both kinds.
            if (seed == SEED_NONE) continue;
            const int state = engine.regionState[r];
            // Adds 1 when exactly one side says object: an object seed in a region that did not
            // end as object, or a background seed in one that did.
            outcome.turnedOver += (seed == SEED_OBJECT) != (state == REGION_OBJECT);
            break;
        }
    }
    engine.ReleaseRegions();
    engine.ReleaseSeedMap();
    return outcome;
}

}  // namespace

TEST(PassStrategies, IncrementalEqualsLiteralOnRandomScenes) {
    testing_support::MessageRecorder recorder;
    testing_support::TempDir dir;
    std::mt19937 random(20261222);
    int turnedOver = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const Scenario s = RandomScenario(random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                     (s.colour ? " colour" : " grey") + ", weight " + std::to_string(s.smoothnessWeight));
        const Outcome literal = RunScenario(s, PassStrategy::Literal, dir.file("literal.bmp"));
        const Outcome incremental = RunScenario(s, PassStrategy::Incremental, dir.file("incremental.bmp"));
        ASSERT_EQ(incremental.states, literal.states);
        ASSERT_EQ(incremental.arcHint, literal.arcHint);
        ASSERT_EQ(incremental.linkWeightBits, literal.linkWeightBits);
        ASSERT_EQ(incremental.nearestObject, literal.nearestObject);
        ASSERT_EQ(incremental.nearestBackground, literal.nearestBackground);
        ASSERT_EQ(incremental.file, literal.file);
        // The states of both runs were just found equal, so the count of one run is enough.
        turnedOver += literal.turnedOver;
    }
    // Strong links overcome the pinning of some seeded regions: the scenes
    // include cuts that move decided regions.
    EXPECT_GT(turnedOver, 0);
}
