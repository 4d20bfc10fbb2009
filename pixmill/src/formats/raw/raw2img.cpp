// Raw2Img: an image from a headerless file of a layout the caller knows.
#include "formats/common/file_bytes.h"
#include "fresh_pages.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// Builds a CImage from a file without a header, using the size, colour, sample kind, byte order
// and offset the caller gives. Raw2Img checks these against the file's length first, then
// allocates the rows and fills them through Decode or straight from bytes. A unique_ptr with this
// deleter holds the rows meanwhile.
struct SamplesDeleter {
    void operator()(float** samples) const { free_2D_float_array(samples); }
};
using Samples = std::unique_ptr<float*, SamplesDeleter>;

struct GreyKind {
    int bytes;
    int type;
};

// Sample kinds 0 .. 4 of a grey file; an unknown kind reads nothing and gives bytes.
GreyKind GreyKindOf(int kind) {
    switch (kind) {
    case 0: return {1, PIXEL_UINT8};
    case 1:
    case 2: return {2, PIXEL_INT16};
    case 3: return {4, PIXEL_INT32};
    case 4: return {4, PIXEL_FLOAT};
    default: return {0, PIXEL_UINT8};
    }
}

std::uint32_t Word(const std::uint8_t* p, int bytes, bool big_endian) {
    std::uint32_t value = 0;
    // The least significant byte comes first in the sum. Bytes 0x12 0x34 give 0x1234 as big-endian
    // and 0x3412 otherwise.
    for (int i = 0; i < bytes; ++i) value |= std::uint32_t(p[big_endian ? bytes - 1 - i : i]) << (8 * i);
    return value;
}

float Decode(const std::uint8_t* p, int kind, bool big_endian) {
    switch (kind) {
    case 0: return p[0];
    // Keeps the low 12 bits: 0xF123 becomes 0x123, or 291.
    case 1: return static_cast<float>(Word(p, 2, big_endian) & 0x0FFF);
    // Signed 16-bit: 0xFFFE becomes -2.
    case 2: return static_cast<std::int16_t>(static_cast<std::uint16_t>(Word(p, 2, big_endian)));
    // A float holds integers exactly up to 2^24; larger values are rounded.
    case 3: return static_cast<float>(static_cast<std::int32_t>(Word(p, 4, big_endian)));
    // Kind 4, the bits taken as a float. Unknown kinds have zero bytes and do not get here.
    default: return std::bit_cast<float>(Word(p, 4, big_endian));
    }
}

CImage* Refuse(const char* message) {
    fw::MessageBox(message);
    return nullptr;
}

}  // namespace

CImage* Raw2Img(const char* path, int rows, int cols, int color, int kind, int swap, int offset) {
    const pixmill::formats::FileBytes file(path);
    if (!file.IsOpen()) return Refuse("Raw2Img: Can't open file");
    if (rows < 1 || cols < 1 || offset < 0) return Refuse("Raw2Img: Bad image size or offset");
    if (color != COLOR_GREY && color != COLOR_RGB) return Refuse("Raw2Img: Unknown colour flag");

    const GreyKind grey = GreyKindOf(kind);
    // Colour knows two kinds, both of single bytes: 0 interleaved and 1 in planes. For grey, kind
    // 1 means 12-bit samples instead.
    const int bytes_per_pixel = color == COLOR_GREY ? grey.bytes : (kind == 0 || kind == 1 ? 3 : 0);
    // At most four bytes a pixel, so the product of two positive ints fits 64 bits.
    const std::uint64_t needed = std::uint64_t(rows) * std::uint64_t(cols) * std::uint64_t(bytes_per_pixel);
    const std::uint64_t size = file.bytes().size();
    // An offset past the end leaves 0 bytes instead of wrapping round: size 10 and offset 12 give
    // 0.
    const std::uint64_t available = size > static_cast<std::uint64_t>(offset) ? size - static_cast<std::uint64_t>(offset) : 0;
    if (needed > available) return Refuse("Raw2Img: File is shorter than the image");
    // Must stay ahead of the allocation, where 3 * cols is computed in int.
    if (color == COLOR_RGB && cols > INT32_MAX / 3) return Refuse("Raw2Img: Bad image size or offset");

    Samples samples(pixmill::MakeWrittenPlane(rows, color == COLOR_RGB ? 3 * cols : cols));
    if (!samples) return nullptr;
    float** s = samples.get();
    // The offset is added when something will be read, as it may lie past the end otherwise.
    const std::uint8_t* in = file.bytes().data() + (needed ? offset : 0);
    const bool big_endian = swap != 0;
    int type = PIXEL_UINT8;
    if (color == COLOR_GREY) {
        type = grey.type;
        // The test on grey.bytes skips the loop for an unknown kind.
        for (int r = 0; grey.bytes > 0 && r < rows; ++r)
            for (int c = 0; c < cols; ++c, in += grey.bytes) s[r][c] = Decode(in, kind, big_endian);
    } else if (kind == 0) {
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < 3 * cols; ++i) s[r][i] = *in++;
    } else if (kind == 1) {
        // Planes: every red byte of the image, then every green, then every blue.
        for (int plane = 0; plane < 3; ++plane)
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) s[r][3 * c + plane] = *in++;
    }
    return new CImage(rows, cols, color, s, FORMAT_MPJ, type);
}
