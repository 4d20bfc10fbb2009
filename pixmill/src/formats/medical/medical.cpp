// Square 16-bit medical images: N x N big-endian words at the end of the file,
// behind a header of any length; N follows from the file's length alone.
#include "pixmill/files.h"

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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct PixelBlock {
    std::uint64_t side = 0;
    std::uint64_t offset = 0;
};

// False when the block would start before the file does (files under 128 bytes).
bool LocatePixelBlock(std::uint64_t length, PixelBlock& block) {
    std::uint64_t side = 16;
    std::uint64_t full = 512;
    if (length > 512) {
        do {
            side *= 2;
            full = 2 * side * side;
        } while (full < length);
    }
    if (length != full) side /= 2;
    const std::uint64_t block_bytes = 2 * side * side;
    if (block_bytes > length) return false;
    block = {side, length - block_bytes};
    return true;
}

float** Refuse(const char* message) {
    fw::MessageBox(message);
    return nullptr;
}

// Reads the block once, row by row, handing each row's bytes to `decode`.
template <typename Decode>
bool ReadRows(std::FILE* file, const PixelBlock& block, float** samples, Decode decode) {
    if (fseeko(file, static_cast<off_t>(block.offset), SEEK_SET) != 0) return false;
    const int side = static_cast<int>(block.side);
    std::vector<std::uint8_t> bytes(2 * block.side);
    for (int r = 0; r < side; ++r) {
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
        for (int c = 0; c < side; ++c) samples[r][c] = decode(bytes[2 * c], bytes[2 * c + 1]);
    }
    return true;
}

}  // namespace

float** read_medical_image(const char* path, int* rows, int* cols) {
    FilePtr file(path ? std::fopen(path, "rb") : nullptr);
    if (!file) return Refuse("read_numaris_image: Can't open file");
    struct stat info{};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
        return Refuse("read_numaris_image: Can't open file");
    PixelBlock block;
    if (!LocatePixelBlock(static_cast<std::uint64_t>(info.st_size), block))
        return Refuse("read_numaris_image: File too short for an image");
    if (block.side > kMaxSide) return Refuse("read_numaris_image: Image too large");

    const int side = static_cast<int>(block.side);
    float** samples = make_2D_float_array(side, side);
    if (!samples) return nullptr;

    int minimum = 1000000;
    int maximum = -1000000;
    const bool read = ReadRows(file.get(), block, samples, [&](std::uint8_t high, std::uint8_t low) {
        const int value = static_cast<std::int16_t>(static_cast<std::uint16_t>((high << 8) | low));
        if (value < minimum) minimum = value;
        if (value > maximum) maximum = value;
        return static_cast<float>(value);
    });
    // Values outside 0 .. 4095 mean the words were little-endian 12-bit ones.
    const bool reread = read && !(minimum >= 0 && maximum < 4096);
    if (!read || (reread && !ReadRows(file.get(), block, samples, [](std::uint8_t low, std::uint8_t high) {
            return static_cast<float>(((high << 8) | low) & 0x0FFF);
        }))) {
        free_2D_float_array(samples);
        return Refuse("read_numaris_image: File is truncated");
    }
    *rows = side;
    *cols = side;
    return samples;
}
