// Reading AVI files through FFmpeg: the demuxer finds the first video
// stream, a decoder turns its packets into pictures and swscale brings them
// to 24-bit BGR rows, stored bottom-up behind a bitmap header.

#include "internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

namespace avi {
namespace {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// A frame bigger than this is refused rather than allocated.
constexpr std::int64_t kMaxFrameBytes = std::int64_t{1} << 28;

class ReadState final : public FileState {
public:
    bool Open(const char* path) {
        const AVInputFormat* aviFormat = av_find_input_format("avi");
        AVFormatContext* raw = nullptr;
        if (!aviFormat || avformat_open_input(&raw, path, aviFormat, nullptr) < 0) return false;
        format_.reset(raw);
        if (avformat_find_stream_info(format_.get(), nullptr) < 0) return false;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                videoStreams_.push_back(static_cast<int>(i));
            }
        }
        if (!videoStreams_.empty()) {
            video_ = format_->streams[videoStreams_.front()];
            frames_ = CountFrames();
        }
        handle_ = std::make_unique<Stream>(*this);
        return true;
    }

    int GetInfo(FileInfo& info) const override {
        info = FileInfo{};
        info.streams = format_->nb_streams;
        if (video_) {
            info.width = static_cast<std::uint32_t>(video_->codecpar->width > 0 ? video_->codecpar->width : 0);
            info.height = static_cast<std::uint32_t>(video_->codecpar->height > 0 ? video_->codecpar->height : 0);
            info.scale = static_cast<std::uint32_t>(video_->time_base.num);
            info.rate = static_cast<std::uint32_t>(video_->time_base.den);
            info.length = static_cast<std::uint32_t>(frames_);
        }
        std::strncpy(info.fileType, "AVI", sizeof info.fileType - 1);
        return kOk;
    }
    int GetStream(Stream*& stream, std::uint32_t type, int index) override {
        // Only the first video stream is offered.
        if (type != kStreamTypeVideo || index != 0 || !video_) return kErrorFormat;
        stream = handle_.get();
        return kOk;
    }
    int CreateStream(Stream*&, const StreamInfo&) override { return kErrorArgument; }
    int GetStreamInfo(StreamInfo& info) const override {
        info = StreamInfo{};
        if (!video_) return kErrorFormat;
        info.type = kStreamTypeVideo;
        info.handler = video_->codecpar->codec_tag;
        info.scale = static_cast<std::uint32_t>(video_->time_base.num);
        info.rate = static_cast<std::uint32_t>(video_->time_base.den);
        info.length = static_cast<std::uint32_t>(frames_);
        info.frameRight = video_->codecpar->width;
        info.frameBottom = video_->codecpar->height;
        return kOk;
    }
    int SetFormat(int, const void*, int) override { return kErrorArgument; }
    int Write(int, int, const void*, int, std::uint32_t) override { return kErrorArgument; }
    std::unique_ptr<ReaderState> OpenReader(const BitmapInfoHeader& wanted) override;
    int Finish() override { return kOk; }

    AVFormatContext* format() const { return format_.get(); }
    AVStream* video() const { return video_; }
    int frames() const { return frames_; }

private:
    // The count the headers give; a count of packets when they give none.
    int CountFrames() {
        std::int64_t count = video_->nb_frames;
        if (count <= 0) {
            PacketPtr packet(av_packet_alloc());
            count = 0;
            while (packet && av_read_frame(format_.get(), packet.get()) >= 0) {
                if (packet->stream_index == video_->index) ++count;
                av_packet_unref(packet.get());
            }
            av_seek_frame(format_.get(), video_->index, 0, AVSEEK_FLAG_BACKWARD);
        }
        return count > 0x7fffffff ? 0x7fffffff : static_cast<int>(count);
    }

    FormatPtr format_;
    AVStream* video_ = nullptr;
    std::vector<int> videoStreams_;
    std::unique_ptr<Stream> handle_;
    int frames_ = 0;
};

class Decoder final : public ReaderState {
public:
    Decoder(std::shared_ptr<ReadState> file, const BitmapInfoHeader& wanted) : file_(std::move(file)), wanted_(wanted) {}
    ~Decoder() override { sws_freeContext(scaler_); }

    bool Open() {
        AVStream* stream = file_->video();
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) return false;
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) return false;
        codec_->thread_count = 1;
        if (avcodec_open2(codec_.get(), codec, nullptr) < 0) return false;
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        const std::int64_t rowBytes = RowBytes24(wanted_.width);
        if (!frame_ || !packet_ || wanted_.height > kMaxFrameBytes / rowBytes) return false;
        const std::int64_t bytes = rowBytes * wanted_.height;
        packed_.assign(sizeof(BitmapInfoHeader) + static_cast<std::size_t>(bytes), 0);
        BitmapInfoHeader header = wanted_;
        header.sizeImage = static_cast<std::uint32_t>(bytes);
        std::memcpy(packed_.data(), &header, sizeof header);
        startPts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        return Rewind();
    }

    const unsigned char* Frame(int index) override {
        if (index < 0 || index >= file_->frames()) return nullptr;
        if (index == current_) return packed_.data();
        // Decode forward when the frame lies a little ahead; seek otherwise.
        if (next_ < 0 || index < next_ || index - next_ > kDecodeAhead) {
            if (!SeekNear(index)) return nullptr;
        }
        if (DecodeUpTo(index)) return packed_.data();
        // Timestamps may mislead a seek: count from the start as a last resort.
        if (Rewind() && DecodeUpTo(index)) return packed_.data();
        return nullptr;
    }

