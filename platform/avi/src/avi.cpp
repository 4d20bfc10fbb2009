/*
 * Each public call is passed on to the FileState or ReaderState behind its handle, so reading and
 * writing differ only in the state that FileOpen picks. Stream calls reach that state through the
 * stream's owner. The state's error codes are returned unchanged, while the frame calls report
 * failure as null.
 */
#include "internal.h"

namespace avi {

BitmapInfoHeader Bitmap24(int width, int height) {
    BitmapInfoHeader header{};
    header.size = sizeof(BitmapInfoHeader);
    header.width = width;
    header.height = height;
    header.planes = 1;
    header.bitCount = 24;
    return header;
}

std::int64_t RowBytes24(int width) {
    // Widened before multiplying so that a large width cannot overflow int. Width 5 gives 120
    // bits, rounded up to 4 words, so 16 bytes for 15 bytes of pixels.
    return (static_cast<std::int64_t>(width) * 24 + 31) / 32 * 4;
}

File::File(std::shared_ptr<FileState> state) : state_(std::move(state)) {}
File::~File() {
    // An error here is lost; call Finish beforehand to learn of it.
    if (state_) state_->Finish();
}
int File::Finish() { return state_->Finish(); }
void File::Abort() { state_->Abort(); }

FrameReader::FrameReader(std::unique_ptr<ReaderState> state) : state_(std::move(state)) {}
FrameReader::~FrameReader() = default;

int FileOpen(std::unique_ptr<File>& file, const char* path, OpenMode mode) {
    // The old file is finished before the new one opens, and stays closed if opening fails.
    file.reset();
    if (!path) return kErrorOpen;
    std::shared_ptr<FileState> state = mode == OpenMode::Read ? OpenForReading(path) : OpenForWriting(path);
    if (!state) return kErrorOpen;
    file = std::make_unique<File>(std::move(state));
    return kOk;
}

int FileGetInfo(const File& file, FileInfo& info) { return file.state().GetInfo(info); }

int FileGetStream(File& file, Stream*& stream, std::uint32_t type, int index) {
    stream = nullptr;
    return file.state().GetStream(stream, type, index);
}

int FileCreateStream(File& file, Stream*& stream, const StreamInfo& info) {
    stream = nullptr;
    return file.state().CreateStream(stream, info);
}

int StreamGetInfo(const Stream& stream, StreamInfo& info) { return stream.owner().GetStreamInfo(info); }

int StreamSetFormat(Stream& stream, int position, const void* format, int size) {
    return stream.owner().SetFormat(position, format, size);
}

int StreamWrite(Stream& stream, int position, int samples, const void* data, int bytes, std::uint32_t flags) {
    return stream.owner().Write(position, samples, data, bytes, flags);
}

std::unique_ptr<FrameReader> StreamGetFrameOpen(Stream& stream, const BitmapInfoHeader& wanted) {
    // A positive width also keeps the row size that the decoder divides by above zero.
    if (wanted.bitCount != 24 || wanted.compression != 0 || wanted.width <= 0 || wanted.height <= 0)
        return nullptr;
    std::unique_ptr<ReaderState> state = stream.owner().OpenReader(wanted);
    if (!state) return nullptr;
    return std::make_unique<FrameReader>(std::move(state));
}

const unsigned char* StreamGetFrame(FrameReader& reader, int index) { return reader.state().Frame(index); }

}  // namespace avi
