#pragma once
// Shared checks and helpers of the pixel-wise, logical, rank and distance operators.

#include "pixmill/image.h"

#include <memory>

namespace pixmill::operators {

inline constexpr const char* kSizeMismatch = "The two images should have the same size";
inline constexpr float kOneThird = 0.33333334f;

// A grey or colour image whose samples are present.
inline bool HasLayout(const CImage& image) {
    return (image.color == COLOR_GREY || image.color == COLOR_RGB) && image.data && image.rows >= 0 && image.cols >= 0;
}

// Shows the size message and answers false when the sizes differ.
bool SameSize(const CImage& source, const CImage& operand);

// Intensity of a colour pixel: the samples summed blue first, in double.
inline double Intensity(const float* pixel) {
    return (static_cast<double>(pixel[2]) + pixel[1] + pixel[0]) * kOneThird;
}

// A zero-filled result, or null when its samples could not be allocated.
std::unique_ptr<CImage> MakeResult(int rows, int cols, int color, int format, int type);

// Smallest and largest of `count` samples of every row, the searches starting
// at 1000000 and -1000000.
struct Range {
    float minimum;
    float maximum;
};
Range SampleRange(const CImage& image, int count);

}  // namespace pixmill::operators
