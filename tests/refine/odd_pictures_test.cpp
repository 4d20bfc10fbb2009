// The refinement on pictures at the edges of what it takes: a single pixel,
// a single row or column, grey, flat, with NaN or infinite samples or samples
// far beyond 16 bits, no seeds, seeds of one side, every pixel seeded, no
// band. Each must give a mask of 0 and 1 of the picture's size, keep its
// seeds where they have a node, and the same bytes for 1, 2, 3 and 8 threads
// (under the sanitizers these cases also catch reads out of bounds).

#include "boundary_refiner.h"
#include "myimage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Samples { Noise, Flat, NanSpots, InfiniteSpots, Huge };
// Meeting: thin strokes of both sides along the object's edge, so that the
// strokes' own colours by place speak for the pixels between them.
enum class Seeds { None, ObjectOnly, BackgroundOnly, Both, Meeting, Everywhere };

struct OddCase {
    const char* name;
    int rows, cols;
    bool grey;
    Samples samples;
    Seeds seeds;
    int band;
};

// Object: a disk (or a middle stretch of a line), brighter and warmer than
// the ground; the first labels are shifted from it, so the cut has work.
struct OddPicture {
    std::unique_ptr<MyImage> image;
    std::vector<std::uint8_t> labels, seeds;
};

OddPicture MakePicture(const OddCase& c) {
    OddPicture p;
    p.image = std::make_unique<MyImage>(c.rows, c.cols, c.grey ? COLOR_GREY : COLOR_RGB,
                                        c.grey ? FORMAT_PGM : FORMAT_PPM, PIXEL_UINT8);
    const std::size_t count = static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols);
    p.labels.assign(count, 0);
    if (c.seeds != Seeds::None) p.seeds.assign(count, refine::SEED_MAP_NONE);
    std::mt19937 noise(777);
    const double cy = c.rows / 2.0, cx = c.cols / 2.0, radius = std::max(c.rows, c.cols) / 4.0 + 0.5;
    const int dims = c.grey ? 1 : 3;
    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.cols; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * c.cols + x;
            const double r = std::hypot(y + 0.5 - cy, x + 0.5 - cx);
            const bool inside = r < radius;
            p.labels[i] = std::hypot(y + 0.5 - cy, x + 0.5 - cx - radius / 3.0) < radius;
            for (int d = 0; d < dims; ++d) {
                double v = 0.0;
                switch (c.samples) {
                    case Samples::Flat: v = 100.0; break;
                    case Samples::Noise:
                    case Samples::NanSpots:
                    case Samples::InfiniteSpots:
                        v = (inside ? 200.0 - 60.0 * d : 50.0 + 40.0 * d) + static_cast<double>(noise() % 31) - 15.0;
                        break;
                    case Samples::Huge: v = (inside ? 3.0e30 : 1.0e29) * (1.0 + static_cast<double>(noise() % 7)); break;
                }
                if (c.samples == Samples::NanSpots && i % 5 == 1) v = std::numeric_limits<double>::quiet_NaN();
                if (c.samples == Samples::InfiniteSpots && i % 7 == 3) v = (d == 1 ? -1.0 : 1.0) * HUGE_VAL;
                p.image->data[y][dims * x + d] = static_cast<float>(v);
            }
            if (p.seeds.empty()) continue;
            std::uint8_t& seed = p.seeds[i];
            const bool core = r < radius / 3.0, edge = y == 0 || x == 0;
            switch (c.seeds) {
                case Seeds::ObjectOnly: seed = core ? refine::SEED_MAP_OBJECT : seed; break;
                case Seeds::BackgroundOnly: seed = edge && !inside ? refine::SEED_MAP_BACKGROUND : seed; break;
                case Seeds::Both:
                    seed = core ? refine::SEED_MAP_OBJECT : edge && !inside ? refine::SEED_MAP_BACKGROUND : seed;
                    break;
                case Seeds::Meeting:
                    seed = std::abs(r - radius + 2.5) < 0.5   ? refine::SEED_MAP_OBJECT
                           : std::abs(r - radius - 2.5) < 0.5 ? refine::SEED_MAP_BACKGROUND
                                                              : seed;
                    break;
                case Seeds::Everywhere: seed = inside ? refine::SEED_MAP_OBJECT : refine::SEED_MAP_BACKGROUND; break;
                case Seeds::None: break;
            }
        }
    return p;
}

