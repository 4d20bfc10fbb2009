// Mask operators: set to the maximum, keep, overlay in red.
#include "operators/operator_support.h"

namespace ops = pixmill::operators;

namespace {

// The mask is read as grey: the first `cols` samples of each of its rows.
bool maskSet(const CImage& mask, int r, int c) { return mask.data[r][c] != 0.0f; }

template <typename PixelRule>
CImage* applyMask(const CImage& source, const CImage* mask, PixelRule rule) {
    if (!ops::HasLayout(source) || !mask || !ops::HasLayout(*mask)) return nullptr;
    if (!ops::SameSize(source, *mask)) return nullptr;
    auto result = ops::MakeResult(source.rows, source.cols, source.color, source.format, source.type);
    if (!result) return nullptr;
    const int width = source.color == COLOR_RGB ? 3 : 1;
    for (int r = 0; r < source.rows; ++r)
        for (int c = 0; c < source.cols; ++c) {
            const bool set = maskSet(*mask, r, c);
            const float* s = source.data[r] + c * width;
            float* out = result->data[r] + c * width;
            for (int k = 0; k < width; ++k) out[k] = rule(set, s[k]);
        }
    return result.release();
}

}  // namespace

CImage* CImage::Orseq(const CImage* mask) const {
    if (!ops::HasLayout(*this)) return nullptr;
    const float largest = ops::SampleRange(*this, cols).maximum;
    return applyMask(*this, mask, [largest](bool set, float s) { return set ? largest : s; });
}

CImage* CImage::Andseq(const CImage* mask) const {
    return applyMask(*this, mask, [](bool set, float s) { return set ? s : 0.0f; });
}

CImage* CImage::Superpose(const CImage* mask) const {
    if (!ops::HasLayout(*this) || !mask || !ops::HasLayout(*mask)) return nullptr;
    // The overlay reads the mask at every pixel of the source: another size is refused.
    if (!ops::SameSize(*this, *mask)) return nullptr;
    auto result = ops::MakeResult(rows, cols, COLOR_RGB, format, type);
    if (!result) return nullptr;
    ops::Range range{0.0f, 0.0f};
    if (color == COLOR_GREY) range = ops::SampleRange(*this, cols);
    const float span = range.maximum - range.minimum;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            float* out = result->data[r] + 3 * c;
            if (maskSet(*mask, r, c)) {
                out[0] = 255.0f;
                out[1] = 0.0f;
                out[2] = 0.0f;
            } else if (color == COLOR_RGB) {
                const float* s = data[r] + 3 * c;
                out[0] = s[0];
                out[1] = s[1];
                out[2] = s[2];
            } else {
                // A constant grey image has nothing to stretch: it shows as black.
                const float grey = span > 0.0f ? (data[r][c] - range.minimum) * 255 / span : 0.0f;
                out[0] = out[1] = out[2] = grey;
            }
        }
    }
    return result.release();
}
