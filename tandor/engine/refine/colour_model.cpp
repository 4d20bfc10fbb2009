#include "colour_model.h"

#include "nearest_centres.h"
#include "row_blocks.h"
#include "spin_barrier.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>

namespace refine {

namespace {

constexpr int KMEANS_ITERATIONS = 10;
constexpr int ROW_CHUNK = 256;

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

// For other than 1 or 3 dimensions: the inverse of the Cholesky factor of a
// symmetric matrix, lower triangle by rows into w; returns the determinant,
// or 0 when the matrix is not positive definite.
template <int N>
double InverseCholesky(const double (&m)[N][N], int dims, float* w) {
    double l[N][N] = {};
    double det = 1.0;
    for (int i = 0; i < dims; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = m[i][j];
            for (int k = 0; k < j; ++k) sum -= l[i][k] * l[j][k];
            if (i == j) {
                if (!(sum > 0.0)) return 0.0;
                l[i][i] = std::sqrt(sum);
                det *= sum;
            } else {
                l[i][j] = sum / l[j][j];
            }
        }
    double inverse[N][N] = {};
    for (int j = 0; j < dims; ++j)
        for (int i = j; i < dims; ++i) {
            double sum = i == j ? 1.0 : 0.0;
            for (int k = j; k < i; ++k) sum -= l[i][k] * inverse[k][j];
            inverse[i][j] = sum / l[i][i];
        }
    for (int i = 0, at = 0; i < dims; ++i)
        for (int j = 0; j <= i; ++j) w[at++] = static_cast<float>(inverse[i][j]);
    return det;
}

// Every k-th member of `side` in raster order, `width` floats each, written
// by `put(out, y, x)`, which returns the end of what it wrote.
template <class Put>
std::vector<float> GatherEveryKth(const PixelView& pixels, const std::uint8_t* sides, std::uint8_t side,
                                  std::size_t limit, int threads, std::size_t width, Put put) {
    // Members counted per band of rows, so that each band knows the raster
    // rank of its first member and which of its members are taken.
    const RowBlocks blocks(pixels.rows, pixels.cols);
    const std::size_t cols = static_cast<std::size_t>(pixels.cols);
    std::vector<std::size_t> firstMember(static_cast<std::size_t>(blocks.Count()) + 1, 0);
    blocks.ForEach(threads, [&](int b, int y0, int y1) {
        firstMember[static_cast<std::size_t>(b) + 1] = static_cast<std::size_t>(
            std::count(sides + static_cast<std::size_t>(y0) * cols, sides + static_cast<std::size_t>(y1) * cols, side));
    });
    for (std::size_t b = 1; b < firstMember.size(); ++b) firstMember[b] += firstMember[b - 1];
    const std::size_t members = firstMember.back();
    const std::size_t step = limit == 0 || members <= limit ? 1 : (members + limit - 1) / limit;
    const auto taken = [step](std::size_t rank) { return (rank + step - 1) / step; };  // taken among ranks below
    std::vector<float> samples(taken(members) * width);
    blocks.ForEach(threads, [&](int b, int y0, int y1) {
        const std::size_t seen = firstMember[static_cast<std::size_t>(b)];
        float* out = samples.data() + taken(seen) * width;
        // Members to skip before the next one taken (rank a multiple of
        // step): a count down, not a division per member.
        std::size_t skip = (step - seen % step) % step;
        // With few members taken, spans of a row with none of them taken are
        // counted (which vectorises) rather than walked.
        constexpr int SPAN = 64;
        const bool spans = step >= SPAN / 4;
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* s = sides + static_cast<std::size_t>(y) * cols;
            for (int x0 = 0; x0 < pixels.cols; x0 += SPAN) {
                const int x1 = std::min(pixels.cols, x0 + SPAN);
                if (spans) {
                    std::size_t inSpan = 0;
                    for (int x = x0; x < x1; ++x) inSpan += s[x] == side;
                    if (inSpan <= skip) {
                        skip -= inSpan;
                        continue;
                    }
                }
                for (int x = x0; x < x1; ++x) {
                    if (s[x] != side) continue;
                    if (skip != 0) {
                        --skip;
                        continue;
                    }
                    skip = step - 1;
                    out = put(out, y, x);
                }
            }
        }
    });
    return samples;
}

}  // namespace

