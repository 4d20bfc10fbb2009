// The pixel refinement after the region cut: it follows the object's own
// boundary where a region mixes object and background, seeds always hold,
// and the result is the same bytes on every run and for any thread count.

#include "boundary_refiner.h"
#include "cut_refinement.h"
#include "cut_session.h"
#include "pixmill/settings.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing_support::TempDir;

constexpr int BLOCK = 12;  // the regions are square blocks, so boundary blocks mix both sides

// A noisy orange disk on a background of blue and green stripes, its edge
// blended over a pixel as a camera would; `truth` is the disk.
struct Scene {
    std::unique_ptr<MyImage> image;
    std::vector<std::uint8_t> truth;
    std::vector<std::int32_t> blocks;
    CutSeeds seeds;
    int rows = 0, cols = 0;
};

Scene MakeScene(int cols, int rows, bool grey) {
    Scene s;
    s.rows = rows;
    s.cols = cols;
    s.image = std::make_unique<MyImage>(rows, cols, grey ? COLOR_GREY : COLOR_RGB, grey ? FORMAT_PGM : FORMAT_PPM,
                                        PIXEL_UINT8);
    s.truth.assign(static_cast<std::size_t>(rows) * cols, 0);
    s.blocks.assign(s.truth.size(), 0);
    std::mt19937 noise(12345);  // its raw outputs are the same everywhere
    const double cx = cols * 0.47, cy = rows * 0.53, radius = std::min(rows, cols) * 0.31;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * cols + x;
            const double inside = std::clamp(radius - std::hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5, 0.0, 1.0);
            s.truth[i] = inside >= 0.5;
            s.blocks[i] = (y / BLOCK) * 1000 + x / BLOCK;
            const bool stripe = (x / 7) % 2 == 0;
            const double object[3] = {220, 130, 40};
            const double background[3] = {stripe ? 40.0 : 60.0, stripe ? 90.0 : 160.0, stripe ? 200.0 : 70.0};
            double rgb[3];
            for (int c = 0; c < 3; ++c) {
                const double jitter = static_cast<double>(noise() % 21) - 10.0;
                rgb[c] = std::clamp(inside * object[c] + (1 - inside) * background[c] + jitter, 0.0, 255.0);
            }
            if (grey)
                s.image->data[y][x] = static_cast<float>(std::floor((rgb[0] + rgb[1] + rgb[2]) / 3.0));
            else
                for (int c = 0; c < 3; ++c) s.image->data[y][3 * x + c] = static_cast<float>(std::floor(rgb[c]));
        }
    for (int y = static_cast<int>(cy) - 4; y <= static_cast<int>(cy) + 4; ++y)
        for (int x = static_cast<int>(cx) - 4; x <= static_cast<int>(cx) + 4; ++x) s.seeds.object.push_back({x, y});
    for (int x = 0; x < cols; ++x) {
        s.seeds.background.push_back({x, 2});
        s.seeds.background.push_back({x, rows - 3});
    }
    return s;
}

std::size_t Mistakes(const std::vector<std::uint8_t>& mask, const std::vector<std::uint8_t>& truth) {
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) wrong += (mask[i] != 0) != (truth[i] != 0);
    return wrong;
}

// The disk shifted right by `shift`, so that wide strips are wrong: object
// on its right, background on its left.
std::vector<std::uint8_t> ShiftedDisk(const Scene& s, int shift) {
    std::vector<std::uint8_t> labels(s.truth.size(), 0);
    for (int y = 0; y < s.rows; ++y)
        for (int x = shift; x < s.cols; ++x)
            labels[static_cast<std::size_t>(y) * s.cols + x] = s.truth[static_cast<std::size_t>(y) * s.cols + x - shift];
    return labels;
}

CutResult RegionCut(const Scene& s) {
    std::string error;
    const auto session = CutSession::FromLabels(*s.image, s.blocks, error);
    EXPECT_TRUE(session) << error;
    return session ? session->Cut(s.seeds) : CutResult{};
}

// The disk with a brown cap, which the first labels leave out, as a region cut
// leaves out an unpainted part that meets the scenery through weak contrast;
// one object stroke runs just below the cap, the background's strokes far
// off on three sides. `cap` marks the cap's pixels.
struct CappedDisk {
    Scene scene;
    std::vector<std::uint8_t> cap, labels;
};

