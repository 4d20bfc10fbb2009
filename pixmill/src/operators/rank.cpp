// Rank and distance-weighted window filters, borders replicated.
#include "operators/operator_support.h"

#include "framework/message.h"
#include "parallel.h"
#include "median_small.h"
#include "kestrel/kestrel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ops = pixmill::operators;

namespace {

// Window offsets h - n + 1 .. h (one more on the positive side for even n).
struct Window {
    int size;
    int first;  // h - n + 1
    explicit Window(int n) : size(n), first(n / 2 - n + 1) {}
    int last() const { return first + size - 1; }
};

// The clamped positions a window covers around one index, so that a window
// wider than the image never needs tables of the image's size.
class ClampedWindow {
public:
    ClampedWindow(int length, const Window& window)
        : length_(length), window_(window), positions_(static_cast<std::size_t>(window.size)) {}

    const int* Around(int i) {
        for (int k = 0; k < window_.size; ++k)
            positions_[static_cast<std::size_t>(k)] = std::clamp(i + window_.first + k, 0, length_ - 1);
        return positions_.data();
    }

private:
    int length_;
    Window window_;
    std::vector<int> positions_;
};

// Orders like rank_float_increasing on numbers; NaN goes last so that the
// order stays strict and weak whatever the samples hold.
bool increasing(float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

bool refuseWindow(const char* operation, int window, int smallest) {
    if (window >= smallest) return false;
    fw::MessageBox(std::string(operation) + ": the window size must be at least " + std::to_string(smallest));
    return true;
}

struct FloatArray {
    float* values;
    explicit FloatArray(int count) : values(make_1D_float_array(count)) {}
    ~FloatArray() { free_1D_float_array(values); }
    FloatArray(const FloatArray&) = delete;
    FloatArray& operator=(const FloatArray&) = delete;
};

// Windows up to 8 x 8 go through a sorting network pruned to the one output
// that is needed: min/max over many pixels at once, and exactly the element
// a full sort puts at that index (for samples without NaN).
constexpr int kLargestNetworkInput = 64;
constexpr int kLanes = 16;

class SelectionNetwork {
public:
    SelectionNetwork() = default;
    SelectionNetwork(int count, int wanted) : inputs_(count) {
        // Batcher's odd-even merge sort for any count.
        std::vector<std::pair<int, int>> all;
        for (int p = 1; p < count; p <<= 1)
            for (int k = p; k >= 1; k >>= 1)
                for (int j = k % p; j + k < count; j += 2 * k)
                    for (int i = 0; i < std::min(k, count - j - k); ++i)
                        if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) all.emplace_back(i + j, i + j + k);
        // Keep only the comparators the wanted output depends on.
        std::vector<bool> needed(static_cast<std::size_t>(count), false);
        needed[static_cast<std::size_t>(wanted)] = true;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            const auto [a, b] = *it;
            if (!needed[static_cast<std::size_t>(a)] && !needed[static_cast<std::size_t>(b)]) continue;
            needed[static_cast<std::size_t>(a)] = needed[static_cast<std::size_t>(b)] = true;
            pairs_.push_back(*it);
        }
        std::reverse(pairs_.begin(), pairs_.end());
    }

    int Inputs() const { return inputs_; }