std::vector<float> GatherSamples(const PixelView& pixels, const std::uint8_t* sides, std::uint8_t side,
                                 std::size_t limit, int threads) {
    const int dims = pixels.dims;
    // A sample's few floats copied in place: a copy of a length known only
    // when run is a library call per sample.
    const auto gather = [&]<int DIMS>() {
        return GatherEveryKth(pixels, sides, side, limit, threads, static_cast<std::size_t>(dims),
                              [&](float* out, int y, int x) {
                                  const float* v = pixels.Pixel(y, x);
                                  if constexpr (DIMS > 0) {
                                      for (int d = 0; d < DIMS; ++d) out[d] = v[d];
                                      return out + DIMS;
                                  } else {
                                      return std::copy(v, v + dims, out);
                                  }
                              });
    };
    if (dims == 1) return gather.template operator()<1>();
    if (dims == 3) return gather.template operator()<3>();
    return gather.template operator()<0>();
}

std::pair<std::vector<float>, std::vector<float>> GatherSamplesAlongside(const PixelView& pixels, const PixelView& alongside,
                                                                         const std::uint8_t* sides, std::uint8_t side,
                                                                         std::size_t limit, int threads) {
    const std::size_t dims = static_cast<std::size_t>(pixels.dims), alongsideDims = static_cast<std::size_t>(alongside.dims);
    const std::size_t width = dims + alongsideDims;
    const std::vector<float> both = GatherEveryKth(pixels, sides, side, limit, threads, width, [&](float* out, int y, int x) {
        const float* v = pixels.Pixel(y, x);
        const float* a = alongside.Pixel(y, x);
        for (std::size_t d = 0; d < dims; ++d) *out++ = v[d];
        for (std::size_t d = 0; d < alongsideDims; ++d) *out++ = a[d];
        return out;
    });
    const std::size_t count = width == 0 ? 0 : both.size() / width;
    std::pair<std::vector<float>, std::vector<float>> split;
    split.first.resize(count * dims);
    split.second.resize(count * alongsideDims);
    for (std::size_t i = 0; i < count; ++i) {
        std::copy_n(both.data() + i * width, dims, split.first.data() + i * dims);
        std::copy_n(both.data() + i * width + dims, alongsideDims, split.second.data() + i * alongsideDims);
    }
    return split;
}

std::vector<float> GatherPlacedSamples(const PixelView& pixels, const std::uint8_t* sides, std::uint8_t side,
                                       std::size_t limit, float scale, int threads) {
    const int dims = pixels.dims;
    return GatherEveryKth(pixels, sides, side, limit, threads, static_cast<std::size_t>(dims) + 2,
                          [&](float* out, int y, int x) {
                              const float* v = pixels.Pixel(y, x);
                              out = std::copy(v, v + dims, out);
                              *out++ = scale * static_cast<float>(x);
                              *out++ = scale * static_cast<float>(y);
                              return out;
                          });
}

void ColourModel::Fit(std::span<const float> samples, int dims, const ColourModelSettings& settings) {
    Clusters clusters;
    if (!StartFit(samples, dims, settings, clusters)) return;
    const std::size_t n = clusters.cluster.size();
    for (int iteration = 0; iteration < KMEANS_ITERATIONS; ++iteration) {
        if (AssignNearest(samples, 0, n, clusters) == 0) break;
        UpdateCentres(samples, clusters);
    }
    Moments(samples, clusters.cluster, clusters.count, clusters.centres);
}

void ColourModel::Refit(std::span<const float> samples) {
    Clusters clusters;
    if (!StartRefit(samples, clusters)) return;
    AssignLikely(samples, 0, clusters.cluster.size(), clusters);
    Moments(samples, clusters.cluster, clusters.count, clusters.centres);
}

void ColourModel::MakePlanes(std::span<const float> samples, int dims, Clusters& clusters) {
    const std::size_t width = static_cast<std::size_t>(dims), n = samples.size() / width;
    clusters.planes.resize(((n + ROW_CHUNK - 1) / ROW_CHUNK) * ROW_CHUNK * width);
    for (std::size_t start = 0; start < n; start += ROW_CHUNK) {
        const std::size_t m = std::min<std::size_t>(ROW_CHUNK, n - start);
        double* p = clusters.planes.data() + start * width;
        const float* in = samples.data() + start * width;
        for (std::size_t d = 0; d < width; ++d)
            for (std::size_t i = 0; i < m; ++i) p[d * ROW_CHUNK + i] = in[i * width + d];
    }
}