CappedDisk MakeCappedDisk(int cols, int rows) {
    CappedDisk d{MakeScene(cols, rows, false), {}, {}};
    Scene& s = d.scene;
    const int capEnd = static_cast<int>(rows * (0.53 - 0.31 * 0.45));
    d.cap.assign(s.truth.size(), 0);
    d.labels = s.truth;
    for (int y = 0; y < capEnd; ++y)
        for (int x = 0; x < cols; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * cols + x;
            if (!s.truth[i]) continue;
            const float brown[3] = {165, 95, 45};
            for (int c = 0; c < 3; ++c) s.image->data[y][3 * x + c] = brown[c] + static_cast<float>((x * 7 + y * 3 + c) % 9);
            d.cap[i] = 1;
            d.labels[i] = 0;
        }
    s.seeds = {};
    const int cx = static_cast<int>(cols * 0.47);
    for (int x = cx - rows / 8; x <= cx + rows / 8; ++x) s.seeds.object.push_back({x, capEnd + 3});
    for (int y = 0; y < rows; ++y) {
        s.seeds.background.push_back({2, y});
        s.seeds.background.push_back({cols - 3, y});
    }
    for (int x = 0; x < cols; ++x) s.seeds.background.push_back({x, rows - 3});
    return d;
}

std::size_t CapTaken(const CappedDisk& d, const std::vector<std::uint8_t>& mask) {
    std::size_t taken = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) taken += d.cap[i] && mask[i];
    return taken;
}

struct BoundaryCase {
    const char* name;
    bool grey;
};

class RefinedBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(RefinedBoundary, FollowsTheTrueBoundaryWhereTheRegionsMixBothSides) {
    const Scene s = MakeScene(120, 96, GetParam().grey);
    CutResult result = RegionCut(s);
    ASSERT_EQ(result.mask.size(), s.truth.size());
    const std::size_t regionMistakes = Mistakes(result.mask, s.truth);
    ASSERT_GT(regionMistakes, 100u) << "the blocks should cut the disk's edge coarsely";

    RefineCutResult(*s.image, s.seeds, result);
    const std::size_t refinedMistakes = Mistakes(result.mask, s.truth);
    EXPECT_LT(refinedMistakes * 5, regionMistakes) << "region cut " << regionMistakes << ", refined " << refinedMistakes;
    // What is left sits on the blended edge, not in whole blocks.
    EXPECT_LT(refinedMistakes, static_cast<std::size_t>(2 * M_PI * 0.31 * 96));
}

