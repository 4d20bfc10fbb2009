// Binary PGM ("P5"): one byte a sample, row 0 first.
#include "formats/common/chunk_writer.h"
#include "formats/format_table.h"
#include "formats/pnm/pnm.h"
#include "formats/common/samples.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/file.h"
#include "framework/message.h"


namespace {

// Multiplying by this rounded third still gives whole results for equal channels: white sums to
// 765 and comes out as exactly 255, so the truncation below doesn't darken it to 254.
constexpr double kOneThird = 0.3333333333333333;

// The three fixed members are set before the file is opened, so they change even when the read
// fails and null is returned.
float** ReadPgm(const char* path, CImage& image) {
    image.color = COLOR_GREY;
    image.format = FORMAT_PGM;
    image.type = PIXEL_UINT8;
    return read_pgm_image(path, &image.rows, &image.cols);
}

int WritePgm(const CImage& image, const char* path) {
    return write_pgm_image(image.data, path, image.rows, image.cols, image.color);
}

}  // namespace

namespace pixmill::files {
const ImageFormat kPgmFormat{FORMAT_PGM, pnm::kGreyMagic, &ReadPgm, &WritePgm};
}

float** read_pgm_image(const char* path, int* rows, int* cols) {
    return pixmill::pnm::ReadSamples(path, 1, "read_pgm_image", rows, cols);
}

// Grey rows go through SamplesToBytes; colour rows are averaged to grey once the user agrees. By
// then the file is open and its header written, so a refusal has to abort it.
int write_pgm_image(float** samples, const char* path, int rows, int cols, int color) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        fw::MessageBox("write_pgm_image: Can't create file");
        return 0;
    }
    // Header holds width first, so the order here is {cols, rows}, the reverse of this function's
    // parameters.
    const std::string header = pixmill::pnm::FormatHeader(pixmill::pnm::kGreyMagic, {cols, rows});
    file.Write(header.data(), header.size());
    // Also keeps a negative `cols` from being cast to a huge row size for the ChunkWriter.
    const bool hasPixels = samples && rows > 0 && cols > 0;
    if (color == COLOR_RGB &&
        fw::MessageBox("write_pgm_file: Converting to gray level", fw::Buttons::OkCancel, fw::Icon::Question) !=
            fw::IDOK) {
        // Nothing is left behind: an existing file of that name stays as it was.
        file.Abort();
        return 0;
    }
    if (hasPixels && (color == COLOR_GREY || color == COLOR_RGB)) {
        pixmill::files::ChunkWriter out(file, static_cast<std::size_t>(cols));
        for (int r = 0; r < rows; ++r) {
            const float* in = samples[r];
            std::uint8_t* row = out.NextRow();
            if (color == COLOR_GREY) {
                pixmill::SamplesToBytes(in, row, cols);
            } else {
                for (int c = 0; c < cols; ++c, in += 3) {
                    // Samples 10, 20 and 31 sum to 61; a third is 20.33, stored as 20.
                    const double sum = (static_cast<double>(in[2]) + in[1]) + in[0];
                    row[c] = static_cast<std::uint8_t>(pixmill::TruncateToInt32(sum * kOneThird));
                }
            }
        }
    }
    if (!file.Close()) {
        fw::MessageBox("write_pgm_image: Can't write file");
        return 0;
    }
    return 1;
}
