// Square 16-bit medical images: N x N big-endian words at the end of the file,
// behind a header of any length; N follows from the file's length alone.
#include "formats/format_table.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// The largest side whose N x N samples an int can count.
constexpr std::uint64_t kMaxSide = 32768;

using pixmill::formats::Bytes;

// `side` counts samples, `offset` counts bytes from the start of the file.
struct PixelBlock {
    std::uint64_t side = 0;
    std::uint64_t offset = 0;
};

// False when the block would start before the file does (files under 128 bytes).
bool LocatePixelBlock(std::uint64_t length, PixelBlock& block) {
    // Finds the largest power of two whose square of 16-bit words fits in the file. For 133120
    // bytes the loop stops at side 512 (524288 bytes), steps back to 256 (131072 bytes) and leaves
    // a header of 2048.
    std::uint64_t side = 16;
    std::uint64_t full = 512;
    if (length > 512) {
        do {
            side *= 2;
            full = 2 * side * side;
        } while (full < length);
    }
    // An exact fit has no header and keeps its side. Anything else has overshot by one step; a
    // file of 128 to 511 bytes drops from 16 to 8.
    if (length != full) side /= 2;
    const std::uint64_t block_bytes = 2 * side * side;
    if (block_bytes > length) return false;
    block = {side, length - block_bytes};
    return true;
}

// Returns false so that a caller can set the message and leave in one statement.
bool Refuse(std::string& error, const char* message) {
    error = message;
    return false;
}

// `samples` is a plain pointer that nothing here frees; whoever takes the picture takes the array
// with it.
struct MedicalPicture {
    float** samples = nullptr;
    int side = 0;
};

bool ReadMedical(Bytes file, MedicalPicture& picture, std::string& error) {
    PixelBlock block;
    if (!LocatePixelBlock(file.size(), block)) return Refuse(error, "read_numaris_image: File too short for an image");
    // Checked before the side is narrowed to int.
    if (block.side > kMaxSide) return Refuse(error, "read_numaris_image: Image too large");
    const int side = static_cast<int>(block.side);
    float** samples = make_2D_float_array(side, side);
    if (!samples) return Refuse(error, "");

    const std::uint8_t* pixels = file.data() + block.offset;
    // Both start outside the 16-bit range, so the first sample replaces them.
    int minimum = 1000000;
    int maximum = -1000000;
    for (int r = 0; r < side; ++r) {
        const std::uint8_t* in = pixels + 2 * static_cast<std::size_t>(side) * r;
        float* out = samples[r];
        for (int c = 0; c < side; ++c) {
            // The step through int16_t brings back the sign: the bytes FF FE give -2, not 65534.
            const int value = static_cast<std::int16_t>(static_cast<std::uint16_t>((in[2 * c] << 8) | in[2 * c + 1]));
            if (value < minimum) minimum = value;
            if (value > maximum) maximum = value;
            out[c] = static_cast<float>(value);
        }
    }
    // Values outside 0 .. 4095 mean the words were little-endian 12-bit ones.
    if (!(minimum >= 0 && maximum < 4096)) {
        // One value out of range has the whole image read again from the file's bytes. 291 stored
        // as 23 01 first reads as 8961, and here as 291 again; the mask drops the top four bits.
        for (int r = 0; r < side; ++r) {
            const std::uint8_t* in = pixels + 2 * static_cast<std::size_t>(side) * r;
            float* out = samples[r];
            for (int c = 0; c < side; ++c) out[c] = static_cast<float>(((in[2 * c + 1] << 8) | in[2 * c]) & 0x0FFF);
        }
    }
    picture.samples = samples;
    picture.side = side;
    return true;
}

// Format, type and colour are set even if reading then fails; the size and the array are set only
// on success.
bool ReadMedicalImage(Bytes file, CImage& image, std::string& error) {
    image.format = FORMAT_MEDICAL;
    image.type = PIXEL_INT16;
    image.color = COLOR_GREY;
    MedicalPicture picture;
    if (!ReadMedical(file, picture, error)) return false;
    image.rows = image.cols = picture.side;
    image.data = picture.samples;
    return true;
}

}  // namespace

namespace pixmill::formats {
// A null probe with a reader makes this the fallback of ReaderFor, and the null writer keeps
// WriterFor from returning it.
const ImageFormat kMedicalFormat{FORMAT_MEDICAL, "medical", {}, nullptr, &ReadMedicalImage, nullptr};
}

// Gives the same picture without a CImage. On failure the message is shown here, the result is
// null, and *rows and *cols keep their old values.
float** read_medical_image(const char* path, int* rows, int* cols) {
    const pixmill::formats::FileBytes file(path);
    if (!file.IsOpen()) {
        pixmill::formats::ShowError("read_numaris_image: Can't open file");
        return nullptr;
    }
    MedicalPicture picture;
    std::string error;
    if (!ReadMedical(file.bytes(), picture, error)) {
        pixmill::formats::ShowError(error);
        return nullptr;
    }
    *rows = picture.side;
    *cols = picture.side;
    // The samples are separate from the file's bytes, so they outlast `file`; the array now
    // belongs to the caller.
    return picture.samples;
}
