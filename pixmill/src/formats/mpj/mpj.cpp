// MPJ: "MP", "rows cols", "type", "colour flag" lines, then the samples row
// by row, little-endian, three bytes a pixel for colour images.
#include "formats/common/header_text.h"
#include "fresh_pages.h"
#include "formats/common/samples.h"
#include "formats/format_table.h"

#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

#include "framework/file.h"
#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using pixmill::formats::Bytes;
using pixmill::formats::HeaderReader;
using InputFile = pixmill::formats::HeaderReader;
using namespace pixmill::formats;

// The numbers as the text gives them. ReadHeader checks no ranges, so the values mean nothing
// until ReadMpj has tested type, flag and size.
struct MpjHeader {
    int rows = 0;
    int cols = 0;
    int type = 0;
    int color = 0;
};

// On success `file` stands at the first sample byte. On failure `header` may be half filled;
// ReadMpj then stops without using it.
bool ReadHeader(InputFile& file, MpjHeader& header) {
    // Four lines through one line buffer, as fgets reads them: the tail of an
    // overlong line is taken as the next line.
    char line[InputFile::kLineBuffer];
    if (file.ReadLine(line) == InputFile::Line::End) return false;  // magic; the rest is unused
    const char* text = line;
    // Rows come first, the reverse of a PNM size line. Both numbers are scanned through one
    // pointer, so the second scan goes on where the first stopped.
    if (file.ReadLine(line) == InputFile::Line::End || !ScanInt(text, header.rows) || !ScanInt(text, header.cols))
        return false;
    // The scans moved `text` along the old line; it must return to the start of the buffer, where
    // the next line is put.
    text = line;
    if (file.ReadLine(line) == InputFile::Line::End || !ScanInt(text, header.type)) return false;
    text = line;
    return file.ReadLine(line) != InputFile::Line::End && ScanInt(text, header.color);
}

// `samples` is a bare pointer with no destructor behind it, so a filled picture must have its
// array handed on.
struct MpjPicture {
    float** samples = nullptr;
    MpjHeader header;
};

bool Refuse(std::string& error, const char* message) {
    error = message;
    return false;
}

// Refusals come before a plane exists, so a failing call has nothing to release and leaves
// `picture.samples` as it was.
bool ReadMpj(Bytes file, MpjPicture& picture, std::string& error) {
    HeaderReader in(file);
    MpjHeader& header = picture.header;
    if (!ReadHeader(in, header)) return Refuse(error, "read_mpj_image: Bad header");
    if (header.color == COLOR_RGB && header.type != PIXEL_UINT8)
        return Refuse(error, "A color image has to be in byte format");
    if (header.color != COLOR_GREY && header.color != COLOR_RGB)
        return Refuse(error, "read_mpj_image: Unknown colour flag");
    // A file of an unknown pixel type holds no samples, so nothing in it backs
    // an array of the size its header claims.
    const int bytes_per_sample = BytesPerSample(header.type);
    if (bytes_per_sample == 0) return Refuse(error, "read_mpj_image: Unknown pixel type");
    // Must precede the size arithmetic: 0 rows would divide by zero below, and -1 columns would
    // become a huge unsigned number.
    if (header.rows < 1 || header.cols < 1) return Refuse(error, "read_mpj_image: Bad image size");

    const int samples_per_row = header.color == COLOR_RGB ? 3 : 1;
    // Widened to 64 bits first: 1,000,000,000 colour columns make 3,000,000,000 samples, too many
    // for an int, which the INT32_MAX test can then still see.
    const std::uint64_t row_samples = static_cast<std::uint64_t>(header.cols) * samples_per_row;
    const std::uint64_t row_bytes = row_samples * static_cast<std::uint64_t>(bytes_per_sample);
    // Dividing the bytes left by the rows avoids a product that could overflow, and rounding down
    // loses nothing. With 100 bytes left and 3 rows the quotient is 33: rows of 33 bytes need 99
    // and pass, rows of 34 need 102 and are refused. Surplus bytes after the last row are
    // accepted.
    if (row_samples > INT32_MAX || row_bytes > in.Remaining() / static_cast<std::uint64_t>(header.rows))
        return Refuse(error, "read_mpj_image: File is truncated");
    // Counts pixels, not samples: 1000 by 1000 in colour is 1,000,000 here, though the plane holds
    // 3,000,000 floats.
    if (static_cast<unsigned long long>(header.rows) * static_cast<unsigned long long>(header.cols) >
        GetMaxImagePixels())
        return Refuse(error, "read_mpj_image: The image exceeds the pixel limit (PIXMILL_MAX_IMAGE_PIXELS)");

    float** samples = pixmill::MakeWrittenPlane(header.rows, static_cast<int>(row_samples));
    if (!samples) return Refuse(error, "");
    for (int r = 0; r < header.rows; ++r)
        DecodeLittleEndian(in.Take(row_bytes), header.type, samples[r], static_cast<int>(row_samples));
    picture.samples = samples;
    return true;
}

