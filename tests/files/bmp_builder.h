/*
 * Turns a Layout into the bytes of a BMP file in memory. Build settles the header length, pixel
 * offset and pixel bytes first, because the file header at the front already needs them, then
 * appends headers, colour table and pixels in file order through Put16 and Put32, low byte first.
 * Header fields are written as given, even when they contradict the data that follows.
 */
#pragma once
// Builds BMP files field by field, valid by default, so that tests can break
// one field at a time.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace testing_bmp {

struct Layout {
    std::uint32_t infoSize = 40;  // written as given; 40..200 also sets the header's real length
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t imageSizeField = 0;
    // Written independently of palette.size(), so the two can disagree.
    std::uint32_t colorsUsed = 0;
    std::uint32_t pixelOffset = 0;                       // 0: right after the colour table
    std::vector<std::array<std::uint8_t, 3>> palette;    // blue, green, red
    std::vector<std::uint8_t> pixels;                    // empty: zero rows of the right length (at most 64 bytes)
};

inline void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
// Reads back what Put32 wrote; at + 3 must lie inside v. The top byte is widened first, as
// shifting it by 24 could overflow an int.
inline std::uint32_t U32(const std::vector<unsigned char>& v, std::size_t at) {
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (std::uint32_t(v[at + 3]) << 24);
}

inline std::vector<std::uint8_t> Build(const Layout& l) {
    const std::uint32_t infoBytes = (l.infoSize >= 40 && l.infoSize <= 200) ? l.infoSize : 40;
    // A given pixelOffset changes only the header fields; the pixels still follow the colour table
    // directly.
    const std::uint32_t offset =
        l.pixelOffset ? l.pixelOffset : 14 + infoBytes + 4 * static_cast<std::uint32_t>(l.palette.size());
    std::vector<std::uint8_t> pixels = l.pixels;
    if (pixels.empty()) {
        // Rows are padded to 4 bytes: one 24-bit pixel gives (24 + 31) / 32 * 4 = 4.
        const long long row = ((static_cast<long long>(l.width) * l.bitCount + 31) / 32) * 4;
        const long long rows = l.height < 0 ? -static_cast<long long>(l.height) : l.height;
        // Both factors are capped before multiplying, so huge sizes stay small; a negative width
        // ends as 0 bytes.
        pixels.assign(static_cast<std::size_t>(std::clamp(std::min(row, 64LL) * std::min(rows, 64LL), 0LL, 64LL)), 0);
    }
    std::vector<std::uint8_t> out{'B', 'M'};
    Put32(out, offset + static_cast<std::uint32_t>(pixels.size()));
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, l.infoSize);
    Put32(out, static_cast<std::uint32_t>(l.width));
    Put32(out, static_cast<std::uint32_t>(l.height));
    Put16(out, 1);
    Put16(out, l.bitCount);
    Put32(out, l.compression);
    Put32(out, l.imageSizeField);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, l.colorsUsed);
    Put32(out, 0);
    // Zero-fills longer headers: 108 adds 68 bytes to the 54 written.
    out.resize(14 + infoBytes, 0);
    for (const auto& entry : l.palette) {
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back(0);
    }
    if (out.size() < offset && l.pixelOffset == 0) out.resize(offset, 0);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

}  // namespace testing_bmp
