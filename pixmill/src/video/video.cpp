// CVideo: opening, stepping through and writing AVI files and MPJ sequences.

#include "pixmill/video.h"
#include "pixmill/settings.h"

#include "pixmill/dib.h"
#include "pixmill/image.h"
#include "video/mpj_frame.h"
#include "video/sequence_files.h"

#include "avi/avi.h"
#include "framework/file.h"
#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

FW_IMPLEMENT_DYNCREATE(CVideo, CObject)

namespace {

using namespace pixmill::video;

constexpr const char* kCantCreateAvi = "create_movie: Can't create AVI file";
constexpr const char* kCantCreateMpj = "read_mpj_image: Can't open file";
constexpr const char* kCantOpen = "OpenMovie: Can't open file";
constexpr const char* kCantOpenAvi = "Can't open AVI file";
constexpr const char* kNoVideoStream = "Can't get video stream";
constexpr const char* kNoDecompressor = "The decompressor is not open";
constexpr const char* kBadHeader = "OpenMovie: Invalid sequence header";
constexpr const char* kUnsupportedType = "OpenMovie: The sequence's pixel type has no frame size";
constexpr const char* kShortSequence = "OpenMovie: The sequence file is shorter than its header says";
constexpr const char* kBadFrameSize = "CVideo: A frame needs at least one row and one column";
constexpr const char* kHugeFrames = "CVideo: The frames are too large";
constexpr const char* kWrongImageSize = "WriteCurrentFrame: The image's size differs from the sequence's";
constexpr const char* kIncomplete = "CVideo: Can't complete the sequence file ";
constexpr const char* kUnknownKind = "OpenMovie: The file is neither an AVI file nor an MPJ sequence";
constexpr const char* kNoFirstFrame = "OpenMovie: Can't decode the first frame of the AVI file";

// fgets keeps at most 255 characters; the rest of a longer header line would be taken for the next
// one.
constexpr int kLineSize = 256;
// Frames of an AVI file bigger than this are refused rather than allocated:
// the file's headers alone decide the size.
constexpr std::int64_t kMaxAviFrameBytes = std::int64_t{1} << 28;
constexpr char kMpjMagic[] = "MP";
constexpr char kRiffMagic[] = "RIFF";

// Bytes of a 24-bit frame of rows x cols (both positive), INT64_MAX when past 64 bits.
std::int64_t AviFrameBytes(int rows, int cols) {
    // Dividing first avoids overflow in the product; rowBytes is above 0 because callers pass
    // positive sizes.
    const std::int64_t rowBytes = avi::RowBytes24(cols);
    return rows > INT64_MAX / rowBytes ? INT64_MAX : rowBytes * rows;
}

// The library's resource limits, checked before a frame is allocated.
bool FramesWithinLimits(int rows, int cols, int color, std::int64_t frameBytes) {
    // Widened before multiplying, because the product of two int sizes can exceed int.
    if (static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(cols) > GetMaxFramePixels()) {
        fw::MessageBox("OpenMovie: The frames exceed the frame pixel limit (PIXMILL_MAX_FRAME_PIXELS)");
        return false;
    }
    // The float samples of the frame image are the largest allocation.
    const unsigned long long sampleBytes = static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(cols) * (color == COLOR_GREY ? 1 : 3) * sizeof(float);
    // Checks both the packed frame and its float image. At 1080 x 1920 the samples take 2073600 *
    // 4 = 8294400 bytes in grey and 24883200 in colour.
    if (static_cast<unsigned long long>(frameBytes) > GetMaxAllocationBytes() || sampleBytes > GetMaxAllocationBytes()) {
        fw::MessageBox("OpenMovie: A frame exceeds the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)");
        return false;
    }
    return true;
}

bool Begins(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Runs before anything is created or closed, so a path that could not be kept in `name` leaves the
// object as it was.
bool PathFits(const char* path) {
    if (path && std::strlen(path) < static_cast<std::size_t>(CVideo::kNameSize)) return true;
    fw::MessageBox(std::string("CVideo: The path is longer than ") + std::to_string(CVideo::kNameSize - 1) +
                   " characters: " + (path ? path : ""));
    return false;
}

// Numbers are not padded: "img", 7 and ".pgm" give "img7.pgm". The number is 64-bit because a
// frame index plus a start offset can exceed int.
std::string NumberedName(const char* prefix, long long n, const char* suffix) {
    return std::string(prefix ? prefix : "") + std::to_string(n) + (suffix ? suffix : "");
}

}  // namespace

// The empty state: VIDEO_NONE means that nothing is open. The object owns frame_image and dib,
// though the bitmap's bits may belong to the decoder while dibBorrowsFrame_ is set. avi_stream
// only points into avi_file. `file` is owned when reading, but is pending_'s stream when writing.
CVideo::CVideo()
    : rows(0), cols(0), frames(0), format(VIDEO_NONE), type(0), color(0), frame_bytes(0), frame_image(nullptr),
      dib(nullptr), file(nullptr), current(0), name{}, avi_stream(nullptr) {}

// Creates a sequence for writing. A constructor has no return value, so failure shows in `format`:
// it stays VIDEO_NONE unless every step worked, and WriteVideo and MakeTemporary test for that.
CVideo::CVideo(const char* path, int nrows, int ncols, int nframes, int fmt, int ptype, int pcolor) : CVideo() {
    if (!PathFits(path)) return;
    std::int64_t frameSize = 0;
    if (fmt == VIDEO_AVI || fmt == VIDEO_MPJ) {
        if (nrows <= 0 || ncols <= 0) {
            fw::MessageBox(kBadFrameSize);
            return;
        }
        frameSize = fmt == VIDEO_AVI ? AviFrameBytes(nrows, ncols) : MpjFrameBytes(nrows, ncols, ptype, pcolor);
        // frame_bytes is an int, so a larger frame is refused here. The -1 of an undefined pixel
        // type passes this test and becomes 0 further down.
        if (frameSize > INT_MAX) {
            fw::MessageBox(kHugeFrames);
            return;
        }
    }
    if (fmt == VIDEO_AVI) {
        // Kept in a local until the stream is complete, so a failure leaves avi_file empty and the
        // destructor has nothing to finish.
        std::unique_ptr<avi::File> created;
        if (avi::FileOpen(created, path, avi::OpenMode::Create) != avi::kOk) {
            fw::MessageBox(kCantCreateAvi);
            return;
        }
        avi::StreamInfo info{};
        info.type = avi::kStreamTypeVideo;
        // The frame rate is rate divided by scale, here 5 frames per second.
        info.scale = 1;
        info.rate = 5;
        avi::Stream* stream = nullptr;
        // Needed only for its header, which gives the stream its 24-bit frame format.
        const CDib bitmap(ncols, nrows, 24);
        if (avi::FileCreateStream(*created, stream, info) != avi::kOk || !bitmap.header ||
            avi::StreamSetFormat(*stream, 0, bitmap.header, sizeof(avi::BitmapInfoHeader)) != avi::kOk) {
            created->Abort();
            fw::MessageBox(kCantCreateAvi);
            return;
        }
        avi_file = std::move(created);
        avi_stream = stream;
    } else if (fmt == VIDEO_MPJ) {
        auto pending = std::make_unique<CFile>();
        if (!pending->Open(path, CFile::modeCreate | CFile::modeWrite)) {
            fw::MessageBox(kCantCreateMpj);
            return;
        }
        pending_ = std::move(pending);
        // A borrowed pointer: pending_ closes this stream, so CloseVideo must not call fclose on
        // it while writing.
        file = pending_->GetStream();
        // The header that OpenMpj reads back: magic, then rows, columns and frames, then pixel
        // type, then colour flag. The frame count is written now and not corrected later, so the
        // caller has to write exactly nframes frames; OpenMpj refuses a file that holds fewer.
        std::fprintf(file, "MP\n%d %d %d\n%d\n%d\n", nrows, ncols, nframes, ptype, pcolor);
        // A pixel type without a frame size stores nothing for its frames.
        frame_bytes = frameSize > 0 ? static_cast<int>(frameSize) : 0;
    }
    // Reached only once the file exists, so these fields never describe a sequence that could not
    // be created.
    rows = nrows;
    cols = ncols;
    frames = nframes;
    format = fmt;
    type = ptype;
    color = pcolor;
    current = 0;
    frame_image = new CImage(nrows, ncols, pcolor, FORMAT_MPJ, ptype);
    SetName(path);
}

// Destroying a writer completes its file. Code that wants to drop the output calls Discard first.
CVideo::~CVideo() {
    CloseVideo();
    ReleaseFrame();
}

bool CVideo::SetName(const char* path) {
    if (!path || std::strlen(path) >= sizeof name) return false;
    // memmove, because the path may be `name` itself and the two areas then overlap.
    std::memmove(name, path, std::strlen(path) + 1);
    return true;
}

// An AVI file is open in both modes; only reading has a frame_reader, so its absence marks a
// writer.
bool CVideo::IsWriting() const { return pending_ != nullptr || (avi_file && !frame_reader); }

void CVideo::ReleaseFrame() {
    if (dib && dibBorrowsFrame_) dib->bits = nullptr;  // the decoder's buffer, not the bitmap's
    dibBorrowsFrame_ = false;
    delete dib;
    dib = nullptr;
    delete frame_image;
    frame_image = nullptr;
}

// Gives the bitmap its own copy of bits that lie in the decoder's buffer. It has to run while the
// decoder still exists; afterwards ReleaseFrame lets the bitmap free them as usual.
void CVideo::KeepFrameBits() {
    if (!dib || !dibBorrowsFrame_) return;
    auto* own = new std::uint8_t[static_cast<std::size_t>(dib->imageSize)];
    std::memcpy(own, dib->bits, static_cast<std::size_t>(dib->imageSize));
    dib->bits = own;
    dibBorrowsFrame_ = false;
}

// Abandons unfinished output and then closes. Both writers are aborted and reset first, because
// CloseVideo would otherwise finish them. On a sequence open for reading it is a plain close, and
// it may follow a CloseVideo that failed.
void CVideo::Discard() {
    if (pending_) {
        pending_->Abort();
        pending_.reset();
        file = nullptr;
    }
    if (avi_file && !frame_reader) {
        avi_file->Abort();
        avi_stream = nullptr;
        avi_file.reset();
    }
    CloseVideo();
}

// Ends reading or writing and returns 0 when the output could not be completed. frame_image and
// dib stay, so the last frame can still be shown, but GetFrame returns 0 until the next OpenVideo.
// Calling it again does nothing and returns 1.
int CVideo::CloseVideo() {
    int result = 1;
    // The bitmap keeps the last frame after the decoder has gone.
    KeepFrameBits();
    // The decoder goes before the file it reads from, and avi_stream is cleared before the file
    // that owns it is reset.
    frame_reader.reset();
    avi_stream = nullptr;
    if (avi_file) {
        if (avi_file->Finish() != avi::kOk) {
            fw::MessageBox(std::string(kIncomplete) + name);
            result = 0;
        }
        avi_file.reset();
    }
    avi_info.reset();
    if (pending_) {
        // After a failed write the output is dropped, and the test below skips Close so that a
        // truncated sequence is not put in place.
        if (writeFailed_) pending_->Abort();
        if (writeFailed_ || !pending_->Close()) {
            fw::MessageBox(std::string(kIncomplete) + name);
            result = 0;
        }
        pending_.reset();
        file = nullptr;
    } else if (file) {
        // Without pending_ the stream came from fopen in OpenMpj and is closed here.
        std::fclose(file);
        file = nullptr;
    }
    writeFailed_ = false;
    return result;
}

// Tests the file before it gives up the current sequence, so a missing or unknown file leaves the
// open one usable. After that point a failure leaves the object closed with VIDEO_NONE.
int CVideo::OpenVideo(const char* path) {
    if (!PathFits(path)) return 0;
    const std::string opened = path;  // `path` may be `name` itself
    std::FILE* probe = std::fopen(opened.c_str(), "rb");
    if (!probe) {
        fw::MessageBox(kCantOpen);
        return 0;
    }
    char line[kLineSize] = {};
    // An empty or unreadable file leaves an empty line, which matches neither magic.
    if (!std::fgets(line, sizeof line, probe)) line[0] = '\0';
    std::fclose(probe);
    // The content decides, not the extension: MakeTemporary gives MPJ sequences names ending in
    // ".avi" as well.
    const bool isAvi = Begins(line, kRiffMagic);
    if (!isAvi && !Begins(line, kMpjMagic)) {
        fw::MessageBox(kUnknownKind);
        return 0;
    }

    // A sequence open before is finished and closed first.
    CloseVideo();
    ReleaseFrame();
    format = VIDEO_NONE;
    const int opened_ok = isAvi ? OpenAvi(opened.c_str()) : OpenMpj(opened.c_str());
    if (!opened_ok) {
        // The open functions return at the first failure without tidying up; whatever they had
        // opened or allocated is released here.
        CloseVideo();
        ReleaseFrame();
        format = VIDEO_NONE;
        return 0;
    }
    SetName(opened.c_str());
    return 1;
}

// Each step needs the one before: file, stream, frame size, decoder, first frame, bitmap, samples.
// It returns 0 at the first that fails and leaves the clean-up to OpenVideo.
int CVideo::OpenAvi(const char* path) {
    if (avi::FileOpen(avi_file, path, avi::OpenMode::Read) != avi::kOk) {
        fw::MessageBox(kCantOpenAvi);
        return 0;
    }
    if (avi::FileGetStream(*avi_file, avi_stream, avi::kStreamTypeVideo, 0) != avi::kOk) {
        fw::MessageBox(kNoVideoStream);
        return 0;
    }
    avi_info = std::make_unique<avi::FileInfo>();
    avi::FileGetInfo(*avi_file, *avi_info);
    rows = static_cast<int>(avi_info->height);
    cols = static_cast<int>(avi_info->width);
    // Sizes of 0 or less skip this check and get no decoder below, so they end in the
    // "decompressor" message.
    if (rows > 0 && cols > 0 && !FramesWithinLimits(rows, cols, COLOR_RGB, AviFrameBytes(rows, cols))) {
        avi_stream = nullptr;
        return 0;
    }
    // Nothing is allocated for the frame until the file has shown it holds one.
    if (rows > 0 && cols > 0 && AviFrameBytes(rows, cols) <= kMaxAviFrameBytes)
        frame_reader = avi::StreamGetFrameOpen(*avi_stream, avi::Bitmap24(cols, rows));
    // Also covers frames that were empty or above kMaxAviFrameBytes, for which no decoder was
    // requested.
    if (!frame_reader) {
        avi_stream = nullptr;
        fw::MessageBox(kNoDecompressor);
        return 0;
    }
    avi::StreamInfo stream{};
    avi::StreamGetInfo(*avi_stream, stream);
    frames = static_cast<int>(stream.length);
    // Decoding frame 0 first shows that the file really holds a picture before the bitmap and
    // samples are allocated.
    const unsigned char* packed = avi::StreamGetFrame(*frame_reader, 0);
    if (!packed) {
        fw::MessageBox(kNoFirstFrame);
        return 0;
    }
    dib = new CDib(cols, rows, 24);
    if (!dib->header) return 0;
    UseFrameBits(packed);
    type = PIXEL_UINT8;
    format = VIDEO_AVI;
    frame_image = new CImage;
    int r = 0, c = 0, col = 0;
    float** samples = dib->MakeFloatImage(&r, &c, &col);
    if (!samples) return 0;
    // The samples now belong to frame_image; LoadAviFrame fills the same buffer again for every
    // later frame instead of allocating.
    frame_image->data = samples;
    frame_image->rows = r;
    frame_image->cols = c;
    frame_image->color = col;
    color = col;
    return 1;
}

// Points the bitmap at a decoded frame without copying it. The frame starts with its bitmap
// header, whose first four bytes give the header's own size; with 40 there, the pixels begin at
// packed + 40.
void CVideo::UseFrameBits(const unsigned char* packed) {
    std::uint32_t headerSize;
    std::memcpy(&headerSize, packed, sizeof headerSize);
    // Frees the bits only when the bitmap owns them; from the second frame on they are the
    // decoder's.
    if (!dibBorrowsFrame_) delete[] dib->bits;
    dib->bits = const_cast<std::uint8_t*>(packed + headerSize);
    dibBorrowsFrame_ = true;
}

// Reads the four header lines, checks them against the file's real length and loads frame 0. The
// fields of the object are set only after every header check has passed.
int CVideo::OpenMpj(const char* path) {
    file = std::fopen(path, "rb");
    if (!file) {
        fw::MessageBox(kCantOpen);
        return 0;
    }
    char line[4][kLineSize];
    // A missing line becomes empty, so the sscanf calls below fail and the header is refused. The
    // first line is not parsed, since OpenVideo has already matched the magic.
    for (auto& l : line)
        if (!std::fgets(l, kLineSize, file)) l[0] = '\0';
    int r = 0, c = 0, n = 0, t = 0, col = 0;
    if (std::sscanf(line[1], "%d %d %d", &r, &c, &n) != 3 || std::sscanf(line[2], "%d", &t) != 1 ||
        std::sscanf(line[3], "%d", &col) != 1 || r <= 0 || c <= 0 || n < 0 || (col != COLOR_GREY && col != COLOR_RGB)) {
        fw::MessageBox(kBadHeader);
        return 0;
    }
    const std::int64_t frameSize = MpjFrameBytes(r, c, t, col);
    if (frameSize < 0) {
        fw::MessageBox(kUnsupportedType);
        return 0;
    }
    if (!FramesWithinLimits(r, c, col, frameSize)) return 0;
    // Frames are found from the end of the file: all of them must be there,
    // unless frames of this kind store nothing (colour frames not of bytes).
    const bool stored = MpjFrameHasSamples(t, col);
    // The position right after the header; it serves to measure the frame data and to return to
    // frame 0.
    const long long dataStart = ftello(file);
    long long end = -1;
    if (dataStart >= 0 && fseeko(file, 0, SEEK_END) == 0) end = ftello(file);
    // Without frame data only the header sizes the frame image: bound it as an AVI frame is bounded.
    const bool backed = stored && n > 0;
    // Two bounds: a frame has to fit the int frame_bytes, and one with no data behind it may take
    // at most 2^28 bytes, so that a short header alone can't demand a huge image.
    const bool huge = frameSize > INT_MAX || (!backed && frameSize > kMaxAviFrameBytes);
    // `huge` comes first, which keeps frameSize * n within 64 bits as both factors then fit int.
    // For 2 x 3 samples of type 7 and 4 frames, 12 * 4 = 48 bytes must follow the header. The
    // final seek undoes the jump to the end, so the next read starts at frame 0.
    if (huge || end < dataStart || (stored && end - dataStart < frameSize * n) ||
        fseeko(file, dataStart, SEEK_SET) != 0) {
        fw::MessageBox(huge ? kHugeFrames : kShortSequence);
        return 0;
    }
    rows = r;
    cols = c;
    frames = n;
    type = t;
    color = col;
    frame_bytes = static_cast<int>(frameSize);
    format = VIDEO_MPJ;
    frame_image = new CImage(rows, cols, color, FORMAT_MPJ, type);
    if (!frame_image->data) return 0;
    read_mpj_frame(frame_image);
    RebuildMpjDib(nullptr, 0);
    return 1;
}

// The bitmap is made anew from frame_image for each frame and always owns its bits here. A table
// selects the constructor that maps samples through it; without one the pixel type decides the
// mode.
void CVideo::RebuildMpjDib(const int* table, int tableSize) {
    delete dib;
    dib = table ? new CDib(frame_image, table, tableSize) : new CDib(frame_image, frame_image->type == PIXEL_UINT8 ? 0 : 1);
}

// Overwrites the existing samples and bitmap with the frame. `current` moves only when decoding
// worked, so after a failure it still names the frame shown.
int CVideo::LoadAviFrame(int index) {
    if (!frame_reader || !dib || !frame_image || index < 0 || index >= frames) return 0;
    const unsigned char* packed = avi::StreamGetFrame(*frame_reader, index);
    if (!packed) return 0;
    UseFrameBits(packed);
    dib->MakeKnownFloatImage(frame_image->data, color);
    current = index;
    return 1;
}

int CVideo::LoadMpjFrame(int index, const int* table, int tableSize) {
    // A writer also has `file` set, and seeking in it would misplace the frames still to be
    // written.
    if (!file || IsWriting() || !frame_image || index < 0 || index >= frames) return 0;
    current = index;
    if (MpjFrameHasSamples(type, color)) {
        // Counts back from the end of the file, so the header's length need not be kept. With 4
        // frames of 12 bytes, frame 1 starts (4 - 1) * 12 = 36 bytes before the end. The product
        // is 64-bit because long sequences pass 2 GB.
        const long long back = static_cast<long long>(frames - index) * frame_bytes;
        if (fseeko(file, -back, SEEK_END) != 0) return 0;
        read_mpj_frame(frame_image);
    }
    RebuildMpjDib(table, tableSize);
    return 1;
}

// The colour table applies to MPJ sequences only; AVI frames ignore it.
int CVideo::GetFrame(int index, const int* table, int tableSize) {
    if (format == VIDEO_AVI) return LoadAviFrame(index);
    if (format == VIDEO_MPJ) return LoadMpjFrame(index, table, tableSize);
    return 0;
}

int CVideo::GetNextFrame(const int* table, int tableSize) {
    if (frames <= 0) return 0;
    // Wraps to frame 0 after the last, and also when `current` lies outside the sequence.
    const int next = current + 1 >= frames || current + 1 < 0 ? 0 : current + 1;
    return GetFrame(next, table, tableSize);
}

int CVideo::GetPreviousFrame(const int* table, int tableSize) {
    if (frames <= 0) return 0;
    // The mirror of GetNextFrame: from frame 0, or from a position outside the sequence, it goes
    // to the last frame.
    const int previous = current - 1 < 0 || current - 1 >= frames ? frames - 1 : current - 1;
    return GetFrame(previous, table, tableSize);
}

// Reads from the stream's present position, so the caller has to seek first. The image must match
// the sequence in rows, columns and colour, because the decoder fills it by its own dimensions.
int CVideo::read_mpj_frame(CImage* image) {
    if (!file || !image || !image->data || image->rows != rows || image->cols != cols || image->color != color)
        return 0;
    // Frames that store nothing count as read; the image keeps its samples.
    if (!MpjFrameHasSamples(type, color)) return 1;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frame_bytes));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    DecodeMpjFrame(bytes.data(), got, type, color, *image);
    return 1;
}

