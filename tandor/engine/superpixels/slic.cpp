#include "slic.h"

#include "assignment_kernels.h"
#include "connectivity.h"
#include "large_array.h"
#include "pixmill/settings.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct Lab {
    float l, a, b;
};

// The picture in CIELAB, one plane per channel, so that runs of a row load
// straight into vector lanes. The planes are left uninitialised for the
// parallel conversion to touch first.
class LabPlanes {
public:
    explicit LabPlanes(std::size_t pixels) : l_(pixels), a_(pixels), b_(pixels) {}

    Lab operator[](std::size_t i) const { return {l_[i], a_[i], b_[i]}; }
    void Set(std::size_t i, const Lab& value) {
        l_[i] = value.l;
        a_[i] = value.a;
        b_[i] = value.b;
    }
    superpixels::LabRow Row(std::size_t start) const { return {l_.data() + start, a_.data() + start, b_.data() + start}; }

private:
    superpixels::LargeArray<float> l_, a_, b_;
};

struct Centre {
    double l, a, b, x, y;
};

float Clamp255(float v) { return v >= 0.0f ? (v <= 255.0f ? v : 255.0f) : 0.0f; }  // not-a-number gives 0

float SrgbToLinear(float v) {
    const float c = Clamp255(v) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// SrgbToLinear of the whole numbers 0..255, which are nearly all samples.
class LinearTable {
public:
    LinearTable() {
        for (int i = 0; i < 256; ++i) values_[i] = SrgbToLinear(static_cast<float>(i));
    }
    float operator()(float v) const {
        if (v >= 0.0f && v <= 255.0f) {
            const int i = static_cast<int>(v);
            if (static_cast<float>(i) == v) return values_[i];
        }
        return SrgbToLinear(v);
    }

private:
    float values_[256];
};

float LabCurve(float t) {
    constexpr float EPSILON = 216.0f / 24389.0f;
    constexpr float KAPPA = 24389.0f / 27.0f;
    return t > EPSILON ? std::cbrt(t) : (KAPPA * t + 16.0f) / 116.0f;
}

// sRGB with a D65 white point to CIELAB.
Lab RgbToLab(const LinearTable& linear, float red, float green, float blue) {
    const float r = linear(red);
    const float g = linear(green);
    const float b = linear(blue);
    const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
    const float y = 0.2126729f * r + 0.7151522f * g + 0.0721750f * b;
    const float z = (0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f;
    const float fx = LabCurve(x);
    const float fy = LabCurve(y);
    const float fz = LabCurve(z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

// Every thread, or the caller's alone below two threads' worth of 32768
// pixels: one team size keeps libgomp's pool alive (it ends its surplus
// threads whenever a region asks for fewer than the last one did).
int Threads(std::size_t pixels) {
    return pixels / 32768 >= 2 ? std::max(1, GetThreadCount()) : 1;
}

// Samples of a 16-bit picture (or any that pass 255) are brought to 0..255 by
// their largest value, so that their colours still separate; byte pictures
// are taken as they are.
float SampleScale(const CImage& image, int threads) {
    const int length = image.RowLength();
    const int bands = std::max(1, std::min(threads, image.rows));
    std::vector<float> bandLargest(static_cast<std::size_t>(bands), 0.0f);
#pragma omp parallel for schedule(static, 1) num_threads(threads) if (bands > 1)
    for (int band = 0; band < bands; ++band) {
        float largest = 0.0f;
        for (int y = image.rows * band / bands; y < image.rows * (band + 1) / bands; ++y) {
            const float* row = image.data[y];
            for (int i = 0; i < length; ++i)
                if (row[i] > largest && std::isfinite(row[i])) largest = row[i];
        }
        bandLargest[static_cast<std::size_t>(band)] = largest;
    }
    const float largest = *std::max_element(bandLargest.begin(), bandLargest.end());
    return largest > 255.0f ? 255.0f / largest : 1.0f;
}

// A sample that is a whole number 0..255, or -1.
int ByteValue(float v) {
    if (!(v >= 0.0f && v <= 255.0f)) return -1;
    const int i = static_cast<int>(v);
    return static_cast<float>(i) == v ? i : -1;
}

// The conversions of the byte colours met last, direct-mapped: photographs
// repeat colours close together, and a hit gives the very same bits.
class ColourCache {
public:
    ColourCache() : entries_(SIZE, Entry{EMPTY, {}}) {}

    template <typename Convert>
    Lab Get(std::uint32_t colour, Convert convert) {
        Entry& entry = entries_[(colour * 0x9E3779B1u) >> (32 - BITS)];
        if (entry.colour != colour) entry = {colour, convert()};
        return entry.lab;
    }

private:
    static constexpr int BITS = 14;
    static constexpr std::size_t SIZE = std::size_t{1} << BITS;
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;  // no 24-bit colour
    struct Entry {
        std::uint32_t colour;
        Lab lab;
    };
    std::vector<Entry> entries_;
};

bool PassesByteRange(float v) { return v > 255.0f && std::isfinite(v); }

LabPlanes ToLab(const CImage& image) {
    const int rows = image.rows;
    const int cols = image.cols;
    const std::size_t pixels = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    LabPlanes lab(pixels);
    const int threads = Threads(pixels);
    const LinearTable linear;
    Lab greys[256];
    for (int i = 0; i < 256; ++i) greys[i] = RgbToLab(linear, static_cast<float>(i), static_cast<float>(i), static_cast<float>(i));
    // Converts with the given scale; says whether a sample passed 255.
    auto convert = [&](float scale) {
        std::vector<char> passed(static_cast<std::size_t>(threads), 0);
#pragma omp parallel num_threads(threads) if (threads > 1)
        {
            ColourCache cache;
            bool large = false;
#pragma omp for schedule(static)
            for (int y = 0; y < rows; ++y) {
                const float* row = image.data[y];
                const std::size_t start = static_cast<std::size_t>(y) * cols;
                for (int x = 0; x < cols; ++x) {
                    if (image.color == COLOR_RGB) {
                        const float red = row[3 * x] * scale, green = row[3 * x + 1] * scale, blue = row[3 * x + 2] * scale;
                        const int r = ByteValue(red), g = ByteValue(green), b = ByteValue(blue);
                        if ((r | g | b) >= 0) {
                            const auto colour = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
                            lab.Set(start + x, cache.Get(colour, [&] { return RgbToLab(linear, red, green, blue); }));
                        } else {
                            large = large || PassesByteRange(red) || PassesByteRange(green) || PassesByteRange(blue);
                            lab.Set(start + x, RgbToLab(linear, red, green, blue));
                        }
                    } else {
                        const float grey = row[x] * scale;
                        const int v = ByteValue(grey);
                        large = large || (v < 0 && PassesByteRange(grey));
                        lab.Set(start + x, v >= 0 ? greys[v] : RgbToLab(linear, grey, grey, grey));
                    }
                }
            }
            if (large) passed[static_cast<std::size_t>(omp_get_thread_num())] = 1;
        }
        return std::find(passed.begin(), passed.end(), 1) != passed.end();
    };
    // Byte pictures are converted as they are, with one pass over the
    // samples; should one pass 255 after all, the scale is found and the
    // conversion done again.
    if (image.type == PIXEL_UINT8 && !convert(1.0f)) return lab;
    const float scale = SampleScale(image, threads);
    convert(scale);
    return lab;
}

double Gradient(const LabPlanes& lab, int cols, int rows, int x, int y) {
    auto at = [&](int xx, int yy) -> Lab {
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

std::vector<Centre> SeedCentres(const LabPlanes& lab, int cols, int rows, int regions) {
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
            const Lab p = lab[static_cast<std::size_t>(bestY) * cols + bestX];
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
    if (pixels > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return result;  // labels index pixels in 32 bits
    regions = static_cast<int>(std::clamp<std::size_t>(static_cast<std::size_t>(std::max(regions, 1)), 1, pixels));

    const LabPlanes lab = ToLab(image);
    std::vector<Centre> centres = SeedCentres(lab, cols, rows, regions);
    const double step = std::sqrt(static_cast<double>(pixels) / static_cast<double>(centres.size()));
    const int window = std::max(1, static_cast<int>(std::ceil(step)));
    const double spatialWeight = (parameters.compactness * parameters.compactness) / (step * step);

    result.labels.assign(pixels, 0);
    const int threads = Threads(pixels);
    const superpixels::Isa isa = superpixels::BestIsa();
    const std::size_t centreCount = centres.size();
    std::vector<std::vector<std::int32_t>> byRow(static_cast<std::size_t>(rows));
    const int bandCount = std::min(threads, rows);
    auto bandBegin = [&](int band) { return static_cast<int>(static_cast<long long>(rows) * band / bandCount); };
    std::vector<int> bandOfRow(static_cast<std::size_t>(rows));
    for (int band = 0; band < bandCount; ++band)
        std::fill(bandOfRow.begin() + bandBegin(band), bandOfRow.begin() + bandBegin(band + 1), band);
    // Pixels that no window covered keep their label; listed in raster order, band after band.
    std::vector<std::vector<std::size_t>> uncovered(static_cast<std::size_t>(bandCount));
    std::vector<int> owner(centreCount);
    std::vector<Centre> sums(centreCount);
    std::vector<std::int64_t> counts(centreCount);
    for (int iteration = 0; iteration < parameters.iterations; ++iteration) {
        // Assignment, row by row: every pixel goes to the nearest centre whose
        // window covers it, the lowest-numbered one on a tie, exactly as
        // visiting the centres in order and keeping strictly better ones.
#pragma omp parallel for schedule(static, 1) num_threads(threads) if (bandCount > 1)
        for (int band = 0; band < bandCount; ++band) {
            // The centres whose windows cross each of the band's rows, in order.
            const int bandTop = bandBegin(band), bandBottom = bandBegin(band + 1) - 1;
            for (int y = bandTop; y <= bandBottom; ++y) byRow[static_cast<std::size_t>(y)].clear();
            for (std::size_t k = 0; k < centreCount; ++k) {
                const int y0 = std::max(bandTop, static_cast<int>(centres[k].y) - window);
                const int y1 = std::min(bandBottom, static_cast<int>(centres[k].y) + window);
                for (int y = y0; y <= y1; ++y) byRow[static_cast<std::size_t>(y)].push_back(static_cast<std::int32_t>(k));
            }
            std::vector<double> distance(static_cast<std::size_t>(cols));
            auto& missed = uncovered[static_cast<std::size_t>(band)];
            missed.clear();
            for (int y = bandBegin(band); y < bandBegin(band + 1); ++y) {
                std::fill(distance.begin(), distance.end(), std::numeric_limits<double>::infinity());
                std::int32_t* labels = result.labels.data() + static_cast<std::size_t>(y) * cols;
                const superpixels::LabRow row = lab.Row(static_cast<std::size_t>(y) * cols);
                for (const std::int32_t k : byRow[static_cast<std::size_t>(y)]) {
                    const Centre& c = centres[static_cast<std::size_t>(k)];
                    const int x0 = std::max(0, static_cast<int>(c.x) - window);
                    const int x1 = std::min(cols - 1, static_cast<int>(c.x) + window);
                    const double dy = y - c.y;
                    const superpixels::CentreTerms terms{c.l, c.a, c.b, c.x, dy * dy, spatialWeight};
                    superpixels::AssignRun(isa, row, x0, x1, terms, distance.data(), labels, k);
                }
                for (int x = 0; x < cols; ++x)
                    if (distance[static_cast<std::size_t>(x)] == std::numeric_limits<double>::infinity())
                        missed.push_back(static_cast<std::size_t>(y) * cols + x);
            }
        }

        // Update: every centre sums its pixels in raster order, on the thread
        // of the band that holds its row. A centre's covered pixels lie within
        // a window of its row, so each band scans its rows and a window more;
        // uncovered pixels outside that are added before and after, in order.
        for (std::size_t k = 0; k < centreCount; ++k)
            owner[k] = bandOfRow[static_cast<std::size_t>(std::clamp(static_cast<int>(centres[k].y), 0, rows - 1))];
        std::fill(sums.begin(), sums.end(), Centre{0, 0, 0, 0, 0});
        std::fill(counts.begin(), counts.end(), 0);
#pragma omp parallel for schedule(static, 1) num_threads(threads) if (bandCount > 1)
        for (int band = 0; band < bandCount; ++band) {
            const int y0 = std::max(0, bandBegin(band) - window);
            const int y1 = std::min(rows, bandBegin(band + 1) + window);
            auto add = [&](std::size_t i, int x, int y) {
                const auto k = static_cast<std::size_t>(result.labels[i]);
                if (owner[k] != band) return;
                const Lab p = lab[i];
                Centre& sum = sums[k];
                sum.l += p.l;
                sum.a += p.a;
                sum.b += p.b;
                sum.x += x;
                sum.y += y;
                ++counts[k];
            };
            auto addUncovered = [&](bool before) {
                for (const auto& missed : uncovered)
                    for (const std::size_t i : missed) {
                        const int y = static_cast<int>(i / static_cast<std::size_t>(cols));
                        if (before ? y < y0 : y >= y1) add(i, static_cast<int>(i % static_cast<std::size_t>(cols)), y);
                    }
            };
            addUncovered(true);
            for (int y = y0; y < y1; ++y) {
                const std::int32_t* labels = result.labels.data() + static_cast<std::size_t>(y) * cols;
                const superpixels::LabRow row = lab.Row(static_cast<std::size_t>(y) * cols);
                // A run of one label is summed in registers, in the same order.
                for (int x = 0; x < cols;) {
                    const auto k = static_cast<std::size_t>(labels[x]);
                    int end = x + 1;
                    while (end < cols && static_cast<std::size_t>(labels[end]) == k) ++end;
                    if (owner[k] == band) {
                        Centre sum = sums[k];
                        const double rowNumber = y;
                        for (int i = x; i < end; ++i) {
                            sum.l += row.l[i];
                            sum.a += row.a[i];
                            sum.b += row.b[i];
                            sum.x += i;
                            sum.y += rowNumber;
                        }
                        sums[k] = sum;
                        counts[k] += end - x;
                    }
                    x = end;
                }
            }
            addUncovered(false);
        }
        for (std::size_t k = 0; k < centreCount; ++k) {
            if (counts[k] == 0) continue;  // an empty cluster keeps its place
            const double n = static_cast<double>(counts[k]);
            const Centre& sum = sums[k];
            centres[k] = {sum.l / n, sum.a / n, sum.b / n, sum.x / n, sum.y / n};
        }
        if (progress) progress(iteration + 1, parameters.iterations);
    }
    // Sets smaller than a quarter of the expected superpixel join a neighbour.
    const auto smallest = static_cast<std::size_t>(std::max(1.0, step * step / 4.0));
    result.labelCount = EnforceConnectivity(result.labels.data(), rows, cols, smallest);
    return result;
}
