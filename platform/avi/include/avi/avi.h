#pragma once
// AVI files for the video class: reading any AVI whose video stream FFmpeg
// decodes, as 24-bit bottom-up BGR frames, and writing uncompressed 24-bit
// AVI files with our own RIFF writer.
//
// Reading:
//   std::unique_ptr<avi::File> file;
//   if (avi::FileOpen(file, "clip.avi", avi::OpenMode::Read) == 0) {
//       avi::Stream* stream = nullptr;
//       avi::FileGetStream(*file, stream, avi::kStreamTypeVideo, 0);
//       avi::BitmapInfoHeader wanted = avi::Bitmap24(width, height);
//       auto reader = avi::StreamGetFrameOpen(*stream, wanted);
//       const unsigned char* packed = avi::StreamGetFrame(*reader, 0);  // header + pixels
//   }
//
// Writing:
//   avi::FileOpen(file, "out.avi", avi::OpenMode::Create);
//   avi::StreamInfo info{};  info.type = avi::kStreamTypeVideo;  info.scale = 1;  info.rate = 5;
//   avi::FileCreateStream(*file, stream, info);
//   avi::StreamSetFormat(*stream, 0, &header, sizeof header);
//   avi::StreamWrite(*stream, 0, 1, pixels, bytes, avi::kKeyFrame);
//   file.reset();  // writes the index and the final sizes

#include <cstdint>
#include <memory>

#define AVI_API __attribute__((visibility("default")))

namespace avi {

constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

inline constexpr std::uint32_t kStreamTypeVideo = MakeFourCC('v', 'i', 'd', 's');
inline constexpr std::uint32_t kKeyFrame = 0x10;  // sample flag of StreamWrite

// Results: 0 on success, one of these otherwise.
enum Error : int {
    kOk = 0,
    kErrorOpen = -1,         // the file cannot be opened or created
    kErrorFormat = -2,       // not an AVI file, or no stream of that kind
    kErrorArgument = -3,     // a call the file or stream cannot honour
    kErrorWrite = -4,        // a write failed or the file would exceed the RIFF limit
};

// The 40-byte device-independent bitmap header, as stored in files.
struct BitmapInfoHeader {
    std::uint32_t size;
    std::int32_t width;
    std::int32_t height;  // positive: rows bottom-up
    std::uint16_t planes;
    std::uint16_t bitCount;
    std::uint32_t compression;  // 0: uncompressed
    std::uint32_t sizeImage;
    std::int32_t xPelsPerMeter;
    std::int32_t yPelsPerMeter;
    std::uint32_t clrUsed;
    std::uint32_t clrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// Header of an uncompressed 24-bit bitmap of width x height pixels.
AVI_API BitmapInfoHeader Bitmap24(int width, int height);
// Bytes of one stored row of a 24-bit bitmap: whole 32-bit words.
AVI_API std::int64_t RowBytes24(int width);

// What the file holds (108 bytes).
struct FileInfo {
    std::uint32_t maxBytesPerSecond;
    std::uint32_t flags;
    std::uint32_t caps;
    std::uint32_t streams;
    std::uint32_t suggestedBufferSize;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t scale;
    std::uint32_t rate;  // rate / scale = frames a second
    std::uint32_t length;
    std::uint32_t editCount;
    char fileType[64];
};
static_assert(sizeof(FileInfo) == 108);

// A stream's description (140 bytes): given to FileCreateStream, filled by
// StreamGetInfo.
struct StreamInfo {
    std::uint32_t type;     // kStreamTypeVideo
    std::uint32_t handler;  // compression handler; 0 for none
    std::uint32_t flags;
    std::uint32_t caps;
    std::uint16_t priority;
    std::uint16_t language;
    std::uint32_t scale;
    std::uint32_t rate;
    std::uint32_t start;
    std::uint32_t length;  // number of frames
    std::uint32_t initialFrames;
    std::uint32_t suggestedBufferSize;
    std::uint32_t quality;
    std::uint32_t sampleSize;
    std::int32_t frameLeft, frameTop, frameRight, frameBottom;
    std::uint32_t editCount;
    std::uint32_t formatChangeCount;
    char name[64];
};
static_assert(sizeof(StreamInfo) == 140);

enum class OpenMode { Read, Create };  // Create: write-only, replaces an existing file

struct FileState;
struct ReaderState;

// An open AVI file. Destroying a file opened with Create writes its index and
// final sizes and moves it into place; until then an existing file of that
// name is untouched.
class AVI_API File {
public:
    explicit File(std::shared_ptr<FileState> state);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    FileState& state() const { return *state_; }
    // Writing: finishes the file now; 0 or the error of the final writes.
    int Finish();
    // Writing: drops what was written; an existing file of the name stays as it was.
    void Abort();

private:
    std::shared_ptr<FileState> state_;
};

// A stream of a file; owned by its file and valid as long as the file lives.
class Stream;

// Delivers decoded frames of a video stream; keeps its own hold on the file.
class AVI_API FrameReader {
public:
    explicit FrameReader(std::unique_ptr<ReaderState> state);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    ReaderState& state() const { return *state_; }

private:
    std::unique_ptr<ReaderState> state_;
};

AVI_API int FileOpen(std::unique_ptr<File>& file, const char* path, OpenMode mode);
AVI_API int FileGetInfo(const File& file, FileInfo& info);
// Stream `index` of the given type, counted from 0.
AVI_API int FileGetStream(File& file, Stream*& stream, std::uint32_t type, int index);
AVI_API int FileCreateStream(File& file, Stream*& stream, const StreamInfo& info);

AVI_API int StreamGetInfo(const Stream& stream, StreamInfo& info);
// Writing: the stream format (a BitmapInfoHeader for video), before any frame.
AVI_API int StreamSetFormat(Stream& stream, int position, const void* format, int size);
// Writing: appends `samples` (1) frame of `bytes` bytes at `position`, the
// number of frames written so far.
AVI_API int StreamWrite(Stream& stream, int position, int samples, const void* data, int bytes,
                        std::uint32_t flags);

// Reading: a decoder delivering frames in the format `wanted` (24-bit,
// uncompressed; frames are scaled to its size); null if none can be made.
AVI_API std::unique_ptr<FrameReader> StreamGetFrameOpen(Stream& stream, const BitmapInfoHeader& wanted);
// A packed bitmap: the header, then the pixel rows bottom-up, row stride
// RowBytes24(width). Valid until the next call on the reader; null when frame
// `index` does not exist or cannot be decoded.
AVI_API const unsigned char* StreamGetFrame(FrameReader& reader, int index);

}  // namespace avi
