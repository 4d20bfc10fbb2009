#pragma once
// Netpbm files: PBM, PGM, PPM (plain P1..P3 and binary P4..P6) and PAM (P7).
//
// As written: "P5\n" or "P6\n", "<cols> <rows>\n", "255\n", then the bytes,
// row 0 first. As read, the layout the library has always read comes first:
// the magic line, optional "#" lines, the size line, optional "#" lines, the
// maximum-value line, then the samples, one byte each (two, big-endian, when
// the maximum is above 255). A header in any other layout netpbm allows (on
// one line, comments between any two fields) is read field by field.

#include "formats/common/file_bytes.h"

#include <cstdint>
#include <string>

namespace pixmill::pnm {

inline constexpr const char* kGreyMagic = "P5";
inline constexpr const char* kColorMagic = "P6";
inline constexpr int kMaxValue = 255;          // written
inline constexpr int kMaxByteValue = 255;      // up to here one byte a sample
inline constexpr int kMaxWordValue = 65535;    // up to here two bytes a sample
inline constexpr char kCommentStart = '#';

struct Header {
    int width = 0;
    int height = 0;
};

// The three header lines as written.
std::string FormatHeader(const char* magic, const Header& header);

// What a file turned out to hold.
struct Picture {
    float** samples = nullptr;  // rows x cols x channels, from make_2D_float_array
    int rows = 0;
    int cols = 0;
    int color = 0;  // COLOR_GREY or COLOR_RGB
    int type = 0;   // PIXEL_UINT8, or PIXEL_INT16 for maximum values above 255
};

// How many samples a pixel of the result has. Binary P5 and P6 files are read
// with the caller's count whatever their magic says; the other variants
// decide for themselves (Any), or must fit the caller (Grey, Colour: grey
// variants are widened to three equal samples).
enum class Channels { Any, Grey, Colour };

// Reads a netpbm file from its bytes. False with a message in `error`, which
// `who` prefixes ("read_pgm_image").
bool Read(formats::Bytes file, Channels channels, const char* who, Picture& picture, std::string& error);

// The message prefix ReadImage uses for a file of this magic.
const char* ReaderName(formats::Bytes file);

// Binary writers of 8-bit files; false with the message in `error`.
bool WritePgm(float** samples, const char* path, int rows, int cols, int color, std::string& error);
bool WritePpm(float** samples, const char* path, int rows, int cols, int color, std::string& error);

}  // namespace pixmill::pnm