private:
    static constexpr int kDecodeAhead = 32;

    bool Rewind() {
        if (av_seek_frame(file_->format(), file_->video()->index, startPts_, AVSEEK_FLAG_BACKWARD) < 0 &&
            avformat_seek_file(file_->format(), -1, INT64_MIN, 0, INT64_MAX, 0) < 0)
            return false;
        Restart();
        next_ = 0;
        return true;
    }

    bool SeekNear(int index) {
        if (av_seek_frame(file_->format(), file_->video()->index, startPts_ + index, AVSEEK_FLAG_BACKWARD) < 0)
            return Rewind();
        Restart();
        next_ = -1;  // known again from the next picture's timestamp
        return true;
    }

    void Restart() {
        avcodec_flush_buffers(codec_.get());
        draining_ = false;
        current_ = -1;
    }

    // Decodes pictures until the one numbered `index`; false if it never comes.
    bool DecodeUpTo(int index) {
        while (true) {
            if (!DecodeNext()) return false;
            const std::int64_t pts = frame_->best_effort_timestamp;
            int number;
            if (pts != AV_NOPTS_VALUE && pts - startPts_ >= 0 && pts - startPts_ <= 0x7fffffff) {
                number = static_cast<int>(pts - startPts_);
            } else if (next_ >= 0) {
                number = next_;
            } else {
                return false;
            }
            next_ = number + 1;
            if (number == index) {
                const bool converted = Convert();
                av_frame_unref(frame_.get());
                if (!converted) return false;
                current_ = index;
                return true;
            }
            av_frame_unref(frame_.get());
            if (number > index) return false;
        }
    }

    bool DecodeNext() {
        while (true) {
            const int received = avcodec_receive_frame(codec_.get(), frame_.get());
            if (received == 0) return true;
            if (received != AVERROR(EAGAIN)) return false;
            if (draining_) return false;
            const int read = av_read_frame(file_->format(), packet_.get());
            if (read < 0) {
                draining_ = true;
                avcodec_send_packet(codec_.get(), nullptr);
                continue;
            }
            if (packet_->stream_index == file_->video()->index) {
                // A damaged packet is skipped; the pictures around it still come.
                avcodec_send_packet(codec_.get(), packet_.get());
            }
            av_packet_unref(packet_.get());
        }
    }

    bool Convert() {
        if (frame_->width <= 0 || frame_->height <= 0) return false;
        scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height,
                                       static_cast<AVPixelFormat>(frame_->format), wanted_.width, wanted_.height,
                                       AV_PIX_FMT_BGR24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                       nullptr, nullptr, nullptr);
        if (!scaler_) return false;
        const int rowBytes = static_cast<int>(RowBytes24(wanted_.width));
        if (topDown_.empty()) topDown_.assign(static_cast<std::size_t>(rowBytes) * wanted_.height + 64, 0);
        std::uint8_t* planes[4] = {topDown_.data(), nullptr, nullptr, nullptr};
        int strides[4] = {rowBytes, 0, 0, 0};
        if (sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides) !=
            wanted_.height)
            return false;
        unsigned char* bits = packed_.data() + sizeof(BitmapInfoHeader);
        const int pixelBytes = wanted_.width * 3;
        for (int r = 0; r < wanted_.height; ++r) {
            unsigned char* stored = bits + static_cast<std::size_t>(wanted_.height - 1 - r) * rowBytes;
            std::memcpy(stored, topDown_.data() + static_cast<std::size_t>(r) * rowBytes, pixelBytes);
            std::memset(stored + pixelBytes, 0, rowBytes - pixelBytes);
        }
        return true;
    }

    std::shared_ptr<ReadState> file_;
    BitmapInfoHeader wanted_;
    CodecPtr codec_;
    FramePtr frame_;
    PacketPtr packet_;
    SwsContext* scaler_ = nullptr;
    std::vector<unsigned char> packed_;
    std::vector<std::uint8_t> topDown_;
    std::int64_t startPts_ = 0;
    int current_ = -1;  // the frame in packed_
    int next_ = -1;     // the number of the next picture, -1 when unknown
    bool draining_ = false;
};

std::unique_ptr<ReaderState> ReadState::OpenReader(const BitmapInfoHeader& wanted) {
    if (!video_) return nullptr;
    auto decoder = std::make_unique<Decoder>(std::static_pointer_cast<ReadState>(shared_from_this()), wanted);
    if (!decoder->Open()) return nullptr;
    return decoder;
}

}  // namespace

std::shared_ptr<FileState> OpenForReading(const char* path) {
    av_log_set_level(AV_LOG_QUIET);
    auto state = std::make_shared<ReadState>();
    if (!state->Open(path)) return nullptr;
    return state;
}

}  // namespace avi
