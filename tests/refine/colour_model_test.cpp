// Mixtures fitted as a batch on several threads are the same bits as each
// fitted alone: the batch only shares out the work.

#include "colour_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using refine::ColourModel;
using refine::ColourModelSettings;
using refine::FitJob;
using refine::FitModels;
using refine::GatherSamples;
using refine::GatherSamplesAlongside;
using refine::PixelView;

// Clustered colours (a few blobs of different spread), with repeats so that
// distances tie, and the odd not-a-number sample.
std::vector<float> Samples(int count, int dims, unsigned seed, bool withNan) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> samples;
    for (int i = 0; i < count; ++i) {
        const int blob = static_cast<int>(random() % 4);
        for (int d = 0; d < dims; ++d) {
            const float v = 40.0f * static_cast<float>(blob) + (blob + 1) * 3.0f * noise(random);
            samples.push_back(i % 7 == 0 ? std::round(v / 8.0f) * 8.0f : v);
        }
        if (withNan && i % 997 == 5) samples[samples.size() - 1] = std::numeric_limits<float>::quiet_NaN();
    }
    return samples;
}

// The model's costs over a lattice of colours, as bits.
std::vector<std::uint32_t> Fingerprint(const ColourModel& model, int dims) {
    std::vector<std::uint32_t> bits{static_cast<std::uint32_t>(model.ComponentCount())};
    if (model.IsEmpty()) return bits;
    for (float a = -20.0f; a <= 160.0f; a += 13.0f)
        for (float b = -20.0f; b <= 160.0f; b += 29.0f) {
            const float x[3] = {a, b, a - b};
            const float cost = model.Cost(x);
            std::uint32_t u;
            std::memcpy(&u, &cost, sizeof u);
            bits.push_back(u);
            if (dims == 1) break;
        }
    return bits;
}

TEST(ColourModelBatch, SameBitsAsOneByOneForAnyThreadCount) {
    struct Case {
        int samples;
        int dims;
        int components;
        bool withNan;
    };
    const Case cases[] = {
        {30000, 3, 5, true}, {9000, 3, 5, false}, {25000, 1, 5, true}, {3, 3, 5, false},
        {0, 3, 5, false},    {2049, 3, 16, false}, {40, 1, 1, false},
    };
    // Every case is fitted, then refitted on other samples, alone and in one batch.
    std::vector<ColourModel> alone(std::size(cases));
    std::vector<std::vector<std::uint32_t>> fitted, refitted;
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const Case& k = cases[c];
        const ColourModelSettings settings{k.components, 1.0};
        alone[c].Fit(Samples(k.samples, k.dims, 11u + static_cast<unsigned>(c), k.withNan), k.dims, settings);
        fitted.push_back(Fingerprint(alone[c], k.dims));
        alone[c].Refit(Samples(k.samples / 2 + 1, k.dims, 101u + static_cast<unsigned>(c), k.withNan));
        refitted.push_back(Fingerprint(alone[c], k.dims));
    }
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        std::vector<ColourModel> batch(std::size(cases));
        std::vector<FitJob> jobs;
        for (std::size_t c = 0; c < std::size(cases); ++c) {
            const Case& k = cases[c];
            jobs.push_back({&batch[c], Samples(k.samples, k.dims, 11u + static_cast<unsigned>(c), k.withNan), k.dims,
                            {k.components, 1.0}, false});
        }
        FitModels(jobs, threads);
        for (std::size_t c = 0; c < std::size(cases); ++c) EXPECT_EQ(Fingerprint(batch[c], cases[c].dims), fitted[c]) << c;
        for (std::size_t c = 0; c < std::size(cases); ++c) {
            const Case& k = cases[c];
            jobs[c].samples = Samples(k.samples / 2 + 1, k.dims, 101u + static_cast<unsigned>(c), k.withNan);
            jobs[c].refit = true;
        }
        FitModels(jobs, threads);
        for (std::size_t c = 0; c < std::size(cases); ++c)
            EXPECT_EQ(Fingerprint(batch[c], cases[c].dims), refitted[c]) << c;
        // A batch of one job: the team shares its samples.
        for (std::size_t c = 0; c < std::size(cases); ++c) {
            const Case& k = cases[c];
            ColourModel lone;
            FitJob job{&lone, Samples(k.samples, k.dims, 11u + static_cast<unsigned>(c), k.withNan), k.dims,
                       {k.components, 1.0}, false};
            FitModels({&job, 1}, threads);
            EXPECT_EQ(Fingerprint(lone, k.dims), fitted[c]) << "alone " << c;
            job.samples = Samples(k.samples / 2 + 1, k.dims, 101u + static_cast<unsigned>(c), k.withNan);
            job.refit = true;
            FitModels({&job, 1}, threads);
            EXPECT_EQ(Fingerprint(lone, k.dims), refitted[c]) << "alone " << c;
        }
    }
}

