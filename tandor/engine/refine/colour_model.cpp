#include "colour_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace refine {

namespace {

constexpr int KMEANS_ITERATIONS = 10;
constexpr int ROW_CHUNK = 256;

double SquaredDistance(const float* x, const double* centre, int dims) {
    double sum = 0.0;
    for (int d = 0; d < dims; ++d) {
        const double t = x[d] - centre[d];
        sum += t * t;
    }
    return sum;
}

// Inverts a symmetric positive definite matrix of size 1..3; returns its determinant.
double InvertSymmetric(const double (&m)[3][3], int dims, double (&inverse)[3][3]) {
    if (dims == 1) {
        inverse[0][0] = 1.0 / m[0][0];
        return m[0][0];
    }
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    inverse[0][0] = c00 / det;
    inverse[1][0] = c01 / det;
    inverse[2][0] = c02 / det;
    inverse[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inverse[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inverse[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inverse[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inverse[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inverse[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return det;
}

}  // namespace

std::vector<float> GatherSamples(const PixelView& pixels, const std::uint8_t* sides, std::uint8_t side,
                                 std::size_t limit) {
    const std::size_t count = pixels.PixelCount();
    const std::size_t members = static_cast<std::size_t>(std::count(sides, sides + count, side));
    const std::size_t step = limit == 0 || members <= limit ? 1 : (members + limit - 1) / limit;
    std::vector<float> samples;
    samples.reserve((members / step + 1) * static_cast<std::size_t>(pixels.dims));
    std::size_t seen = 0;
    for (int y = 0; y < pixels.rows; ++y) {
        const std::uint8_t* s = sides + static_cast<std::size_t>(y) * pixels.cols;
        for (int x = 0; x < pixels.cols; ++x) {
            if (s[x] != side) continue;
            if (seen++ % step != 0) continue;
            const float* v = pixels.Pixel(y, x);
            samples.insert(samples.end(), v, v + pixels.dims);
        }
    }
    return samples;
}

void ColourModel::Fit(std::span<const float> samples, int dims, const ColourModelSettings& settings) {
    components_.clear();
    dims_ = dims;
    varianceFloor_ = settings.varianceFloor;
    const std::size_t n = samples.size() / static_cast<std::size_t>(dims);
    if (n == 0) return;
    const int wanted = static_cast<int>(std::min<std::size_t>(std::clamp(settings.components, 1, MAX_COMPONENTS), n));

    // Initial clusters: equal-count slices of the samples ordered by brightness
    // (ties by position, so the order is total).
    std::vector<double> brightness(n);
    for (std::size_t i = 0; i < n; ++i) {
        double b = 0.0;
        for (int d = 0; d < dims; ++d) b += samples[i * dims + d];
        brightness[i] = std::isnan(b) ? -std::numeric_limits<double>::infinity() : b;
    }
    // Only the slices count, not the order within them: each slice's end is
    // placed by selection. The order is total, so the slices are a sort's.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto darker = [&](std::size_t a, std::size_t b) {
        return brightness[a] < brightness[b] || (brightness[a] == brightness[b] && a < b);
    };
    std::vector<int> cluster(n);
    std::size_t first = 0;
    for (int k = 0; k < wanted; ++k) {
        // The ranks r with r * wanted / n == k.
        const std::size_t end = ((static_cast<std::size_t>(k) + 1) * n + static_cast<std::size_t>(wanted) - 1) /
                                static_cast<std::size_t>(wanted);
        const auto begin = order.begin() + static_cast<std::ptrdiff_t>(first);
        if (end < n) std::nth_element(begin, order.begin() + static_cast<std::ptrdiff_t>(end), order.end(), darker);
        for (std::size_t r = first; r < end; ++r) cluster[order[r]] = k;
        first = end;
    }

    double centres[MAX_COMPONENTS][MAX_DIMS] = {};
    bool present[MAX_COMPONENTS] = {};
    auto updateCentres = [&]() {
        double sums[MAX_COMPONENTS][MAX_DIMS] = {};
        double counts[MAX_COMPONENTS] = {};
        for (std::size_t i = 0; i < n; ++i) {
            const int k = cluster[i];
            counts[k] += 1.0;
            for (int d = 0; d < dims; ++d) sums[k][d] += samples[i * dims + d];
        }
        for (int k = 0; k < wanted; ++k) {
            present[k] = counts[k] > 0.0;
            if (present[k])
                for (int d = 0; d < dims; ++d) centres[k][d] = sums[k][d] / counts[k];
        }
    };
    updateCentres();
    // Lloyd iterations: nearest present centre, ties to the lower index.
    for (int iteration = 0; iteration < KMEANS_ITERATIONS; ++iteration) {
        std::size_t changes = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float* v = samples.data() + i * dims;
            int best = cluster[i];
            double bestDistance = SquaredDistance(v, centres[best], dims);
            for (int k = 0; k < wanted; ++k) {
                if (!present[k] || k == cluster[i]) continue;
                const double distance = SquaredDistance(v, centres[k], dims);
                if (distance < bestDistance || (distance == bestDistance && k < best)) {
                    best = k;
                    bestDistance = distance;
                }
            }
            if (best != cluster[i]) {
                cluster[i] = best;
                ++changes;
            }
        }
        if (changes == 0) break;
        updateCentres();
    }
    Moments(samples, cluster, wanted, centres);
}

void ColourModel::Refit(std::span<const float> samples) {
    if (components_.empty()) return;
    const int dims = dims_;
    const std::size_t n = samples.size() / static_cast<std::size_t>(dims);
    if (n == 0) {
        components_.clear();
        return;
    }
    std::vector<int> cluster(n);
    for (std::size_t i = 0; i < n; ++i) cluster[i] = MostLikely(samples.data() + i * dims);
    const int clusters = ComponentCount();
    double centres[MAX_COMPONENTS][MAX_DIMS] = {};
    for (int k = 0; k < clusters; ++k)
        for (int d = 0; d < dims; ++d) centres[k][d] = components_[static_cast<std::size_t>(k)].mean[d];
    Moments(samples, cluster, clusters, centres);
}

// Weights, means and covariances of the clusters; sums about each cluster's
// reference centre, for precision.
void ColourModel::Moments(std::span<const float> samples, const std::vector<int>& cluster, int clusters,
                          const double (*centres)[MAX_DIMS]) {
    const int dims = dims_;
    const std::size_t n = cluster.size();
    double counts[MAX_COMPONENTS] = {};
    double sums[MAX_COMPONENTS][MAX_DIMS] = {};
    double outer[MAX_COMPONENTS][MAX_DIMS][MAX_DIMS] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const int k = cluster[i];
        double t[MAX_DIMS];
        for (int d = 0; d < dims; ++d) t[d] = samples[i * dims + d] - centres[k][d];
        counts[k] += 1.0;
        for (int d = 0; d < dims; ++d) {
            sums[k][d] += t[d];
            for (int e = 0; e <= d; ++e) outer[k][d][e] += t[d] * t[e];
        }
    }
    components_.clear();
    for (int k = 0; k < clusters; ++k) {
        if (counts[k] <= 0.0) continue;
        Component c{};
        c.weight = counts[k] / static_cast<double>(n);
        double shift[MAX_DIMS] = {};
        for (int d = 0; d < dims; ++d) {
            shift[d] = sums[k][d] / counts[k];
            c.mean[d] = centres[k][d] + shift[d];
        }
        for (int d = 0; d < dims; ++d)
            for (int e = 0; e <= d; ++e)
                c.covariance[d][e] = c.covariance[e][d] = outer[k][d][e] / counts[k] - shift[d] * shift[e];
        for (int d = 0; d < dims; ++d) c.covariance[d][d] += varianceFloor_;
        double inverse[3][3] = {};
        const double det = InvertSymmetric(c.covariance, dims, inverse);
        if (!(det > 0.0) || !std::isfinite(det)) continue;
        for (int d = 0; d < MAX_DIMS; ++d) c.m[d] = d < dims ? static_cast<float>(c.mean[d]) : 0.0f;
        // Unused dimensions keep zero coefficients.
        c.a[0] = static_cast<float>(0.5 * inverse[0][0]);
        if (dims == 3) {
            c.a[1] = static_cast<float>(0.5 * inverse[1][1]);
            c.a[2] = static_cast<float>(0.5 * inverse[2][2]);
            c.a[3] = static_cast<float>(inverse[0][1]);
            c.a[4] = static_cast<float>(inverse[0][2]);
            c.a[5] = static_cast<float>(inverse[1][2]);
        }
        c.base = static_cast<float>(-std::log(c.weight) + 0.5 * std::log(det));
        components_.push_back(c);
    }
}

int ColourModel::MostLikely(const float* x) const {
    int best = 0;
    float bestCost = 0.0f;
    for (int k = 0; k < ComponentCount(); ++k) {
        const Component& c = components_[static_cast<std::size_t>(k)];
        const float cost = dims_ == 3 ? CostOf(c, x[0], x[1], x[2]) : CostOf(c, x[0]);
        if (k == 0 || cost < bestCost) {
            best = k;
            bestCost = cost;
        }
    }
    return best;
}

float ColourModel::Cost(const float* x) const {
    float cost = 0.0f;
    RowCosts(x, 1, &cost);
    return cost;
}

void ColourModel::RowCosts(const float* row, int count, float* costs) const {
    // Planes of a chunk of pixels, so that the loops over pixels vectorise.
    float p0[ROW_CHUNK], p1[ROW_CHUNK], p2[ROW_CHUNK];
    for (int start = 0; start < count; start += ROW_CHUNK) {
        const int m = std::min(ROW_CHUNK, count - start);
        const float* in = row + static_cast<std::ptrdiff_t>(start) * dims_;
        float* out = costs + start;
        if (dims_ == 3) {
            for (int i = 0; i < m; ++i) {
                p0[i] = in[3 * i];
                p1[i] = in[3 * i + 1];
                p2[i] = in[3 * i + 2];
            }
        } else {
            for (int i = 0; i < m; ++i) p0[i] = in[i];
        }
        for (int i = 0; i < m; ++i) out[i] = std::numeric_limits<float>::infinity();
        for (const Component& c : components_) {
            if (dims_ == 3) {
                for (int i = 0; i < m; ++i) {
                    const float cost = CostOf(c, p0[i], p1[i], p2[i]);
                    out[i] = cost < out[i] ? cost : out[i];
                }
            } else {
                for (int i = 0; i < m; ++i) {
                    const float cost = CostOf(c, p0[i]);
                    out[i] = cost < out[i] ? cost : out[i];
                }
            }
        }
    }
}

}  // namespace refine
