/*
 * Runs the CImage operators on small images whose results can be worked out by hand, and checks
 * Median and Chamfer on random images against slow, direct computations of the same result. The
 * helpers turn a flat row-by-row list of samples into an image, with the three samples of a colour
 * pixel side by side, and samplesOf turns a result back into such a list for comparison. Operators
 * return a raw pointer that the test takes over in an Image, or null on refusal. Where messages
 * matter, a MessageRecorder is created before the call and read after it.
 */
#include "pixmill/image.h"

#include "kestrel/kestrel.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <queue>
#include <random>
#include <vector>

namespace {

using Image = std::unique_ptr<CImage>;

// The list must hold at least rows * cols values, as its length is not checked. Sample (r, c)
// comes from index r * cols + c.
Image grey(int rows, int cols, const std::vector<float>& samples, int format = FORMAT_PGM, int type = PIXEL_UINT8) {
    auto image = std::make_unique<CImage>(rows, cols, COLOR_GREY, format, type);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) image->data[r][c] = samples[static_cast<std::size_t>(r * cols + c)];
    return image;
}

// Needs 3 * cols values per row; pixel c of a row takes the three that start at 3 * c.
Image colour(int rows, int cols, const std::vector<float>& samples, int format = FORMAT_PPM, int type = PIXEL_UINT8) {
    auto image = std::make_unique<CImage>(rows, cols, COLOR_RGB, format, type);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < 3 * cols; ++i) image->data[r][i] = samples[static_cast<std::size_t>(r * 3 * cols + i)];
    return image;
}

// Goes by RowLength rather than cols, so the same helper flattens grey and colour images.
std::vector<float> samplesOf(const CImage& image) {
    std::vector<float> all;
    for (int r = 0; r < image.rows; ++r) all.insert(all.end(), image.data[r], image.data[r] + image.RowLength());
    return all;
}

// Samples are whole numbers from 0 to levels - 1, so a low levels value forces many equal samples.
// The seed fixes the content, which makes a failing case repeatable.
Image randomImage(int rows, int cols, int layout, unsigned seed, int levels = 256) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> value(0, levels - 1);
    auto image = std::make_unique<CImage>(rows, cols, layout, FORMAT_PGM, PIXEL_UINT8);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < image->RowLength(); ++i) image->data[r][i] = static_cast<float>(value(generator));
    return image;
}

}  // namespace

TEST(Arithmetic, CombinesByLayout) {
    auto a = grey(2, 2, {1, 2, 3, 4});
    auto b = grey(2, 2, {10, 20, 30, 40});
    Image sum(a->Addseq(b.get()));
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(samplesOf(*sum), (std::vector<float>{11, 22, 33, 44}));
    EXPECT_EQ(sum->color, COLOR_GREY);

    auto half = grey(1, 1, {0.5f}, FORMAT_MPJ, PIXEL_FLOAT);
    auto rgb = colour(1, 1, {10, 20, 30});
    // With one grey and one colour image, the grey sample is applied to all three colour samples:
    // 0.5 * (10, 20, 30) gives (5, 10, 15). The result is colour whichever side the grey image is
    // on, as the reversed sum below shows.
    Image product(half->Multseq(rgb.get()));
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(samplesOf(*product), (std::vector<float>{5, 10, 15}));
    EXPECT_EQ(product->color, COLOR_RGB);
    EXPECT_EQ(product->format, FORMAT_MPJ);  // the source's codes
    EXPECT_EQ(product->type, PIXEL_FLOAT);

    Image reversed(rgb->Addseq(half.get()));
    EXPECT_EQ(samplesOf(*reversed), (std::vector<float>{10.5f, 20.5f, 30.5f}));
    Image both(rgb->Multseq(rgb.get()));
    EXPECT_EQ(samplesOf(*both), (std::vector<float>{100, 400, 900}));
    EXPECT_EQ(samplesOf(*a), (std::vector<float>{1, 2, 3, 4}));  // sources untouched
}