// Appends at the stream's position, so frames must arrive in order.
int CVideo::write_mpj_frame(const CImage* image) {
    if (!file || !image || !image->data || image->rows != rows || image->cols != cols || image->color != color)
        return 0;
    if (!MpjFrameHasSamples(type, color)) return 1;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frame_bytes));
    EncodeMpjFrame(*image, type, color, bytes.data());
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        // Remembered until the sequence is closed: CloseVideo then drops the whole file even if
        // later writes succeed.
        writeFailed_ = true;
        return 0;
    }
    return 1;
}

// Converts the image where needed and appends it as the next frame. The size has to match the
// sequence; the colour need not. The caller's image is not changed.
int CVideo::WriteCurrentFrame(const CImage* image) {
    if (!image || !IsWriting()) return 0;
    if (image->rows != rows || image->cols != cols) {
        fw::MessageBox(kWrongImageSize);
        return 0;
    }
    if (format == VIDEO_AVI) {
        // The stream was created with 24 bits a pixel, so a grey image is turned into a colour one
        // first.
        std::unique_ptr<CImage> colour(image->color == COLOR_GREY ? image->MakeColor(0) : new CImage(image));
        if (!colour || !colour->data) return 0;
        const CDib bitmap(colour.get(), 0);
        if (!bitmap.bits || bitmap.imageSize <= 0) return 0;
        // For an AVI writer `current` is the number of the next frame and advances only after a
        // successful write. An MPJ writer leaves it alone, as the file position keeps the order.
        if (avi::StreamWrite(*avi_stream, current, 1, bitmap.bits, bitmap.imageSize, avi::kKeyFrame) != avi::kOk)
            return 0;
        ++current;
        return 1;
    }
    if (format == VIDEO_MPJ) {
        std::unique_ptr<CImage> converted;
        if (image->color == COLOR_RGB && color == COLOR_GREY)
            converted.reset(image->MakeGray());
        else if (image->color == COLOR_GREY && color == COLOR_RGB)
            converted.reset(image->MakeColor(0));
        else
            converted.reset(new CImage(image));
        // MakeGray and MakeColor may return null; the frame is refused then.
        if (!converted) return 0;
        return write_mpj_frame(converted.get());
    }
    return 0;
}