    // `values` holds Inputs() rows of kLanes floats. Min and max are exact,
    // so every instruction set gives the same result.
    void Run(float* values) const {
#if defined(__x86_64__) || defined(__i386__)
        if (hasAvx_) {
            RunAvx(values);
            return;
        }
#endif
        for (const auto& [a, b] : pairs_) {
            float* low = values + static_cast<std::size_t>(a) * kLanes;
            float* high = values + static_cast<std::size_t>(b) * kLanes;
#if defined(__SSE__)
            for (int l = 0; l < kLanes; l += 4) {
                const __m128 x = _mm_loadu_ps(low + l);
                const __m128 y = _mm_loadu_ps(high + l);
                _mm_storeu_ps(low + l, _mm_min_ps(x, y));
                _mm_storeu_ps(high + l, _mm_max_ps(x, y));
            }
#else
            for (int l = 0; l < kLanes; ++l) {
                const float x = low[l];
                const float y = high[l];
                low[l] = std::min(x, y);
                high[l] = std::max(x, y);
            }
#endif
        }
    }

private:
#if defined(__x86_64__) || defined(__i386__)
    __attribute__((target("avx"))) void RunAvx(float* values) const {
        for (const auto& [a, b] : pairs_) {
            float* low = values + static_cast<std::size_t>(a) * kLanes;
            float* high = values + static_cast<std::size_t>(b) * kLanes;
            for (int l = 0; l < kLanes; l += 8) {
                const __m256 x = _mm256_loadu_ps(low + l);
                const __m256 y = _mm256_loadu_ps(high + l);
                _mm256_storeu_ps(low + l, _mm256_min_ps(x, y));
                _mm256_storeu_ps(high + l, _mm256_max_ps(x, y));
            }
        }
    }
    bool hasAvx_ = __builtin_cpu_supports("avx");
#endif
    int inputs_ = 0;
    std::vector<std::pair<int, int>> pairs_;
};

bool containsNan(const CImage& image) {
    const int length = image.RowLength();
    const int threads = pixmill::ThreadsFor(static_cast<std::int64_t>(image.rows) * length);
    std::vector<char> found(static_cast<std::size_t>(std::max(threads, 1)), 0);
    pixmill::ForPieces(threads, threads, [&](int piece) {
        const int last = pixmill::PieceStart(image.rows, threads, piece + 1);
        for (int r = pixmill::PieceStart(image.rows, threads, piece); r < last; ++r)
            for (int i = 0; i < length; ++i)
                if (std::isnan(image.data[r][i])) {
                    found[static_cast<std::size_t>(piece)] = 1;
                    return;
                }
    });
    return std::find(found.begin(), found.end(), 1) != found.end();
}

// One row of the median: kLanes pixels at a time through the network, or
// one pixel at a time through a selection when `network` is null.
void MedianRow(const CImage& image, int r, const Window& w, int channels, const SelectionNetwork* network,
               ClampedWindow& rowWindow, ClampedWindow& colWindow, float* values, float* out) {
    const int window = w.size;
    const int count = window * window;
    const int middle = count / 2;
    const int cols = image.cols;
    float* const* data = image.data;
    const int* windowRows = rowWindow.Around(r);
    for (int ch = 0; ch < channels; ++ch) {
        if (network) {
            // kLanes neighbouring pixels at once, each lane its own window.
            for (int c0 = 0; c0 < cols; c0 += kLanes) {
                const int lanes = std::min(kLanes, cols - c0);
                // Away from the borders a grey window row is a plain run of samples.
                const bool plainRun = channels == 1 && lanes == kLanes && c0 + w.first >= 0 &&
                                      c0 + kLanes - 1 + w.last() < cols;
                for (int i = 0; i < window; ++i) {
                    const float* line = data[windowRows[i]] + ch;
                    if (plainRun) {
                        for (int j = 0; j < window; ++j)
                            std::memcpy(values + static_cast<std::size_t>(i * window + j) * kLanes,
                                        line + c0 + w.first + j, sizeof(float) * kLanes);
                        continue;
                    }
                    for (int j = 0; j < window; ++j) {
                        float* slot = values + static_cast<std::size_t>(i * window + j) * kLanes;
                        for (int l = 0; l < kLanes; ++l) {
                            const int c = c0 + std::min(l, lanes - 1);
                            slot[l] = line[std::clamp(c + w.first + j, 0, cols - 1) * channels];
                        }
                    }
                }
                network->Run(values);
                const float* selected = values + static_cast<std::size_t>(middle) * kLanes;
                for (int l = 0; l < lanes; ++l) out[(c0 + l) * channels + ch] = selected[l];
            }
            continue;
        }
        for (int c = 0; c < cols; ++c) {
            const int* windowCols = colWindow.Around(c);
            int at = 0;
            for (int i = 0; i < window; ++i) {
                const float* line = data[windowRows[i]] + ch;
                for (int j = 0; j < window; ++j) values[at++] = line[windowCols[j] * channels];
            }
            // Selecting the middle element gives the value a full sort would put there.
            std::nth_element(values, values + middle, values + count, increasing);
            out[c * channels + ch] = values[middle];
        }
    }
}