TEST(TwoImageOperators, RefuseAnotherSize) {
    auto source = grey(2, 2, {1, 2, 3, 4});
    auto wider = grey(2, 3, {0, 0, 0, 0, 0, 0});
    using Operator = CImage* (CImage::*)(const CImage*) const;
    // The seven operators share one signature, so a single loop over member pointers covers them.
    // An operator added with that signature and the same size rule belongs in this list.
    for (Operator op : {&CImage::Addseq, &CImage::Multseq, &CImage::Orseq, &CImage::Andseq, &CImage::Maxseq,
                        &CImage::Minseq, &CImage::Superpose}) {
        // Created anew for each operator, so the expected count of one message belongs to that
        // operator alone. The count is asserted before messages()[0] is read, because an empty
        // list has no first element.
        testing_support::MessageRecorder recorder;
        EXPECT_EQ((source.get()->*op)(wider.get()), nullptr);
        ASSERT_EQ(recorder.messages().size(), 1u);
        EXPECT_EQ(recorder.messages()[0], "The two images should have the same size");
    }
}

TEST(Operators, UnsupportedLayoutGivesNullSilently) {
    testing_support::MessageRecorder recorder;
    CImage odd(2, 2, 5, FORMAT_PGM, PIXEL_UINT8);
    // Has the size of the odd image, so a null result below comes from the layout and not from the
    // size check, which would also leave a message.
    auto operand = grey(2, 2, {1, 1, 1, 1});
    EXPECT_EQ(odd.Invert(), nullptr);
    EXPECT_EQ(odd.Addseq(operand.get()), nullptr);
    EXPECT_EQ(odd.Orseq(operand.get()), nullptr);
    EXPECT_EQ(odd.Maxseq(operand.get()), nullptr);
    EXPECT_EQ(odd.Chamfer(), nullptr);
    EXPECT_EQ(odd.Median(3), nullptr);
    EXPECT_TRUE(recorder.messages().empty());
}

TEST(Extremes, CompareIntensitiesWhereColourIsInvolved) {
    // A chosen grey sample is spread over three when the other image is colour, hence {100, 100,
    // 100}. The last case depends on rounding: on an exact tie the maximum would be the operand's
    // 60 and the minimum the source's colours, the reverse of what is expected. A change in how
    // intensity is summed or weighted can therefore fail here.
    struct Case {
        std::vector<float> source;  // 1 sample grey, 3 colour
        std::vector<float> operand;
        std::vector<float> maximum;
        std::vector<float> minimum;
    } cases[] = {
        {{3}, {3}, {3}, {3}},
        {{3}, {5}, {5}, {3}},
        // intensity of the operand about 100.000003: greater than 100
        {{100}, {99, 99, 102}, {99, 99, 102}, {100, 100, 100}},
        // equal intensities: the maximum takes the operand, the minimum the source
        {{30, 60, 90}, {90, 60, 30}, {90, 60, 30}, {30, 60, 90}},
        // source intensity about 60.000002 against a grey 60
        {{30, 60, 90}, {60}, {30, 60, 90}, {60, 60, 60}},
    };
    // The number of samples picks the layout: one makes a grey pixel, otherwise three are read for
    // a colour pixel.
    const auto make = [](const std::vector<float>& s) { return s.size() == 1 ? grey(1, 1, s) : colour(1, 1, s); };
    for (const Case& c : cases) {
        auto source = make(c.source);
        auto operand = make(c.operand);
        Image maximum(source->Maxseq(operand.get()));
        Image minimum(source->Minseq(operand.get()));
        ASSERT_NE(maximum, nullptr);
        ASSERT_NE(minimum, nullptr);
        EXPECT_EQ(samplesOf(*maximum), c.maximum) << c.source[0] << " vs " << c.operand[0];
        EXPECT_EQ(samplesOf(*minimum), c.minimum) << c.source[0] << " vs " << c.operand[0];
    }
}

// Grey values are mirrored within the image's own range: with minimum 2 and maximum 9, v becomes
// 11 - v, so 5 gives 6. Colour samples are mirrored as 255 - v whatever range the image uses, so
// 100 gives 155.
TEST(Invert, MirrorsGreyRangeAndColourBytes) {
    Image g(grey(1, 3, {2, 5, 9})->Invert());
    EXPECT_EQ(samplesOf(*g), (std::vector<float>{9, 6, 2}));
    Image c(colour(1, 1, {0, 100, 255})->Invert());
    EXPECT_EQ(samplesOf(*c), (std::vector<float>{255, 155, 0}));
    EXPECT_EQ(c->color, COLOR_RGB);
}

