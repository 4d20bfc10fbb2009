// CHistogram: counting, smoothing, copying and the Gaussian fits.
#include "pixmill/histogram.h"
#include "pixmill/image.h"

#include "kestrel/kestrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Builds an image of one row with one column per sample. Float samples let a test pass fractions,
// negative values and NaN. The caller owns the image.
std::unique_ptr<CImage> GreyRow(const std::vector<float>& samples) {
    auto image = std::make_unique<CImage>(1, static_cast<int>(samples.size()), COLOR_GREY, FORMAT_PGM, PIXEL_FLOAT);
    for (std::size_t i = 0; i < samples.size(); ++i) image->data[0][i] = samples[i];
    return image;
}

std::vector<int> Counts(const CHistogram& h) { return std::vector<int>(h.counts, h.counts + h.nbins); }

// A histogram with the given counts, built from an image holding them.
CHistogram FromCounts(const std::vector<int>& counts) {
    // Bin b becomes counts[b] pixels of value b, plus one extra pixel in the last bin that is
    // taken off again afterwards. For {2, 0} the samples are 0, 0, 1, counted as {2, 1} and
    // corrected to {2, 0}. TwoBells needs this, as its bin 255 rounds to 0.
    std::vector<float> samples;
    for (std::size_t b = 0; b < counts.size(); ++b) samples.insert(samples.end(), counts[b], static_cast<float>(b));
    samples.push_back(static_cast<float>(counts.size() - 1));  // fixes nbins even when the last bin is empty
    CHistogram h(GreyRow(samples).get(), 0);
    --h.counts[counts.size() - 1];
    return h;
}

// A histogram holding exactly these counts, however large.
std::unique_ptr<CHistogram> WithCounts(const std::vector<int>& counts) {
    // Fills the fields directly, since counts in the millions would otherwise need as many pixels.
    // The vector must not be empty, because max_element is dereferenced; maxcount is set by hand
    // as nothing is counted here.
    auto h = std::make_unique<CHistogram>();
    h->nbins = static_cast<int>(counts.size());
    h->counts = make_1D_int_array(h->nbins);
    std::copy(counts.begin(), counts.end(), h->counts);
    h->maxcount = *std::max_element(counts.begin(), counts.end());
    return h;
}

// Pixel counts of two bells: 900 exp(-((b - 60) / 14)^2) + 400 exp(-((b - 170) / 25)^2), rounded.
std::vector<int> TwoBells() {
    // The bells hardly overlap: bin 60 holds 900, and bin 74, one width further, holds 900 / e =
    // 331.
    std::vector<int> counts(256);
    for (int b = 0; b < 256; ++b)
        counts[b] = static_cast<int>(std::lround(900.0 * std::exp(-std::pow((b - 60) / 14.0, 2)) +
                                                 400.0 * std::exp(-std::pow((b - 170) / 25.0, 2))));
    return counts;
}

}  // namespace

// The number of bins follows the largest sample, 3.7 giving bins 0 to 3. Ignoring zeros empties
// bin 0 but does not remove it, so an image of zeros alone still has one bin.
TEST(Histogram, CountsTruncatedSamples) {
    struct Case {
        std::vector<float> samples;
        int ignore_zero;
        std::vector<int> counts;
        int maxcount;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{0.0f, 0.0f, 3.7f}, 0, {2, 0, 0, 1}, 2},
        {{0.0f, 0.0f, 3.7f}, 1, {0, 0, 0, 1}, 1},
        // -0.5 truncates to bin 0; -1.5 and NaN have no bin.
        {{-0.5f, -1.5f, nan, 2.0f}, 0, {1, 0, 1}, 1},
        {{0.0f, 0.0f}, 1, {0}, 0},
    };
    for (const Case& c : cases) {
        CHistogram h(GreyRow(c.samples).get(), c.ignore_zero);
        EXPECT_EQ(h.nbins, static_cast<int>(c.counts.size()));
        EXPECT_EQ(Counts(h), c.counts);
        EXPECT_EQ(h.maxcount, c.maxcount);
        // Counting alone makes no fit, so a new histogram has no parameters.
        EXPECT_EQ(h.params, nullptr);
        EXPECT_EQ(h.nparams, 0);
    }
}