// Saves the sequence under another path, converting between AVI and MPJ as needed. Returns 0 on
// failure. When frames are converted, this object reopens its own file and ends up closed.
int CVideo::WriteVideo(const char* path, int fmt, int pcolor, int normalize, int ptype) {
    if (!path || name[0] == '\0') return 0;
    // Output still being written has to be completed before it can be read back from `name`.
    if (IsWriting() && !CloseVideo()) return 0;
    // From AVI to AVI the bytes are copied as they are, so pcolor, normalize and ptype have no
    // effect.
    if (format == VIDEO_AVI && fmt == VIDEO_AVI) {
        if (CopyFile(name, path)) return 1;
        fw::MessageBox(std::string("WriteVideo: Can't copy ") + name + " to " + path);
        return 0;
    }
    if (fmt != VIDEO_AVI && fmt != VIDEO_MPJ) return 0;
    const std::string source = name;
    CVideo out(path, rows, cols, frames, fmt, ptype, pcolor);
    if (out.format != fmt) return 0;
    // Without Discard the destructor of `out` would complete a sequence that has no frames.
    if (!OpenVideo(source.c_str())) {
        out.Discard();
        return 0;
    }
    // Positioned on the last frame, so that the first step wraps to frame 0.
    bool ok = frames == 0 || GetFrame(frames - 1) != 0;
    for (int i = 0; ok && i < frames; ++i) {
        ok = GetNextFrame() != 0;
        if (!ok) break;
        // Scales each grey frame to 0..255 on its own, in this object's frame_image; the source
        // file is not changed.
        if (color == COLOR_GREY && pcolor == COLOR_GREY && normalize) frame_image->Normalize(0.0f, 255.0f);
        ok = out.WriteCurrentFrame(frame_image) != 0;
    }
    CloseVideo();
    if (!ok) {
        out.Discard();
        return 0;
    }
    // The output counts as written only if closing it also succeeds.
    return out.CloseVideo();
}