TEST(Threshold, ColourNeedsAllThreeSamples) {
    Image t(colour(1, 2, {10, 20, 9, 10, 20, 10})->Threshold(10));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->color, COLOR_GREY);
    EXPECT_EQ(samplesOf(*t), (std::vector<float>{0, 255}));
    Image g(grey(1, 3, {9.5f, 10, 11})->Threshold(10));
    EXPECT_EQ(samplesOf(*g), (std::vector<float>{0, 255, 255}));
}

// Where the mask is set, Orseq writes the source's maximum, so the 3 becomes 5, while Andseq keeps
// the sample and writes 0 elsewhere.
TEST(MaskOperators, OrSetsMaximumAndKeepsRest) {
    auto source = grey(2, 2, {1, 5, 3, 2});
    auto mask = grey(2, 2, {0, 0, 1, 0});
    Image orImage(source->Orseq(mask.get()));
    EXPECT_EQ(samplesOf(*orImage), (std::vector<float>{1, 5, 5, 2}));
    Image andImage(source->Andseq(mask.get()));
    EXPECT_EQ(samplesOf(*andImage), (std::vector<float>{0, 0, 3, 0}));

    auto rgb = colour(1, 2, {1, 2, 3, 4, 5, 6});
    // The mask is tested for being non-zero, not positive: -1 selects the first pixel.
    auto rgbMask = grey(1, 2, {-1, 0});
    Image orColour(rgb->Orseq(rgbMask.get()));
    // M is the largest of the first `cols` samples of each row: here 2.
    EXPECT_EQ(samplesOf(*orColour), (std::vector<float>{2, 2, 2, 4, 5, 6}));
    Image andColour(rgb->Andseq(rgbMask.get()));
    EXPECT_EQ(samplesOf(*andColour), (std::vector<float>{1, 2, 3, 0, 0, 0}));
}

TEST(Superpose, MarksMaskInRedOverStretchedGrey) {
    auto source = grey(1, 3, {10, 20, 30}, FORMAT_PGM, PIXEL_UINT8);
    auto mask = grey(1, 3, {0, 1, 0});
    Image overlay(source->Superpose(mask.get()));
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->color, COLOR_RGB);
    EXPECT_EQ(overlay->format, FORMAT_PGM);
    // The range 10 to 30 is stretched to 0 to 255, so 10 becomes 0 and 30 becomes 255. The middle
    // pixel would be 127.5 but is masked, and red replaces it.
    EXPECT_EQ(samplesOf(*overlay), (std::vector<float>{0, 0, 0, 255, 0, 0, 255, 255, 255}));

    auto constant = grey(1, 2, {7, 7});
    Image flat(constant->Superpose(grey(1, 2, {0, 0}).get()));
    EXPECT_EQ(samplesOf(*flat), (std::vector<float>(6, 0.0f)));  // no range: black, not a division by zero

    auto rgb = colour(1, 2, {1, 2, 3, 4, 5, 6});
    Image colourOverlay(rgb->Superpose(grey(1, 2, {1, 0}).get()));
    // A colour source is not stretched: the unmasked pixel keeps 4, 5, 6.
    EXPECT_EQ(samplesOf(*colourOverlay), (std::vector<float>{255, 0, 0, 4, 5, 6}));
}

// Median by the book: a full sort with the Kestrel comparator.
Image referenceMedian(const CImage& source, int n) {
    auto result = std::make_unique<CImage>(source.rows, source.cols, source.color, source.format, source.type);
    const int channels = source.color == COLOR_RGB ? 3 : 1;
    const int h = n / 2;
    std::vector<float> window;
    for (int r = 0; r < source.rows; ++r)
        for (int c = 0; c < source.cols; ++c)
            for (int ch = 0; ch < channels; ++ch) {
                window.clear();
                // Offsets run from h - n + 1 to h: -1 to 1 for n = 3, but 0 to 1 for n = 2 and -1
                // to 2 for n = 4. An even window thus leans down and to the right.
                for (int i = h - n + 1; i <= h; ++i)
                    for (int j = h - n + 1; j <= h; ++j) {
                        // Coordinates outside the image repeat the nearest border pixel, so the
                        // window holds n * n samples at the edges too and the middle index stays
                        // the same.
                        const int rr = std::clamp(r + i, 0, source.rows - 1);
                        const int cc = std::clamp(c + j, 0, source.cols - 1);
                        window.push_back(source.data[rr][cc * channels + ch]);
                    }
                std::qsort(window.data(), window.size(), sizeof(float), rank_float_increasing);
                result->data[r][c * channels + ch] = window[window.size() / 2];
            }
    return result;
}