TEST(GatherSamples, EveryKthMemberInRasterOrderForAnyThreadCount) {
    // Bands of rows of several sizes with members, so that the rank of each
    // band's first member and the step both matter.
    constexpr int ROWS = 360, COLS = 333, DIMS = 3;
    std::mt19937 random(5);
    std::vector<float> planes(static_cast<std::size_t>(ROWS) * COLS * DIMS);
    for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<float>(i % 1013);
    std::vector<const float*> rows(ROWS);
    for (int y = 0; y < ROWS; ++y) rows[static_cast<std::size_t>(y)] = planes.data() + static_cast<std::size_t>(y) * COLS * DIMS;
    const PixelView pixels{rows.data(), ROWS, COLS, DIMS};
    // A view of other width beside it, as the texture is beside the colours.
    constexpr int OTHER_DIMS = 2;
    std::vector<float> otherPlanes(static_cast<std::size_t>(ROWS) * COLS * OTHER_DIMS);
    for (std::size_t i = 0; i < otherPlanes.size(); ++i) otherPlanes[i] = -static_cast<float>(i % 2003);
    std::vector<const float*> otherRows(ROWS);
    for (int y = 0; y < ROWS; ++y)
        otherRows[static_cast<std::size_t>(y)] = otherPlanes.data() + static_cast<std::size_t>(y) * COLS * OTHER_DIMS;
    const PixelView other{otherRows.data(), ROWS, COLS, OTHER_DIMS};
    std::vector<std::uint8_t> sides(static_cast<std::size_t>(ROWS) * COLS);
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < COLS; ++x)
            sides[static_cast<std::size_t>(y) * COLS + x] = y % 97 < 30 ? 2 : static_cast<std::uint8_t>(random() % 3);
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{997}, std::size_t{20000}, sides.size()}) {
        std::vector<float> expected;
        std::size_t members = 0;
        for (const std::uint8_t s : sides) members += s == 1;
        const std::size_t step = limit == 0 || members <= limit ? 1 : (members + limit - 1) / limit;
        std::size_t seen = 0;
        for (std::size_t i = 0; i < sides.size(); ++i)
            if (sides[i] == 1 && seen++ % step == 0) expected.insert(expected.end(), &planes[i * DIMS], &planes[i * DIMS] + DIMS);
        for (const int threads : {1, 2, 8}) {
            EXPECT_EQ(GatherSamples(pixels, sides.data(), 1, limit, threads), expected) << limit << " " << threads;
            // Both views' samples of the same pixels, in one walk.
            const auto [colours, beside] = GatherSamplesAlongside(pixels, other, sides.data(), 1, limit, threads);
            EXPECT_EQ(colours, expected) << limit << " " << threads;
            EXPECT_EQ(beside, GatherSamples(other, sides.data(), 1, limit, threads)) << limit << " " << threads;
        }
    }
}

}  // namespace

// A model that was never fitted has no components and no dimensions of its
// own: every pixel costs infinity, and only the pixels asked for are read
// (a tight buffer, so that the address sanitizer sees any read past them).
TEST(ColourModel, WithoutComponentsCostsInfinityAndReadsOnlyThePixelsAskedFor) {
    for (const int dims : {1, 3}) {
        const ColourModel never;
        const std::unique_ptr<float[]> pixels(new float[static_cast<std::size_t>(dims) * 5]());
        float costs[5];
        never.RowCosts(pixels.get(), 5, costs);
        for (const float cost : costs) EXPECT_EQ(cost, std::numeric_limits<float>::infinity()) << dims;
        EXPECT_EQ(never.Cost(pixels.get()), std::numeric_limits<float>::infinity()) << dims;
    }
}

// The costs' kernels give the scalar bits on every instruction set the
// processor has, for the colour and texture mixtures (1 and 3 dimensions)
// and the mixtures by place (more): across chunk ends, with not-a-number
// pixels, read from a tight buffer.
TEST(ColourModel, CostsOfEveryInstructionSetAreTheScalarBits) {
    using refine::KernelIsa;
    struct Case {
        int dims, pixels, components;
    };
    const Case cases[] = {{3, 613, 5}, {1, 613, 5}, {3, 7, 2}, {2, 300, 4}, {5, 520, 5}};
    for (const Case& c : cases) {
        ColourModel model;
        model.Fit(Samples(3000, c.dims, 11u + static_cast<unsigned>(c.dims), true), c.dims, {c.components, 1.0});
        ASSERT_FALSE(model.IsEmpty());
        const std::vector<float> pixels = Samples(c.pixels, c.dims, 5u, true);
        std::vector<float> expected(static_cast<std::size_t>(c.pixels)), costs(expected.size());
        model.RowCosts(pixels.data(), c.pixels, expected.data(), KernelIsa::Scalar);
        for (const KernelIsa isa : {KernelIsa::Avx2, KernelIsa::Avx512}) {
            if (!refine::Supported(isa)) continue;
            SCOPED_TRACE(::testing::Message() << "isa " << static_cast<int>(isa) << ", dims " << c.dims);
            model.RowCosts(pixels.data(), c.pixels, costs.data(), isa);
            EXPECT_EQ(std::memcmp(costs.data(), expected.data(), sizeof(float) * costs.size()), 0);
        }
    }
}
