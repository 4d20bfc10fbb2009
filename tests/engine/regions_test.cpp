// Regions, adjacency, statistics and seeds on small in-memory images.

#include "fixtures.h"
#include "recorder.h"
#include "temp_dir.h"
#include "uniform_regions.h"

#include "pixmill/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace engine_fixtures;

namespace {

// A picture with one letter per pixel and the lists expected from it. Entry r - 1 belongs to
// region r: it starts with r itself, followed by the neighbours in the order they are found, and
// lower keeps just those with a smaller number.
struct AdjacencyCase {
    const char* name;
    std::vector<std::string> picture;
    int regionCount;
    std::vector<std::vector<int>> neighbours;
    std::vector<std::vector<int>> lower;
};

}  // namespace

TEST(ExtractRegions, RegionsAndAdjacency) {
    // Only pixels off the border look around, in the order left, right, up, down. In the ring, B
    // is region 2 and sees 1 on its left and 3 on its right, giving {2, 1, 3}; the surrounding
    // region 1 has border pixels only and so lists nobody but itself.
    const AdjacencyCase cases[] = {
        {"one colour", {"AAA", "AAA", "AAA"}, 1, {{1}}, {{1}}},
        {"halves", {"AABB", "AABB", "AABB", "AABB"}, 2, {{1, 2}, {2, 1}}, {{1}, {2, 1}}},
        // The single pixel lies on the border: only region 1 sees it.
        {"border pixel", {"AABAA", "AAAAA", "AAAAA"}, 2, {{1, 2}, {2}}, {{1}, {2}}},
        {"diagonal touch", {"AB", "BA"}, 4, {{1}, {2}, {3}, {4}}, {{1}, {2}, {3}, {4}}},
        {"separate patches of one colour", {"ABA", "ABA"}, 3, {{1}, {2}, {3}}, {{1}, {2}, {3}}},
        {"no interior", {"AB", "AB", "AB", "AB"}, 2, {{1}, {2}}, {{1}, {2}}},
        {"ring around a centre", {"AAAA", "ABCA", "AAAA"}, 3, {{1}, {2, 1, 3}, {3, 2, 1}}, {{1}, {2, 1}, {3, 2, 1}}},
    };
    for (const AdjacencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::MessageRecorder recorder;
        auto picture = ColourPicture(c.picture);
        auto document = ColourPicture(c.picture);
        Segmentation engine(document.get());
        Extract(engine, std::move(picture));
        ASSERT_EQ(static_cast<int>(engine.regions.GetCount()), c.regionCount);
        ASSERT_EQ(static_cast<int>(engine.regionIds.GetCount()), c.regionCount);
        // One element more than there are regions, because the vector is indexed by region number
        // and numbers start at 1.
        ASSERT_EQ(engine.regionState.size(), static_cast<std::size_t>(c.regionCount) + 1);
        for (int r = 1; r <= c.regionCount; ++r) {
            EXPECT_EQ(engine.regionIds.Get(static_cast<std::uint32_t>(r)), r);
            EXPECT_EQ(Entry(engine.neighbours, r), c.neighbours[static_cast<std::size_t>(r - 1)]) << "region " << r;
            EXPECT_EQ(Entry(engine.lowerNeighbours, r), c.lower[static_cast<std::size_t>(r - 1)]) << "region " << r;
            EXPECT_EQ(engine.regionState[static_cast<std::size_t>(r)], REGION_UNREACHED);
            // The pixel lists and the map must agree: a pixel listed under region r carries r in
            // the map, which is indexed by row first.
            for (const Point& p : Pixels(engine, r)) EXPECT_EQ(engine.regionMap[p.y][p.x], r);
        }
        EXPECT_FALSE(engine.visited.IsAllocated());
        // Exactly one trace is expected, and its text shows that the document was taken as a
        // colour image.
        ASSERT_EQ(recorder.traces().size(), 1u);
        EXPECT_EQ(recorder.traces()[0], "color image!\n");
    }
}

