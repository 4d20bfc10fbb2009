// CImage::ReadImage and WriteImage: the format is chosen by the file's first
// characters when reading and by the image's format code when writing.
#include "formats/format_table.h"
#include "formats/common/input_file.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

namespace pixmill::files {

namespace {

float** ReadMpj(const char* path, CImage& image) {
    image.format = FORMAT_MPJ;
    return read_mpj_image(path, &image.rows, &image.cols, &image.color, &image.type);
}
int WriteMpj(const CImage& image, const char* path) {
    return write_mpj_image(image.data, path, image.rows, image.cols, image.color, image.type);
}

float** ReadMedical(const char* path, CImage& image) {
    image.format = FORMAT_MEDICAL;
    image.type = PIXEL_INT16;
    image.color = COLOR_GREY;
    return read_medical_image(path, &image.rows, &image.cols);
}

int WriteDuta(const CImage& image, const char* path) {
    return write_duta_image(image.data, path, image.rows, image.cols);
}
int WriteRaw(const CImage& image, const char* path) {
    return write_raw_image(image.data, path, image.rows, image.cols, image.type);
}
int WriteArguswip(const CImage& image, const char* path) {
    return write_arguswip_image(image.data, path, image.rows, image.cols);
}

constexpr const char* kMpjMagic = "MP";

const ImageFormat kMpjFormat{FORMAT_MPJ, kMpjMagic, &ReadMpj, &WriteMpj};
const ImageFormat kMedicalFormat{FORMAT_MEDICAL, nullptr, &ReadMedical, nullptr};
const ImageFormat kDutaFormat{FORMAT_DUTA, nullptr, nullptr, &WriteDuta};
const ImageFormat kRawFormat{FORMAT_RAW, nullptr, nullptr, &WriteRaw};
const ImageFormat kArguswipFormat{FORMAT_ARGUSWIP, nullptr, nullptr, &WriteArguswip};

}  // namespace

const ImageFormat* const* ReadableFormats() {
    static const ImageFormat* const formats[] = {&kPgmFormat, &kPpmFormat, &kBmpFormat, &kMpjFormat,
                                                 &kMedicalFormat, nullptr};
    return formats;
}

const ImageFormat* FormatForCode(int code) {
    static const ImageFormat* const formats[] = {&kPgmFormat, &kPpmFormat,  &kBmpFormat,     &kMpjFormat,
                                                 &kDutaFormat, &kRawFormat, &kArguswipFormat};
    for (const ImageFormat* format : formats)
        if (format->code == code && format->write) return format;
    return nullptr;
}

}  // namespace pixmill::files

int are_equal(const char* text, const char* prefix) {
    if (!text || !prefix) return 0;
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix) return 0;
    return 1;
}

int CImage::ReadImage(const char* path) {
    using pixmill::files::ImageFormat;
    char line[pixmill::files::InputFile::kLineBuffer] = {};
    {
        pixmill::files::InputFile file(path);
        if (!file.IsOpen()) {
            fw::MessageBox("CImage: Can't open file");
            return 0;
        }
        file.ReadLine(line);
    }
    ReleaseArrays();
    const ImageFormat* chosen = nullptr;
    for (const ImageFormat* const* format = pixmill::files::ReadableFormats(); *format; ++format) {
        chosen = *format;
        if (!chosen->magic || are_equal(line, chosen->magic)) break;
    }
    data = chosen->read(path, *this);
    if (!data) {
        // No samples, so no size either: nothing can index a missing array.
        rows = cols = 0;
        fw::MessageBox("CImage: Can't read data");
        return 0;
    }
    return 1;
}

int CImage::WriteImage(const char* path) {
    const pixmill::files::ImageFormat* format = pixmill::files::FormatForCode(this->format);
    return format ? format->write(*this, path) : 0;
}
