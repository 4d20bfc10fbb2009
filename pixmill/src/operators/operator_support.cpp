/*
 * Gives the operators a size check that shows a message, result allocation that turns missing
 * samples into null, and a scan for the sample range.
 */
#include "operators/operator_support.h"
#include "fresh_pages.h"

#include "framework/message.h"

namespace pixmill::operators {

bool SameSize(const CImage& source, const CImage& operand) {
    if (source.rows == operand.rows && source.cols == operand.cols) return true;
    fw::MessageBox(kSizeMismatch);
    return false;
}

std::unique_ptr<CImage> MakeResult(int rows, int cols, int color, int format, int type) {
    auto result = MakeWrittenImage(rows, cols, color, format, type);
    if (!result->data && rows > 0 && cols > 0) return nullptr;  // an empty image has no samples
    return result;
}

Range SampleRange(const CImage& image, int count) {
    // With no samples, or only NaN ones, the range stays inverted at 1000000 and -1000000, because
    // NaN fails both comparisons.
    Range range{1000000.0f, -1000000.0f};
    for (int r = 0; r < image.rows; ++r) {
        const float* row = image.data[r];
        for (int i = 0; i < count; ++i) {
            if (row[i] < range.minimum) range.minimum = row[i];
            if (row[i] > range.maximum) range.maximum = row[i];
        }
    }
    return range;
}

}  // namespace pixmill::operators