TEST(Median, KnownWindows) {
    auto impulse = grey(3, 3, {0, 0, 0, 0, 100, 0, 0, 0, 0});
    Image three(impulse->Median(3));
    // With borders repeated, the 100 still occurs just once among the nine samples at each
    // position, corners included, so the median is 0 throughout.
    EXPECT_EQ(samplesOf(*three), (std::vector<float>(9, 0.0f)));
    // Even size: offsets 0 and 1, element 2 of the 4 sorted samples.
    Image two(grey(2, 2, {1, 2, 3, 4})->Median(2));
    // At (0, 0) the window is 1, 2, 3, 4 and element 2 is 3. At (1, 0) the last row repeats,
    // giving 3, 3, 4, 4 when sorted, and element 2 is 4.
    EXPECT_EQ(samplesOf(*two), (std::vector<float>{3, 4, 4, 4}));
    Image one(grey(1, 3, {3, 1, 2})->Median(1));
    EXPECT_EQ(samplesOf(*one), (std::vector<float>{3, 1, 2}));
}

TEST(Median, EqualsFullSortOnRandomImages) {
    for (int layout : {COLOR_GREY, COLOR_RGB})
        for (int n = 1; n <= 9; ++n) {  // 9 is past the sorting-network sizes
            // Odd sizes draw from 256 levels and even sizes from only 5, so both mostly distinct
            // samples and heavy ties are sorted.
            auto source = randomImage(11, 37, layout, static_cast<unsigned>(n * 7 + layout), n % 2 ? 256 : 5);
            Image ours(source->Median(n));
            ASSERT_NE(ours, nullptr);
            EXPECT_EQ(samplesOf(*ours), samplesOf(*referenceMedian(*source, n))) << "n " << n << " layout " << layout;
            EXPECT_EQ(ours->color, layout);
        }
}

TEST(Median, SmallWindowsEqualFullSortOnImagesNarrowerThanTheWindow) {
    // In a one-column image a window of 5 reads the same column five times, and in {1, 1} all its
    // samples are one pixel. Widths 17 and 65 are one past a multiple of 16, which leaves a single
    // column over after blocks of 16.
    const struct { int rows, cols; } sizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 40}, {4, 17}, {6, 3}, {2, 65}};
    unsigned seed = 40;
    for (const auto& size : sizes)
        for (int layout : {COLOR_GREY, COLOR_RGB})
            for (int n : {3, 5}) {
                auto source = randomImage(size.rows, size.cols, layout, seed++, 7);
                Image ours(source->Median(n));
                ASSERT_NE(ours, nullptr);
                EXPECT_EQ(samplesOf(*ours), samplesOf(*referenceMedian(*source, n)))
                    << size.rows << " x " << size.cols << ", n " << n << ", layout " << layout;
            }
}

TEST(Median, NanSamplesNeitherCrashNorLeakIntoCleanWindows) {
    auto source = randomImage(12, 12, COLOR_GREY, 3);
    source->data[0][0] = std::nanf("");
    Image ours(source->Median(3));
    ASSERT_NE(ours, nullptr);
    const Image reference = referenceMedian(*source, 3);
    // A window of 3 reaches one pixel each way, so the NaN at (0, 0) can only enter windows
    // centred in rows and columns 0 and 1. Those results are left unchecked, because NaN has no
    // place in a sorted order; from 2 on the windows must match exactly.
    for (int r = 2; r < 12; ++r)
        for (int c = 2; c < 12; ++c) EXPECT_EQ(ours->data[r][c], reference->data[r][c]) << r << "," << c;
}

