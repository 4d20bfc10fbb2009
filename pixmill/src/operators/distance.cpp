// Two-pass chamfer distance transform (steps 1 and sqrt 2).
#include "operators/operator_support.h"

#include <algorithm>

namespace ops = pixmill::operators;

namespace {

constexpr float kFar = 1000000.0f;
constexpr float kEdgeStep = 1.0f;
constexpr float kDiagonalStep = 1.4142137f;

// One channel of an interleaved row layout: sample (r, c) is row[r][c * stride + channel].
class ChannelView {
public:
    ChannelView(float** rowsOf, int stride, int channel) : rows_(rowsOf), stride_(stride), channel_(channel) {}
    float& operator()(int r, int c) const { return rows_[r][c * stride_ + channel_]; }

private:
    float** rows_;
    int stride_;
    int channel_;
};

void chamferChannel(const ChannelView& d, int rows, int cols) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            float best = d(r, c);
            if (r > 0) {
                if (c > 0) best = std::min(best, d(r - 1, c - 1) + kDiagonalStep);
                best = std::min(best, d(r - 1, c) + kEdgeStep);
                if (c + 1 < cols) best = std::min(best, d(r - 1, c + 1) + kDiagonalStep);
            }
            if (c > 0) best = std::min(best, d(r, c - 1) + kEdgeStep);
            d(r, c) = best;
        }
    }
    for (int r = rows - 1; r >= 0; --r) {
        for (int c = cols - 1; c >= 0; --c) {
            float best = d(r, c);
            if (r + 1 < rows) {
                if (c > 0) best = std::min(best, d(r + 1, c - 1) + kDiagonalStep);
                best = std::min(best, d(r + 1, c) + kEdgeStep);
                if (c + 1 < cols) best = std::min(best, d(r + 1, c + 1) + kDiagonalStep);
            }
            if (c + 1 < cols) best = std::min(best, d(r, c + 1) + kEdgeStep);
            d(r, c) = best;
        }
    }
}

}  // namespace

CImage* CImage::Chamfer() const {
    if (!ops::HasLayout(*this)) return nullptr;
    auto result = ops::MakeResult(rows, cols, color, FORMAT_NONE, PIXEL_FLOAT);
    if (!result) return nullptr;
    const int length = RowLength();
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < length; ++i) result->data[r][i] = data[r][i] != 0.0f ? 0.0f : kFar;
    // A colour image gets one distance map per channel.
    const int channels = color == COLOR_RGB ? 3 : 1;
    for (int ch = 0; ch < channels; ++ch) chamferChannel(ChannelView(result->data, channels, ch), rows, cols);
    return result.release();
}