// Writes each frame to its own numbered file; with start 10, frame 3 goes to number 13. A frame
// that can't be read is skipped and its number stays unused. The copy carries the requested format
// and type, so frame_image keeps its own.
void CVideo::ImagesFromVideo(const char* prefix, int start, const char* suffix, int fmt, int ptype) {
    if (name[0] == '\0') return;
    const std::string source = name;
    if (!OpenVideo(source.c_str())) return;
    for (int i = 0; i < frames; ++i) {
        if (!GetFrame(i)) continue;
        CImage copy(frame_image);
        copy.format = fmt;
        copy.type = ptype;
        copy.WriteImage(NumberedName(prefix, static_cast<long long>(i) + start, suffix).c_str());
    }
}

// Creates a writer on a fresh temporary path; null on failure. The caller passes the result to
// FinishTemporary, which decides whether the file stays.
std::unique_ptr<CVideo> CVideo::MakeTemporary(int nrows, int ncols, int nframes, int fmt, int ptype, int pcolor) {
    const std::string path = MakeTemporarySequencePath();
    if (path.empty()) return nullptr;
    auto video = std::make_unique<CVideo>(path.c_str(), nrows, ncols, nframes, fmt, ptype, pcolor);
    if (video->format != fmt) {
        // The path already exists as an empty file, so it is removed when the writer could not be
        // set up.
        std::remove(path.c_str());
        return nullptr;
    }
    return video;
}