bool ColourModel::StartFit(std::span<const float> samples, int dims, const ColourModelSettings& settings,
                           Clusters& clusters) {
    components_.clear();
    dims_ = dims;
    varianceFloor_ = settings.varianceFloor;
    const std::size_t n = samples.size() / static_cast<std::size_t>(dims);
    if (n == 0) return false;
    const int wanted = static_cast<int>(std::min<std::size_t>(std::clamp(settings.components, 1, MAX_COMPONENTS), n));

    // Initial clusters: equal-count slices of the samples ordered by brightness
    // (ties by position, so the order is total).
    std::vector<double> brightness(n);
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    bool whole = true;
    for (std::size_t i = 0; i < n; ++i) {
        double b = 0.0;
        for (int d = 0; d < dims; ++d) b += samples[i * dims + d];
        brightness[i] = std::isnan(b) ? -std::numeric_limits<double>::infinity() : b;
        whole &= b == std::floor(b);  // not NaN (an infinity fails the range below)
        lowest = std::min(lowest, b);
        highest = std::max(highest, b);
    }
    std::vector<int>& cluster = clusters.cluster;
    clusters.count = wanted;
    // Whole brightnesses in a short range (the colours of 8- and 16-bit
    // pictures): each sample's rank in the order by a count of each value,
    // ties by position as they come; the same slices as the selection below.
    if (whole && highest - lowest < static_cast<double>(std::max<std::size_t>(n, 1 << 12))) {
        const std::size_t values = static_cast<std::size_t>(highest - lowest) + 1;
        std::vector<std::size_t> nextRank(values + 1, 0);
        for (std::size_t i = 0; i < n; ++i) ++nextRank[static_cast<std::size_t>(brightness[i] - lowest) + 1];
        for (std::size_t v = 1; v <= values; ++v) nextRank[v] += nextRank[v - 1];
        cluster.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t rank = nextRank[static_cast<std::size_t>(brightness[i] - lowest)]++;
            cluster[i] = static_cast<int>(rank * static_cast<std::size_t>(wanted) / n);
        }
        UpdateCentres(samples, clusters);
        MakePlanes(samples, dims, clusters);
        return true;
    }
    // Only the slices count, not the order within them: each slice's end is
    // placed by selection. The order is total, so the slices are a sort's.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto darker = [&](std::size_t a, std::size_t b) {
        return brightness[a] < brightness[b] || (brightness[a] == brightness[b] && a < b);
    };
    cluster.assign(n, 0);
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
    UpdateCentres(samples, clusters);
    MakePlanes(samples, dims, clusters);
    return true;
}

bool ColourModel::StartRefit(std::span<const float> samples, Clusters& clusters) {
    if (components_.empty()) return false;
    const int dims = dims_;
    const std::size_t n = samples.size() / static_cast<std::size_t>(dims);
    if (n == 0) {
        components_.clear();
        return false;
    }
    clusters.cluster.assign(n, 0);
    clusters.count = ComponentCount();
    for (int k = 0; k < clusters.count; ++k)
        for (int d = 0; d < dims; ++d) clusters.centres[k][d] = components_[static_cast<std::size_t>(k)].mean[d];
    return true;
}

namespace {

// Each cluster's sample count and sums, in sample order. DIMS is the
// dimension count where it is known when compiled (0: `dims`), so that the
// loop over dimensions unrolls.
template <int DIMS, int MAX_K, int MAX_D>
void ClusterSums(const float* samples, const int* cluster, std::size_t n, int dims, double (&counts)[MAX_K],
                 double (&sums)[MAX_K][MAX_D]) {
    const int width = DIMS > 0 ? DIMS : dims;
    for (std::size_t i = 0; i < n; ++i) {
        const int k = cluster[i];
        counts[k] += 1.0;
        const float* x = samples + i * static_cast<std::size_t>(width);
        for (int d = 0; d < width; ++d) sums[k][d] += x[d];
    }
}

}  // namespace

