// CImage::ReadImage and WriteImage: the file is read once, its signature
// picks the reader from the format table, the image's format code picks the
// writer. Messages are shown here, once, at the boundary.
#include "formats/codec.h"
#include "formats/format_table.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

int are_equal(const char* text, const char* prefix) {
    if (!text || !prefix) return 0;
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix) return 0;
    return 1;
}

int CImage::ReadImage(const char* path) {
    ImageFileInfo unused;
    return ReadImageInfo(*this, path, unused, false);
}

int CImage::WriteImage(const char* path) {
    const pixmill::formats::ImageFormat* writer = pixmill::formats::WriterFor(this->format);
    if (!writer) return 0;
    std::string error;
    if (writer->write(*this, path, error)) return 1;
    pixmill::formats::ShowError(error);
    return 0;
}

namespace {

void ReleasePlanes(CImage& image) {
    for (float*** plane : {&image.data, &image.mag, &image.dir, &image.sigma}) {
        free_2D_float_array(*plane);
        *plane = nullptr;
    }
    image.rows = image.cols = 0;
}

}  // namespace

// The dispatch of ReadImage, with the request handed to the codecs that fill info.
int ReadImageInfo(CImage& image, const char* path, ImageFileInfo& info, bool wantAlpha) {
    using namespace pixmill::formats;
    info = ImageFileInfo{};
    const FileBytes file(path);
    if (!file.IsOpen()) {
        fw::MessageBox(file.Error().empty() ? std::string("CImage: Can't open file")
                                            : "CImage: Can't open file: " + file.Error());
        return 0;
    }
    ReleasePlanes(image);
    const ForeignFormat* foreign = nullptr;
    const ImageFormat* reader = ReaderFor(file.bytes(), foreign);
    const pixmill::codec::Entry* codec = reader ? pixmill::codec::EntryForCode(reader->code) : nullptr;
    std::string error;
    if (foreign) {
        error = ForeignFormatMessage(*foreign, path);
    } else if (codec) {
        if (codec->read(file.bytes(), image, {&info, wantAlpha}, error)) {
            info.format = image.format;
            return 1;
        }
        error = pixmill::codec::ReadMessage(*codec, error);
    } else if (reader && reader->read(file.bytes(), image, error)) {
        info.format = image.format;
        return 1;
    }
    // No samples, so no size either: nothing can index a missing array.
    ReleasePlanes(image);
    ShowError(error, reader && reader->warns);
    fw::MessageBox("CImage: Can't read data");
    return 0;
}