// Float pictures may hold an infinite sample; it is no colour, and must not
// set the scale of every other colour's variance (that drops every mixture
// component, and the refinement with them).
TEST(Refinement, AnInfiniteSampleLeavesTheRefinementAtWork) {
    const Scene s = MakeScene(120, 96, false);
    const CutResult cut = RegionCut(s);
    const std::size_t regionMistakes = Mistakes(cut.mask, s.truth);
    const std::vector<std::uint8_t> seeds = SeedMapOf(s.seeds, s.rows, s.cols);
    for (const float infinity : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        MyImage image(*s.image);
        image.data[0][0] = infinity;
        const std::size_t refinedMistakes = Mistakes(refine::RefineBoundary(image, cut.mask, seeds), s.truth);
        EXPECT_LT(refinedMistakes * 5, regionMistakes) << infinity << ": region cut " << regionMistakes << ", refined "
                                                       << refinedMistakes;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, RefinedBoundary,
                         ::testing::Values(BoundaryCase{"colour", false}, BoundaryCase{"grey", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// The disk with a white square inside it (a spoon on a saucer) and a white
// strip across the top under the background's stroke (a flag): the seeds
// give the square's colour to the background.
struct SpoonScene {
    Scene scene;
    int x0, y0, size;
};

void PaintWhite(MyImage& image, int y, int x) {
    for (int c = 0; c < 3; ++c) image.data[y][3 * x + c] = 225.0f + static_cast<float>((x * 5 + y * 3 + c) % 11);
}

SpoonScene MakeSpoonScene(int cols, int rows) {
    SpoonScene s{MakeScene(cols, rows, false), 0, 0, 0};
    Scene& d = s.scene;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < d.cols; ++x) PaintWhite(*d.image, y, x);
    s.size = std::min(rows, cols) / 8;
    s.x0 = static_cast<int>(cols * 0.47) + std::min(rows, cols) / 10;
    s.y0 = static_cast<int>(rows * 0.53) - s.size / 2;
    for (int y = s.y0; y < s.y0 + s.size; ++y)
        for (int x = s.x0; x < s.x0 + s.size; ++x) PaintWhite(*d.image, y, x);
    return s;
}

TEST(Refinement, SameBytesOnEveryRunAndForAnyThreadCount) {
    // Large enough for four threads to get work (a thread is started for each
    // 16 K pixels at most), and for the max-flow to be solved in blocks.
    Scene s = MakeScene(400, 680, false);
    const CutResult cut = RegionCut(s);
    refine::RefineSettings one;
    one.threads = 1;
    refine::RefineSettings four;
    four.threads = 4;
    // Strokes far apart, then a background stroke beside the disk's edge and
    // an object stroke just inside it, so that the strokes' own colours by
    // place have pixels near both sides to speak for.
    for (const bool strokesMeet : {false, true}) {
        if (strokesMeet)
            for (int y = 240; y < 440; ++y) {
                s.seeds.background.push_back({330, y});
                s.seeds.object.push_back({290, y});
            }
        const std::vector<std::uint8_t> seeds = SeedMapOf(s.seeds, s.rows, s.cols);
        const auto first = refine::RefineBoundary(*s.image, cut.mask, seeds, one);
        EXPECT_EQ(refine::RefineBoundary(*s.image, cut.mask, seeds, one), first) << strokesMeet;
        EXPECT_EQ(refine::RefineBoundary(*s.image, cut.mask, seeds, four), first) << strokesMeet;
        EXPECT_NE(first, cut.mask) << strokesMeet;
    }
    // A wrong area wider than a narrow band, so that later passes run too.
    const std::vector<std::uint8_t> shifted = ShiftedDisk(s, 40);
    const std::vector<std::uint8_t> seeds = SeedMapOf(s.seeds, s.rows, s.cols);
    one.band = four.band = 8;
    const auto followed = refine::RefineBoundary(*s.image, shifted, seeds, one);
    EXPECT_EQ(refine::RefineBoundary(*s.image, shifted, seeds, four), followed);
    one.passes = 1;
    EXPECT_NE(refine::RefineBoundary(*s.image, shifted, seeds, one), followed);
    // A part the strokes disown: a red bar off the disk's side, running off
    // the edge between background strokes.
    Scene barred = MakeScene(400, 680, false);
    std::vector<std::uint8_t> withBar = barred.truth;
    for (int y = 340; y < 380; ++y)
        for (int x = 300; x < barred.cols; ++x) {
            const float red[3] = {200, 40, 50};
            for (int c = 0; c < 3; ++c) barred.image->data[y][3 * x + c] = red[c] + static_cast<float>((x * 7 + y * 3 + c) % 9);
            withBar[static_cast<std::size_t>(y) * barred.cols + x] = 1;
        }
    for (int x = 330; x < barred.cols; ++x) {
        barred.seeds.background.push_back({x, 330});
        barred.seeds.background.push_back({x, 390});
    }
    const std::vector<std::uint8_t> barSeeds = SeedMapOf(barred.seeds, barred.rows, barred.cols);
    refine::RefineSettings alone, team;
    alone.threads = 1;
    team.threads = 4;
    const auto disowned = refine::RefineBoundary(*barred.image, withBar, barSeeds, alone);
    EXPECT_EQ(refine::RefineBoundary(*barred.image, withBar, barSeeds, team), disowned);
    EXPECT_EQ(disowned[static_cast<std::size_t>(360) * barred.cols + 380], 0);
    // A part of the background strokes' colour that the object's colours surround.
    const SpoonScene spoon = MakeSpoonScene(400, 680);
    const std::vector<std::uint8_t> spoonSeeds = SeedMapOf(spoon.scene.seeds, spoon.scene.rows, spoon.scene.cols);
    const auto kept = refine::RefineBoundary(*spoon.scene.image, spoon.scene.truth, spoonSeeds, alone);
    EXPECT_EQ(refine::RefineBoundary(*spoon.scene.image, spoon.scene.truth, spoonSeeds, team), kept);
    EXPECT_EQ(kept[static_cast<std::size_t>(spoon.y0 + spoon.size / 2) * spoon.scene.cols + spoon.x0 + spoon.size / 2], 1);
    // A part the first labels left out beside an object stroke, learnt.
    const CappedDisk capped = MakeCappedDisk(400, 680);
    const std::vector<std::uint8_t> capSeeds = SeedMapOf(capped.scene.seeds, capped.scene.rows, capped.scene.cols);
    const auto learnt = refine::RefineBoundary(*capped.scene.image, capped.labels, capSeeds, alone);
    EXPECT_EQ(refine::RefineBoundary(*capped.scene.image, capped.labels, capSeeds, team), learnt);
    EXPECT_GT(CapTaken(capped, learnt), 0u);
}

// The threads of this process by id.
std::set<std::string> ThreadsOfThisProcess() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename());
    return ids;
}

// The teams of a cut keep their threads for the next cut (the program cuts
// again at every stroke): a region that asked for fewer threads than the one
// before would end the surplus ones, and the next larger one start new ones.
TEST(Refinement, ASecondCutOnATeamEndsAndStartsNoThread) {
    SetThreadCount(8);
    const Scene s = MakeScene(400, 300, false);
    const auto cut = [&] {
        CutResult result = RegionCut(s);
        RefineCutResult(*s.image, s.seeds, result);
        return result.mask;
    };
    const std::vector<std::uint8_t> first = cut();
    const std::set<std::string> threads = ThreadsOfThisProcess();
    EXPECT_GT(threads.size(), 1u) << "the cut should have run on a team";
    EXPECT_EQ(cut(), first);
    EXPECT_EQ(ThreadsOfThisProcess(), threads);
    SetThreadCount(-1);
}

TEST(Refinement, SeedsHoldAgainstTheColours) {
    const Scene s = MakeScene(90, 72, false);
    // Seeds that the colours contradict: an object stroke across the
    // background and a background blob in the middle of the disk.
    std::vector<std::uint8_t> seeds(s.truth.size(), refine::SEED_MAP_NONE);
    for (int x = 5; x < 85; ++x) seeds[static_cast<std::size_t>(8) * s.cols + x] = refine::SEED_MAP_OBJECT;
    for (int y = 34; y < 40; ++y)
        for (int x = 40; x < 46; ++x) seeds[static_cast<std::size_t>(y) * s.cols + x] = refine::SEED_MAP_BACKGROUND;
    for (const auto& labels : {s.truth, std::vector<std::uint8_t>(s.truth.size(), 0), std::vector<std::uint8_t>(s.truth.size(), 1)}) {
        const auto mask = refine::RefineBoundary(*s.image, labels, seeds);
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            if (seeds[i] == refine::SEED_MAP_OBJECT) {
                ASSERT_EQ(mask[i], 1) << "pixel " << i;
            } else if (seeds[i] == refine::SEED_MAP_BACKGROUND) {
                ASSERT_EQ(mask[i], 0) << "pixel " << i;
            }
        }
    }
}