void ColourModel::UpdateCentres(std::span<const float> samples, Clusters& clusters) const {
    const int dims = dims_;
    const std::size_t n = clusters.cluster.size();
    double sums[MAX_COMPONENTS][MAX_DIMS] = {};
    double counts[MAX_COMPONENTS] = {};
    const int* cluster = clusters.cluster.data();
    if (dims == 1) ClusterSums<1>(samples.data(), cluster, n, dims, counts, sums);
    else if (dims == 3) ClusterSums<3>(samples.data(), cluster, n, dims, counts, sums);
    else ClusterSums<0>(samples.data(), cluster, n, dims, counts, sums);
    for (int k = 0; k < clusters.count; ++k) {
        clusters.present[k] = counts[k] > 0.0;
        if (clusters.present[k])
            for (int d = 0; d < dims; ++d) clusters.centres[k][d] = sums[k][d] / counts[k];
    }
}

// Lloyd's step: the nearest present centre, ties to the lower index. A
// sample's own cluster is always present, so this is the first of the least
// distances in index order; worked in planes of a chunk of samples so that
// the loops over samples vectorise.
std::size_t ColourModel::AssignNearest(std::span<const float> samples, std::size_t begin, std::size_t end,
                                       Clusters& clusters) const {
    static_assert(ROW_CHUNK == NEAREST_CHUNK);
    const KernelIsa isa = BestKernelIsa();
    const std::size_t dims = static_cast<std::size_t>(dims_);
    double bestDistance[ROW_CHUNK];
    int best[ROW_CHUNK];
    std::size_t changes = 0;
    for (std::size_t start = begin; start < end; start += ROW_CHUNK) {
        const int m = static_cast<int>(std::min<std::size_t>(ROW_CHUNK, end - start));
        const double* p = clusters.planes.data() + start * dims;
        int* cluster = clusters.cluster.data() + start;
        std::copy(cluster, cluster + m, best);
        NearestCentres(isa, p, m, static_cast<int>(dims), &clusters.centres[0][0], MAX_DIMS, clusters.present,
                       clusters.count, best, bestDistance);
        for (int i = 0; i < m; ++i) {
            changes += best[i] != cluster[i];
            cluster[i] = best[i];
        }
    }
    return changes;
}

// MostLikely for each of a chunk of samples of 1 or 3 dimensions, in planes
// so that the loops over samples vectorise: the same operations in the same
// order, so the same choice, for every instruction set.
template <int D>
[[gnu::always_inline]] inline void ColourModel::NarrowLikely(const float* in, int m, const Component* components, int n,
                                                             int* best) {
    static_assert(D == 1 || D == 3);
    alignas(64) float p[D][ROW_CHUNK];
    alignas(64) float cost[ROW_CHUNK], bestCost[ROW_CHUNK];
    for (int d = 0; d < D; ++d)
        for (int i = 0; i < m; ++i) p[d][i] = in[i * D + d];
    for (int k = 0; k < n; ++k) {
        const Component& c = components[k];
        for (int i = 0; i < m; ++i) {
            if constexpr (D == 3) cost[i] = CostOf(c, p[0][i], p[1][i], p[2][i]);
            else cost[i] = CostOf(c, p[0][i]);
        }
        if (k == 0) {
            std::copy(cost, cost + m, bestCost);
            std::fill(best, best + m, 0);
            continue;
        }
        for (int i = 0; i < m; ++i) {
            const bool better = cost[i] < bestCost[i];
            best[i] = better ? k : best[i];
            bestCost[i] = better ? cost[i] : bestCost[i];
        }
    }
}

template <auto KERNEL, class Out>
ColourModel::ChunkKernel<Out> ColourModel::KernelFor(KernelIsa isa) {
    struct Compiled {
        static void Scalar(const float* in, int m, const Component* components, int n, Out* out) {
            KERNEL(in, m, components, n, out);
        }
        [[gnu::target("avx2")]] static void Avx2(const float* in, int m, const Component* components, int n, Out* out) {
            KERNEL(in, m, components, n, out);
        }
        [[gnu::target("avx512f,avx512vl")]] static void Avx512(const float* in, int m, const Component* components,
                                                              int n, Out* out) {
            KERNEL(in, m, components, n, out);
        }
    };
    switch (isa) {
        case KernelIsa::Avx512: return &Compiled::Avx512;
        case KernelIsa::Avx2: return &Compiled::Avx2;
        default: return &Compiled::Scalar;
    }
}

template <int D>
void ColourModel::NarrowAssignLikely(const float* samples, std::size_t begin, std::size_t end, int* cluster) const {
    const ChunkKernel<int> kernel = KernelFor<&ColourModel::NarrowLikely<D>, int>(BestKernelIsa());
    for (std::size_t start = begin; start < end; start += ROW_CHUNK)
        kernel(samples + start * D, static_cast<int>(std::min<std::size_t>(ROW_CHUNK, end - start)),
               components_.data(), ComponentCount(), cluster + start);
}

