#pragma once
// A Gaussian mixture of the colours of one side of a cut (object or
// background): up to a few components with full covariance. Fit clusters the
// samples by k-means from brightness quantiles and takes each cluster's
// moments; Refit moves each sample to its most likely component and takes
// the moments again (the next round of an iterated cut).
//
//   std::vector<float> samples = GatherSamples(pixels, sides, 1, 20000);
//   ColourModel model;
//   model.Fit(samples, pixels.dims, {5, floor});
//   model.RowCosts(pixels.Pixel(y, 0), pixels.cols, costs);
//
// A pixel's cost is that of its most likely component, -log(weight x density)
// up to a constant shared by both sides.

#include "nearest_centres.h"
#include "pixel_view.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace refine {

struct ColourModelSettings {
    int components = 5;
    double varianceFloor = 1.0;  // added to every variance, in squared sample units
};

// The colours of the pixels whose entry in `sides` equals `side`, every k-th of
// them in raster order so that at most about `limit` are taken. The same
// samples for any thread count.
std::vector<float> GatherSamples(const PixelView& pixels, const std::uint8_t* sides, std::uint8_t side,
                                 std::size_t limit, int threads = 1);

// The same pixels' colours, and beside them their samples in `alongside`
// (a view of the same size): one walk over the sides for both.
std::pair<std::vector<float>, std::vector<float>> GatherSamplesAlongside(const PixelView& pixels, const PixelView& alongside,
                                                                         const std::uint8_t* sides, std::uint8_t side,
                                                                         std::size_t limit, int threads = 1);

// The same pixels, each as its colour and then its place (scale x, scale y).
std::vector<float> GatherPlacedSamples(const PixelView& pixels, const std::uint8_t* sides, std::uint8_t side,
                                       std::size_t limit, float scale, int threads = 1);

class ColourModel;

// One model of a batch: fitted afresh from `samples`, or refitted from its
// current components.
struct FitJob {
    ColourModel* model = nullptr;
    std::vector<float> samples;
    int dims = 3;
    ColourModelSettings settings;
    bool refit = false;
};

// Fit or Refit of every job's model on up to `threads` threads: several jobs
// each on a thread of its own; a lone job on one team that stays together
// for the whole fit, its samples cut into fixed chunks. Every sum keeps the
// samples' order, so each model gets the same bits as its own Fit or Refit,
// for any thread count.
void FitModels(std::span<FitJob> jobs, int threads);

class ColourModel {
public:
    // Colour (1 or 3 samples) and, for mixtures by place, position too.
    static constexpr int MAX_DIMS = 8;
    static constexpr int MAX_COMPONENTS = 16;

    void Fit(std::span<const float> samples, int dims, const ColourModelSettings& settings);
    void Refit(std::span<const float> samples);

    bool IsEmpty() const { return components_.empty(); }
    int ComponentCount() const { return static_cast<int>(components_.size()); }

    // costs[i] for the `count` pixels starting at `row` (dims floats each).
    void RowCosts(const float* row, int count, float* costs) const;
    // The same with the given instruction set (which the processor must
    // have): the same bits with any.
    void RowCosts(const float* row, int count, float* costs, KernelIsa isa) const;
    float Cost(const float* x) const;

    // The mixture over dimensions [first, first + count) alone: each
    // component's marginal, with its weight.
    ColourModel Marginal(int first, int count) const;

private:
    friend void FitModels(std::span<FitJob> jobs, int threads);

    // The k-means state between the steps of a fit.
    struct Clusters {
        std::vector<int> cluster;  // by sample
        // The samples in double, by chunks of ROW_CHUNK samples, each by
        // dimension: made once for all the k-means steps of a fit.
        std::vector<double> planes;
        double centres[MAX_COMPONENTS][MAX_DIMS] = {};
        bool present[MAX_COMPONENTS] = {};
        int count = 0;
    };