TEST(Refinement, ABackgroundPatchTheFirstLabelsCallObjectGoesBackToTheBackground) {
    // Purple in the background: a thin strip under the top seed stroke, and
    // a large square beside the disk, which the first labels wrongly give
    // the object. Purple is then far more of the object's labels than of the
    // background's, but the seeds give it to the background only.
    Scene s = MakeScene(120, 96, false);
    const int size = 24;
    const auto paint = [&](int x0, int y0, int width, int height) {
        for (int y = y0; y < y0 + height; ++y)
            for (int x = x0; x < x0 + width; ++x)
                for (int c = 0; c < 3; ++c) s.image->data[y][3 * x + c] = c == 1 ? 40.0f + (x + y) % 7 : 150.0f + (x * 3 + y) % 9;
    };
    paint(10, 0, 30, 5);
    const int patchX = 92, patchY = 36;
    paint(patchX, patchY, size, size);
    std::vector<std::uint8_t> labels = s.truth;
    for (int y = patchY; y < patchY + size; ++y)
        for (int x = patchX; x < patchX + size; ++x) labels[static_cast<std::size_t>(y) * s.cols + x] = 1;
    const auto mask = refine::RefineBoundary(*s.image, labels, SeedMapOf(s.seeds, s.rows, s.cols));
    std::size_t patchLeft = 0;
    for (int y = patchY; y < patchY + size; ++y)
        for (int x = patchX; x < patchX + size; ++x) patchLeft += mask[static_cast<std::size_t>(y) * s.cols + x];
    EXPECT_EQ(patchLeft, 0u);
    EXPECT_LT(Mistakes(mask, s.truth), static_cast<std::size_t>(2 * M_PI * 0.31 * 96));
}

