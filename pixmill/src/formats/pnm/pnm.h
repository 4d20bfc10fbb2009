#pragma once
// Binary PGM and PPM: the header both share and their pixel blocks.
//
// As written: "P5\n" or "P6\n", "<cols> <rows>\n", "255\n", then the bytes,
// row 0 first. As read: the magic line, optional "#" lines, the size line,
// optional "#" lines, the maximum-value line (not used), then one byte a
// sample whatever the maximum says.

#include <cstdint>
#include <string>

namespace pixmill::pnm {

inline constexpr const char* kGreyMagic = "P5";
inline constexpr const char* kColorMagic = "P6";
inline constexpr int kMaxValue = 255;
inline constexpr char kCommentStart = '#';

struct Header {
    int width = 0;
    int height = 0;
};

// The three header lines as written.
std::string FormatHeader(const char* magic, const Header& header);

// Reads the file's samples: `channels` 1 (grey) or 3 (red, green, blue).
// `who` prefixes the messages ("read_pgm_image"). Null after a message.
float** ReadSamples(const char* path, int channels, const char* who, int* rows, int* cols);

}  // namespace pixmill::pnm
