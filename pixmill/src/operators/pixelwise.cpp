// Pixel-wise operators: inversion, sums, products, maxima, minima, threshold.
#include "operators/operator_support.h"

namespace ops = pixmill::operators;

namespace {

// Sample-wise combination; a grey image meets a colour one through its
// single sample, repeated for each channel.
template <typename Combine>
CImage* combine(const CImage& source, const CImage* operand, Combine op) {
    // The null test must come first, as the later ones dereference operand. These refusals are
    // silent; a size mismatch also shows a message.
    if (!operand || !ops::HasLayout(source) || !ops::HasLayout(*operand)) return nullptr;
    if (!ops::SameSize(source, *operand)) return nullptr;
    const bool colourResult = source.color == COLOR_RGB || operand->color == COLOR_RGB;
    // Format and type come from the source even when the operand is the one that makes the result
    // colour.
    auto result = ops::MakeResult(source.rows, source.cols, colourResult ? COLOR_RGB : COLOR_GREY, source.format,
                                  source.type);
    if (!result) return nullptr;
    const int sourceStep = source.color == COLOR_RGB ? 1 : 0;    // per channel
    const int operandStep = operand->color == COLOR_RGB ? 1 : 0;
    const int channels = colourResult ? 3 : 1;
    for (int r = 0; r < source.rows; ++r) {
        const float* s = source.data[r];
        const float* o = operand->data[r];
        float* out = result->data[r];
        for (int c = 0; c < source.cols; ++c) {
            const float* sp = s + c * (sourceStep ? 3 : 1);
            const float* opx = o + c * (operandStep ? 3 : 1);
            // A step of 0 rereads the same sample: grey 10 with colour (1, 2, 3) under addition
            // gives (11, 12, 13). The operand is the first argument of op, the source the second.
            for (int k = 0; k < channels; ++k) *out++ = op(opx[k * operandStep], sp[k * sourceStep]);
        }
    }
    return result.release();
}

enum class Extreme { Maximum, Minimum };

// Whether the operand's pixel wins against the source's, by the layouts.
bool operandWins(Extreme extreme, const CImage& source, const float* s, const CImage& operand, const float* o) {
    const bool sourceColour = source.color == COLOR_RGB;
    const bool operandColour = operand.color == COLOR_RGB;
    // kOneThird is a float slightly above 1/3, so a colour pixel (100, 100, 100) has an intensity
    // of about 100.000003 and counts as larger than a grey 100.
    const double sv = sourceColour ? ops::Intensity(s) : static_cast<double>(*s);
    const double ov = operandColour ? ops::Intensity(o) : static_cast<double>(*o);
    // Ties depend on the layouts. With equal layouts a tie goes to the operand for the maximum and
    // to the source for the minimum; a grey source keeps ties against a colour operand, and a
    // colour source yields them to a grey one. It matters because colour pixels of equal intensity
    // can differ in their channels. A NaN fails each of these comparisons, so the source pixel
    // stays.
    if (!sourceColour && !operandColour) return extreme == Extreme::Maximum ? *o >= *s : *o < *s;
    if (!sourceColour) return extreme == Extreme::Maximum ? ov > sv : ov < sv;
    if (operandColour) return extreme == Extreme::Maximum ? ov >= sv : ov < sv;
    return extreme == Extreme::Maximum ? sv <= ov : sv >= ov;
}

CImage* extremeOf(Extreme extreme, const CImage& source, const CImage* operand) {
    if (!operand || !ops::HasLayout(source) || !ops::HasLayout(*operand)) return nullptr;
    if (!ops::SameSize(source, *operand)) return nullptr;
    const bool colourResult = source.color == COLOR_RGB || operand->color == COLOR_RGB;
    auto result = ops::MakeResult(source.rows, source.cols, colourResult ? COLOR_RGB : COLOR_GREY, source.format,
                                  source.type);
    if (!result) return nullptr;
    const int sourceWidth = source.color == COLOR_RGB ? 3 : 1;
    const int operandWidth = operand->color == COLOR_RGB ? 3 : 1;
    const int channels = colourResult ? 3 : 1;
    for (int r = 0; r < source.rows; ++r) {
        float* out = result->data[r];
        for (int c = 0; c < source.cols; ++c) {
            const float* s = source.data[r] + c * sourceWidth;
            const float* o = operand->data[r] + c * operandWidth;
            const bool takeOperand = operandWins(extreme, source, s, *operand, o);
            // The winning pixel is copied whole, never mixed by channel: for the maximum of source
            // (10, 200, 30) and operand (90, 90, 90) the sums are 240 and 270, so the result is
            // (90, 90, 90) and the 200 is dropped.
            const float* winner = takeOperand ? o : s;
            const int winnerStep = (takeOperand ? operandWidth : sourceWidth) == 3 ? 1 : 0;
            for (int k = 0; k < channels; ++k) *out++ = winner[k * winnerStep];
        }
    }
    return result.release();
}

}  // namespace

CImage* CImage::Multseq(const CImage* operand) const {
    return combine(*this, operand, [](float o, float s) { return o * s; });
}

// Sums are not clamped: 200 + 100 is stored as 300.
CImage* CImage::Addseq(const CImage* operand) const {
    return combine(*this, operand, [](float o, float s) { return o + s; });
}

CImage* CImage::Maxseq(const CImage* operand) const { return extremeOf(Extreme::Maximum, *this, operand); }

CImage* CImage::Minseq(const CImage* operand) const { return extremeOf(Extreme::Minimum, *this, operand); }

CImage* CImage::Invert() const {
    if (!ops::HasLayout(*this)) return nullptr;
    auto result = ops::MakeResult(rows, cols, color, format, type);
    if (!result) return nullptr;
    // Colour mirrors around the fixed 255, so a sample of 300 becomes -45; grey mirrors within the
    // range the image itself uses.
    if (color == COLOR_RGB) {
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < 3 * cols; ++i) result->data[r][i] = 255 - data[r][i];
    } else {
        const ops::Range range = ops::SampleRange(*this, cols);
        // Swaps the two ends of the range: with samples from 20 to 220 the mirror is 240, so 20
        // becomes 220, 220 becomes 20 and 100 becomes 140.
        const float mirror = range.minimum + range.maximum;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) result->data[r][c] = mirror - data[r][c];
    }
    return result.release();
}

CImage* CImage::Threshold(float threshold) const {
    if (!ops::HasLayout(*this)) return nullptr;
    auto result = ops::MakeResult(rows, cols, COLOR_GREY, format, type);
    if (!result) return nullptr;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            bool above;
            if (color == COLOR_RGB) {
                const float* p = data[r] + 3 * c;
                // One low channel is enough to fail: at threshold 100, (120, 130, 90) gives 0. A
                // sample equal to the threshold passes, a NaN does not.
                above = p[0] >= threshold && p[1] >= threshold && p[2] >= threshold;
            } else {
                above = data[r][c] >= threshold;
            }
            result->data[r][c] = above ? 255.0f : 0.0f;
        }
    }
    return result.release();
}
