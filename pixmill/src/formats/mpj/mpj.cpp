// MPJ: "MP", "rows cols", "type", "colour flag" lines, then the samples row
// by row, little-endian, three bytes a pixel for colour images.
#include "formats/common/header_numbers.h"
#include "formats/common/samples.h"
#include "formats/common/input_file.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/file.h"
#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using pixmill::files::InputFile;
using namespace pixmill::formats;

struct MpjHeader {
    int rows = 0;
    int cols = 0;
    int type = 0;
    int color = 0;
};

bool ReadHeader(InputFile& file, MpjHeader& header) {
    // Four lines through one line buffer, as fgets reads them: the tail of an
    // overlong line is taken as the next line.
    char line[InputFile::kLineBuffer];
    if (file.ReadLine(line) == InputFile::Line::End) return false;  // magic; the rest is unused
    const char* text = line;
    if (file.ReadLine(line) == InputFile::Line::End || !ScanInt(text, header.rows) || !ScanInt(text, header.cols))
        return false;
    text = line;
    if (file.ReadLine(line) == InputFile::Line::End || !ScanInt(text, header.type)) return false;
    text = line;
    return file.ReadLine(line) != InputFile::Line::End && ScanInt(text, header.color);
}

float** Refuse(const char* message) {
    fw::MessageBox(message);
    return nullptr;
}

}  // namespace

float** read_mpj_image(const char* path, int* rows, int* cols, int* color, int* type) {
    InputFile file(path);
    if (!file.IsOpen()) return Refuse("read_mpj_image: Can't open file");
    MpjHeader header;
    if (!ReadHeader(file, header)) return Refuse("read_mpj_image: Bad header");
    if (header.color == COLOR_RGB && header.type != PIXEL_UINT8)
        return Refuse("A color image has to be in byte format");
    if (header.color != COLOR_GREY && header.color != COLOR_RGB) return Refuse("read_mpj_image: Unknown colour flag");
    // A file of an unknown pixel type holds no samples, so nothing in it backs
    // an array of the size its header claims.
    const int bytes_per_sample = BytesPerSample(header.type);
    if (bytes_per_sample == 0) return Refuse("read_mpj_image: Unknown pixel type");
    if (header.rows < 1 || header.cols < 1) return Refuse("read_mpj_image: Bad image size");

    const int samples_per_row = header.color == COLOR_RGB ? 3 : 1;
    const std::uint64_t row_samples = static_cast<std::uint64_t>(header.cols) * samples_per_row;
    const std::uint64_t row_bytes = row_samples * static_cast<std::uint64_t>(bytes_per_sample);
    if (row_samples > INT32_MAX || row_bytes > file.Remaining() / static_cast<std::uint64_t>(header.rows))
        return Refuse("read_mpj_image: File is truncated");

    float** samples = make_2D_float_array(header.rows, static_cast<int>(row_samples));
    if (!samples) return nullptr;
    std::vector<std::uint8_t> bytes(row_bytes);
    for (int r = 0; r < header.rows; ++r) {
        if (!file.ReadExact(bytes.data(), bytes.size())) {
            free_2D_float_array(samples);
            return Refuse("read_mpj_image: File is truncated");
        }
        DecodeLittleEndian(bytes.data(), header.type, samples[r], static_cast<int>(row_samples));
    }
    *rows = header.rows;
    *cols = header.cols;
    *color = header.color;
    *type = header.type;
    return samples;
}

int write_mpj_image(float** samples, const char* path, int rows, int cols, int color, int type) {
    if (color == COLOR_RGB && type != PIXEL_UINT8) {
        fw::MessageBox("write_mpj_image: A color image has to be in byte format");
        return 0;
    }
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        fw::MessageBox("write_mpj_image: Can't create file");
        return 0;
    }
    const std::string header =
        "MP\n" + std::to_string(rows) + " " + std::to_string(cols) + "\n" + std::to_string(type) + "\n" +
        std::to_string(color) + "\n";
    file.Write(header.data(), header.size());

    const int bytes_per_sample = BytesPerSample(type);
    const bool has_samples = samples && rows > 0 && cols > 0 && bytes_per_sample > 0 &&
                             (color == COLOR_GREY || color == COLOR_RGB);
    if (has_samples) {
        const int row_samples = color == COLOR_RGB ? 3 * cols : cols;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(row_samples) * bytes_per_sample);
        for (int r = 0; r < rows; ++r) {
            EncodeLittleEndian(samples[r], type, bytes.data(), row_samples);
            file.Write(bytes.data(), bytes.size());
        }
    }
    if (!file.Close()) {
        fw::MessageBox("write_mpj_image: Can't write file");
        return 0;
    }
    return 1;
}