// A grey disk of radius 28 on a 120 x 96 ground, its greys from `grey(y, x,
// inside)` in raster order; the first labels reach 9 pixels past its edge, so
// the object's mixtures learn a ring of the ground as well. Seeded in a
// middle block of 9 columns and rows cy +- seedReach, and along the top and
// bottom rows. Expects fewer mistakes than the disk's perimeter, what is left
// sitting on the edge, whose windows see both sides.
template <typename Grey>
void ExpectTheGreyDiskToldApart(int seedReach, Grey grey) {
    const int cols = 120, rows = 96;
    MyImage image(rows, cols, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    std::vector<std::uint8_t> truth(static_cast<std::size_t>(rows) * cols), labels(truth.size());
    const double cx = 58.5, cy = 48.5, radius = 28.0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * cols + x;
            const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            truth[i] = r < radius;
            labels[i] = r < radius + 9;
            image.data[y][x] = static_cast<float>(grey(y, x, truth[i] != 0));
        }
    Scene s;
    for (int y = 48 - seedReach; y <= 48 + seedReach; ++y)
        for (int x = 54; x <= 62; ++x) s.seeds.object.push_back({x, y});
    for (int x = 0; x < cols; ++x) {
        s.seeds.background.push_back({x, 2});
        s.seeds.background.push_back({x, rows - 3});
    }
    const auto mask = refine::RefineBoundary(image, labels, SeedMapOf(s.seeds, rows, cols));
    EXPECT_LT(Mistakes(mask, truth), static_cast<std::size_t>(2 * M_PI * radius)) << "first labels "
                                                                                 << Mistakes(labels, truth);
}

TEST(Refinement, ASmoothObjectOnRoughGroundOfTheSameGreyIsToldApartByItsRoughness) {
    // A smooth grey disk on gravel-like ground of the same mean grey, whose
    // grains span every grey the disk has: grey alone leaves specks of the
    // ground in and of the disk out.
    std::mt19937 noise(777);
    ExpectTheGreyDiskToldApart(4, [&](int, int, bool inside) {
        const int spread = inside ? 7 : 121;
        return 128 - spread / 2 + static_cast<int>(noise() % spread);
    });
}

TEST(Refinement, GrainOnGroundOfTheSameGreysAndRoughnessIsToldApartByItsDirection) {
    // A disk of wood-like grain (each row one grey) on ground whose every
    // pixel is drawn from the same greys: the same grey mixture and much the
    // same deviation in a window, but the grain's gradients share one
    // direction.
    std::mt19937 noise(4242);
    std::vector<int> grain(96);
    for (int& g : grain) g = 68 + static_cast<int>(noise() % 121);
    ExpectTheGreyDiskToldApart(8, [&](int y, int, bool inside) {
        const int ground = 68 + static_cast<int>(noise() % 121);
        return inside ? grain[static_cast<std::size_t>(y)] : ground;
    });
}

TEST(Refinement, ALookAlikeFarFromEverythingCalledObjectStaysBackground) {
    // An orange square in the background, 23 pixels from the disk: the
    // object's colours, but no seed and no first label say it is the object.
    Scene s = MakeScene(160, 96, false);
    const int x0 = 128, y0 = 10, size = 20;
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x) {
            const float orange[3] = {220, 130, 40};
            for (int c = 0; c < 3; ++c) s.image->data[y][3 * x + c] = orange[c] + static_cast<float>((x * 7 + y * 3 + c) % 9);
        }
    const auto mask = refine::RefineBoundary(*s.image, s.truth, SeedMapOf(s.seeds, s.rows, s.cols));
    std::size_t taken = 0;
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x) taken += mask[static_cast<std::size_t>(y) * s.cols + x];
    EXPECT_EQ(taken, 0u);
    EXPECT_LT(Mistakes(mask, s.truth), static_cast<std::size_t>(2 * M_PI * 0.31 * 96));
    // Painted as object, it is the user's: the same square then joins the object.
    for (int y = y0 + 8; y < y0 + 12; ++y)
        for (int x = x0 + 8; x < x0 + 12; ++x) s.seeds.object.push_back({x, y});
    const auto painted = refine::RefineBoundary(*s.image, s.truth, SeedMapOf(s.seeds, s.rows, s.cols));
    taken = 0;
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x) taken += painted[static_cast<std::size_t>(y) * s.cols + x];
    EXPECT_GT(taken, static_cast<std::size_t>(size * size * 9 / 10));
}