void ColourModel::AssignLikely(std::span<const float> samples, std::size_t begin, std::size_t end,
                               Clusters& clusters) const {
    const int dims = dims_;
    if (components_.empty() || (dims != 1 && dims != 3)) {
        for (std::size_t i = begin; i < end; ++i) clusters.cluster[i] = MostLikely(samples.data() + i * dims);
        return;
    }
    if (dims == 3) NarrowAssignLikely<3>(samples.data(), begin, end, clusters.cluster.data());
    else NarrowAssignLikely<1>(samples.data(), begin, end, clusters.cluster.data());
}

void FitModels(std::span<FitJob> jobs, int threads) {
    // Chunks of samples small enough to share out, large enough to be worth a thread.
    constexpr std::size_t CHUNK = 2048;
    struct Task {
        std::size_t job, begin, end;
    };
    std::vector<Task> tasks;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const std::size_t n = jobs[j].samples.size() / static_cast<std::size_t>(jobs[j].dims);
        for (std::size_t begin = 0; begin < n; begin += CHUNK) tasks.push_back({j, begin, std::min(n, begin + CHUNK)});
    }
    const int team = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), tasks.size()));
    auto serial = [&]() {
        for (FitJob& job : jobs) {
            if (job.refit) job.model->Refit(job.samples);
            else job.model->Fit(job.samples, job.dims, job.settings);
        }
    };
    if (team <= 1) return serial();
    if (jobs.size() > 1) {
        // Several jobs: each fitted whole on one thread. A team that meets
        // twice every k-means iteration waits longer, on a busy machine most
        // of all, than the capped samples of one job take.
        std::vector<std::exception_ptr> failures(jobs.size());
        // All the threads, as every team of the cut (row_blocks.h); those
        // past the jobs idle.
#pragma omp parallel for schedule(static, 1) num_threads(threads)
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            try {
                FitJob& job = jobs[j];
                if (job.refit) job.model->Refit(job.samples);
                else job.model->Fit(job.samples, job.dims, job.settings);
            } catch (...) {
                failures[j] = std::current_exception();  // no exception may leave a parallel region
            }
        }
        for (const std::exception_ptr& failure : failures)
            if (failure) std::rethrow_exception(failure);
        return;
    }

    std::vector<ColourModel::Clusters> clusters(jobs.size());
    std::vector<std::uint8_t> started(jobs.size(), 0), active(jobs.size(), 0);
    std::vector<std::size_t> changes(tasks.size(), 0);
    std::vector<std::exception_ptr> failures(jobs.size());
    bool fellBack = false;
    SpinBarrier barrier(team);
    // All the threads, as every team of the cut (row_blocks.h); those past
    // `team` stay out of the work and of the barrier.