TEST(ExtractRegions, FillOrderFollowsTheStack) {
    auto document = ColourPicture({"AA", "AA"});
    Segmentation engine(document.get());
    Extract(engine, ColourPicture({"AA", "AA"}));
    // The whole vector is compared, so the order of the pixels counts and not just their set. It
    // fits a fill that lists pixels as they go onto the stack: (0, 0) brings in (1, 0) and (0, 1),
    // and (1, 1) follows from one of those. Listing them as they come off would put (1, 1) third.
    EXPECT_EQ(Pixels(engine, 1), (std::vector<Point>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
}

TEST(ExtractRegions, HistogramsAndMeansOfAGreyRegion) {
    testing_support::MessageRecorder recorder;
    auto document = GreyImage(2, 2, {10, 10, 20, 255.9f});
    Segmentation engine(document.get());
    Extract(engine, ColourPicture({"AA", "AA"}));
    // Histograms and means are indexed from 0, so region 1 is at index 0, unlike the region lists
    // and states, which are indexed by the region number.
    ASSERT_EQ(engine.histograms.size(), 1u);
    const RegionHistogram& h = engine.histograms[0];
    EXPECT_EQ(h[0], 1.0f);
    // Bins hold shares of the region's pixels, and a sample v counts in bin 1 + its whole part.
    // Two of four pixels are 10, so bin 11 holds 0.5; 255.9 is cut to 255 and lands in bin 256.
    EXPECT_EQ(h[11], 0.5f);
    EXPECT_EQ(h[21], 0.25f);
    EXPECT_EQ(h[256], 0.25f);
    float rest = 0;
    // A grey image fills only the first 256 sample bins; the bins from 257 on, used for green and
    // blue in colour images, stay at 0.
    for (int b = 257; b < HISTOGRAM_BINS; ++b) rest += h[b];
    EXPECT_EQ(rest, 0.0f);
    // The mean uses the samples before they are cut to whole numbers: (10 + 10 + 20 + 255.9) / 4 =
    // 73.975. With 255 in place of 255.9 it would be 73.75.
    EXPECT_FLOAT_EQ(engine.meanRed[0], 73.975f);
    EXPECT_EQ(engine.meanGreen[0], 0.0f);
    EXPECT_EQ(engine.meanBlue[0], 0.0f);
    EXPECT_EQ(recorder.traces().at(0), "gray image!\n");
}

TEST(ExtractRegions, ColourHistogramAndRegionNumberBin) {
    // Eight one-pixel regions: region 7 holds its number in bin 0.
    auto document = ColourImage(8, 1, {{1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {9, 9, 9}, {0, 0, 0}});
    Segmentation engine(document.get());
    // Regions come from the segmented picture, not from the document: its eight different letters
    // keep the black document pixels in separate regions.
    Extract(engine, ColourPicture({"ABCDEFGH"}));
    ASSERT_EQ(engine.histograms.size(), 8u);
    // The pixel (1, 2, 3) sets one bin per channel, with the channels starting at bins 1, 257 and
    // 513: 1 + 1 = 2, 257 + 2 = 259 and 513 + 3 = 516. The loop starts at bin 1 because bin 0
    // holds the region number, not a share.
    const RegionHistogram& first = engine.histograms[0];
    for (int b = 1; b < HISTOGRAM_BINS; ++b)
        EXPECT_EQ(first[b], (b == 2 || b == 259 || b == 516) ? 1.0f : 0.0f) << "bin " << b;
    EXPECT_EQ(engine.histograms[6][0], 7.0f);
}

TEST(ExtractRegions, SamplesOutsideTheByteRangeStayInTheHistogram) {
    // Each sample is a region of its own, so the bin it falls into holds 1. Values below 0 go to
    // the first sample bin and values above 255 to the last one, while NaN is counted with 0.
    // Converting such a float straight to a bin number could index outside the histogram, and for
    // NaN the conversion is undefined in C++.
    auto document = GreyImage(4, 1, {-5.0f, 300.0f, 70000.0f, NAN});
    Segmentation engine(document.get());
    Extract(engine, ColourPicture({"ABCD"}));
    ASSERT_EQ(engine.histograms.size(), 4u);
    EXPECT_EQ(engine.histograms[0][1], 1.0f);
    EXPECT_EQ(engine.histograms[1][256], 1.0f);
    EXPECT_EQ(engine.histograms[2][256], 1.0f);
    EXPECT_EQ(engine.histograms[3][1], 1.0f);
}

TEST(RegionDistance, KnownValues) {
    {
        auto grey = GreyImage(2, 1, {10, 200});
        Segmentation engine(grey.get());
        Extract(engine, ColourPicture({"AB"}));
        EXPECT_EQ(engine.RegionDistance(1, 1), 0.0f);
        // The distance compares histograms, not means: 10 and 200 share no bin, which gives the
        // full 255 for the channel however far apart the values are. The region numbers in bin 0
        // differ too, but add nothing.
        EXPECT_EQ(engine.RegionDistance(1, 2), 255.0f);
    }
    {
        auto colour = ColourImage(3, 1, {{1, 2, 3}, {4, 5, 6}, {1, 9, 9}});
        Segmentation engine(colour.get());
        Extract(engine, ColourPicture({"ABC"}));
        EXPECT_EQ(engine.RegionDistance(1, 2), 765.0f);
        // Red is 1 in both regions and adds 0; green and blue share no bin and add 255 each, so
        // the result is 510.
        EXPECT_EQ(engine.RegionDistance(1, 3), 510.0f);
        EXPECT_EQ(engine.RegionDistance(2, 2), 0.0f);
    }
}

TEST(Seeds, AddSeedKeepsPointsInsideTheImage) {
    auto document = ColourPicture({"AAAA", "AAAA", "AAAA"});
    Segmentation engine(document.get());
    // The picture is 4 wide and 3 high, so x may be 0..3 and y 0..2. The three refused points each
    // miss by one step: left of the image, right of it and below it.
    EXPECT_FALSE(engine.AddSeed(Point(-1, 1), SEED_OBJECT));
    EXPECT_FALSE(engine.AddSeed(Point(4, 0), SEED_OBJECT));
    EXPECT_FALSE(engine.AddSeed(Point(0, 3), SEED_BACKGROUND));
    EXPECT_EQ(engine.objectSeeds.GetCount() + engine.backgroundSeeds.GetCount(), 0u);
    EXPECT_TRUE(engine.AddSeed(Point(3, 2), SEED_BACKGROUND));
    EXPECT_EQ(engine.backgroundSeeds.Last(), Point(3, 2));
    // The result tells only whether the point lies in the image. A label that is neither object
    // nor background still returns true, but goes into neither list, as the counts below show.
    EXPECT_TRUE(engine.AddSeed(Point(1, 1), 3));
    EXPECT_TRUE(engine.AddSeed(Point(1, 1), SEED_OBJECT));
    // A repeated point is stored again, so the count of object seeds reaches 2.
    EXPECT_TRUE(engine.AddSeed(Point(1, 1), SEED_OBJECT));
    EXPECT_EQ(engine.objectSeeds.GetCount(), 2u);
    EXPECT_EQ(engine.backgroundSeeds.GetCount(), 1u);
}

TEST(OpenSegmentedImage, RefusesMissingGreyAndMisfittingImages) {
    testing_support::TempDir dir;
    auto document = ColourPicture({"AAAA", "AAAA", "AAAA"});
    const std::string grey = dir.file("grey_s.pgm");
    const std::string small = dir.file("small_s.ppm");
    const std::string fitting = dir.file("fit_s.ppm");
    {
        // Takes what is reported while the files are written. Its scope ends before the cases
        // below create their own recorders, so those start with nothing from the setup.
        testing_support::MessageRecorder quiet;
        GreyImage(4, 3, std::vector<float>(12, 7.0f))->WriteImage(grey.c_str());
        ColourPicture({"AAA", "AAA", "AAA"})->WriteImage(small.c_str());
        ColourPicture({"AABB", "AABB", "AABB"})->WriteImage(fitting.c_str());
    }
    struct Case {
        std::string file;
        bool opens;
        std::vector<std::string> mustMention;
    } cases[] = {
        {dir.file("missing_s.bmp"), false, {"Can't open image " + dir.file("missing_s.bmp") + " \n(it might be a type problem)"}},
        {grey, false, {grey, "grey", "4 x 3"}},
        {small, false, {small, "3 x 3", "4 x 3"}},
        {fitting, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testing_support::MessageRecorder recorder;
        // A new engine for each case keeps an image opened by one case from reaching the next.
        Segmentation engine(document.get());
        EXPECT_EQ(engine.OpenSegmentedImage(c.file), c.opens);
        // The file name is stored even when the image is refused.
        EXPECT_EQ(engine.segFileName, c.file);
        if (c.opens) {
            EXPECT_TRUE(recorder.messages().empty());
            continue;
        }
        ASSERT_FALSE(recorder.messages().empty());
        const std::string& last = recorder.messages().back();
        // A refusal must name the file and, for a misfit, both sizes. Only the last message is
        // searched, so messages from earlier steps don't count.
        for (const std::string& part : c.mustMention) EXPECT_NE(last.find(part), std::string::npos) << last;
        // A refused image runs no stage: nothing is extracted.
        engine.ExtractRegions();
        EXPECT_EQ(engine.regions.GetCount(), 0u);
    }
}

// A field under a row of strips and around many small patches: the field's
// neighbour lists grow long (lower neighbours too, the strips come first) and
// must still come out in discovery order without repeats.
TEST(ExtractRegions, LongNeighbourListsKeepDiscoveryOrder) {
    // The strips use characters from '!' to '>', and the patches run from 'B' to 'z', so nothing
    // merges with the field of 'A'. Neighbouring columns of the top three rows differ, which makes
    // 61 strips, numbered before the field.
    std::vector<std::string> rows(31, std::string(61, 'A'));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 61; ++x) rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = static_cast<char>('!' + x % 30);
    char patch = 'B';
    for (int y = 5; y < 29; y += 4)
        for (int x = 2; x < 59; x += 5) {
            rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = patch;
            rows[static_cast<std::size_t>(y + 1)][static_cast<std::size_t>(x)] = patch;
            patch = patch == 'z' ? 'B' : static_cast<char>(patch + 1);  // repeats colours in separate patches
        }
    auto document = ColourPicture(rows);
    Segmentation engine(document.get());
    Extract(engine, ColourPicture(rows));
    const int n = static_cast<int>(engine.regions.GetCount());
    // Row 10, column 1 lies just left of the first patch column, so this is a field pixel.
    const int field = engine.regionMap[10][1];
    // The field meets 6 x 12 = 72 patches and, from row 3, the 59 strips above its inner columns.
    // With its own number first that makes 132 entries, and 60 in the lower list.
    ASSERT_GT(Entry(engine.neighbours, field).size(), 64u);
    ASSERT_GT(Entry(engine.lowerNeighbours, field).size(), 40u);
    // The adjacency rule, searched plainly.
    std::vector<std::vector<int>> all(static_cast<std::size_t>(n) + 1), lower(static_cast<std::size_t>(n) + 1);
    for (int r = 1; r <= n; ++r) all[static_cast<std::size_t>(r)] = lower[static_cast<std::size_t>(r)] = {r};
    // Index 0 is the pixel itself and is not used; 1 to 4 are left, right, up and down. This order
    // decides which neighbour is found first, so changing it changes the expected lists.
    const int dx[5] = {0, -1, 1, 0, 0}, dy[5] = {0, 0, 0, -1, 1};
    for (int y = 1; y <= engine.segHeight - 2; ++y)
        for (int x = 1; x <= engine.segWidth - 2; ++x) {
            const int a = engine.regionMap[y][x];
            for (int k = 1; k <= 4; ++k) {
                const int b = engine.regionMap[y + dy[k]][x + dx[k]];
                auto& list = all[static_cast<std::size_t>(a)];
                // The search for repeats starts after the first element, which is the region's own
                // number; that case is already covered by b == a.
                if (b == a || std::find(list.begin() + 1, list.end(), b) != list.end()) continue;
                list.push_back(b);
                // Added at the same first sighting as in the full list, so the lower list keeps
                // the same relative order.
                if (b < a) lower[static_cast<std::size_t>(a)].push_back(b);
            }
        }
    for (int r = 1; r <= n; ++r) {
        EXPECT_EQ(Entry(engine.neighbours, r), all[static_cast<std::size_t>(r)]) << r;
        EXPECT_EQ(Entry(engine.lowerNeighbours, r), lower[static_cast<std::size_t>(r)]) << r;
    }
}

// Tall pictures are scanned in row bands: the lists must be those of one
// plain scan over the whole picture, band borders and all.
TEST(ExtractRegions, TallPicturesKeepTheOrderOfOnePlainScan) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 4; ++trial) {
        const int width = 20 + trial * 17;
        const int height = 150 + trial * 61;
        std::vector<std::int32_t> labels(static_cast<std::size_t>(width * height));
        // Horizontal stripes of random blocks, a few labels repeated so that
        // separate patches of one label are separate regions.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                labels[static_cast<std::size_t>(y * width + x)] =
                    static_cast<std::int32_t>((x / (2 + trial) * 7 + y / (3 + trial) * 13 + (random() % 9 == 0 ? 1 : 0)) % 23);
        // The height comes before the width in this call, and labels must hold height x width
        // values in row order.
        const UniformRegions found = ExtractLabelRegions(labels, height, width);
        ASSERT_GT(found.regionCount, 0);

        // Numbers follow the first pixels in row order; 4-neighbours share a
        // region exactly when they share a label.
        for (int r = 2; r <= found.regionCount; ++r)
            ASSERT_LT(found.fillOrder[found.fillOffsets[static_cast<std::size_t>(r - 1)]],
                      found.fillOrder[found.fillOffsets[static_cast<std::size_t>(r)]]);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x + 1 < width; ++x) {
                const auto i = static_cast<std::size_t>(y * width + x);
                ASSERT_EQ(labels[i] == labels[i + 1], found.regionMap[i] == found.regionMap[i + 1]);
                if (y + 1 < height) {
                    ASSERT_EQ(labels[i] == labels[i + static_cast<std::size_t>(width)],
                              found.regionMap[i] == found.regionMap[i + static_cast<std::size_t>(width)]);
                }
            }

        // Unlike the lists read from the engine, these don't begin with the region's own number.
        // Index 0 stays empty because regions are numbered from 1.
        std::vector<std::vector<int>> all(static_cast<std::size_t>(found.regionCount) + 1);
        for (int y = 1; y <= height - 2; ++y)
            for (int x = 1; x <= width - 2; ++x) {
                const int a = found.regionMap[static_cast<std::size_t>(y * width + x)];
                const int around[4] = {found.regionMap[static_cast<std::size_t>(y * width + x - 1)],
                                       found.regionMap[static_cast<std::size_t>(y * width + x + 1)],
                                       found.regionMap[static_cast<std::size_t>((y - 1) * width + x)],
                                       found.regionMap[static_cast<std::size_t>((y + 1) * width + x)]};
                for (int b : around) {
                    auto& list = all[static_cast<std::size_t>(a)];
                    if (b != a && std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
                }
            }
        for (int r = 1; r <= found.regionCount; ++r) {
            const auto ri = static_cast<std::size_t>(r);
            // The lists lie one after another in a single vector: region r owns the ids from
            // offset r up to, but not including, offset r + 1.
            const std::vector<int> neighbours(found.neighbourIds.begin() + found.neighbourOffsets[ri],
                                              found.neighbourIds.begin() + found.neighbourOffsets[ri + 1]);
            ASSERT_EQ(neighbours, all[ri]) << "region " << r;
            // The lower list is the full list with the larger numbers left out and the order
            // unchanged, so filtering gives the expected result without a second scan.
            std::vector<int> lower;
            for (int b : all[ri])
                if (b < r) lower.push_back(b);
            ASSERT_EQ(std::vector<int>(found.lowerIds.begin() + found.lowerOffsets[ri], found.lowerIds.begin() + found.lowerOffsets[ri + 1]),
                      lower) << "region " << r;
        }
    }
}

// Regions are numbered on one thread below a size and on a team above it;
// both must give one plain fill's regions, for any number of threads. Combs
// whose teeth meet only at their foot (and across band borders) are what a
// join skipped as already made would split.
TEST(ExtractRegions, CombsAreOneRegionOnOneThreadAndOnATeam) {
    struct Size {
        int width;
        int height;
    };
    // The two pictures have 119497 and 632003 pixels. Their widths are no multiple of the tooth
    // spacing of 3.
    for (const Size size : {Size{397, 301}, Size{1031, 613}}) {
        SCOPED_TRACE(size.width);
        const int width = size.width;
        const int height = size.height;
        std::mt19937 random(11);
        std::vector<std::int32_t> labels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Teeth of label 1 every third column, a foot every 70 rows,
                // the gaps' label 2 speckled with 3.
                const bool tooth = x % 3 == 0 || y % 70 == 69;
                labels[static_cast<std::size_t>(y * width + x)] = tooth ? 1 : (random() % 11 == 0 ? 3 : 2);
            }
        // The plain fill: regions numbered by their first pixel in row order.
        std::vector<std::int32_t> plain(labels.size(), 0);
        std::int32_t count = 0;
        std::vector<std::size_t> stack;
        for (std::size_t start = 0; start < labels.size(); ++start) {
            if (plain[start] != 0) continue;
            // A pixel is numbered when it goes onto the stack, not when it comes off, so it is
            // pushed only once. 0 means not yet reached, which is why the count is raised before
            // its first use.
            plain[start] = ++count;
            stack.push_back(start);
            while (!stack.empty()) {
                const std::size_t i = stack.back();
                stack.pop_back();
                const int x = static_cast<int>(i % static_cast<std::size_t>(width));
                const std::size_t w = static_cast<std::size_t>(width);
                // At an edge of the picture the pixel stands in for its missing neighbour. It
                // already has a number, so the check below passes over it.
                const std::size_t around[4] = {x > 0 ? i - 1 : i, x + 1 < width ? i + 1 : i, i >= w ? i - w : i,
                                               i + w < labels.size() ? i + w : i};
                for (std::size_t j : around)
                    if (plain[j] == 0 && labels[j] == labels[i]) {
                        plain[j] = count;
                        stack.push_back(j);
                    }
            }
        }
        SetThreadCount(1);
        const UniformRegions one = ExtractLabelRegions(labels, height, width);
        EXPECT_EQ(one.regionCount, count);
        // With both ends given, the comparison also fails when the lengths differ, instead of
        // reading past the shorter range.
        EXPECT_TRUE(std::equal(one.regionMap.begin(), one.regionMap.end(), plain.begin(), plain.end()));
        for (int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            SetThreadCount(threads);
            // The single-thread result was just checked against the plain fill, so it can serve as
            // the reference for the runs with 3 and 8 threads.
            ExpectSameRegions(ExtractLabelRegions(labels, height, width), one);
        }
        SetThreadCount(-1);
    }
}
