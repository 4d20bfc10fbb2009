// DUTA (write only): rows and columns as big-endian 16-bit numbers, then
// every sample as a big-endian 16-bit word.
#include "formats/common/sample_rows.h"
#include "formats/format_table.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

namespace {

using namespace pixmill::formats;

// Shared by the table's entry and write_duta_image, so it takes the bare array and its size. A
// file that can't be created ends the call before anything is written.
bool WriteDuta(float** samples, const char* path, int rows, int cols, std::string& error) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        error = "write_duta_image: Can't create file";
        return false;
    }
    // Shifting the halves out by hand puts the high byte first whatever the machine's own order:
    // 300 rows become the bytes 01 2C.
    const auto r = static_cast<std::uint16_t>(rows);
    const auto c = static_cast<std::uint16_t>(cols);
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r),
                                    static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
    file.Write(header, sizeof header);
    WriteBigEndianSamples(file, samples, rows, cols);
    return Finish(file, "write_duta_image", error);
}

// Passes on just the array and its size; the image's colour and type play no part in what is
// written.
bool WriteDutaImage(const CImage& image, const char* path, std::string& error) {
    return WriteDuta(image.data, path, image.rows, image.cols, error);
}

constexpr const char* kExtensions[] = {".duta"};

}  // namespace

namespace pixmill::formats {
// With probe and read both null, ReaderFor passes over this entry, and WriterFor finds it by
// FORMAT_DUTA.
const ImageFormat kDutaFormat{FORMAT_DUTA, "DUTA", kExtensions, nullptr, nullptr, &WriteDutaImage};
}

int write_duta_image(float** samples, const char* path, int rows, int cols) {
    return ShowingErrors([&](std::string& error) { return WriteDuta(samples, path, rows, cols, error); });
}
