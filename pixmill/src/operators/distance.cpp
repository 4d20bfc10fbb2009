// Two-pass chamfer distance transform (steps 1 and sqrt 2).
#include "operators/operator_support.h"
#include "parallel.h"

#include <algorithm>

namespace ops = pixmill::operators;

namespace {

constexpr float kFar = 1000000.0f;
constexpr float kEdgeStep = 1.0f;
constexpr float kDiagonalStep = 1.4142137f;

// One row step of a pass over one channel (samples `stride` apart): first the
// three neighbours of the row already done, which vectorises, then the
// neighbour along the row, which must run in order. Taking minima in two
// steps gives the same values as taking all five at once.
void passRow(float* row, const float* done, int cols, int stride, bool forward) {
    if (done) {
        for (int c = 0; c < cols; ++c) {
            float best = row[c * stride];
            if (c > 0) best = std::min(best, done[(c - 1) * stride] + kDiagonalStep);
            best = std::min(best, done[c * stride] + kEdgeStep);
            if (c + 1 < cols) best = std::min(best, done[(c + 1) * stride] + kDiagonalStep);
            row[c * stride] = best;
        }
    }
    if (forward) {
        for (int c = 1; c < cols; ++c) row[c * stride] = std::min(row[c * stride], row[(c - 1) * stride] + kEdgeStep);
    } else {
        for (int c = cols - 2; c >= 0; --c) row[c * stride] = std::min(row[c * stride], row[(c + 1) * stride] + kEdgeStep);
    }
}

void chamferChannel(float** rowsOf, int rows, int cols, int stride, int channel) {
    for (int r = 0; r < rows; ++r)
        passRow(rowsOf[r] + channel, r > 0 ? rowsOf[r - 1] + channel : nullptr, cols, stride, true);
    for (int r = rows - 1; r >= 0; --r)
        passRow(rowsOf[r] + channel, r + 1 < rows ? rowsOf[r + 1] + channel : nullptr, cols, stride, false);
}

}  // namespace

CImage* CImage::Chamfer() const {
    if (!ops::HasLayout(*this)) return nullptr;
    auto result = ops::MakeResult(rows, cols, color, FORMAT_NONE, PIXEL_FLOAT);
    if (!result) return nullptr;
    const int length = RowLength();
    const int threads = pixmill::ThreadsFor(static_cast<std::int64_t>(rows) * length);
    pixmill::ForRanges(rows, threads, [&](int first, int last) {
        for (int r = first; r < last; ++r)
            for (int i = 0; i < length; ++i) result->data[r][i] = data[r][i] != 0.0f ? 0.0f : kFar;
    });
    // A colour image gets one distance map per channel, each independent of the others.
    const int channels = color == COLOR_RGB ? 3 : 1;
    pixmill::ForPieces(channels, std::min(threads, channels),
                       [&](int ch) { chamferChannel(result->data, rows, cols, channels, ch); });
    return result.release();
}