#pragma omp parallel num_threads(threads)
    {
        const int thread = omp_get_thread_num();
        if (omp_get_num_threads() < team) {
            // Fewer threads than asked for: the barrier would wait for the missing ones.
            if (thread == 0) fellBack = true;
        } else if (thread < team) {
            // Each job's own steps on one thread (job j on thread j % team), the
            // chunks of every active job shared out in a fixed way.
            auto owned = [&](std::size_t j) { return static_cast<int>(j % static_cast<std::size_t>(team)) == thread; };
            auto guarded = [&](std::size_t j, auto&& step) {
                try {
                    step();
                } catch (...) {
                    failures[j] = std::current_exception();  // no exception may leave a parallel region
                    active[j] = 0;
                }
            };
            for (std::size_t j = 0; j < jobs.size(); ++j)
                if (owned(j))
                    guarded(j, [&] {
                        FitJob& job = jobs[j];
                        started[j] = job.refit ? job.model->StartRefit(job.samples, clusters[j])
                                               : job.model->StartFit(job.samples, job.dims, job.settings, clusters[j]);
                        active[j] = started[j];
                    });
            barrier.Wait();
            for (int iteration = 0; iteration < KMEANS_ITERATIONS; ++iteration) {
                if (std::find(active.begin(), active.end(), 1) == active.end()) break;
                for (std::size_t t = static_cast<std::size_t>(thread); t < tasks.size(); t += static_cast<std::size_t>(team)) {
                    const Task& task = tasks[t];
                    if (!active[task.job]) continue;
                    const FitJob& job = jobs[task.job];
                    if (job.refit) job.model->AssignLikely(job.samples, task.begin, task.end, clusters[task.job]);
                    else changes[t] = job.model->AssignNearest(job.samples, task.begin, task.end, clusters[task.job]);
                }
                barrier.Wait();
                for (std::size_t j = 0; j < jobs.size(); ++j) {
                    if (!owned(j) || !active[j]) continue;
                    std::size_t moved = 0;
                    for (std::size_t t = 0; t < tasks.size(); ++t)
                        if (tasks[t].job == j) moved += changes[t];
                    if (jobs[j].refit || moved == 0) active[j] = 0;
                    else jobs[j].model->UpdateCentres(jobs[j].samples, clusters[j]);
                }
                barrier.Wait();
            }
            for (std::size_t j = 0; j < jobs.size(); ++j)
                if (owned(j) && started[j] && !failures[j])
                    guarded(j, [&] {
                        jobs[j].model->Moments(jobs[j].samples, clusters[j].cluster, clusters[j].count,
                                               clusters[j].centres);
                    });
        }
    }
    if (fellBack) return serial();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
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
    // DIMS as in ClusterSums: the loops over dimensions unroll where it is known.
    const auto accumulate = [&]<int DIMS>() {
        const int width = DIMS > 0 ? DIMS : dims;
        for (std::size_t i = 0; i < n; ++i) {
            const int k = cluster[i];
            double t[MAX_DIMS];
            const float* x = samples.data() + i * static_cast<std::size_t>(width);
            for (int d = 0; d < width; ++d) t[d] = x[d] - centres[k][d];
            counts[k] += 1.0;
            for (int d = 0; d < width; ++d) {
                sums[k][d] += t[d];
                for (int e = 0; e <= d; ++e) outer[k][d][e] += t[d] * t[e];
            }
        }
    };
    if (dims == 1) accumulate.template operator()<1>();
    else if (dims == 3) accumulate.template operator()<3>();
    else accumulate.template operator()<0>();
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
        if (Prepare(c, dims)) components_.push_back(c);
    }
}

bool ColourModel::Prepare(Component& c, int dims) {
    for (int d = 0; d < MAX_DIMS; ++d) c.m[d] = d < dims ? static_cast<float>(c.mean[d]) : 0.0f;
    if (dims != 1 && dims != 3) {
        const double det = InverseCholesky(c.covariance, dims, c.w);
        if (!(det > 0.0) || !std::isfinite(det)) return false;
        c.base = static_cast<float>(-std::log(c.weight) + 0.5 * std::log(det));
        return true;
    }
    double covariance[3][3] = {};
    for (int d = 0; d < dims; ++d)
        for (int e = 0; e < dims; ++e) covariance[d][e] = c.covariance[d][e];
    double inverse[3][3] = {};
    const double det = InvertSymmetric(covariance, dims, inverse);
    if (!(det > 0.0) || !std::isfinite(det)) return false;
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
    return true;
}

ColourModel ColourModel::Marginal(int first, int count) const {
    ColourModel marginal;
    marginal.dims_ = count;
    marginal.varianceFloor_ = varianceFloor_;
    if (first < 0 || count < 1 || first + count > dims_) return marginal;
    for (const Component& full : components_) {
        Component c{};
        c.weight = full.weight;
        for (int d = 0; d < count; ++d) {
            c.mean[d] = full.mean[first + d];
            for (int e = 0; e < count; ++e) c.covariance[d][e] = full.covariance[first + d][first + e];
        }
        if (Prepare(c, count)) marginal.components_.push_back(c);
    }
    return marginal;
}

