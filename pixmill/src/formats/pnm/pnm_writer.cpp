// Binary PGM and PPM writing: 8-bit samples by truncation, row 0 first.
#include "formats/pnm/pnm.h"

#include "formats/common/chunk_writer.h"
#include "formats/common/samples.h"

#include "pixmill/image.h"

#include "framework/file.h"
#include "framework/message.h"

namespace pixmill::pnm {

namespace {
// Writes float rows as binary grey or colour files. Both writers create the file, put out the text
// header, pass the rows through a ChunkWriter and close. They return false on failure, with a text
// in error. Without pixels, or with another colour code, the file holds the header alone.
constexpr double kOneThird = 0.3333333333333333;
}

// The size line has the width first, so callers pass {cols, rows}: 480 rows of 640 give "640 480".
// The last line is the fixed kMaxValue, whatever the samples hold.
std::string FormatHeader(const char* magic, const Header& header) {
    return std::string(magic) + "\n" + std::to_string(header.width) + " " + std::to_string(header.height) + "\n" +
           std::to_string(kMaxValue) + "\n";
}

// Colour input is averaged to grey, but after a question to the user.
bool WritePgm(float** samples, const char* path, int rows, int cols, int color, std::string& error) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        error = "write_pgm_image: Can't create file";
        return false;
    }
    const std::string header = FormatHeader(kGreyMagic, {cols, rows});
    file.Write(header.data(), header.size());
    const bool hasPixels = samples && rows > 0 && cols > 0;
    // The question comes for colour input alone, and even when there are no pixels.
    if (color == COLOR_RGB &&
        fw::MessageBox("write_pgm_file: Converting to gray level", fw::Buttons::OkCancel, fw::Icon::Question) !=
            fw::IDOK) {
        // Nothing is left behind: an existing file of that name stays as it was.
        file.Abort();
        // Cancelling leaves error as it was, so a caller can tell it from a failure that set a
        // text.
        return false;
    }
    if (hasPixels && (color == COLOR_GREY || color == COLOR_RGB)) {
        // Lives in this block, so it is destroyed before file.Close() runs.
        formats::ChunkWriter out(file, static_cast<std::size_t>(cols), static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            const float* in = samples[r];
            std::uint8_t* row = out.NextRow();
            if (color == COLOR_GREY) {
                SamplesToBytes(in, row, cols);
            } else {
                for (int c = 0; c < cols; ++c, in += 3) {
                    // Added in double, blue first; another order could round differently.
                    const double sum = (static_cast<double>(in[2]) + in[1]) + in[0];
                    // The mean is cut, not rounded: 10, 20 and 31 sum to 61, and 20.33 becomes 20.
                    row[c] = static_cast<std::uint8_t>(TruncateToInt32(sum * kOneThird));
                }
            }
        }
    }
    // The writes above are not checked one by one; a failed Close is what turns into an error.
    if (!file.Close()) {
        error = "write_pgm_image: Can't write file";
        return false;
    }
    return true;
}

bool WritePpm(float** samples, const char* path, int rows, int cols, int color, std::string& error) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        error = "write_ppm_image: Can't create file";
        return false;
    }
    const std::string header = FormatHeader(kColorMagic, {cols, rows});
    file.Write(header.data(), header.size());
    if (samples && rows > 0 && cols > 0 && (color == COLOR_GREY || color == COLOR_RGB)) {
        // Three bytes a pixel for grey input too, widened to size_t before the product.
        formats::ChunkWriter out(file, 3 * static_cast<std::size_t>(cols), static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* row = out.NextRow();
            if (color == COLOR_RGB) {
                SamplesToBytes(samples[r], row, 3 * cols);
            } else {
                // A grey sample fills all three channels.
                const float* in = samples[r];
                for (int c = 0; c < cols; ++c, row += 3) row[0] = row[1] = row[2] = SampleToByte(in[c]);
            }
        }
    }
    if (!file.Close()) {
        error = "write_ppm_image: Can't write file";
        return false;
    }
    return true;
}

}  // namespace pixmill::pnm
