// Uncompressed AVI files written chunk by chunk: the headers are reserved at
// the start, the frames appended to the 'movi' list, and the index and the
// final sizes written when the file is finished.

#include "internal.h"

#include "framework/file.h"

#include <cstring>
#include <limits>
#include <vector>

namespace avi {
namespace {

constexpr std::uint32_t kRiff = MakeFourCC('R', 'I', 'F', 'F');
constexpr std::uint32_t kList = MakeFourCC('L', 'I', 'S', 'T');
constexpr std::uint32_t kAviForm = MakeFourCC('A', 'V', 'I', ' ');
constexpr std::uint32_t kHdrl = MakeFourCC('h', 'd', 'r', 'l');
constexpr std::uint32_t kAvih = MakeFourCC('a', 'v', 'i', 'h');
constexpr std::uint32_t kStrl = MakeFourCC('s', 't', 'r', 'l');
constexpr std::uint32_t kStrh = MakeFourCC('s', 't', 'r', 'h');
constexpr std::uint32_t kStrf = MakeFourCC('s', 't', 'r', 'f');
constexpr std::uint32_t kMovi = MakeFourCC('m', 'o', 'v', 'i');
constexpr std::uint32_t kIdx1 = MakeFourCC('i', 'd', 'x', '1');
constexpr std::uint32_t kFrameChunk = MakeFourCC('0', '0', 'd', 'b');  // stream 0, uncompressed bitmap

constexpr std::uint32_t kHasIndex = 0x10;  // main header flag
constexpr std::uint32_t kMainHeaderSize = 56;
constexpr std::uint32_t kStreamHeaderSize = 56;
constexpr std::uint32_t kIndexEntrySize = 16;
// RIFF and chunk sizes are 32-bit fields, so Write keeps the whole file, index included, within
// this many bytes.
constexpr std::uint64_t kRiffLimit = std::numeric_limits<std::uint32_t>::max();

// Integers are stored low byte first by shifting, whatever the host's own order: 56 becomes 38 00
// 00 00 in hex. Memory passed to raw is copied as it lies, so its layout must already be the one
// the file needs.
class ByteSink {
public:
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void u16(std::uint16_t v) {
        bytes_.push_back(static_cast<unsigned char>(v));
        bytes_.push_back(static_cast<unsigned char>(v >> 8));
    }
    void raw(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    void pad() {
        if (bytes_.size() % 2) bytes_.push_back(0);
    }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

struct IndexEntry {
    std::uint32_t flags;
    std::uint32_t offset;  // from the 'movi' identifier
    std::uint32_t size;
};

class WriteState final : public FileState {
public:
    bool Open(const char* path) { return file_.Open(path, CFile::modeCreate | CFile::modeWrite); }

    // Dropping the state finishes the file as an explicit Finish would, but the result is lost. A
    // caller that wants to discard the file must call Abort first.
    ~WriteState() override { Finish(); }

    int GetInfo(FileInfo& info) const override {
        info = FileInfo{};
        info.streams = haveStream_ ? 1 : 0;
        info.width = static_cast<std::uint32_t>(format_.width);
        info.height = static_cast<std::uint32_t>(format_.height);
        info.scale = stream_.scale;
        info.rate = stream_.rate;
        info.length = static_cast<std::uint32_t>(index_.size());
        return kOk;
    }
    int GetStream(Stream*& stream, std::uint32_t type, int index) override {
        if (!haveStream_ || index != 0 || type != stream_.type) return kErrorFormat;
        stream = handle_.get();
        return kOk;
    }
    int CreateStream(Stream*& stream, const StreamInfo& info) override {
        // One video stream: all the video class writes.
        if (haveStream_ || finished_ || info.type != kStreamTypeVideo || info.scale == 0 || info.rate == 0)
            return kErrorArgument;
        stream_ = info;
        haveStream_ = true;
        handle_ = std::make_unique<Stream>(*this);
        stream = handle_.get();
        return kOk;
    }
    // The length and buffer size reflect the frames accepted so far, replacing whatever the caller
    // put in those fields at creation.
    int GetStreamInfo(StreamInfo& info) const override {
        info = stream_;
        info.length = static_cast<std::uint32_t>(index_.size());
        info.suggestedBufferSize = largestFrame_;
        return kOk;
    }
    // Only a bare header is taken, with no colour table after it. It may be set again until the
    // first frame, because that frame fixes the reserved header.
    int SetFormat(int position, const void* format, int size) override {
        if (!format || position != 0 || size != static_cast<int>(sizeof(BitmapInfoHeader)) || headerWritten_ ||
            finished_)
            return kErrorArgument;
        std::memcpy(&format_, format, sizeof format_);
        haveFormat_ = true;
        return kOk;
    }
    // Frames arrive one at a time and in order: with three written, only position 3 is accepted.
    // Refused arguments change nothing, but a failed write or a full file sets failed_, after
    // which further writes get kErrorArgument and Finish discards the file.
    int Write(int position, int samples, const void* data, int bytes, std::uint32_t flags) override {
        if (!haveStream_ || !haveFormat_ || finished_ || failed_ || samples != 1 || bytes < 0 || (!data && bytes) ||
            position != static_cast<int>(index_.size()))
            return kErrorArgument;
        if (!headerWritten_ && !WriteHeader()) return Fail();
        // Chunks start on even offsets, so an odd frame takes a padding byte: 5 bytes of data use
        // 8 + 5 + 1 = 14. The size field and the index still say 5.
        const std::uint64_t chunk = 8 + static_cast<std::uint64_t>(bytes) + (bytes % 2);
        // Room for the index with this frame in it: after two frames, the third needs 3 * 16 + 8 =
        // 56 bytes. Checking it now means that Finish cannot pass the limit.
        const std::uint64_t indexAfter = (index_.size() + 1) * kIndexEntrySize + 8;
        if (position_ + chunk + indexAfter > kRiffLimit) return Fail();
        // Must come before position_ advances, so that the offset names the chunk's header; the
        // first frame gets 4, just after the identifier. If the write below fails, the extra entry
        // never reaches the file, because failed_ stops Finish.
        index_.push_back({flags & kKeyFrame, static_cast<std::uint32_t>(position_ - moviIdentifier_),
                          static_cast<std::uint32_t>(bytes)});
        ByteSink head;
        head.u32(kFrameChunk);
        head.u32(static_cast<std::uint32_t>(bytes));
        static const unsigned char zero = 0;
        if (!file_.Write(head.bytes().data(), head.bytes().size()) || !file_.Write(data, bytes) ||
            (bytes % 2 && !file_.Write(&zero, 1)))
            return Fail();
        position_ += chunk;
        if (static_cast<std::uint32_t>(bytes) > largestFrame_) largestFrame_ = static_cast<std::uint32_t>(bytes);
        return kOk;
    }
    std::unique_ptr<ReaderState> OpenReader(const BitmapInfoHeader&) override { return nullptr; }

    // Later calls return the stored result, so the destructor may follow an explicit Finish. The
    // index goes after the last frame, then the header is written again over the reserved one with
    // the real sizes. A stream with a format but no frames still gives a file, with an empty
    // index.
    int Finish() override {
        if (finished_) return result_;
        finished_ = true;
        if (failed_ || (!headerWritten_ && !WriteHeader())) {
            file_.Abort();
            return result_ = kErrorWrite;
        }
        ByteSink index;
        index.u32(kIdx1);
        index.u32(static_cast<std::uint32_t>(index_.size() * kIndexEntrySize));
        for (const IndexEntry& entry : index_) {
            index.u32(kFrameChunk);
            index.u32(entry.flags);
            index.u32(entry.offset);
            index.u32(entry.size);
        }
        // The list ends where the index begins; the index counts towards the RIFF size but not
        // towards the list's.
        const std::uint64_t moviEnd = position_;
        const std::uint64_t fileEnd = position_ + index.bytes().size();
        bool ok = file_.Write(index.bytes().data(), index.bytes().size());
        const std::vector<unsigned char> header = Header(fileEnd, moviEnd);
        // The first failure skips the remaining steps, so Close puts the file in place only after
        // the index and the final header were accepted.
        ok = ok && file_.Seek(0) && file_.Write(header.data(), header.size()) && file_.Close();
        if (!ok) file_.Abort();
        return result_ = ok ? kOk : kErrorWrite;
    }

    // Does nothing after Finish, so a completed file stays. Otherwise finished_ keeps the
    // destructor from writing anything more.
    void Abort() override {
        if (finished_) return;
        finished_ = true;
        result_ = kErrorWrite;
        file_.Abort();
    }

private:
    int Fail() {
        failed_ = true;
        return kErrorWrite;
    }

    // Runs at the first frame, or from Finish when there was none. The header ends with the 'movi'
    // identifier, hence the 4 bytes subtracted to find the base of the index offsets.
    bool WriteHeader() {
        if (!haveStream_ || !haveFormat_) return false;
        const std::vector<unsigned char> header = Header(0, 0);
        if (!file_.Write(header.data(), header.size())) return false;
        headerWritten_ = true;
        position_ = header.size();
        moviIdentifier_ = position_ - 4;
        return true;
    }

    // Everything up to the first frame chunk; sizes and counts from the
    // finished file (0 while reserving the space).
    std::vector<unsigned char> Header(std::uint64_t fileEnd, std::uint64_t moviEnd) const {
        const auto frames = static_cast<std::uint32_t>(index_.size());
        const std::uint32_t strfSize = sizeof(BitmapInfoHeader);
        // Each size counts what follows its own size field. With a 40-byte bitmap header they are
        // 116 and 192, the movi list starts at 212 and the first frame at 224. Nothing here
        // depends on the frames, so both calls give the same length and the second overwrites
        // exactly the reserved bytes.
        const std::uint32_t strlSize = 4 + (8 + kStreamHeaderSize) + (8 + strfSize);
        const std::uint32_t hdrlSize = 4 + (8 + kMainHeaderSize) + (8 + strlSize);
        const std::uint64_t moviStart = 12 + 8 + hdrlSize;  // the movi LIST header

        ByteSink out;
        out.u32(kRiff);
        // The size leaves out the identifier and the size field itself, 8 bytes together.
        out.u32(fileEnd ? static_cast<std::uint32_t>(fileEnd - 8) : 0);
        out.u32(kAviForm);
        out.u32(kList);
        out.u32(hdrlSize);
        out.u32(kHdrl);

        out.u32(kAvih);
        out.u32(kMainHeaderSize);
        // A scale of 1 and a rate of 25 give 40000. The 64-bit constant keeps the product from
        // overflowing; CreateStream has refused a zero rate or scale, so neither division here is
        // by zero.
        out.u32(static_cast<std::uint32_t>(1000000ull * stream_.scale / stream_.rate));  // microseconds a frame
        out.u32(static_cast<std::uint32_t>(std::uint64_t{largestFrame_} * stream_.rate / stream_.scale));
        out.u32(0);  // padding granularity
        out.u32(kHasIndex);
        out.u32(frames);
        out.u32(0);  // initial frames
        out.u32(1);  // streams
        out.u32(largestFrame_);
        out.u32(static_cast<std::uint32_t>(format_.width));
        // The main header takes the height without its sign; the stream format below keeps it,
        // since a negative height marks top-down rows.
        out.u32(static_cast<std::uint32_t>(format_.height < 0 ? -format_.height : format_.height));
        for (int i = 0; i < 4; ++i) out.u32(0);

        out.u32(kList);
        out.u32(strlSize);
        out.u32(kStrl);
        // The stream header as the caller described it; the library keeps
        // only the length and the buffer size up to date.
        out.u32(kStrh);
        out.u32(kStreamHeaderSize);
        out.u32(stream_.type);
        out.u32(stream_.handler);
        out.u32(stream_.flags);
        out.u16(stream_.priority);
        out.u16(stream_.language);
        out.u32(stream_.initialFrames);
        out.u32(stream_.scale);
        out.u32(stream_.rate);
        out.u32(stream_.start);
        out.u32(frames);
        out.u32(largestFrame_);
        out.u32(stream_.quality);
        out.u32(stream_.sampleSize);
        out.u16(static_cast<std::uint16_t>(stream_.frameLeft));
        out.u16(static_cast<std::uint16_t>(stream_.frameTop));
        out.u16(static_cast<std::uint16_t>(stream_.frameRight));
        out.u16(static_cast<std::uint16_t>(stream_.frameBottom));
        out.u32(kStrf);
        out.u32(strfSize);
        out.raw(&format_, sizeof format_);

        out.u32(kList);
        // Counted from the identifier: one 14-byte chunk ends at 238, giving 238 - 212 - 8 = 18.
        // An empty list holds the identifier alone, 4 bytes.
        out.u32(moviEnd ? static_cast<std::uint32_t>(moviEnd - moviStart - 8) : 4);
        out.u32(kMovi);
        return out.bytes();
    }

    CFile file_;
    StreamInfo stream_{};
    BitmapInfoHeader format_{};
    std::unique_ptr<Stream> handle_;
    std::vector<IndexEntry> index_;
    // End of the bytes written so far, counted here rather than asked of the file.
    std::uint64_t position_ = 0;
    std::uint64_t moviIdentifier_ = 0;
    // Largest frame in bytes, without chunk header or padding.
    std::uint32_t largestFrame_ = 0;
    bool haveStream_ = false;
    bool haveFormat_ = false;
    bool headerWritten_ = false;
    bool failed_ = false;
    bool finished_ = false;
    int result_ = kOk;
};

}  // namespace

// Gives null when the file can't be opened.
std::shared_ptr<FileState> OpenForWriting(const char* path) {
    auto state = std::make_shared<WriteState>();
    if (!state->Open(path)) return nullptr;
    return state;
}

}  // namespace avi