// Median accepts a window of 1, as KnownWindows shows, while DistanceFilter already refuses it.
// Only the number of messages is checked, not their wording.
TEST(WindowFilters, RefuseWindowsBelowTheirRange) {
    auto source = grey(2, 2, {1, 2, 3, 4});
    struct Case {
        CImage* (CImage::*filter)(int) const;
        int window;
    } cases[] = {{&CImage::Median, 0}, {&CImage::Median, -3}, {&CImage::DistanceFilter, 1}, {&CImage::DistanceFilter, 0}};
    for (const Case& c : cases) {
        testing_support::MessageRecorder recorder;
        EXPECT_EQ((source.get()->*c.filter)(c.window), nullptr) << c.window;
        EXPECT_EQ(recorder.messages().size(), 1u) << c.window;
    }
}

TEST(DistanceFilter, WeightsFallLinearlyWithDistance) {
    auto impulse = grey(3, 3, {0, 0, 0, 0, 9, 0, 0, 0, 0});
    Image filtered(impulse->DistanceFilter(3));
    ASSERT_NE(filtered, nullptr);
    // D is rounded to float and then widened, so that the expected weights start from a
    // single-precision reach. A pixel at distance d weighs (D - d) / D: 1 at the centre, about
    // 0.293 for the four edge neighbours and 0 at the corners. The centre result is therefore 9 /
    // 2.172, about 4.14.
    const double D = static_cast<float>(std::sqrt(2.0));
    const double edge = (D - 1.0) / D;
    EXPECT_FLOAT_EQ(filtered->data[1][1], static_cast<float>(9.0 / (1.0 + 4.0 * edge)));
    // Corner (0, 0): the centre is reached only diagonally, at the full reach D: weight about 0.
    EXPECT_NEAR(filtered->data[0][0], 0.0f, 1e-6);
    // Dividing by the sum of the weights must return a constant image unchanged, at the borders
    // and for an even window too.
    auto flat = grey(4, 5, std::vector<float>(20, 42.0f));
    Image same(flat->DistanceFilter(4));
    for (float v : samplesOf(*same)) EXPECT_FLOAT_EQ(v, 42.0f);
}

TEST(Chamfer, SinglePixelDistances) {
    std::vector<float> samples(25, 0.0f);
    // Index 12 is row 2, column 2, the centre of the 5 x 5 image. The value 3 shows that a pixel
    // needs only to be non-zero to count, and that its size does not enter the distance.
    samples[12] = 3.0f;
    Image distances(grey(5, 5, samples)->Chamfer());
    ASSERT_NE(distances, nullptr);
    EXPECT_EQ(distances->format, 0);
    EXPECT_EQ(distances->type, PIXEL_FLOAT);
    EXPECT_EQ(distances->data[2][2], 0.0f);
    EXPECT_EQ(distances->data[1][2], 1.0f);
    EXPECT_EQ(distances->data[2][3], 1.0f);
    EXPECT_EQ(distances->data[1][1], 1.4142137f);
    EXPECT_EQ(distances->data[3][3], 1.4142137f);
    EXPECT_EQ(distances->data[0][1], 2.4142137f);  // a knight's move
    EXPECT_EQ(distances->data[3][4], 2.4142137f);
    // Two diagonal steps, written as a float sum so that it rounds as the accumulated distance
    // does; the comparison is exact.
    EXPECT_EQ(distances->data[0][0], 1.4142137f + 1.4142137f);

    Image empty(grey(2, 3, std::vector<float>(6, 0.0f))->Chamfer());
    for (float v : samplesOf(*empty)) EXPECT_EQ(v, 1000000.0f);  // nothing to be near
}

