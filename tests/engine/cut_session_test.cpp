// The cut session against the GraphCut command's pipeline: a cut on the
// cached regions after every edit of a random stroke sequence writes the same
// bytes and leaves the same states as a fresh run of every stage; the ways of
// making a session agree; the writers and the refusals.

#include "cut_session.h"
#include "label_colours.h"
#include "recorder.h"
#include "segmentation.h"
#include "slic.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;

// A real photograph at a size where regions have varied neighbourhoods.
struct Picture {
    TempDir dir;
    MyImage image;
    std::string imagePath;
    std::string companionPath;
    // One region number a pixel, as ComputeSlic returned them. FromLabels takes them directly,
    // while the companion carries the same regions painted as colours, so a test can compare both
    // ways in.
    std::vector<std::int32_t> labels;
};

// The built-in rose is 70 x 46, so the picture is 140 x 92 and fixed seeds such as (60, 39) or
// (70, 45) lie inside it. Returns null when the conversion, the read or either step of making the
// companion fails; callers assert on that before they use the picture.
std::unique_ptr<Picture> Rose(int regions) {
    auto picture = std::make_unique<Picture>();
    picture->imagePath = picture->dir.file("rose.ppm");
    if (testing_support::Run("/usr/bin/convert rose: -resize 200% " + picture->imagePath) != 0) return nullptr;
    if (picture->image.Read(picture->imagePath) == 0) return nullptr;
    picture->labels = ComputeSlic(picture->image, regions).labels;
    const std::unique_ptr<CImage> painted = PaintLabels(picture->labels.data(), picture->image.height, picture->image.width);
    picture->companionPath = picture->dir.file("rose_s.bmp");
    if (!painted || painted->WriteImage(picture->companionPath.c_str()) == 0) return nullptr;
    return picture;
}

// Both vectors stay empty when the companion can't be opened, which the caller has to rule out
// before it compares anything.
struct FreshRun {
    std::vector<std::int32_t> states;
    std::vector<unsigned char> bytes;
};

// The GraphCut command's stages, in its order, on a fresh engine.
FreshRun RunPipeline(Picture& picture, const CutSeeds& seeds, PassStrategy strategy = PassStrategy::Incremental) {
    // A new engine for each call, so nothing cached by an earlier edit can reach the run that
    // serves as the reference.
    Segmentation engine(&picture.image);
    for (const Point& p : seeds.object) engine.AddSeed(p, SEED_OBJECT);
    for (const Point& p : seeds.background) engine.AddSeed(p, SEED_BACKGROUND);
    engine.resultFileName = picture.dir.file("fresh.bmp");
    engine.passStrategy = strategy;
    // The session is compared while cutting with its default options, so this weight has to agree
    // with those defaults; changing one side alone can make the states differ.
    engine.smoothnessWeight = 20;
    FreshRun run;
    if (!engine.OpenSegmentedImage(picture.companionPath)) return run;
    engine.ExtractRegions();
    engine.PrepareSeedMap();
    engine.RunGraphCut();
    // Copied before the releases below, so the states don't depend on what those clear.
    run.states = engine.regionState;
    engine.ReleaseRegions();
    engine.ReleaseSeedMap();
    run.bytes = ReadBytes(engine.resultFileName);
    return run;
}

// Writes the session's result through the public writer and reads it back. The check is an EXPECT
// because an ASSERT can't be used in a function that returns a value; after a failed write the
// caller's byte comparison still runs.
std::vector<unsigned char> SessionBytes(Picture& picture, const CutResult& result) {
    std::string error;
    const std::string path = picture.dir.file("session.bmp");
    EXPECT_TRUE(WriteCutResult(picture.image, result, path, error)) << error;
    return ReadBytes(path);
}

// A drag of the 7 x 7 brush: every mouse position adds its 49 pixels, some
// of them outside the image.
std::vector<Point> Stroke(std::mt19937& random, int width, int height) {
    // The start may lie up to 3 pixels outside: a brush centred on x = -3 covers -6 to 0 and still
    // touches column 0, and one on width + 2 still touches the last column. Later steps can carry
    // it further out.
    std::uniform_int_distribution<int> xs(-3, width + 2), ys(-3, height + 2), step(-6, 6), length(1, 12);
    // Braces evaluate xs before ys. With parentheses the order of the two draws would be
    // unspecified, and the stroke could change with the compiler.
    Point at{xs(random), ys(random)};
    std::vector<Point> points;
    for (int n = length(random); n > 0; --n) {
        for (int i = -3; i <= 3; ++i)
            for (int j = -3; j <= 3; ++j) points.push_back({at.x + i, at.y + j});
        // A step of at most 6 on each axis keeps consecutive 7 x 7 squares overlapping by at least
        // one pixel, so a stroke of several positions holds duplicate points. They are left in on
        // purpose of the drag and reach the engine and the session alike.
        at += Point{step(random), step(random)};
    }
    return points;
}

