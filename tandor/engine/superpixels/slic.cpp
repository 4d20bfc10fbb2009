#include "slic.h"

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

std::vector<Lab> ToLab(const CImage& image) {
    const int rows = image.rows;
    const int cols = image.cols;
    std::vector<Lab> lab(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (int y = 0; y < rows; ++y) {
        const float* row = image.data[y];
        for (int x = 0; x < cols; ++x) {
            Lab& out = lab[static_cast<std::size_t>(y) * cols + x];
            if (image.color == COLOR_RGB)
                out = RgbToLab(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
            else
                out = RgbToLab(row[x], row[x], row[x]);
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

// Every label becomes one 4-connected set; sets smaller than a quarter of the
// expected superpixel join the neighbouring set met before them.
int EnforceConnectivity(std::vector<std::int32_t>& labels, int cols, int rows, double expectedSize) {
    const std::size_t pixels = labels.size();
    std::vector<std::int32_t> relabelled(pixels, -1);
    std::vector<std::int32_t> component;
    const std::size_t smallest = static_cast<std::size_t>(std::max(1.0, expectedSize / 4.0));
    constexpr int DX[4] = {-1, 1, 0, 0};
    constexpr int DY[4] = {0, 0, -1, 1};
    int next = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const std::size_t start = static_cast<std::size_t>(y) * cols + x;
            if (relabelled[start] >= 0) continue;
            int adjacent = -1;
            for (int k = 0; k < 4; ++k) {
                const int nx = x + DX[k], ny = y + DY[k];
                if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
                const std::int32_t l = relabelled[static_cast<std::size_t>(ny) * cols + nx];
                if (l >= 0) adjacent = l;
            }
            const std::int32_t old = labels[start];
            component.clear();
            component.push_back(static_cast<std::int32_t>(start));
            relabelled[start] = next;
            for (std::size_t head = 0; head < component.size(); ++head) {
                const int px = component[head] % cols, py = component[head] / cols;
                for (int k = 0; k < 4; ++k) {
                    const int nx = px + DX[k], ny = py + DY[k];
                    if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
                    const std::size_t n = static_cast<std::size_t>(ny) * cols + nx;
                    if (relabelled[n] >= 0 || labels[n] != old) continue;
                    relabelled[n] = next;
                    component.push_back(static_cast<std::int32_t>(n));
                }
            }
            if (component.size() < smallest && adjacent >= 0) {
                for (std::int32_t p : component) relabelled[static_cast<std::size_t>(p)] = adjacent;
            } else {
                ++next;
            }
        }
    }
    labels.swap(relabelled);
    return next;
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
    std::vector<double> distance(pixels);
    std::vector<Centre> sums(centres.size());
    std::vector<std::int64_t> counts(centres.size());
    for (int iteration = 0; iteration < parameters.iterations; ++iteration) {
        std::fill(distance.begin(), distance.end(), std::numeric_limits<double>::infinity());
        for (std::size_t k = 0; k < centres.size(); ++k) {
            const Centre& c = centres[k];
            const int x0 = std::max(0, static_cast<int>(c.x) - window);
            const int x1 = std::min(cols - 1, static_cast<int>(c.x) + window);
            const int y0 = std::max(0, static_cast<int>(c.y) - window);
            const int y1 = std::min(rows - 1, static_cast<int>(c.y) + window);
            for (int y = y0; y <= y1; ++y) {
                const double dy = y - c.y;
                for (int x = x0; x <= x1; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * cols + x;
                    const Lab& p = lab[i];
                    const double dl = p.l - c.l, da = p.a - c.a, db = p.b - c.b;
                    const double dx = x - c.x;
                    const double d = dl * dl + da * da + db * db + spatialWeight * (dx * dx + dy * dy);
                    if (d < distance[i]) {
                        distance[i] = d;
                        result.labels[i] = static_cast<std::int32_t>(k);
                    }
                }
            }
        }
        std::fill(sums.begin(), sums.end(), Centre{0, 0, 0, 0, 0});
        std::fill(counts.begin(), counts.end(), 0);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * cols + x;
                const auto k = static_cast<std::size_t>(result.labels[i]);
                const Lab& p = lab[i];
                sums[k].l += p.l;
                sums[k].a += p.a;
                sums[k].b += p.b;
                sums[k].x += x;
                sums[k].y += y;
                ++counts[k];
            }
        }
        for (std::size_t k = 0; k < centres.size(); ++k) {
            if (counts[k] == 0) continue;  // an empty cluster keeps its place
            const double n = static_cast<double>(counts[k]);
            centres[k] = {sums[k].l / n, sums[k].a / n, sums[k].b / n, sums[k].x / n, sums[k].y / n};
        }
        if (progress) progress(iteration + 1, parameters.iterations);
    }
    result.labelCount = EnforceConnectivity(result.labels, cols, rows, step * step);
    return result;
}