// The 3 x 3 and 5 x 5 medians: columns sorted once per row, then the
// window's middle picked by a network over the sorted columns.
void SmallMedian(const CImage& image, int window, CImage& result) {
    const int rows = image.rows, cols = image.cols;
    const int channels = image.color == COLOR_RGB ? 3 : 1;
    const Window w(window);
    const auto isa = pixmill::median::BestIsa();
    const int threads = pixmill::ThreadsFor(static_cast<std::int64_t>(rows) * cols * channels * window);
    const int pieces = pixmill::PiecesFor(rows, threads);
    const int columnLength = cols + window - 1;
    const int perThread = window * columnLength + (channels > 1 ? window * cols + cols : 0);
    // Made here on the caller's thread so that a failure reports from there.
    std::vector<std::unique_ptr<FloatArray>> scratch;
    for (int t = 0; t < std::min(threads, pieces); ++t) {
        scratch.push_back(std::make_unique<FloatArray>(perThread));
        if (!scratch.back()->values) return;
    }
    pixmill::ForPiecesOnWorkers(pieces, threads, [&](int piece, int worker) {
        float* memory = scratch[static_cast<std::size_t>(worker)]->values;
        pixmill::median::RowScratch columns{};
        for (int i = 0; i < window; ++i) columns.columns[i] = memory + static_cast<std::size_t>(i) * columnLength;
        float* lines = memory + static_cast<std::size_t>(window) * columnLength;  // one channel of the window rows
        float* line = lines + static_cast<std::size_t>(window) * cols;           // one channel of the result row
        const float* windowRows[5];
        const int last = pixmill::PieceStart(rows, pieces, piece + 1);
        for (int r = pixmill::PieceStart(rows, pieces, piece); r < last; ++r) {
            int source[5];
            for (int i = 0; i < window; ++i) source[i] = std::clamp(r + w.first + i, 0, rows - 1);
            if (channels == 1) {
                for (int i = 0; i < window; ++i) windowRows[i] = image.data[source[i]];
                pixmill::median::MedianRow(window, windowRows, cols, columns, result.data[r], isa);
                continue;
            }
            for (int ch = 0; ch < channels; ++ch) {
                for (int i = 0; i < window; ++i) {
                    float* channelLine = lines + static_cast<std::size_t>(i) * cols;
                    const float* from = image.data[source[i]] + ch;
                    for (int c = 0; c < cols; ++c) channelLine[c] = from[c * channels];
                    windowRows[i] = channelLine;
                }
                pixmill::median::MedianRow(window, windowRows, cols, columns, line, isa);
                float* out = result.data[r] + ch;
                for (int c = 0; c < cols; ++c) out[c * channels] = line[c];
            }
        }
    });
}

}  // namespace