    // First clusters and their centres; false when there are no samples.
    bool StartFit(std::span<const float> samples, int dims, const ColourModelSettings& settings, Clusters& clusters);
    // clusters.planes from the samples.
    static void MakePlanes(std::span<const float> samples, int dims, Clusters& clusters);
    // The current components as clusters; false when there is nothing to refit.
    bool StartRefit(std::span<const float> samples, Clusters& clusters);
    // Samples [begin, end) to their nearest present centre; how many moved.
    // `begin` is the start of a chunk of planes.
    std::size_t AssignNearest(std::span<const float> samples, std::size_t begin, std::size_t end,
                              Clusters& clusters) const;
    // Samples [begin, end) to their most likely component.
    void AssignLikely(std::span<const float> samples, std::size_t begin, std::size_t end, Clusters& clusters) const;
    void UpdateCentres(std::span<const float> samples, Clusters& clusters) const;

    struct Component {
        double weight;
        double mean[MAX_DIMS];
        double covariance[MAX_DIMS][MAX_DIMS];
        // For the costs, in float: mean, the inverse's upper triangle
        // (a00 a11 a22 2a01 2a02 2a12, halved), and -log weight + log(det) / 2.
        float m[MAX_DIMS];
        float a[6];
        float base;
        // Other than 1 or 3 dimensions: the inverse of the covariance's
        // Cholesky factor (lower triangle by rows); the cost is
        // base + |w (x - m)|^2 / 2.
        float w[MAX_DIMS * (MAX_DIMS + 1) / 2];
    };

    void Moments(std::span<const float> samples, const std::vector<int>& cluster, int clusters,
                 const double (*centres)[MAX_DIMS]);
    // The cost's terms from the weight, mean and covariance; false when the
    // covariance is not positive definite.
    static bool Prepare(Component& c, int dims);
    int MostLikely(const float* x) const;
    // A kernel over up to ROW_CHUNK items of D dimensions each.
    template <class Out>
    using ChunkKernel = void (*)(const float* in, int m, const Component* components, int n, Out* out);
    // KERNEL (always inlined) compiled for the instruction set: one source
    // for every set, so every set gives the same bits.
    template <auto KERNEL, class Out>
    static ChunkKernel<Out> KernelFor(KernelIsa isa);
    template <auto KERNEL, int D>
    void ChunkedRowCosts(const float* row, int count, float* costs, KernelIsa isa) const;
    // Costs of up to ROW_CHUNK pixels of D dimensions.
    template <int D>
    static void WideCosts(const float* in, int m, const Component* components, int n, float* out);
    // MostLikely of up to ROW_CHUNK samples of 1 or 3 dimensions.
    template <int D>
    static void NarrowLikely(const float* in, int m, const Component* components, int n, int* best);
    template <int D>
    void NarrowAssignLikely(const float* samples, std::size_t begin, std::size_t end, int* cluster) const;
    // The costs for 1 or 3 dimensions, from the inverse's coefficients.
    template <int D>
    static void NarrowCosts(const float* in, int m, const Component* components, int n, float* out);

    static float CostOf(const Component& c, float x0, float x1, float x2) {
        const float d0 = x0 - c.m[0], d1 = x1 - c.m[1], d2 = x2 - c.m[2];
        return c.base + c.a[0] * d0 * d0 + c.a[1] * d1 * d1 + c.a[2] * d2 * d2 + c.a[3] * d0 * d1 +
               c.a[4] * d0 * d2 + c.a[5] * d1 * d2;
    }
    static float CostOf(const Component& c, const float* x, int dims) {
        float t[MAX_DIMS];
        for (int d = 0; d < dims; ++d) t[d] = x[d] - c.m[d];
        float sum = 0.0f;
        const float* w = c.w;
        for (int a = 0; a < dims; ++a) {
            float z = 0.0f;
            for (int b = 0; b <= a; ++b) z += w[b] * t[b];
            w += a + 1;
            sum += z * z;
        }
        return c.base + 0.5f * sum;
    }
    static float CostOf(const Component& c, float x0) {
        const float d0 = x0 - c.m[0];
        return c.base + c.a[0] * d0 * d0;
    }

    std::vector<Component> components_;
    int dims_ = 0;
    double varianceFloor_ = 1.0;
};

}  // namespace refine
