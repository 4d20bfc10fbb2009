// Rank and distance-weighted window filters, borders replicated.
#include "operators/operator_support.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace ops = pixmill::operators;

namespace {

// Window offsets h - n + 1 .. h (one more on the positive side for even n).
struct Window {
    int size;
    int first;  // h - n + 1
    explicit Window(int n) : size(n), first(n / 2 - n + 1) {}
    int last() const { return first + size - 1; }
};

// Clamped positions of every window offset around every index 0..length-1:
// table[i * size + k] is the position offset k reaches from i.
std::vector<int> clampedPositions(int length, const Window& window) {
    std::vector<int> table(static_cast<std::size_t>(length) * static_cast<std::size_t>(window.size));
    std::size_t at = 0;
    for (int i = 0; i < length; ++i)
        for (int k = 0; k < window.size; ++k) table[at++] = std::clamp(i + window.first + k, 0, length - 1);
    return table;
}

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
    FloatArray buffer(count);
    if (!buffer.values) return nullptr;
    const std::vector<int> rowAt = clampedPositions(rows, w);
    const std::vector<int> colAt = clampedPositions(cols, w);
    const int channels = color == COLOR_RGB ? 3 : 1;
    const std::size_t middle = static_cast<std::size_t>(count / 2);
    float* const values = buffer.values;

    for (int r = 0; r < rows; ++r) {
        const int* windowRows = &rowAt[static_cast<std::size_t>(r) * static_cast<std::size_t>(window)];
        for (int c = 0; c < cols; ++c) {
            const int* windowCols = &colAt[static_cast<std::size_t>(c) * static_cast<std::size_t>(window)];
            for (int ch = 0; ch < channels; ++ch) {
                int at = 0;
                for (int i = 0; i < window; ++i) {
                    const float* line = data[windowRows[i]] + ch;
                    for (int j = 0; j < window; ++j) values[at++] = line[windowCols[j] * channels];
                }
                // Selecting the middle element gives the value a full sort would put there.
                std::nth_element(values, values + middle, values + count, increasing);
                result->data[r][c * channels + ch] = values[middle];
            }
        }
    }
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

    const std::vector<int> rowAt = clampedPositions(rows, w);
    const std::vector<int> colAt = clampedPositions(cols, w);
    for (int r = 0; r < rows; ++r) {
        const int* windowRows = &rowAt[static_cast<std::size_t>(r) * static_cast<std::size_t>(window)];
        for (int c = 0; c < cols; ++c) {
            const int* windowCols = &colAt[static_cast<std::size_t>(c) * static_cast<std::size_t>(window)];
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
    return result.release();
}