int ColourModel::MostLikely(const float* x) const {
    int best = 0;
    float bestCost = 0.0f;
    for (int k = 0; k < ComponentCount(); ++k) {
        const Component& c = components_[static_cast<std::size_t>(k)];
        const float cost = dims_ == 3 ? CostOf(c, x[0], x[1], x[2]) : dims_ == 1 ? CostOf(c, x[0]) : CostOf(c, x, dims_);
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

// The sums of CostOf(c, x, D) in the same order, in planes of a chunk of
// pixels so that the loops over pixels vectorise; every instruction set
// does the same operations, so all give the same bits.
template <int D>
[[gnu::always_inline]] inline void ColourModel::WideCosts(const float* in, int m, const Component* components, int n,
                                                          float* out) {
    float p[D][ROW_CHUNK], t[D][ROW_CHUNK], sum[ROW_CHUNK], z[ROW_CHUNK];
    for (int i = 0; i < m; ++i)
        for (int d = 0; d < D; ++d) p[d][i] = in[i * D + d];
    for (int i = 0; i < m; ++i) out[i] = std::numeric_limits<float>::infinity();
    for (int k = 0; k < n; ++k) {
        const Component& c = components[k];
        for (int d = 0; d < D; ++d)
            for (int i = 0; i < m; ++i) t[d][i] = p[d][i] - c.m[d];
        for (int i = 0; i < m; ++i) sum[i] = 0.0f;
        const float* w = c.w;
        for (int a = 0; a < D; ++a) {
            for (int i = 0; i < m; ++i) z[i] = 0.0f;
            for (int b = 0; b <= a; ++b)
                for (int i = 0; i < m; ++i) z[i] += w[b] * t[b][i];
            w += a + 1;
            for (int i = 0; i < m; ++i) sum[i] += z[i] * z[i];
        }
        for (int i = 0; i < m; ++i) {
            const float cost = c.base + 0.5f * sum[i];
            out[i] = cost < out[i] ? cost : out[i];
        }
    }
}

template <auto KERNEL, int D>
void ColourModel::ChunkedRowCosts(const float* row, int count, float* costs, KernelIsa isa) const {
    const ChunkKernel<float> kernel = KernelFor<KERNEL, float>(isa);
    for (int start = 0; start < count; start += ROW_CHUNK)
        kernel(row + static_cast<std::ptrdiff_t>(start) * D, std::min(ROW_CHUNK, count - start), components_.data(),
               ComponentCount(), costs + start);
}

// CostOf(c, x0, x1, x2) or CostOf(c, x0) for a chunk of pixels, in planes so
// that the loops over pixels vectorise; the same operations for every
// instruction set.
template <int D>
[[gnu::always_inline]] inline void ColourModel::NarrowCosts(const float* in, int m, const Component* components, int n,
                                                            float* out) {
    static_assert(D == 1 || D == 3);
    alignas(64) float p[D][ROW_CHUNK];
    for (int i = 0; i < m; ++i)
        for (int d = 0; d < D; ++d) p[d][i] = in[i * D + d];
    for (int i = 0; i < m; ++i) out[i] = std::numeric_limits<float>::infinity();
    for (int k = 0; k < n; ++k) {
        const Component& c = components[k];
        for (int i = 0; i < m; ++i) {
            float cost;
            if constexpr (D == 3) cost = CostOf(c, p[0][i], p[1][i], p[2][i]);
            else cost = CostOf(c, p[0][i]);
            out[i] = cost < out[i] ? cost : out[i];
        }
    }
}

void ColourModel::RowCosts(const float* row, int count, float* costs) const {
    RowCosts(row, count, costs, BestKernelIsa());
}

void ColourModel::RowCosts(const float* row, int count, float* costs, KernelIsa isa) const {
    // A model never fitted has no dimensions to read the pixels by.
    if (components_.empty()) {
        std::fill(costs, costs + std::max(count, 0), std::numeric_limits<float>::infinity());
        return;
    }
    switch (dims_) {
        case 1: return ChunkedRowCosts<&ColourModel::NarrowCosts<1>, 1>(row, count, costs, isa);
        case 2: return ChunkedRowCosts<&ColourModel::WideCosts<2>, 2>(row, count, costs, isa);
        case 3: return ChunkedRowCosts<&ColourModel::NarrowCosts<3>, 3>(row, count, costs, isa);
        case 4: return ChunkedRowCosts<&ColourModel::WideCosts<4>, 4>(row, count, costs, isa);
        case 5: return ChunkedRowCosts<&ColourModel::WideCosts<5>, 5>(row, count, costs, isa);
        case 6: return ChunkedRowCosts<&ColourModel::WideCosts<6>, 6>(row, count, costs, isa);
        case 7: return ChunkedRowCosts<&ColourModel::WideCosts<7>, 7>(row, count, costs, isa);
        default: return ChunkedRowCosts<&ColourModel::WideCosts<MAX_DIMS>, MAX_DIMS>(row, count, costs, isa);
    }
}

}  // namespace refine