// Shortest paths over the same 8-neighbour steps, from every non-zero pixel at once.
std::vector<double> bruteForceDistances(const CImage& mask) {
    const int rows = mask.rows, cols = mask.cols;
    // The starting value equals what Chamfer reports when nothing is set, so a random mask that
    // comes out empty still compares equal.
    std::vector<double> distance(static_cast<std::size_t>(rows * cols), 1000000.0);
    using Entry = std::pair<double, int>;
    // std::greater puts the smallest distance on top, which Dijkstra's method needs: the first
    // time a pixel is taken with its current distance, that distance is final.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> frontier;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (mask.data[r][c] != 0.0f) {
                distance[static_cast<std::size_t>(r * cols + c)] = 0.0;
                frontier.push({0.0, r * cols + c});
            }
    while (!frontier.empty()) {
        const auto [d, at] = frontier.top();
        frontier.pop();
        // A pixel is pushed again whenever a shorter path to it turns up, and the older entries
        // stay in the queue. They are recognised by a distance above the recorded one and skipped.
        if (d > distance[static_cast<std::size_t>(at)]) continue;
        const int r = at / cols, c = at % cols;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const int rr = r + dr, cc = c + dc;
                if ((dr == 0 && dc == 0) || rr < 0 || rr >= rows || cc < 0 || cc >= cols) continue;
                const double next = d + ((dr != 0 && dc != 0) ? 1.4142137 : 1.0);
                double& known = distance[static_cast<std::size_t>(rr * cols + cc)];
                // Only a strict improvement is pushed, so equal paths add no entries and the
                // search ends.
                if (next < known) {
                    known = next;
                    frontier.push({next, rr * cols + cc});
                }
            }
    }
    return distance;
}

TEST(Chamfer, EqualsShortestPathsOnRandomMasks) {
    std::mt19937 generator(12345);
    for (int trial = 0; trial < 40; ++trial) {
        const int rows = 1 + static_cast<int>(generator() % 40), cols = 1 + static_cast<int>(generator() % 40);
        // Between 0.1% and 5% of the pixels are set, so distances grow long enough to involve many
        // steps, and small masks are sometimes empty.
        const double density = (1 + generator() % 50) / 1000.0;
        std::bernoulli_distribution set(density);
        auto mask = std::make_unique<CImage>(rows, cols, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) mask->data[r][c] = set(generator) ? 1.0f : 0.0f;
        Image ours(mask->Chamfer());
        const std::vector<double> expected = bruteForceDistances(*mask);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const double want = expected[static_cast<std::size_t>(r * cols + c)];
                // The tolerance grows with the distance because float sums drift from the double
                // ones step by step: about 0.0005 at distance 50.
                ASSERT_NEAR(ours->data[r][c], want, 1e-5 * (1.0 + want)) << trial << ": " << r << "," << c;
            }
    }
}

TEST(Chamfer, ColourChannelsAreSeparateMaps) {
    auto rgb = colour(1, 3, {1, 0, 0, 0, 0, 0, 0, 0, 5});
    Image distances(rgb->Chamfer());
    ASSERT_NE(distances, nullptr);
    EXPECT_EQ(distances->color, COLOR_RGB);
    // Read every third value: the first channel is set at pixel 0 and gives 0, 1, 2; the second is
    // set nowhere and stays at 1e6; the third is set at pixel 2 and gives 2, 1, 0.
    EXPECT_EQ(samplesOf(*distances), (std::vector<float>{0, 1e6f, 2, 1, 1e6f, 1, 2, 1e6f, 0}));
}

TEST(GNoise, AddsGaussianNoiseOfTheGivenSpread) {
    auto flat = grey(128, 128, std::vector<float>(128 * 128, 100.0f), FORMAT_PGM, PIXEL_UINT8);
    Image noisy(flat->GNoise(10.0f));
    ASSERT_NE(noisy, nullptr);
    EXPECT_EQ(noisy->type, PIXEL_FLOAT);
    EXPECT_EQ(noisy->format, FORMAT_PGM);
    double sum = 0, squares = 0;
    for (float v : samplesOf(*noisy)) {
        ASSERT_TRUE(std::isfinite(v));
        sum += v;
        // Deviations are taken from the known level 100, not from the sample mean, so a shift of
        // the noise would also widen the measured spread.
        squares += (v - 100.0) * (v - 100.0);
    }
    // With 16384 samples of spread 10, the mean varies by about 10 / 128 = 0.08 and the measured
    // spread by about 0.055. The tolerance of 0.5 is over six times either, so a correct generator
    // passes with practically any seed.
    const double n = 128.0 * 128.0;
    EXPECT_NEAR(sum / n, 100.0, 0.5);
    EXPECT_NEAR(std::sqrt(squares / n), 10.0, 0.5);

    Image unchanged(flat->GNoise(0.0f));
    EXPECT_EQ(samplesOf(*unchanged), samplesOf(*flat));
    // Colour images are refused with null; the grey results above are the supported case.
    EXPECT_EQ(colour(1, 1, {1, 2, 3})->GNoise(1.0f), nullptr);
}