// `format` is set even when reading fails; the other members change on success alone.
bool ReadMpjImage(Bytes file, CImage& image, std::string& error) {
    image.format = FORMAT_MPJ;
    MpjPicture picture;
    if (!ReadMpj(file, picture, error)) return false;
    image.rows = picture.header.rows;
    image.cols = picture.header.cols;
    image.color = picture.header.color;
    image.type = picture.header.type;
    image.data = picture.samples;
    return true;
}

// Declared early because WriteMpjImage needs it before its body, which sits in the second unnamed
// namespace block. Within one source file both blocks are the same namespace.
bool WriteMpj(float** samples, const char* path, int rows, int cols, int color, int type, std::string& error);

bool WriteMpjImage(const CImage& image, const char* path, std::string& error) {
    return WriteMpj(image.data, path, image.rows, image.cols, image.color, image.type, error);
}

bool ProbeMpj(Bytes file) { return file.size() >= 2 && file[0] == 'M' && file[1] == 'P'; }

constexpr const char* kExtensions[] = {".mpj"};

}  // namespace

namespace pixmill::formats {
const ImageFormat kMpjFormat{FORMAT_MPJ, "MPJ", kExtensions, &ProbeMpj, &ReadMpjImage, &WriteMpjImage};
}

// The four outputs are written on success alone. The caller receives the array itself, not a copy.
float** read_mpj_image(const char* path, int* rows, int* cols, int* color, int* type) {
    const pixmill::formats::FileBytes file(path);
    if (!file.IsOpen()) {
        pixmill::formats::ShowError("read_mpj_image: Can't open file");
        return nullptr;
    }
    MpjPicture picture;
    std::string error;
    if (!ReadMpj(file.bytes(), picture, error)) {
        pixmill::formats::ShowError(error);
        return nullptr;
    }
    *rows = picture.header.rows;
    *cols = picture.header.cols;
    *color = picture.header.color;
    *type = picture.header.type;
    return picture.samples;
}

int write_mpj_image(float** samples, const char* path, int rows, int cols, int color, int type) {
    std::string error;
    if (WriteMpj(samples, path, rows, cols, color, type, error)) return 1;
    pixmill::formats::ShowError(error);
    return 0;
}

namespace {

// The argument checks run before Open, so a refused image doesn't disturb a file already at
// `path`.
bool WriteMpj(float** samples, const char* path, int rows, int cols, int color, int type, std::string& error) {
    if (color == COLOR_RGB && type != PIXEL_UINT8) {
        error = "write_mpj_image: A color image has to be in byte format";
        return false;
    }
    // What the reader refuses is never written: every file we make reads back.
    if (color != COLOR_GREY && color != COLOR_RGB) {
        error = "write_mpj_image: Unknown colour flag";
        return false;
    }
    if (BytesPerSample(type) == 0) {
        error = "write_mpj_image: Unknown pixel type";
        return false;
    }
    if (rows < 1 || cols < 1 || !samples) {
        error = "write_mpj_image: The image has no samples";
        return false;
    }
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        error = "write_mpj_image: Can't create file";
        return false;
    }
    const std::string header =
        "MP\n" + std::to_string(rows) + " " + std::to_string(cols) + "\n" + std::to_string(type) + "\n" +
        std::to_string(color) + "\n";
    file.Write(header.data(), header.size());

    const int bytes_per_sample = BytesPerSample(type);
    {
        const int row_samples = color == COLOR_RGB ? 3 * cols : cols;
        // One row buffer is refilled for the whole picture; 4 colour columns give 12 samples a
        // row.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(row_samples) * bytes_per_sample);
        for (int r = 0; r < rows; ++r) {
            EncodeLittleEndian(samples[r], type, bytes.data(), row_samples);
            file.Write(bytes.data(), bytes.size());
        }
    }
    if (!file.Close()) {
        error = "write_mpj_image: Can't write file";
        return false;
    }
    return true;
}

}  // namespace