// Keeps the sequence only if all frames were written and closing worked; otherwise the output and
// its file are removed. A sequence that is returned is closed, and the caller owns it and has to
// open it before reading. `video` must not be null.
CVideo* CVideo::FinishTemporary(std::unique_ptr<CVideo> video, bool ok) {
    if (ok && video->CloseVideo()) return video.release();
    video->Discard();
    std::remove(video->name);
    return nullptr;
}

// Copies a window of the frames first..last, both included, into a new temporary sequence: 2 to 4
// gives 3 frames. It works on its own file by name, so this object is reopened and closed again at
// the end. The caller owns the result.
CVideo* CVideo::Extract(int first, int last, int top_row, int left_col, int nrows, int ncols) {
    if (name[0] == '\0') return nullptr;
    const std::string source = name;
    if (!OpenVideo(source.c_str())) return nullptr;
    if (first < 0 || last < first || last >= frames) {
        fw::MessageBox("Extract: The frames must lie within the sequence");
        CloseVideo();
        return nullptr;
    }
    std::unique_ptr<CVideo> out = MakeTemporary(nrows, ncols, last - first + 1, format, type, color);
    bool ok = out != nullptr;
    for (int i = first; ok && i <= last; ++i) {
        ok = GetFrame(i) != 0;
        std::unique_ptr<CImage> piece(ok ? frame_image->Extract(top_row, left_col, nrows, ncols) : nullptr);
        // A null piece or a failed write ends the loop, and FinishTemporary then removes the
        // partial file.
        ok = piece && out->WriteCurrentFrame(piece.get());
    }
    CloseVideo();
    return out ? FinishTemporary(std::move(out), ok) : nullptr;
}

