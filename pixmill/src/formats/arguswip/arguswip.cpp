// ArgusWIP (write only): a template file's header, then every sample as a
// big-endian 16-bit word.
#include "formats/common/sample_rows.h"
#include "formats/format_table.h"

#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

namespace {

using namespace pixmill::formats;

// The template's own 256 x 256 pixel block, which the new samples replace.
constexpr std::uint64_t kTemplatePixelBytes = 131072;

// Copies all but the last 131072 bytes of the template, so a template of 131584 bytes gives a
// 512-byte header. On a false return, part of the header may already be in out, and the caller has
// to discard it.
bool CopyTemplateHeader(const std::string& path, CFile& out) {
    CFile in;
    if (path.empty() || !in.Open(path.c_str(), CFile::modeRead)) return false;
    const std::uint64_t length = in.GetLength();
    // The comparison keeps the unsigned subtraction from wrapping to a huge count when the
    // template is shorter than its pixel block.
    std::uint64_t left = length > kTemplatePixelBytes ? length - kTemplatePixelBytes : 0;
    std::vector<std::uint8_t> buffer(1 << 16);
    while (left > 0) {
        // With 150000 header bytes the chunks are 65536, 65536 and 18928.
        const std::size_t chunk = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        // A short read counts as failure, because a truncated header would shift every sample
        // after it.
        if (in.Read(buffer.data(), chunk) != chunk) return false;
        out.Write(buffer.data(), chunk);
        left -= chunk;
    }
    return true;
}

bool WriteArguswip(float** samples, const char* path, int rows, int cols, std::string& error) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        error = "write_raw_image: Can't create file";
        return false;
    }
    const std::string template_path = GetArgusWipTemplate();
    if (!CopyTemplateHeader(template_path, file)) {
        // Without the template's header the file would be no ArgusWIP file: write none.
        file.Abort();
        error = "write_arguswip_image: Can't read the template file \"" + template_path +
                "\" (set PIXMILL_ARGUSWIP_TEMPLATE or call SetArgusWipTemplate)";
        return false;
    }
    // The samples follow directly where the header ended, in the place of the template's own
    // pixels, so this has to come after the copy.
    WriteBigEndianSamples(file, samples, rows, cols);
    return Finish(file, "write_arguswip_image", error);
}

bool WriteArguswipImage(const CImage& image, const char* path, std::string& error) {
    return WriteArguswip(image.data, path, image.rows, image.cols, error);
}

constexpr const char* kExtensions[] = {".wip"};

}  // namespace

namespace pixmill::formats {
// The two null entries stand where kBmpFormat has its probe and read functions, which makes this
// format write only.
const ImageFormat kArguswipFormat{FORMAT_ARGUSWIP, "ArgusWIP", kExtensions, nullptr, nullptr, &WriteArguswipImage};
}

int write_arguswip_image(float** samples, const char* path, int rows, int cols) {
    return ShowingErrors([&](std::string& error) { return WriteArguswip(samples, path, rows, cols, error); });
}