CImage* CImage::Median(int window) const {
    if (!ops::HasLayout(*this)) return nullptr;
    if (refuseWindow("Median", window, 1)) return nullptr;
    if (window > 4096) {
        fw::MessageBox("Median: the window size must be at most 4096");
        return nullptr;
    }
    auto result = ops::MakeResult(rows, cols, color, format, type);
    if (!result) return nullptr;
    if (rows == 0 || cols == 0) return result.release();

    const Window w(window);
    const int count = window * window;
    const int channels = color == COLOR_RGB ? 3 : 1;
    const int middle = count / 2;
    const bool hasNan = containsNan(*this);
    if (!hasNan && (window == 3 || window == 5)) {
        SmallMedian(*this, window, *result);
        return result.release();
    }
    const bool useNetwork = count <= kLargestNetworkInput && !hasNan;
    const SelectionNetwork network = useNetwork ? SelectionNetwork(count, middle) : SelectionNetwork();
    // Rows are independent: each range of rows has its own work array, made
    // here on the caller's thread so that a failure reports from there.
    const int threads = pixmill::ThreadsFor(static_cast<std::int64_t>(rows) * RowLength() * count / 8);
    const int pieces = pixmill::PiecesFor(rows, threads);
    std::vector<std::unique_ptr<FloatArray>> buffers;
    for (int t = 0; t < std::min(threads, pieces); ++t) {
        buffers.push_back(std::make_unique<FloatArray>(useNetwork ? network.Inputs() * kLanes : count));
        if (!buffers.back()->values) return nullptr;
    }

    pixmill::ForPiecesOnWorkers(pieces, threads, [&](int piece, int worker) {
        float* const values = buffers[static_cast<std::size_t>(worker)]->values;
        ClampedWindow rowWindow(rows, w);
        ClampedWindow colWindow(cols, w);
        const int last = pixmill::PieceStart(rows, pieces, piece + 1);
        for (int r = pixmill::PieceStart(rows, pieces, piece); r < last; ++r)
            MedianRow(*this, r, w, channels, useNetwork ? &network : nullptr, rowWindow, colWindow, values,
                      result->data[r]);
    });
    return result.release();
}

CImage* CImage::DistanceFilter(int window) const {
    if (!ops::HasLayout(*this)) return nullptr;
    // Below 2 the half width is 0 and every weight would divide by zero.
    if (refuseWindow("DistanceFilter", window, 2)) return nullptr;
    if (window > 4096) {
        fw::MessageBox("DistanceFilter: the window size must be at most 4096");
        return nullptr;
    }
    auto result = ops::MakeResult(rows, cols, color, format, type);
    if (!result) return nullptr;
    if (rows == 0 || cols == 0) return result.release();

    const Window w(window);
    const int h = window / 2;
    const float reach = static_cast<float>(std::sqrt(static_cast<double>(2 * h * h)));
    // The distance to a clamped position never exceeds h in either direction.
    std::vector<double> weightOf(static_cast<std::size_t>((h + 1) * (h + 1)));
    for (int dr = 0; dr <= h; ++dr)
        for (int dc = 0; dc <= h; ++dc)
            weightOf[static_cast<std::size_t>(dr * (h + 1) + dc)] =
                (reach - std::sqrt(static_cast<double>(dr * dr + dc * dc))) / reach;

    // Rows are independent; each range of rows has its own window tables.
    const int threads = pixmill::ThreadsFor(static_cast<std::int64_t>(rows) * cols * window * window / 8);
    pixmill::ForRanges(rows, threads, [&](int firstRow, int lastRow) {
        ClampedWindow rowWindow(rows, w);
        ClampedWindow colWindow(cols, w);
        for (int r = firstRow; r < lastRow; ++r) {
            const int* windowRows = rowWindow.Around(r);
            for (int c = 0; c < cols; ++c) {
                const int* windowCols = colWindow.Around(c);
                double weighted = 0.0;
                double weights = 0.0;
                for (int i = 0; i < window; ++i) {
                    const int rr = windowRows[i];
                    const float* line = data[rr];
                    const std::size_t base = static_cast<std::size_t>(std::abs(r - rr) * (h + 1));
                    for (int j = 0; j < window; ++j) {
                        const int cc = windowCols[j];
                        const double weight = weightOf[base + static_cast<std::size_t>(std::abs(c - cc))];
                        weighted += weight * line[cc];
                        weights += weight;
                    }
                }
                result->data[r][c] = static_cast<float>(weighted / weights);
            }
        }
    });
    return result.release();
}