CVideo* CVideo::Reduce(int factor, int method) {
    if (name[0] == '\0') return nullptr;
    if (factor < 1) {
        fw::MessageBox("Reduce: The factor must be at least 1");
        return nullptr;
    }
    const std::string source = name;
    if (!OpenVideo(source.c_str())) return nullptr;
    // Whole-number division: 100 rows by a factor of 3 give 33, and the reduced images must have
    // that size or WriteCurrentFrame refuses them. A factor above the rows or columns gives 0,
    // which the constructor rejects.
    std::unique_ptr<CVideo> out = MakeTemporary(rows / factor, cols / factor, frames, format, type, color);
    bool ok = out != nullptr;
    for (int i = 0; ok && i < frames; ++i) {
        ok = GetFrame(i) != 0;
        std::unique_ptr<CImage> reduced(ok ? frame_image->Reduce(factor, method) : nullptr);
        ok = reduced && out->WriteCurrentFrame(reduced.get());
    }
    CloseVideo();
    return out ? FinishTemporary(std::move(out), ok) : nullptr;
}

CVideo* CVideo::Superpose(const char* path) {
    if (name[0] == '\0' || !path) return nullptr;
    const std::string source = name;
    if (!OpenVideo(source.c_str())) return nullptr;
    CVideo second;
    if (!second.OpenVideo(path)) {
        CloseVideo();
        return nullptr;
    }
    // `second` may be longer, and its extra frames are ignored. On this early return its
    // destructor closes it.
    if (second.frames < frames || second.rows != rows || second.cols != cols) {
        fw::MessageBox("Superpose: The second sequence needs at least as many frames of the same size");
        CloseVideo();
        return nullptr;
    }
    std::unique_ptr<CVideo> out = MakeTemporary(rows, cols, frames, format, type, color);
    bool ok = out != nullptr;
    for (int i = 0; ok && i < frames; ++i) {
        // Both sequences move in step by index, so frame i is always combined with frame i.
        ok = GetFrame(i) && second.GetFrame(i);
        std::unique_ptr<CImage> both(ok ? frame_image->Superpose(second.frame_image) : nullptr);
        ok = both && out->WriteCurrentFrame(both.get());
    }
    CloseVideo();
    second.CloseVideo();
    return out ? FinishTemporary(std::move(out), ok) : nullptr;
}

CVideo* VideoFromImages(const char* prefix, int first, int last, const char* suffix) {
    // Computed in 64 bits, since last - first can exceed int when first is negative.
    const long long count = static_cast<long long>(last) - first + 1;
    if (count < 1) {
        fw::MessageBox("VideoFromImages: The last image number is below the first");
        return nullptr;
    }
    CImage image;
    // The first image fixes the size, pixel type and colour of the sequence.
    if (!image.ReadImage(NumberedName(prefix, first, suffix).c_str())) return nullptr;
    std::unique_ptr<CVideo> out =
        CVideo::MakeTemporary(image.rows, image.cols, static_cast<int>(count), VIDEO_MPJ, image.type, image.color);
    bool ok = out != nullptr;
    // Starts at the first image again, so it is read twice, this time to be written. A later image
    // of another size stops the loop and the sequence is removed; one of another colour is
    // converted.
    for (long long n = first; ok && n <= last; ++n) {
        ok = image.ReadImage(NumberedName(prefix, n, suffix).c_str()) && out->WriteCurrentFrame(&image);
    }
    return out ? CVideo::FinishTemporary(std::move(out), ok) : nullptr;
}