// Any mask value other than zero selects its pixel, so -2 does. The pixel of value 5 is masked out
// and adds no bins either: the largest selected sample is 3, which gives four.
TEST(Histogram, MaskSelectsPixelsAndNaNCountsAsZero) {
    auto image = GreyRow({1.0f, 2.0f, 5.0f, 3.0f, 0.0f});
    auto mask = GreyRow({1.0f, 0.0f, 0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()});
    CHistogram h(image.get(), mask.get());
    EXPECT_EQ(Counts(h), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(h.maxcount, 1);
}

TEST(Histogram, ColourImagesAreCountedByTheirGreyVersion) {
    CImage colour(1, 2, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    const float rgb[] = {6, 6, 6, 9, 0, 0};
    // The row holds its samples as float triples, so six floats fill both pixels.
    std::memcpy(colour.data[0], rgb, sizeof rgb);
    CHistogram h(&colour, 0);
    EXPECT_EQ(Counts(h), (std::vector<int>{0, 0, 0, 1, 0, 0, 1}));  // grey 6 and 3, thirds of the sums
}

// Results are rounded to whole counts and need not keep the total: the 100 of the width 5 case
// comes out as 4 + 24 + 48 + 24 + 4 = 104.
TEST(Histogram, SmoothWithAGaussianWindow) {
    struct Case {
        int width;
        std::vector<int> before, after;
    };
    const Case cases[] = {
        {1, {3, 0, 7, 1}, {3, 0, 7, 1}},
        {3, {0, 10, 0}, {1, 8, 1}},
        {5, {0, 0, 100, 0, 0}, {4, 24, 48, 24, 4}},
        {4, {0, 10, 0, 0}, {2, 6, 2, 0}},  // even: offsets -2 .. 1 around the centre
        // An odd count past 2^23 is whole already: adding the half must not round it up.
        {1, {8388609, 3}, {8388609, 3}},
    };
    for (const Case& c : cases) {
        const auto h = WithCounts(c.before);
        const int maxcount = h->maxcount;
        h->Smooth(c.width);
        EXPECT_EQ(Counts(*h), c.after) << "width " << c.width;
        // Smooth leaves maxcount as it was, even where the highest bin has dropped, as from 100 to
        // 48.
        EXPECT_EQ(h->maxcount, maxcount);
    }
}

// Copies must own their arrays. A source without a fit sets nparams to 0 but leaves the target's
// params array where it is, so nparams tells whether the parameters count.
TEST(Histogram, AssignmentCopiesAndKeepsTheTargetsFitWhenTheSourceHasNone) {
    CHistogram fitted = FromCounts(TwoBells());
    ASSERT_LT(fitted.FitNGaussians(2), CHistogram::kFitFailed);
    CHistogram plain(GreyRow({0.0f, 1.0f, 1.0f}).get(), 0);

    CHistogram target(fitted);
    EXPECT_EQ(target.nparams, 6);
    EXPECT_NE(target.params, fitted.params);
    EXPECT_EQ(std::vector<float>(target.params, target.params + 6), std::vector<float>(fitted.params, fitted.params + 6));
    // Remembers the address, to show below that the array was neither freed nor replaced.
    float* kept = target.params;
    target = plain;
    EXPECT_EQ(Counts(target), (std::vector<int>{1, 2}));
    EXPECT_EQ(target.maxcount, 2);
    EXPECT_NE(target.counts, plain.counts);
    EXPECT_EQ(target.nparams, 0);
    EXPECT_EQ(target.params, kept);
    // Self-assignment must not release the counts before they are read.
    target = target;
    EXPECT_EQ(Counts(target), (std::vector<int>{1, 2}));
}

TEST(Histogram, RunTimeClassAndDynamicCreation) {
    const CRuntimeClass* record = CRuntimeClass::FromName("CHistogram");
    ASSERT_EQ(record, &CHistogram::classCHistogram);
    // CreateObject hands over a new object, which the unique_ptr deletes. Its zero bins show that
    // it was built empty.
    std::unique_ptr<CObject> object(record->CreateObject());
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetRuntimeClass(), &CHistogram::classCHistogram);
    EXPECT_EQ(static_cast<CHistogram*>(object.get())->nbins, 0);
    EXPECT_TRUE(object->IsKindOf(&CObject::classCObject));
}

TEST(Histogram, FitRecoversTwoBells) {
    CHistogram h = FromCounts(TwoBells());
    const float err = h.FitNGaussians(2);
    EXPECT_LT(err, 1.0f);  // rounding the counts leaves residuals below one
    ASSERT_EQ(h.nparams, 6);
    const float expected[] = {30.0f, 60.0f, 14.0f, 20.0f, 170.0f, 25.0f};
    // The heights are stored as roots, 30 for 900 and 20 for 400. Signs are dropped because height
    // and width enter the bell squared, so a fit may end on either sign.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(std::fabs(h.params[k]), expected[k], 0.01f * expected[k]) << k;
}

TEST(Histogram, InitialGuessOfFarBinsWithLargeCounts) {
    // b * count passes 2^31 here; the part's mean is still 2998.5 and var 0.25.
    std::vector<int> counts(3000);
    // Bin times count is 2998 * 1000000 = 2998000000, above the int limit of 2147483647.
    counts[2998] = 1000000;
    counts[2999] = 1000000;
    const auto h = WithCounts(counts);
    const float err = h->FitNGaussians(1);
    EXPECT_LT(err, 1.0f);
    ASSERT_EQ(h->nparams, 3);
    EXPECT_NEAR(h->params[1], 2998.5f, 0.01f);
}

TEST(Histogram, FitGaussiansKeepsTheFewestGoodBells) {
    CHistogram h = FromCounts(TwoBells());
    // The errors array belongs to the caller and goes back through free_1D_float_array, not
    // delete.
    std::unique_ptr<float, void (*)(float*)> errors(h.FitGaussians(1, 4, 0.1f), free_1D_float_array);
    ASSERT_TRUE(errors);
    // The array is indexed by the number of bells. One bell fits more than ten times worse than
    // two, so two are kept, with 2 * 3 = 6 parameters.
    EXPECT_GT(errors.get()[1], 10.0f * errors.get()[2]);
    EXPECT_EQ(h.nparams, 6);
    EXPECT_NEAR(h.params[1], 60.0f, 1.0f);
    EXPECT_NEAR(h.params[4], 170.0f, 1.0f);
}

TEST(Histogram, FitsOutsideTheDomainFailCleanly) {
    // The only pixel is an ignored zero, which leaves one bin with no counts.
    CHistogram empty(GreyRow({0.0f}).get(), 1);
    EXPECT_EQ(empty.FitNGaussians(1), CHistogram::kFitFailed);
    EXPECT_EQ(empty.nparams, 0);
    // Every fit fails: the search keeps nmin bells.
    std::unique_ptr<float, void (*)(float*)> errors(empty.FitGaussians(1, 3, 0.5f), free_1D_float_array);
    ASSERT_TRUE(errors);
    EXPECT_EQ(errors.get()[1], CHistogram::kFitFailed);
    EXPECT_EQ(errors.get()[2], CHistogram::kFitFailed);
    // Unlike the single failed fit above, the search leaves nparams set, to three for its one
    // bell.
    EXPECT_EQ(empty.nparams, 3);
    EXPECT_EQ(empty.FitGaussians(2, 2, 0.5f), nullptr);
    CHistogram none;
    EXPECT_EQ(none.FitNGaussians(2), CHistogram::kFitFailed);
    // Nothing is compared here; smoothing a histogram without bins only has to return.
    none.Smooth(3);
}
