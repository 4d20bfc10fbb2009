#pragma once
// BMP files from their bytes to a bitmap in memory, and a bitmap's pixel rows
// to samples. CDib and the BMP reader both use this.

#include "formats/common/file_bytes.h"
#include "formats/common/large_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pixmill::bmp {

// Pixel rows bottom-up, every row `rowBytes` long, with their colour table.
struct RowsView {
    const std::uint8_t* bits = nullptr;
    int rowBytes = 0;
    int width = 0;
    int height = 0;
    int bitCount = 0;
    const std::uint8_t* colorTable = nullptr;  // blue, green, red, reserved
    int colorCount = 0;
};

struct Bitmap {
    std::vector<std::uint8_t> header;  // the 40-byte info header as held, then the colour table
    ByteBuffer ownBits;                // the rows, when they had to be decoded
    const std::uint8_t* bits = nullptr;  // into the file's bytes, or ownBits
    int imageSize = 0;
    int colorCount = 0;
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    int bitCount = 0;

    RowsView Rows() const;
};

enum class Keep {
    StoredBits,  // uncompressed bottom-up rows as stored, whatever their bit count
    Samples,     // everything as 8-bit indices or 24-bit blue, green, red
};

// False with the message in `error` ("" when there is none of its own).
bool Decode(formats::Bytes file, Keep keep, Bitmap& bitmap, std::string& error);

// New sample array, grey when every pixel is grey; null for bit counts other than 8 and
// 24. Palette indices past the colour table read as black.
float** MakeSamples(const RowsView& rows, int* height, int* width, int* color);

// Red, green, blue of 256 indices; entries past the table are black.
struct Palette {
    std::uint8_t rgb[256][3];
    explicit Palette(const RowsView& rows);
};

}  // namespace pixmill::bmp