class OddPictures : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddPictures, GiveAWholeMaskThatKeepsItsSeedsOnAnyThreadCount) {
    const OddCase& c = GetParam();
    const OddPicture p = MakePicture(c);
    std::vector<std::uint8_t> first;
    for (const int threads : {1, 2, 3, 8}) {
        refine::RefineSettings settings;
        settings.threads = threads;
        settings.band = c.band;
        const std::vector<std::uint8_t> mask = refine::RefineBoundary(*p.image, p.labels, p.seeds, settings);
        ASSERT_EQ(mask.size(), p.labels.size()) << threads;
        if (threads == 1) {
            first = mask;
            for (std::size_t i = 0; i < mask.size(); ++i) {
                ASSERT_LE(mask[i], 1) << i;
                // Without a band every pixel has a node, so every seed holds.
                if (c.band == 0 && !p.seeds.empty() && p.seeds[i] != refine::SEED_MAP_NONE) {
                    ASSERT_EQ(mask[i], p.seeds[i] == refine::SEED_MAP_OBJECT ? 1 : 0) << i;
                }
            }
            continue;
        }
        EXPECT_EQ(mask, first) << threads << " threads";
    }
}

// Long single rows and columns and a few rows are wide enough that the
// threads get work.
INSTANTIATE_TEST_SUITE_P(
    Pictures, OddPictures,
    ::testing::Values(OddCase{"OnePixel", 1, 1, false, Samples::Noise, Seeds::None, 64},
                      OddCase{"OnePixelSeeded", 1, 1, true, Samples::Noise, Seeds::Everywhere, 0},
                      OddCase{"TwoByTwo", 2, 2, false, Samples::Noise, Seeds::Both, 0},
                      OddCase{"OneRow", 1, 9, true, Samples::Noise, Seeds::Both, 0},
                      OddCase{"OneColumn", 9, 1, false, Samples::Noise, Seeds::Both, 0},
                      OddCase{"LongRow", 1, 70000, false, Samples::Noise, Seeds::Meeting, 64},
                      OddCase{"LongColumn", 70000, 1, true, Samples::Noise, Seeds::Both, 0},
                      OddCase{"ThreeRows", 3, 30000, false, Samples::Noise, Seeds::Meeting, 2},
                      OddCase{"ThreeColumns", 30000, 3, false, Samples::Noise, Seeds::Both, 1},
                      OddCase{"Grey", 90, 70, true, Samples::Noise, Seeds::Meeting, 64},
                      OddCase{"Flat", 64, 80, false, Samples::Flat, Seeds::Both, 0},
                      OddCase{"FlatGrey", 64, 80, true, Samples::Flat, Seeds::None, 64},
                      OddCase{"NanSpots", 60, 90, false, Samples::NanSpots, Seeds::Meeting, 0},
                      OddCase{"NanSpotsGrey", 60, 90, true, Samples::NanSpots, Seeds::Both, 64},
                      OddCase{"InfiniteSpots", 60, 90, false, Samples::InfiniteSpots, Seeds::Meeting, 0},
                      OddCase{"InfiniteSpotsGrey", 200, 260, true, Samples::InfiniteSpots, Seeds::Both, 64},
                      OddCase{"HugeSamples", 60, 90, false, Samples::Huge, Seeds::Meeting, 0},
                      OddCase{"ObjectSeedsOnly", 60, 90, false, Samples::Noise, Seeds::ObjectOnly, 64},
                      OddCase{"BackgroundSeedsOnly", 60, 90, true, Samples::Noise, Seeds::BackgroundOnly, 64},
                      OddCase{"EveryPixelSeeded", 60, 90, false, Samples::Noise, Seeds::Everywhere, 0},
                      OddCase{"EveryPixelSeededLarge", 200, 260, false, Samples::Noise, Seeds::Everywhere, 64},
                      OddCase{"NoBand", 200, 260, false, Samples::Noise, Seeds::Both, 0},
                      OddCase{"MeetingStrokes", 200, 260, false, Samples::Noise, Seeds::Meeting, 64},
                      OddCase{"NarrowBand", 200, 260, true, Samples::NanSpots, Seeds::Meeting, 1}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