TEST(Refinement, AnUnpaintedSpeckFarFromEveryPaintedPartGoesBack) {
    // The same orange square, 23 pixels from the disk, but the first labels
    // call it object: no stroke is on it, nor on anything near it.
    Scene s = MakeScene(160, 96, false);
    const int x0 = 128, y0 = 10, size = 20;
    std::vector<std::uint8_t> labels = s.truth;
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x) {
            const float orange[3] = {220, 130, 40};
            for (int c = 0; c < 3; ++c) s.image->data[y][3 * x + c] = orange[c] + static_cast<float>((x * 7 + y * 3 + c) % 9);
            labels[static_cast<std::size_t>(y) * s.cols + x] = 1;
        }
    const auto taken = [&](const std::vector<std::uint8_t>& mask) {
        std::size_t count = 0;
        for (int y = y0; y < y0 + size; ++y)
            for (int x = x0; x < x0 + size; ++x) count += mask[static_cast<std::size_t>(y) * s.cols + x];
        return count;
    };
    const auto mask = refine::RefineBoundary(*s.image, labels, SeedMapOf(s.seeds, s.rows, s.cols));
    EXPECT_EQ(taken(mask), 0u);
    EXPECT_LT(Mistakes(mask, s.truth), static_cast<std::size_t>(2 * M_PI * 0.31 * 96));
    // Painted, it stays.
    for (int y = y0 + 8; y < y0 + 12; ++y)
        for (int x = x0 + 8; x < x0 + 12; ++x) s.seeds.object.push_back({x, y});
    EXPECT_GT(taken(refine::RefineBoundary(*s.image, labels, SeedMapOf(s.seeds, s.rows, s.cols))),
              static_cast<std::size_t>(size * size * 9 / 10));
}

TEST(Refinement, AnAttachedPartRunningOffTheEdgeNearOnlyBackgroundStrokesGoesBack) {
    // A red bar joined to the disk runs off the right edge between two
    // background strokes; the first labels call it object, as a region cut
    // joins scenery to a person through weak contrast.
    Scene s = MakeScene(160, 96, false);
    const int x0 = 100, y0 = 42, y1 = 60;
    std::vector<std::uint8_t> labels = s.truth;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < s.cols; ++x) {
            const float red[3] = {200, 40, 50};
            for (int c = 0; c < 3; ++c) s.image->data[y][3 * x + c] = red[c] + static_cast<float>((x * 7 + y * 3 + c) % 9);
            labels[static_cast<std::size_t>(y) * s.cols + x] = 1;
        }
    for (int x = 112; x < s.cols; ++x) {
        s.seeds.background.push_back({x, y0 - 8});
        s.seeds.background.push_back({x, y1 + 7});
    }
    const auto taken = [&](const std::vector<std::uint8_t>& mask) {
        std::size_t count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < s.cols; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * s.cols + x;
                count += mask[i] && !s.truth[i];
            }
        return count;
    };
    const std::size_t bar = taken(labels);
    const auto mask = refine::RefineBoundary(*s.image, labels, SeedMapOf(s.seeds, s.rows, s.cols));
    EXPECT_LT(taken(mask), bar / 10) << "of " << bar;
    EXPECT_LT(Mistakes(mask, s.truth), static_cast<std::size_t>(2 * M_PI * 0.31 * 96));
    // Painted, its colour is the object's: it stays.
    for (int x = 120; x < 140; ++x) s.seeds.object.push_back({x, (y0 + y1) / 2});
    EXPECT_GT(taken(refine::RefineBoundary(*s.image, labels, SeedMapOf(s.seeds, s.rows, s.cols))), bar * 9 / 10);
}

struct SurroundedCase {
    const char* name;
    int channel;   // rows of a white channel from the square to the right edge, labelled object; 0: none
    int mouth;     // rows of that channel left at the disk's colour but its mouth: 0 keeps it white all along
    bool isObject; // whether the square is the object's
};

void PrintTo(const SurroundedCase& c, std::ostream* os) { *os << c.name; }

class SurroundedPart : public ::testing::TestWithParam<SurroundedCase> {};

