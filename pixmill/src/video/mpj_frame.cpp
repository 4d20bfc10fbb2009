/*
 * Converts one MPJ frame between its packed bytes and the float samples of a CImage, and computes
 * how many bytes such a frame takes. Decoding and encoding walk the image row by row with one
 * running byte pointer, and pass each sample through a helper chosen by pixel type. Both do
 * nothing when the type and colour flag hold no samples or the image has no data.
 */
#include "video/mpj_frame.h"

#include "formats/common/samples.h"
#include "pixmill/image.h"

#include <cstdint>
#include <cstring>

namespace pixmill::video {
namespace {


// Builds the value from its last byte down, so the result does not depend on the machine's byte
// order: 34 12 gives 0x1234.
std::uint32_t Little(const std::uint8_t* p, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

float Decode(const std::uint8_t* p, int type) {
    switch (type) {
        case PIXEL_UINT8: return static_cast<float>(p[0]);
        // The cast to 16 bits restores the sign: FE FF is read as 0xFFFE and becomes -2.
        case PIXEL_INT16: return static_cast<float>(static_cast<std::int16_t>(Little(p, 2)));
        case PIXEL_INT32: return static_cast<float>(static_cast<std::int32_t>(Little(p, 4)));
        default: {
            const std::uint32_t bits = Little(p, 4);
            float v;
            // Copies the bit pattern, since a cast would convert the number instead.
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
    }
}

void Encode(float v, int type, std::uint8_t* p) {
    std::uint32_t bits;
    if (type == PIXEL_FLOAT) {
        std::memcpy(&bits, &v, sizeof bits);
    } else {
        bits = static_cast<std::uint32_t>(TruncateToInt32(v));
    }
    // Writes the lowest byte first and only as many as the type has, so -2 in two bytes becomes FE
    // FF, which Decode turns back into -2.
    for (int i = 0; i < formats::BytesPerSample(type); ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

bool MpjFrameHasSamples(int type, int color) {
    if (color == COLOR_RGB) return type == PIXEL_UINT8;
    return color == COLOR_GREY && formats::BytesPerSample(type) > 0;
}

std::int64_t MpjFrameBytes(std::int64_t rows, std::int64_t cols, int type, int color) {
    const int size = color == COLOR_RGB ? 3 : color == COLOR_GREY ? formats::BytesPerSample(type) : 0;
    if (size == 0 || rows < 0 || cols < 0) return -1;
    // Sizes beyond what 64 bits hold come out as the largest value.
    if (rows != 0 && cols > INT64_MAX / size / rows) return INT64_MAX;
    // Cannot overflow after the division test above. A grey frame of 480 x 640 in type 7 takes 480
    // * 640 * 2 = 614400 bytes.
    return rows * cols * size;
}

void DecodeMpjFrame(const std::uint8_t* bytes, std::size_t size, int type, int color, CImage& image) {
    if (!MpjFrameHasSamples(type, color) || !image.data) return;
    const int step = formats::BytesPerSample(type);
    const std::size_t perRow = static_cast<std::size_t>(image.RowLength());
    // Whole samples only: 7 bytes of a two-byte type give 3, and the odd byte is ignored.
    std::size_t complete = size / step;
    for (int r = 0; r < image.rows && complete > 0; ++r) {
        float* row = image.data[r];
        const std::size_t n = complete < perRow ? complete : perRow;
        for (std::size_t i = 0; i < n; ++i, bytes += step) row[i] = Decode(bytes, type);
        complete -= n;
    }
}

void EncodeMpjFrame(const CImage& image, int type, int color, std::uint8_t* bytes) {
    if (!MpjFrameHasSamples(type, color) || !image.data) return;
    const int step = formats::BytesPerSample(type);
    const int perRow = image.RowLength();
    for (int r = 0; r < image.rows; ++r) {
        const float* row = image.data[r];
        for (int i = 0; i < perRow; ++i, bytes += step) Encode(row[i], type, bytes);
    }
}

}  // namespace pixmill::video
