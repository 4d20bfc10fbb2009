#include "slic.h"

#include "connectivity.h"
#include "pixmill/settings.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct Lab {
    float l, a, b;
};

struct Centre {
    double l, a, b, x, y;
};

float Clamp255(float v) { return v >= 0.0f ? (v <= 255.0f ? v : 255.0f) : 0.0f; }  // not-a-number gives 0

float SrgbToLinear(float v) {
    const float c = Clamp255(v) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float LabCurve(float t) {
    constexpr float EPSILON = 216.0f / 24389.0f;
    constexpr float KAPPA = 24389.0f / 27.0f;
    return t > EPSILON ? std::cbrt(t) : (KAPPA * t + 16.0f) / 116.0f;
}

// sRGB with a D65 white point to CIELAB.
Lab RgbToLab(float red, float green, float blue) {
    const float r = SrgbToLinear(red);
    const float g = SrgbToLinear(green);
    const float b = SrgbToLinear(blue);
    const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
    const float y = 0.2126729f * r + 0.7151522f * g + 0.0721750f * b;
    const float z = (0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f;
    const float fx = LabCurve(x);
    const float fy = LabCurve(y);
    const float fz = LabCurve(z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

// No more than one thread per 32768 pixels: small pictures stay on the
// caller's thread.
int Threads(std::size_t pixels) {
    return static_cast<int>(std::clamp<std::size_t>(pixels / 32768, 1, static_cast<std::size_t>(std::max(1, GetThreadCount()))));
}

// Samples of a 16-bit picture (or any that pass 255) are brought to 0..255 by
// their largest value, so that their colours still separate; byte pictures
// are taken as they are.
float SampleScale(const CImage& image) {
    const int length = image.RowLength();
    float largest = 0.0f;
    for (int y = 0; y < image.rows; ++y) {
        const float* row = image.data[y];
        for (int i = 0; i < length; ++i)
            if (row[i] > largest && std::isfinite(row[i])) largest = row[i];
    }
    return largest > 255.0f ? 255.0f / largest : 1.0f;
}

std::vector<Lab> ToLab(const CImage& image) {
    const int rows = image.rows;
    const int cols = image.cols;
    std::vector<Lab> lab(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    const float scale = SampleScale(image);
    const int threads = Threads(lab.size());
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int y = 0; y < rows; ++y) {
        const float* row = image.data[y];
        for (int x = 0; x < cols; ++x) {
            Lab& out = lab[static_cast<std::size_t>(y) * cols + x];
            if (image.color == COLOR_RGB) {
                if (scale == 1.0f)
                    out = RgbToLab(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
                else
                    out = RgbToLab(row[3 * x] * scale, row[3 * x + 1] * scale, row[3 * x + 2] * scale);
            } else {
                const float grey = scale == 1.0f ? row[x] : row[x] * scale;
                out = RgbToLab(grey, grey, grey);
            }
        }
    }
    return lab;
}

double Gradient(const std::vector<Lab>& lab, int cols, int rows, int x, int y) {
    auto at = [&](int xx, int yy) -> const Lab& {
        xx = std::clamp(xx, 0, cols - 1);
        yy = std::clamp(yy, 0, rows - 1);
        return lab[static_cast<std::size_t>(yy) * cols + xx];
    };
    auto squared = [](const Lab& p, const Lab& q) {
        const double dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
        return dl * dl + da * da + db * db;
    };
    return squared(at(x + 1, y), at(x - 1, y)) + squared(at(x, y + 1), at(x, y - 1));
}

std::vector<Centre> SeedCentres(const std::vector<Lab>& lab, int cols, int rows, int regions) {
    const double pixels = static_cast<double>(rows) * cols;
    const double step = std::sqrt(pixels / regions);
    const int across = std::clamp(static_cast<int>(std::lround(cols / step)), 1, cols);
    const int down = std::clamp(static_cast<int>(std::lround(rows / step)), 1, rows);
    std::vector<Centre> centres;
    centres.reserve(static_cast<std::size_t>(across) * down);
    for (int j = 0; j < down; ++j) {
        for (int i = 0; i < across; ++i) {
            const int cx = std::min(cols - 1, static_cast<int>((i + 0.5) * cols / across));
            const int cy = std::min(rows - 1, static_cast<int>((j + 0.5) * rows / down));
            // Move off edges: the lowest gradient of the 3 x 3 neighbourhood.
            int bestX = cx, bestY = cy;
            double best = std::numeric_limits<double>::infinity();
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = cx + dx, y = cy + dy;
                    if (x < 0 || y < 0 || x >= cols || y >= rows) continue;
                    const double g = Gradient(lab, cols, rows, x, y);
                    if (g < best) {
                        best = g;
                        bestX = x;
                        bestY = y;
                    }
                }
            }
            const Lab& p = lab[static_cast<std::size_t>(bestY) * cols + bestX];
            centres.push_back({p.l, p.a, p.b, static_cast<double>(bestX), static_cast<double>(bestY)});
        }
    }
    return centres;
}

}  // namespace

int DefaultRegionCount(long long pixels) {
    constexpr long long PIXELS_PER_REGION = 500;
    return static_cast<int>(std::clamp<long long>(pixels / PIXELS_PER_REGION, 1, std::numeric_limits<int>::max()));
}

SlicResult ComputeSlic(const CImage& image, int regions, const std::function<void(int, int)>& progress,
                       const SlicParameters& parameters) {
    SlicResult result;
    const int rows = image.rows;
    const int cols = image.cols;
    if (rows <= 0 || cols <= 0 || !image.data) return result;
    const std::size_t pixels = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    regions = static_cast<int>(std::clamp<std::size_t>(static_cast<std::size_t>(std::max(regions, 1)), 1, pixels));

    const std::vector<Lab> lab = ToLab(image);
    std::vector<Centre> centres = SeedCentres(lab, cols, rows, regions);
    const double step = std::sqrt(static_cast<double>(pixels) / static_cast<double>(centres.size()));
    const int window = std::max(1, static_cast<int>(std::ceil(step)));
    const double spatialWeight = (parameters.compactness * parameters.compactness) / (step * step);

    result.labels.assign(pixels, 0);
    const int threads = Threads(pixels);
    const auto centreCount = static_cast<std::int64_t>(centres.size());
    std::vector<std::vector<std::int32_t>> byRow(static_cast<std::size_t>(rows));
    std::vector<std::uint32_t> members(pixels);  // pixels by centre, each centre's in row-major order
    std::vector<std::int64_t> starts(centres.size() + 1);
    const int bandCount = std::min(threads, rows);
    std::vector<std::vector<std::int64_t>> bandCounts(static_cast<std::size_t>(bandCount));
    auto bandBegin = [&](int band) { return static_cast<int>(static_cast<long long>(rows) * band / bandCount); };
    for (int iteration = 0; iteration < parameters.iterations; ++iteration) {
        // Assignment, row by row: every pixel goes to the nearest centre whose
        // window covers it, the lowest-numbered one on a tie, exactly as
        // visiting the centres in order and keeping strictly better ones.
        for (auto& list : byRow) list.clear();
        for (std::size_t k = 0; k < centres.size(); ++k) {
            const int y0 = std::max(0, static_cast<int>(centres[k].y) - window);
            const int y1 = std::min(rows - 1, static_cast<int>(centres[k].y) + window);
            for (int y = y0; y <= y1; ++y) byRow[static_cast<std::size_t>(y)].push_back(static_cast<std::int32_t>(k));
        }
#pragma omp parallel num_threads(threads) if (threads > 1)
        {
            std::vector<double> distance(static_cast<std::size_t>(cols));
#pragma omp for schedule(static)
            for (int y = 0; y < rows; ++y) {
                std::fill(distance.begin(), distance.end(), std::numeric_limits<double>::infinity());
                std::int32_t* labels = result.labels.data() + static_cast<std::size_t>(y) * cols;
                const Lab* row = lab.data() + static_cast<std::size_t>(y) * cols;
                for (const std::int32_t k : byRow[static_cast<std::size_t>(y)]) {
                    const Centre& c = centres[static_cast<std::size_t>(k)];
                    const int x0 = std::max(0, static_cast<int>(c.x) - window);
                    const int x1 = std::min(cols - 1, static_cast<int>(c.x) + window);
                    const double dy = y - c.y;
                    for (int x = x0; x <= x1; ++x) {
                        const Lab& p = row[x];
                        const double dl = p.l - c.l, da = p.a - c.a, db = p.b - c.b;
                        const double dx = x - c.x;
                        const double d = dl * dl + da * da + db * db + spatialWeight * (dx * dx + dy * dy);
                        if (d < distance[static_cast<std::size_t>(x)]) {
                            distance[static_cast<std::size_t>(x)] = d;
                            labels[x] = k;
                        }
                    }
                }
            }
        }

        // Update: every centre sums its pixels in row-major order. The pixels
        // are sorted by centre first (counts per row band, placed band after
        // band), so each centre is summed on its own by one thread.
#pragma omp parallel for schedule(static, 1) num_threads(threads) if (threads > 1)
        for (int band = 0; band < bandCount; ++band) {
            auto& counts = bandCounts[static_cast<std::size_t>(band)];
            counts.assign(centres.size(), 0);
            for (int y = bandBegin(band); y < bandBegin(band + 1); ++y) {
                const std::int32_t* labels = result.labels.data() + static_cast<std::size_t>(y) * cols;
                for (int x = 0; x < cols; ++x) ++counts[static_cast<std::size_t>(labels[x])];
            }
        }
        std::int64_t running = 0;
        for (std::size_t k = 0; k < centres.size(); ++k) {
            starts[k] = running;
            for (int band = 0; band < bandCount; ++band) {
                const std::int64_t n = bandCounts[static_cast<std::size_t>(band)][k];
                bandCounts[static_cast<std::size_t>(band)][k] = running;
                running += n;
            }
        }
        starts[centres.size()] = running;
#pragma omp parallel for schedule(static, 1) num_threads(threads) if (threads > 1)
        for (int band = 0; band < bandCount; ++band) {
            auto& next = bandCounts[static_cast<std::size_t>(band)];
            for (int y = bandBegin(band); y < bandBegin(band + 1); ++y) {
                const std::size_t rowStart = static_cast<std::size_t>(y) * cols;
                for (int x = 0; x < cols; ++x) {
                    const std::size_t i = rowStart + static_cast<std::size_t>(x);
                    members[static_cast<std::size_t>(next[static_cast<std::size_t>(result.labels[i])]++)] = static_cast<std::uint32_t>(i);
                }
            }
        }
#pragma omp parallel for schedule(dynamic, 64) num_threads(threads) if (threads > 1)
        for (std::int64_t k = 0; k < centreCount; ++k) {
            const auto kk = static_cast<std::size_t>(k);
            if (starts[kk + 1] == starts[kk]) continue;  // an empty cluster keeps its place
            Centre sum{0, 0, 0, 0, 0};
            for (std::int64_t m = starts[kk]; m < starts[kk + 1]; ++m) {
                const std::uint32_t i = members[static_cast<std::size_t>(m)];
                const Lab& p = lab[i];
                sum.l += p.l;
                sum.a += p.a;
                sum.b += p.b;
                sum.x += static_cast<int>(i % static_cast<std::uint32_t>(cols));
                sum.y += static_cast<int>(i / static_cast<std::uint32_t>(cols));
            }
            const double n = static_cast<double>(starts[kk + 1] - starts[kk]);
            centres[kk] = {sum.l / n, sum.a / n, sum.b / n, sum.x / n, sum.y / n};
        }
        if (progress) progress(iteration + 1, parameters.iterations);
    }
    std::vector<std::uint32_t>().swap(members);
    // Sets smaller than a quarter of the expected superpixel join a neighbour.
    const auto smallest = static_cast<std::size_t>(std::max(1.0, step * step / 4.0));
    result.labelCount = EnforceConnectivity(result.labels.data(), rows, cols, smallest);
    return result;
}