// The first labels call the square object. Surrounded by the object's own
// colours, it is a part of the object of the background's colour and stays;
// joined to the background through a channel of its colour, or through a
// mouth narrower than the object's colours' hold (a gap the region cut
// bridged between a tail and a leg), it is background and goes.
TEST_P(SurroundedPart, StaysWhereTheObjectsColoursSurroundIt) {
    const SurroundedCase& c = GetParam();
    SpoonScene s = MakeSpoonScene(120, 96);
    Scene& d = s.scene;
    std::vector<std::uint8_t> labels = d.truth;
    const int top = s.y0 + (s.size - c.channel) / 2;
    for (int x = s.x0 + s.size; x < d.cols; ++x)
        for (int y = top; y < top + c.channel; ++y) {
            const bool mouthOnly = c.mouth > 0 && x < d.cols * 0.47 + 0.31 * d.rows - 2;  // within the disk
            const bool white = !mouthOnly || (y >= top + (c.channel - c.mouth) / 2 && y < top + (c.channel - c.mouth) / 2 + c.mouth);
            if (white) PaintWhite(*d.image, y, x);
            labels[static_cast<std::size_t>(y) * d.cols + x] = 1;
        }
    std::size_t inSquare = 0;
    const auto mask = refine::RefineBoundary(*d.image, labels, SeedMapOf(d.seeds, d.rows, d.cols));
    for (int y = s.y0; y < s.y0 + s.size; ++y)
        for (int x = s.x0; x < s.x0 + s.size; ++x) inSquare += mask[static_cast<std::size_t>(y) * d.cols + x];
    const std::size_t square = static_cast<std::size_t>(s.size) * static_cast<std::size_t>(s.size);
    if (c.isObject) {
        EXPECT_EQ(inSquare, square);
        EXPECT_LT(Mistakes(mask, d.truth), static_cast<std::size_t>(2 * M_PI * 0.31 * 96));
    } else {
        EXPECT_LT(inSquare, square / 10) << "of " << square;
    }
}

INSTANTIATE_TEST_SUITE_P(Refinement, SurroundedPart,
                         ::testing::Values(SurroundedCase{"surrounded", 0, 0, true},
                                           SurroundedCase{"joined_through_a_channel", 4, 0, false},
                                           SurroundedCase{"joined_through_a_narrow_mouth", 8, 2, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Refinement, AnUnpaintedPartTheFirstLabelsLeftOutBesideAnObjectStrokeIsLearnt) {
    // Without it the background's mixtures learn the cap's brown from the
    // first labels and keep it out, though the seeds' colours favour the
    // object for it and only an object stroke is near.
    const CappedDisk d = MakeCappedDisk(160, 96);
    std::size_t cap = 0;
    for (const std::uint8_t c : d.cap) cap += c;
    const auto mask = refine::RefineBoundary(*d.scene.image, d.labels, SeedMapOf(d.scene.seeds, d.scene.rows, d.scene.cols));
    EXPECT_GT(CapTaken(d, mask), cap * 9 / 10) << "of " << cap;
    EXPECT_LT(Mistakes(mask, d.scene.truth), static_cast<std::size_t>(2 * M_PI * 0.31 * 96));
}

TEST(Refinement, OnlyPixelsWithinTheBandOfTheFirstBoundaryChange) {
    const Scene s = MakeScene(90, 72, false);
    const std::vector<std::uint8_t> labels = ShiftedDisk(s, 12);
    // Chessboard distance to a pixel with an 8-neighbour on the other side.
    auto label = [&](int y, int x) { return labels[static_cast<std::size_t>(y) * s.cols + x]; };
    std::vector<Point> edges;
    for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.cols; ++x) {
            bool edge = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int ny = y + dy, nx = x + dx;
                    edge |= ny >= 0 && ny < s.rows && nx >= 0 && nx < s.cols && label(ny, nx) != label(y, x);
                }
            if (edge) edges.push_back({x, y});
        }
    std::vector<int> distance(labels.size(), 1 << 20);
    for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.cols; ++x)
            for (const Point& e : edges) {
                int& d = distance[static_cast<std::size_t>(y) * s.cols + x];
                d = std::min(d, std::max(std::abs(e.y - y), std::abs(e.x - x)));
            }
    // One pass: later ones follow the boundary where it met the band's edge.
    refine::RefineSettings narrow;
    narrow.band = 3;
    narrow.passes = 1;
    const auto mask = refine::RefineBoundary(*s.image, labels, {}, narrow);
    std::size_t moved = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (distance[i] > 3) {
            ASSERT_EQ(mask[i], labels[i]) << "pixel " << i << " at distance " << distance[i];
        }
        moved += mask[i] != labels[i];
    }
    EXPECT_GT(moved, 0u);
    // The whole image in reach puts the disk back where it is.
    refine::RefineSettings whole;
    whole.band = 0;
    EXPECT_LT(Mistakes(refine::RefineBoundary(*s.image, labels, {}, whole), s.truth) * 10, Mistakes(labels, s.truth));
}

