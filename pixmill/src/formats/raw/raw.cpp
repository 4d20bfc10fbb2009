// Raw (write only): the samples without a header, row 0 first, little-endian,
// encoded by the pixel type.
#include "formats/common/sample_rows.h"
#include "formats/format_table.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

namespace {

using namespace pixmill::formats;

// Writes the samples row by row with no header, so a reader must know size and type from
// elsewhere. The table entry and write_raw_image both end in this function; the first hands errors
// back as text, the second goes through ShowingErrors.
bool WriteRaw(float** samples, const char* path, int rows, int cols, int type, std::string& error) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        error = "write_raw_image: Can't create file";
        return false;
    }
    const int bytes_per_sample = BytesPerSample(type);
    // With no samples, or a type of zero bytes, the file is created and stays empty, and that is
    // no error.
    if (HasSamples(samples, rows, cols) && bytes_per_sample > 0) {
        // One row's buffer, filled again for each row.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(cols) * bytes_per_sample);
        for (int r = 0; r < rows; ++r) {
            EncodeLittleEndian(samples[r], type, bytes.data(), cols);
            file.Write(bytes.data(), bytes.size());
        }
    }
    return Finish(file, "write_raw_image", error);
}

bool WriteRawImage(const CImage& image, const char* path, std::string& error) {
    return WriteRaw(image.data, path, image.rows, image.cols, image.type, error);
}

constexpr const char* kExtensions[] = {".raw"};

}  // namespace

namespace pixmill::formats {
// The null entries are the callbacks this write-only format does not have.
const ImageFormat kRawFormat{FORMAT_RAW, "raw", kExtensions, nullptr, nullptr, &WriteRawImage};
}

int write_raw_image(float** samples, const char* path, int rows, int cols, int type) {
    return ShowingErrors([&](std::string& error) { return WriteRaw(samples, path, rows, cols, type, error); });
}
