#pragma once
// On-disk layout of BMP files: the 14-byte file header, the info header (40
// bytes, or longer in its later versions), the optional bit-field masks and
// the colour table entries. All numbers are little-endian.

#include <cstddef>
#include <cstdint>

namespace pixmill::bmp {

inline constexpr std::uint16_t kFileType = 0x4D42;  // "BM"
inline constexpr const char* kMagic = "BM";           // the same, as the file's first characters
inline constexpr std::size_t kFileHeaderSize = 14;
inline constexpr std::size_t kInfoHeaderSize = 40;
inline constexpr std::size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;  // 54
inline constexpr std::size_t kColorEntrySize = 4;  // blue, green, red, reserved
inline constexpr int kGreyColorCount = 256;
inline constexpr std::uint32_t kCompressionNone = 0;
inline constexpr std::uint32_t kCompressionRle8 = 1;
inline constexpr std::uint32_t kCompressionRle4 = 2;
inline constexpr std::uint32_t kCompressionBitFields = 3;
inline constexpr std::uint32_t kCompressionAlphaBitFields = 6;
inline constexpr int kMaxIndexedBits = 8;  // up to here a bitmap has a colour table
// Info headers past the first 40 bytes: V2 and V3 add the bit-field masks
// (red, green, blue; then alpha), V4 (108) and V5 (124) colour-space data.
inline constexpr std::size_t kMaskOffset = 40;
inline constexpr std::size_t kMaskBytes = 4;
inline constexpr std::size_t kV4InfoHeaderSize = 108;
inline constexpr std::size_t kV5InfoHeaderSize = 124;
// RLE escapes: a zero count, then one of these (or an absolute run of 3 and more).
inline constexpr std::uint8_t kRleEndOfLine = 0;
inline constexpr std::uint8_t kRleEndOfBitmap = 1;
inline constexpr std::uint8_t kRleDelta = 2;

struct FileHeader {
    std::uint16_t type = kFileType;
    std::uint32_t fileSize = 0;
    std::uint16_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t pixelOffset = 0;
};

struct InfoHeader {
    std::uint32_t size = kInfoHeaderSize;
    std::int32_t width = 0;
    std::int32_t height = 0;  // positive: rows bottom-up
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = kCompressionNone;
    std::uint32_t imageSize = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t colorsImportant = 0;
};

// Bytes of one stored row: whole 32-bit words. Wide enough for any 32-bit width.
constexpr std::int64_t RowLength(std::int64_t width, std::int64_t bitCount) {
    return ((width * bitCount + 31) / 32) * 4;
}

namespace detail {
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace detail

// `bytes` holds kFileHeaderSize bytes.
inline FileHeader ReadFileHeader(const std::uint8_t* bytes) {
    using namespace detail;
    FileHeader h;
    h.type = Get16(bytes + 0);
    h.fileSize = Get32(bytes + 2);
    h.reserved1 = Get16(bytes + 6);
    h.reserved2 = Get16(bytes + 8);
    h.pixelOffset = Get32(bytes + 10);
    return h;
}

inline void WriteFileHeader(const FileHeader& h, std::uint8_t* bytes) {
    using namespace detail;
    Put16(bytes + 0, h.type);
    Put32(bytes + 2, h.fileSize);
    Put16(bytes + 6, h.reserved1);
    Put16(bytes + 8, h.reserved2);
    Put32(bytes + 10, h.pixelOffset);
}

// `bytes` holds kInfoHeaderSize bytes.
inline InfoHeader ReadInfoHeader(const std::uint8_t* bytes) {
    using namespace detail;
    InfoHeader h;
    h.size = Get32(bytes + 0);
    h.width = static_cast<std::int32_t>(Get32(bytes + 4));
    h.height = static_cast<std::int32_t>(Get32(bytes + 8));
    h.planes = Get16(bytes + 12);
    h.bitCount = Get16(bytes + 14);
    h.compression = Get32(bytes + 16);
    h.imageSize = Get32(bytes + 20);
    h.xPelsPerMeter = static_cast<std::int32_t>(Get32(bytes + 24));
    h.yPelsPerMeter = static_cast<std::int32_t>(Get32(bytes + 28));
    h.colorsUsed = Get32(bytes + 32);
    h.colorsImportant = Get32(bytes + 36);
    return h;
}

inline void WriteInfoHeader(const InfoHeader& h, std::uint8_t* bytes) {
    using namespace detail;
    Put32(bytes + 0, h.size);
    Put32(bytes + 4, static_cast<std::uint32_t>(h.width));
    Put32(bytes + 8, static_cast<std::uint32_t>(h.height));
    Put16(bytes + 12, h.planes);
    Put16(bytes + 14, h.bitCount);
    Put32(bytes + 16, h.compression);
    Put32(bytes + 20, h.imageSize);
    Put32(bytes + 24, static_cast<std::uint32_t>(h.xPelsPerMeter));
    Put32(bytes + 28, static_cast<std::uint32_t>(h.yPelsPerMeter));
    Put32(bytes + 32, h.colorsUsed);
    Put32(bytes + 36, h.colorsImportant);
}

}  // namespace pixmill::bmp
