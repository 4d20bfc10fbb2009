// Binary PPM ("P6"): three bytes a pixel, red, green, blue, row 0 first.
#include "formats/common/chunk_writer.h"
#include "formats/format_table.h"
#include "formats/pnm/pnm.h"
#include "formats/common/samples.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/file.h"
#include "framework/message.h"


namespace {

// Connects binary PPM to the format table and offers the plain functions behind it. The table's
// callbacks pass a CImage's fields to read_ppm_image and write_ppm_image. Reading marks the image
// as 8-bit colour before the file is opened, so those fields are set even when the read fails.
float** ReadPpm(const char* path, CImage& image) {
    image.color = COLOR_RGB;
    image.format = FORMAT_PPM;
    image.type = PIXEL_UINT8;
    return read_ppm_image(path, &image.rows, &image.cols);
}

int WritePpm(const CImage& image, const char* path) {
    return write_ppm_image(image.data, path, image.rows, image.cols, image.color);
}

}  // namespace

namespace pixmill::files {
// The magic is listed beside the two callbacks, so both must keep to this one format.
const ImageFormat kPpmFormat{FORMAT_PPM, pnm::kColorMagic, &ReadPpm, &WritePpm};
}

float** read_ppm_image(const char* path, int* rows, int* cols) {
    return pixmill::pnm::ReadSamples(path, 3, "read_ppm_image", rows, cols);
}

// Returns 1 on success and 0 after showing a message.
int write_ppm_image(float** samples, const char* path, int rows, int cols, int color) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        fw::MessageBox("write_ppm_image: Can't create file");
        return 0;
    }
    const std::string header = pixmill::pnm::FormatHeader(pixmill::pnm::kColorMagic, {cols, rows});
    file.Write(header.data(), header.size());
    // Missing rows, an empty size or another colour code leave a file with just the header.
    if (samples && rows > 0 && cols > 0 && (color == COLOR_GREY || color == COLOR_RGB)) {
        // Sized for one output row, three bytes a pixel even for grey input.
        pixmill::files::ChunkWriter out(file, 3 * static_cast<std::size_t>(cols));
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* row = out.NextRow();
            if (color == COLOR_RGB) {
                pixmill::SamplesToBytes(samples[r], row, 3 * cols);
            } else {
                // A grey sample fills all three channels.
                const float* in = samples[r];
                for (int c = 0; c < cols; ++c, row += 3) row[0] = row[1] = row[2] = pixmill::SampleToByte(in[c]);
            }
        }
    }
    // Runs after the ChunkWriter's block has ended.
    if (!file.Close()) {
        fw::MessageBox("write_ppm_image: Can't write file");
        return 0;
    }
    return 1;
}
