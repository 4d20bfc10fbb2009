// Write-only formats: DUTA (big-endian size and samples), raw (samples only)
// and ArgusWIP (a template's header followed by big-endian samples).
#include "formats/common/samples.h"

#include "pixmill/files.h"
#include "pixmill/settings.h"

#include "framework/file.h"
#include "framework/message.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pixmill::formats;

// The template's own 256 x 256 pixel block, which the new samples replace.
constexpr std::uint64_t kTemplatePixelBytes = 131072;

// The writers below ask this before they touch a row; an empty image is no error for them.
bool HasSamples(float** samples, int rows, int cols) { return samples && rows > 0 && cols > 0; }

// Two bytes a sample, one row at a time through the same buffer. Nothing is written for an empty
// image, so the file then ends after its header.
void WriteBigEndianSamples(CFile& file, float** samples, int rows, int cols) {
    if (!HasSamples(samples, rows, cols)) return;
    std::vector<std::uint8_t> bytes(2 * static_cast<std::size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        EncodeBigEndian16(samples[r], bytes.data(), cols);
        file.Write(bytes.data(), bytes.size());
    }
}

// Closes the file and turns the outcome into the writers' 1 or 0. It is their last step, since a
// failure to write is reported here.
int Finish(CFile& file, const char* who) {
    if (file.Close()) return 1;
    fw::MessageBox(std::string(who) + ": Can't write file");
    return 0;
}

// Copies what stands before the template's final pixel block: a template of 133120 bytes gives
// 133120 - 131072 = 2048 header bytes. A template no longer than the block gives no bytes and
// still counts as success.
bool CopyTemplateHeader(const std::string& path, CFile& out) {
    CFile in;
    if (path.empty() || !in.Open(path.c_str(), CFile::modeRead)) return false;
    const std::uint64_t length = in.GetLength();
    std::uint64_t left = length > kTemplatePixelBytes ? length - kTemplatePixelBytes : 0;
    std::vector<std::uint8_t> buffer(1 << 16);
    while (left > 0) {
        // The last piece is usually smaller than the 65536-byte buffer.
        const std::size_t chunk = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        // A short read would leave a cut header, so it fails the whole copy.
        if (in.Read(buffer.data(), chunk) != chunk) return false;
        out.Write(buffer.data(), chunk);
        left -= chunk;
    }
    return true;
}

}  // namespace

// The file starts with four bytes, rows before columns, high byte first.
int write_duta_image(float** samples, const char* path, int rows, int cols) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        fw::MessageBox("write_duta_image: Can't create file");
        return 0;
    }
    const auto r = static_cast<std::uint16_t>(rows);
    const auto c = static_cast<std::uint16_t>(cols);
    // 300 rows are 0x012C and give the bytes 0x01 0x2C.
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r),
                                    static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
    file.Write(header, sizeof header);
    WriteBigEndianSamples(file, samples, rows, cols);
    return Finish(file, "write_duta_image");
}

int write_raw_image(float** samples, const char* path, int rows, int cols, int type) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        fw::MessageBox("write_raw_image: Can't create file");
        return 0;
    }
    const int bytes_per_sample = BytesPerSample(type);
    // A type of zero bytes a sample writes nothing, and the empty file is still closed as a
    // success.
    if (HasSamples(samples, rows, cols) && bytes_per_sample > 0) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(cols) * bytes_per_sample);
        for (int r = 0; r < rows; ++r) {
            EncodeLittleEndian(samples[r], type, bytes.data(), cols);
            file.Write(bytes.data(), bytes.size());
        }
    }
    return Finish(file, "write_raw_image");
}

// Header from the template, then the new samples. The samples must come second, as they take the
// place of the template's own pixels.
int write_arguswip_image(float** samples, const char* path, int rows, int cols) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        fw::MessageBox("write_raw_image: Can't create file");
        return 0;
    }
    const std::string template_path = GetArgusWipTemplate();
    // The output is already open and may hold part of a header at this point, hence the Abort
    // before the message.
    if (!CopyTemplateHeader(template_path, file)) {
        // Without the template's header the file would be no ArgusWIP file: write none.
        file.Abort();
        fw::MessageBox("write_arguswip_image: Can't read the template file \"" + template_path +
                       "\" (set PIXMILL_ARGUSWIP_TEMPLATE or call SetArgusWipTemplate)");
        return 0;
    }
    WriteBigEndianSamples(file, samples, rows, cols);
    return Finish(file, "write_arguswip_image");
}
