// CImage::ReadImage and WriteImage: the file is read once, its signature
// picks the reader from the format table, the image's format code picks the
// writer. Messages are shown here, once, at the boundary.
#include "formats/format_table.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/message.h"

int are_equal(const char* text, const char* prefix) {
    if (!text || !prefix) return 0;
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix) return 0;
    return 1;
}

int CImage::ReadImage(const char* path) {
    using namespace pixmill::formats;
    const FileBytes file(path);
    if (!file.IsOpen()) {
        fw::MessageBox(file.Error().empty() ? std::string("CImage: Can't open file")
                                            : "CImage: Can't open file: " + file.Error());
        return 0;
    }
    ReleaseArrays();
    rows = cols = 0;
    const ForeignFormat* foreign = nullptr;
    const ImageFormat* reader = ReaderFor(file.bytes(), foreign);
    std::string error;
    if (foreign) {
        error = ForeignFormatMessage(*foreign, path);
    } else if (reader && reader->read(file.bytes(), *this, error)) {
        return 1;
    }
    // No samples, so no size either: nothing can index a missing array.
    ReleaseArrays();
    rows = cols = 0;
    ShowError(error);
    fw::MessageBox("CImage: Can't read data");
    return 0;
}

int CImage::WriteImage(const char* path) {
    const pixmill::formats::ImageFormat* writer = pixmill::formats::WriterFor(this->format);
    if (!writer) return 0;
    std::string error;
    if (writer->write(*this, path, error)) return 1;
    pixmill::formats::ShowError(error);
    return 0;
}
