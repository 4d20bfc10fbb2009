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

#include <algorithm>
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
        startPts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // The demuxer stands at the first packet: a file that cannot seek still opens.
        Restart(0);
        return true;
    }

    const unsigned char* Frame(int index) override {
        if (index < 0 || index >= file_->frames()) return nullptr;
        if (index == current_) return packed_.data();
        // Decode forward when the picture still lies ahead; otherwise start
        // again from a keyframe before it, and as a last resort from the start.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool positioned = attempt == 0 ? (ReachableAhead(index) || SeekFor(index)) : Rewind();
            if (positioned && DecodeUntil(index)) return packed_.data();
        }
        return nullptr;
    }

private:
    static constexpr int kDecodeAhead = 32;

    // Pictures come out of the decoder in display order, later than their
    // packets go in when the stream has B-frames, and AVI files carry no
    // presentation times. So every packet is numbered in file order (its
    // decode index, sent along as its pts) and every picture gets its display
    // number by the order in which it first comes out of a run of decoding
    // that started at the beginning or at a keyframe before every picture not
    // yet seen. The numbers found are kept: seeking back needs them.

    // Whether decoding on from here brings the picture `index`.
    bool ReachableAhead(int index) const {
        if (!sessionOk_ || draining_ || index < sessionStart_ || index <= maxOutput_) return false;
        if (!numbering_ && index >= static_cast<int>(decodeOf_.size())) return false;
        if (index - std::max(maxOutput_, sessionStart_) <= kDecodeAhead) return true;
        const int key = KeyframeFor(index);
        return key < 0 || displayOf_[static_cast<std::size_t>(key)] <= maxOutput_ + 1;
    }

    // The decode index of the last keyframe from which decoding reaches `index`; -1 if none is known.
    int KeyframeFor(int index) const {
        const bool known = index < static_cast<int>(decodeOf_.size());
        const int limit = known ? decodeOf_[static_cast<std::size_t>(index)] : firstUnknown_ - 1;
        for (auto key = keyframes_.rbegin(); key != keyframes_.rend(); ++key) {
            if (*key > limit) continue;
            const int display = displayOf_[static_cast<std::size_t>(*key)];
            if (display >= 0 && (!known || display <= index)) return *key;
        }
        return -1;
    }

    bool SeekFor(int index) {
        const int key = KeyframeFor(index);
        if (key <= 0 || firstDts_ == AV_NOPTS_VALUE) return Rewind();
        if (av_seek_frame(file_->format(), file_->video()->index, firstDts_ + key, AVSEEK_FLAG_BACKWARD) < 0)
            return Rewind();
        Restart(key);
        sessionStart_ = displayOf_[static_cast<std::size_t>(key)];
        // Pictures not numbered yet can be numbered in this run only if it
        // starts before every one of them.
        numbering_ = key < firstUnknown_;
        return true;
    }

    bool Rewind() {
        if (av_seek_frame(file_->format(), file_->video()->index, startPts_, AVSEEK_FLAG_BACKWARD) < 0 &&
            avformat_seek_file(file_->format(), -1, INT64_MIN, 0, INT64_MAX, 0) < 0)
            return false;
        Restart(0);
        sessionStart_ = 0;
        numbering_ = true;
        return true;
    }

    void Restart(int firstPacket) {
        avcodec_flush_buffers(codec_.get());
        draining_ = false;
        sessionOk_ = true;
        maxOutput_ = -1;
        expectedFirst_ = firstPacket;
        nextDecode_ = -1;
    }

    // Decodes pictures until the one numbered `index`; false if it never comes.
    bool DecodeUntil(int index) {
        while (true) {
            int display = -1;
            if (!ReceiveNext(display)) return false;
            if (display < 0) {  // a picture this run cannot number: one beyond what is sought
                av_frame_unref(frame_.get());
                continue;
            }
            maxOutput_ = std::max(maxOutput_, display);
            if (display == index) {
                current_ = -1;
                const bool converted = Convert();
                av_frame_unref(frame_.get());
                if (!converted) return false;
                current_ = index;
                return true;
            }
            av_frame_unref(frame_.get());
            // From the run's first keyframe on, pictures come in display order.
            if (display > index && display >= sessionStart_) return false;
        }
    }

    // The next picture and its display number (-1 when this run cannot tell it).
    bool ReceiveNext(int& display) {
        while (true) {
            const int received = avcodec_receive_frame(codec_.get(), frame_.get());
            if (received == 0) {
                const std::int64_t decode = frame_->pts;
                if (decode < 0 || decode >= static_cast<std::int64_t>(displayOf_.size())) {
                    av_frame_unref(frame_.get());
                    sessionOk_ = false;
                    return false;
                }
                display = NumberPicture(static_cast<int>(decode));
                return true;
            }
            if (received != AVERROR(EAGAIN) || draining_ || !sessionOk_) return false;
            const int read = av_read_frame(file_->format(), packet_.get());
            if (read < 0) {
                draining_ = true;
                avcodec_send_packet(codec_.get(), nullptr);  // the pictures still held come out
                continue;
            }
            if (packet_->stream_index == file_->video()->index) SendPacket();
            av_packet_unref(packet_.get());
        }
    }

    void SendPacket() {
        int decode = -1;
        const bool rewound = nextDecode_ < 0 && expectedFirst_ == 0;
        if (rewound && firstDts_ == AV_NOPTS_VALUE) firstDts_ = packet_->dts;
        if (packet_->dts != AV_NOPTS_VALUE && firstDts_ != AV_NOPTS_VALUE) {
            const std::int64_t d = packet_->dts - firstDts_;
            if (d >= 0 && d < kMaxPackets) decode = static_cast<int>(d);
        } else if (nextDecode_ >= 0) {
            decode = nextDecode_;
        } else if (rewound) {
            decode = 0;
        }
        // A seek that lands elsewhere than asked leaves the numbers unknown.
        if (decode < 0 || (nextDecode_ < 0 && decode != expectedFirst_)) {
            sessionOk_ = false;
            return;
        }
        nextDecode_ = decode + 1;
        if (static_cast<std::size_t>(decode) >= displayOf_.size()) displayOf_.resize(static_cast<std::size_t>(decode) + 1, -1);
        if (packet_->flags & AV_PKT_FLAG_KEY) {
            const auto at = std::lower_bound(keyframes_.begin(), keyframes_.end(), decode);
            if (at == keyframes_.end() || *at != decode) keyframes_.insert(at, decode);
        }
        // An empty packet (a dropped frame) would read as the end of the stream.
        if (packet_->size <= 0) return;
        packet_->pts = decode;
        // A damaged packet is skipped; the pictures around it still come.
        avcodec_send_packet(codec_.get(), packet_.get());
    }

    int NumberPicture(int decode) {
        int& display = displayOf_[static_cast<std::size_t>(decode)];
        if (display >= 0) return display;
        if (!numbering_) return -1;
        display = static_cast<int>(decodeOf_.size());
        decodeOf_.push_back(decode);
        while (firstUnknown_ < static_cast<int>(displayOf_.size()) && displayOf_[static_cast<std::size_t>(firstUnknown_)] >= 0)
            ++firstUnknown_;
        return display;
    }

    bool Convert() {
        // A picture of another size than the stream declares is damage, as
        // the platform's decompressors took it, not something to scale.
        if (frame_->width != wanted_.width || frame_->height != wanted_.height) return false;
        scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height,
                                       static_cast<AVPixelFormat>(frame_->format), wanted_.width, wanted_.height,
                                       AV_PIX_FMT_BGR24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                       nullptr, nullptr, nullptr);
        if (!scaler_) return false;
        const int rowBytes = static_cast<int>(RowBytes24(wanted_.width));
        // The buffers come with the first picture, not with the header's claim.
        if (packed_.empty()) {
            const std::int64_t bytes = static_cast<std::int64_t>(rowBytes) * wanted_.height;
            packed_.assign(sizeof(BitmapInfoHeader) + static_cast<std::size_t>(bytes), 0);
            BitmapInfoHeader header = wanted_;
            header.sizeImage = static_cast<std::uint32_t>(bytes);
            std::memcpy(packed_.data(), &header, sizeof header);
        }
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

    static constexpr std::int64_t kMaxPackets = 0x7fffffff;
    std::vector<int> displayOf_;  // by decode index: the picture's display number, -1 while unknown
    std::vector<int> decodeOf_;   // by display number: the decode index of its packet
    std::vector<int> keyframes_;  // decode indices of keyframe packets, ascending
    int firstUnknown_ = 0;        // the first decode index whose display number is unknown
    std::int64_t firstDts_ = AV_NOPTS_VALUE;  // the dts of decode index 0

    // The run of decoding since the last seek.
    int sessionStart_ = 0;   // display number of the keyframe it started at
    int maxOutput_ = -1;     // highest display number it brought
    int expectedFirst_ = 0;  // decode index of the packet it must start at
    int nextDecode_ = -1;    // decode index of its next packet, -1 before the first
    bool numbering_ = true;  // whether it may number pictures not seen before
    bool sessionOk_ = false;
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