TEST(Refinement, AWrongAreaWiderThanTheBandIsFollowedPastTheBandsEdge) {
    const Scene s = MakeScene(90, 72, false);
    const std::vector<std::uint8_t> labels = ShiftedDisk(s, 12);
    refine::RefineSettings one;
    one.band = 3;
    one.passes = 1;
    refine::RefineSettings more = one;
    more.passes = 5;
    const auto first = refine::RefineBoundary(*s.image, labels, {}, one);
    const auto followed = refine::RefineBoundary(*s.image, labels, {}, more);
    // The strip the labels wrongly give the object goes back to the
    // background past the first band; the one they wrongly give the
    // background is grown into only within bands of the boundary.
    std::size_t wrongObject[3] = {0, 0, 0};  // first labels, one pass, all passes
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (s.truth[i]) continue;
        wrongObject[0] += labels[i];
        wrongObject[1] += first[i];
        wrongObject[2] += followed[i];
    }
    EXPECT_LT(wrongObject[2] * 4, wrongObject[1]);
    EXPECT_LT(Mistakes(followed, s.truth), Mistakes(first, s.truth));
}

TEST(Refinement, AStopRequestEndsTheRunCancelled) {
    const Scene s = MakeScene(60, 48, false);
    CutResult result = RegionCut(s);
    std::stop_source source;
    source.request_stop();
    refine::RefineSettings settings;
    settings.stop = source.get_token();
    RefineCutResult(*s.image, s.seeds, result, settings);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.mask.empty());
}

TEST(Refinement, OneSideWithoutPixelsLeavesTheLabels) {
    const Scene s = MakeScene(40, 30, false);
    const std::vector<std::uint8_t> none(s.truth.size(), 0);
    EXPECT_EQ(refine::RefineBoundary(*s.image, none, {}), none);
}

TEST(Refinement, RefusesSizesThatDoNotMatchTheImage) {
    const Scene s = MakeScene(40, 30, false);
    const std::vector<std::uint8_t> shorter(s.truth.size() - 1, 0);
    EXPECT_THROW(refine::RefineBoundary(*s.image, shorter, {}), std::invalid_argument);
    EXPECT_THROW(refine::RefineBoundary(*s.image, s.truth, shorter), std::invalid_argument);
    const MyImage empty;
    EXPECT_THROW(refine::RefineBoundary(empty, {}, {}), std::invalid_argument);
}

TEST(RefineOption, TandorCutWritesTheRefinedMaskAndKeepsTheRegionCutWithoutIt) {
    const Scene s = MakeScene(120, 96, false);
    const TempDir dir;
    ASSERT_TRUE(s.image->WriteImage(dir.file("scene.ppm").c_str()));
    std::string error;
    const auto session = CutSession::FromLabels(*s.image, s.blocks, error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->WriteCompanion(dir.file("scene_s.bmp"), error)) << error;
    std::string list;
    for (const Point& p : s.seeds.object) list += std::to_string(p.x) + " " + std::to_string(p.y) + " 1\n";
    for (const Point& p : s.seeds.background) list += std::to_string(p.x) + " " + std::to_string(p.y) + " 2\n";
    testing_support::WriteText(dir.file("seeds.txt"), list);

    const std::string cut = std::string(TANDOR_BINARY_DIR) + "/tools/tandor-cut/tandor-cut '" + dir.file("scene.ppm") +
                            "' '" + dir.file("seeds.txt") + "' ";
    ASSERT_EQ(testing_support::Run(cut + "-o '" + dir.file("exact.bmp") + "' --mask '" + dir.file("exact.pgm") +
                                   "' > /dev/null"), 0);
    ASSERT_EQ(testing_support::Run(cut + "--refine -o '" + dir.file("refined.bmp") + "' --mask '" +
                                   dir.file("refined.pgm") + "' > /dev/null"), 0);

    CutResult expected = session->Cut(s.seeds);
    ASSERT_TRUE(WriteCutMask(expected, dir.file("expected_exact.pgm"), error)) << error;
    ASSERT_TRUE(WriteCutResult(*s.image, expected, dir.file("expected_exact.bmp"), error)) << error;
    RefineCutResult(*s.image, s.seeds, expected);
    ASSERT_TRUE(WriteCutMask(expected, dir.file("expected_refined.pgm"), error)) << error;
    ASSERT_TRUE(WriteCutResult(*s.image, expected, dir.file("expected_refined.bmp"), error)) << error;
    using testing_support::ReadBytes;
    for (const char* name : {"exact.pgm", "exact.bmp", "refined.pgm", "refined.bmp"})
        EXPECT_EQ(ReadBytes(dir.file(name)), ReadBytes(dir.file(std::string("expected_") + name))) << name;
    EXPECT_NE(ReadBytes(dir.file("exact.pgm")), ReadBytes(dir.file("refined.pgm")));
}

}  // namespace