// One session lives through all 24 edits, while the reference is rebuilt from nothing each time. A
// difference at some edit therefore points to something the session carried over from an earlier
// cut.
TEST(CutSession, CachedCutAfterEveryEditEqualsAFreshPipelineRun) {
    testing_support::MessageRecorder recorder;
    auto picture = Rose(300);
    ASSERT_TRUE(picture);
    std::string error;
    const auto session = CutSession::FromCompanionFile(picture->image, picture->companionPath, error);
    ASSERT_TRUE(session) << error;
    const int width = picture->image.width, height = picture->image.height;

    // A fixed seed repeats the same edits on every run with the same standard library, so the edit
    // number in a failure message is enough to find the case again.
    std::mt19937 random(11);
    struct Edit {
        bool object;
        std::vector<Point> points;
    };
    std::vector<Edit> strokes;
    for (int edit = 0; edit < 24; ++edit) {
        // Of the ten values, 0 to 4 paint a new stroke, 5 repaints an old one, 6 and 7 undo, 8 and
        // 9 erase.
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        // An empty list forces a new stroke whatever the draw: the repaint branch computes size()
        // - 1 and the undo branch calls pop_back, and both need at least one stroke.
        if (kind < 5 || strokes.empty()) {
            strokes.push_back({std::uniform_int_distribution<int>(0, 1)(random) == 0, Stroke(random, width, height)});
        } else if (kind < 6) {
            // Painted over with the other button: those pixels are seeded both ways.
            const Edit& painted = strokes[std::uniform_int_distribution<std::size_t>(0, strokes.size() - 1)(random)];
            // The braces build a whole Edit, with its own copy of the points, before push_back can
            // reallocate strokes and leave the reference painted dangling.
            strokes.push_back({!painted.object, painted.points});
        } else if (kind < 8) {
            // Undoing the only stroke leaves no seeds at all, so that edit compares two cuts
            // without seeds.
            strokes.pop_back();  // undo
        } else {
            // Erase: drop every seed under a brush drag.
            const std::vector<Point> eraser = Stroke(random, width, height);
            // A stroke that loses all its points stays in the list as an empty entry, so a later
            // undo may remove an entry that no longer contributes a seed.
            for (Edit& stroke : strokes)
                std::erase_if(stroke.points, [&](const Point& p) { return std::find(eraser.begin(), eraser.end(), p) != eraser.end(); });
        }
        // Seeds are gathered again from the strokes at each edit. A pixel painted with both
        // buttons ends up in both lists, and the order between object and background strokes is
        // lost.
        CutSeeds seeds;
        for (const Edit& stroke : strokes)
            (stroke.object ? seeds.object : seeds.background).insert((stroke.object ? seeds.object : seeds.background).end(),
                                                                    stroke.points.begin(), stroke.points.end());
        const CutResult cached = session->Cut(seeds);
        const FreshRun fresh = RunPipeline(*picture, seeds);
        // Empty bytes mean the reference run itself failed, which should stop the test here and
        // not show up as a mismatch of the session.
        ASSERT_FALSE(fresh.bytes.empty());
        ASSERT_EQ(cached.regionState, fresh.states) << "edit " << edit;
        ASSERT_EQ(SessionBytes(*picture, cached), fresh.bytes) << "edit " << edit;
        for (std::size_t i = 0; i < cached.mask.size(); ++i)
            ASSERT_EQ(cached.mask[i], cached.regionState[static_cast<std::size_t>(session->RegionMap()[i])] == REGION_OBJECT);
        // Edits 7, 15 and 23 also cut with the literal pass strategy, which has to reach the same
        // states as the incremental one used by RunPipeline.
        if (edit % 8 == 7) {
            CutOptions literal;
            literal.strategy = PassStrategy::Literal;
            ASSERT_EQ(session->Cut(seeds, {}, literal).regionState, fresh.states);
        }
    }
    EXPECT_TRUE(recorder.messages().empty());
}

TEST(CutSession, LabelsSuperpixelsAndTheWrittenCompanionMakeTheSameRegions) {
    testing_support::MessageRecorder recorder;
    auto picture = Rose(150);
    ASSERT_TRUE(picture);
    std::string error;
    const auto fromFile = CutSession::FromCompanionFile(picture->image, picture->companionPath, error);
    const auto fromLabels = CutSession::FromLabels(picture->image, picture->labels, error);
    // The count has to equal the one given to Rose above, or the superpixels would be a different
    // division of the picture.
    const auto fromSlic = CutSession::FromSuperpixels(picture->image, 150, error);
    ASSERT_TRUE(fromFile && fromLabels && fromSlic) << error;
    ASSERT_TRUE(fromSlic->WriteCompanion(picture->dir.file("again_s.bmp"), error)) << error;
    const auto fromWritten = CutSession::FromCompanionFile(picture->image, picture->dir.file("again_s.bmp"), error);
    ASSERT_TRUE(fromWritten) << error;

    CutSeeds seeds;
    for (int y = 30; y < 40; ++y) seeds.object.push_back({60, y});
    for (int x = 0; x < 20; ++x) seeds.background.push_back({x, 2});
    const CutResult expected = fromFile->Cut(seeds);
    // The two bounds rule out a trivial cut. If no region or every region were object, the masks
    // below could agree even between sessions with different regions.
    EXPECT_GT(expected.objectRegionCount, 0);
    EXPECT_LT(expected.objectRegionCount, expected.regionCount);
    for (const CutSession* other : {fromLabels.get(), fromSlic.get(), fromWritten.get()}) {
        // Compares the region numbers themselves, not just the outlines: the same division with
        // its regions numbered in another order would fail.
        EXPECT_TRUE(std::equal(other->RegionMap().begin(), other->RegionMap().end(), fromFile->RegionMap().begin(),
                               fromFile->RegionMap().end()));
        EXPECT_EQ(other->Cut(seeds).mask, expected.mask);
    }
}

