// BMP in the format table, and the exported BMP functions. Written: 8-bit
// grey with the grey colour table, or 24-bit blue, green, red; rows bottom-up.
#include "formats/bmp/bmp_layout.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/common/chunk_writer.h"
#include "formats/common/samples.h"
#include "formats/format_table.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/file.h"

#include <limits>

namespace {

using pixmill::formats::Bytes;
namespace bmp = pixmill::bmp;

// The size is tested first so that an empty or one-byte file is never indexed.
bool ProbeBmp(Bytes file) { return file.size() >= 2 && file[0] == 'B' && file[1] == 'M'; }

// The results go through locals and reach the caller's pointers only on success, so a failed
// decode leaves those variables as they were. Shared by the format table's reader and
// read_bmp_image.
bool DecodeSamples(Bytes file, float*** out, int* rows, int* cols, int* color, std::string& error) {
    bmp::Bitmap bitmap;
    if (!bmp::Decode(file, bmp::Keep::Samples, bitmap, error)) return false;
    int height = 0, width = 0, layout = COLOR_GREY;
    float** samples = bmp::MakeSamples(bitmap.Rows(), &height, &width, &layout);
    if (!samples) return false;
    *out = samples;
    *rows = height;
    *cols = width;
    *color = layout;
    return true;
}

// Format and type are set before decoding and stay set even on failure, while the dimensions,
// colour and data change only once the samples exist.
bool ReadBmp(Bytes file, CImage& image, std::string& error) {
    image.format = FORMAT_BMP;
    image.type = PIXEL_UINT8;
    float** samples = nullptr;
    int rows = 0, cols = 0, color = COLOR_GREY;
    if (!DecodeSamples(file, &samples, &rows, &cols, &color, error)) return false;
    image.rows = rows;
    image.cols = cols;
    image.color = color;
    image.data = samples;
    return true;
}

// Arguments and sizes are checked and the headers built before the file is opened, so a rejected
// image neither creates nor replaces a file.
bool WriteBmp(float** samples, const char* path, int rows, int cols, int color, std::string& error) {
    if (!samples || rows <= 0 || cols <= 0 || (color != COLOR_GREY && color != COLOR_RGB)) {
        error = "write_bmp_image: A bitmap needs samples and at least one row and one column";
        return false;
    }
    const bool grey = color == COLOR_GREY;
    const int bitCount = grey ? 8 : 24;
    const std::int64_t row = bmp::RowLength(cols, bitCount);
    // The row length is tested first: with both factors within int range, the 64-bit product can't
    // overflow. The limit also leaves room for the headers in the 32-bit file size.
    if (row > std::numeric_limits<int>::max() || row * rows > std::numeric_limits<int>::max()) {
        error = "write_bmp_image: Image too large for a bitmap";
        return false;
    }
    // A colour bitmap has no table, so tableBytes becomes 0 and the pixels follow the two headers
    // directly.
    const int colors = grey ? bmp::kGreyColorCount : 0;
    const std::size_t tableBytes = bmp::kColorEntrySize * static_cast<std::size_t>(colors);
    std::vector<std::uint8_t> headers(bmp::kHeadersSize + tableBytes, 0);
    bmp::FileHeader fileHeader;
    fileHeader.pixelOffset = static_cast<std::uint32_t>(headers.size());
    fileHeader.fileSize = fileHeader.pixelOffset + static_cast<std::uint32_t>(row * rows);
    bmp::WriteFileHeader(fileHeader, headers.data());
    bmp::InfoHeader info;
    info.width = cols;
    info.height = rows;
    info.bitCount = static_cast<std::uint16_t>(bitCount);
    info.colorsUsed = info.colorsImportant = static_cast<std::uint32_t>(colors);
    bmp::WriteInfoHeader(info, headers.data() + bmp::kFileHeaderSize);
    std::uint8_t* entry = headers.data() + bmp::kHeadersSize;
    // Entry i is grey level i, so a stored pixel byte is both index and brightness. Bytes of an
    // entry beyond the first three keep the zero from the vector's initial fill.
    for (int i = 0; i < colors; ++i, entry += bmp::kColorEntrySize)
        entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(i);

    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        error = "write_bmp_image: Can't create file";
        return false;
    }
    file.Write(headers.data(), headers.size());
    {
        // The inner block ends the writer's life while the file is still open, ahead of the Close
        // below.
        pixmill::formats::ChunkWriter out(file, static_cast<std::size_t>(row), static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            std::uint8_t* stored = out.NextRow();
            // Bitmap rows run bottom-up: of three rows, sample rows 2, 1 and 0 are written in that
            // order.
            const float* in = samples[rows - 1 - i];
            if (grey)
                pixmill::SamplesToBytes(in, stored, cols);
            else
                pixmill::RgbSamplesToBgrBytes(in, stored, cols);
            // One byte a pixel for grey, three for colour. Rows are padded to a multiple of four
            // bytes, so 5 colour columns use 15 bytes of a 16-byte row, and the last byte is
            // zeroed rather than left with whatever the buffer held.
            const std::size_t used = static_cast<std::size_t>(cols) * (bitCount / 8);
            std::fill(stored + used, stored + row, std::uint8_t(0));
        }
    }
    // Success is reported only once the file has closed without an error.
    if (!file.Close()) {
        error = "write_bmp_image: Can't write file";
        return false;
    }
    return true;
}

bool WriteBmpImage(const CImage& image, const char* path, std::string& error) {
    return WriteBmp(image.data, path, image.rows, image.cols, image.color, error);
}

constexpr const char* kExtensions[] = {".bmp", ".dib"};

}  // namespace

namespace pixmill::formats {
const ImageFormat kBmpFormat{FORMAT_BMP, "BMP", kExtensions, &ProbeBmp, &ReadBmp, &WriteBmpImage, true};
}

// Returns null after showing the error if the file can't be opened or decoded; rows, cols and
// color are then left unset. A decoding error is shown as a warning, unlike a failure to open.
float** read_bmp_image(const char* path, int* rows, int* cols, int* color) {
    const pixmill::formats::FileBytes file(path);
    if (!file.IsOpen()) {
        pixmill::formats::ShowError("read_bmp_image: Can't open file");
        return nullptr;
    }
    float** samples = nullptr;
    std::string error;
    if (!DecodeSamples(file.bytes(), &samples, rows, cols, color, error)) {
        pixmill::formats::ShowError(error, /*warning=*/true);
        return nullptr;
    }
    return samples;
}

// Returns 1 on success, or 0 once the error has been shown.
int write_bmp_image(float** samples, const char* path, int rows, int cols, int color) {
    std::string error;
    if (WriteBmp(samples, path, rows, cols, color, error)) return 1;
    pixmill::formats::ShowError(error);
    return 0;
}
