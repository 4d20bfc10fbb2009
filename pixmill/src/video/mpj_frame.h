#pragma once
// One frame of an MPJ sequence as bytes: row 0 first, no padding,
// little-endian; one byte (type 4), two (type 7), four (types 5 and 6) a
// grey sample, three bytes red, green, blue a colour pixel (type 4 only).

#include <cstddef>
#include <cstdint>

class CImage;

namespace pixmill::video {

// Bytes a frame of this shape stores (INT64_MAX when that does not fit); -1
// when the pixel type has no defined size (grey types other than 4, 5, 6, 7;
// colour flags other than 0 and 1) or a size is negative.
std::int64_t MpjFrameBytes(std::int64_t rows, std::int64_t cols, int type, int color);

// Whether frames of this colour flag and type hold samples at all.
bool MpjFrameHasSamples(int type, int color);

// Fills the image's samples from `size` bytes, which may be fewer than a
// frame: samples that are not complete keep their values.
void DecodeMpjFrame(const std::uint8_t* bytes, std::size_t size, int type, int color, CImage& image);
// The frame's bytes; `bytes` has MpjFrameBytes() room.
void EncodeMpjFrame(const CImage& image, int type, int color, std::uint8_t* bytes);

}  // namespace pixmill::video