TEST(CutSession, MaskIsZeroOr255AndCutsWithoutSeedsOrStoppedGiveNothingObject) {
    testing_support::MessageRecorder recorder;
    auto picture = Rose(100);
    ASSERT_TRUE(picture);
    std::string error;
    const auto session = CutSession::FromLabels(picture->image, picture->labels, error);
    ASSERT_TRUE(session) << error;
    CutSeeds seeds;
    seeds.object = {{70, 45}, {-1, 5}, {picture->image.width, 0}};  // two outside, ignored
    seeds.background = {{1, 1}};
    const CutResult result = session->Cut(seeds);
    ASSERT_FALSE(result.cancelled);
    ASSERT_TRUE(WriteCutMask(result, picture->dir.file("mask.pgm"), error)) << error;
    CImage mask;
    ASSERT_TRUE(mask.ReadImage(picture->dir.file("mask.pgm").c_str()));
    ASSERT_EQ(mask.color, COLOR_GREY);
    // The mask is stored row by row: in the 140 wide picture, pixel (70, 45) is entry 45 * 140 +
    // 70 = 6370.
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            ASSERT_EQ(mask.data[y][x], result.mask[static_cast<std::size_t>(y) * mask.cols + x] ? 255.0f : 0.0f);

    const CutResult empty = session->Cut({});
    EXPECT_EQ(empty.objectRegionCount, 0);
    EXPECT_EQ(std::count(empty.mask.begin(), empty.mask.end(), 1), 0);

    std::stop_source stopped;
    // Stopped before the cut starts, so the outcome doesn't depend on timing.
    stopped.request_stop();
    const CutResult cancelled = session->Cut(seeds, stopped.get_token());
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(cancelled.mask.empty());
    EXPECT_FALSE(WriteCutResult(picture->image, cancelled, picture->dir.file("x.bmp"), error));
}

TEST(CutSession, RefusalsSayWhy) {
    testing_support::MessageRecorder recorder;
    auto picture = Rose(50);
    ASSERT_TRUE(picture);
    struct Case {
        const char* name;
        std::string command;  // makes the companion
        const char* words;
    };
    const std::string companion = picture->dir.file("bad_s.bmp");
    const Case cases[] = {
        {"missing", "true", "Can't open image"},
        {"grey", "/usr/bin/convert rose: -resize 200% -colorspace Gray -type Grayscale BMP3:" + companion, "is a grey image"},
        {"smaller", "/usr/bin/convert rose: BMP3:" + companion, "must have the same size"},
    };
    for (const Case& c : cases) {
        // The "missing" case runs a command that creates nothing and relies on this removal; the
        // others must not find the file of the case before.
        std::filesystem::remove(companion);
        ASSERT_EQ(testing_support::Run(c.command), 0) << c.name;
        // Declared inside the loop so that words left by an earlier case can't satisfy the search
        // below.
        std::string error;
        EXPECT_FALSE(CutSession::FromCompanionFile(picture->image, companion, error)) << c.name;
        EXPECT_NE(error.find(c.words), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    // Five labels against the picture's 140 * 92 = 12880 pixels.
    EXPECT_FALSE(CutSession::FromLabels(picture->image, std::vector<std::int32_t>(5, 0), error));
    EXPECT_NE(error.find("5 entries"), std::string::npos) << error;

    const auto session = CutSession::FromLabels(picture->image, picture->labels, error);
    ASSERT_TRUE(session);
    // A cut without seeds still finishes, so the refusals below come from the file names and not
    // from a cancelled result.
    const CutResult result = session->Cut({});
    for (const char* name : {"out.gif", "out", "out.pgm"}) {
        EXPECT_FALSE(WriteCutResult(picture->image, result, picture->dir.file(name), error)) << name;
    }
    EXPECT_FALSE(WriteCutMask(result, picture->dir.file("mask.ppm"), error));
    EXPECT_FALSE(WriteCutout(picture->image, result, picture->dir.file("cut.bmp"), error));
}

}  // namespace
