// The AVI layer against FFmpeg's own programs: what we write ffprobe and
// ffmpeg read back exactly; what ffmpeg writes we decode.

#include "avi/avi.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;

// The tests below repeat these sizes as literals (64 and 48 in the ffprobe text and in FileInfo),
// so change them together.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Returns only the command's standard output. The exit status is dropped and a failed popen gives
// an empty string, so callers notice a failure by the text they miss.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// Bottom-up BGR pixels of frame k: a pattern that differs in every channel.
std::vector<unsigned char> Pattern(int width, int height, int k) {
    // Rows are padded to a multiple of 4 bytes: width 13 needs 39 bytes and takes 40. The padding
    // keeps the 0 from the vector's initial fill.
    const auto rowBytes = static_cast<std::size_t>(avi::RowBytes24(width));
    std::vector<unsigned char> bits(rowBytes * height, 0);
    for (int i = 0; i < height; ++i)
        for (int c = 0; c < width; ++c) {
            unsigned char* p = &bits[i * rowBytes + 3 * c];
            // For c = 10, i = 2, k = 1 the pixel is 41, 13, 48. At 64 x 48 with k up to 3 the
            // largest values are 255, 244 and 183, so nothing wraps; larger sizes would wrap
            // modulo 256.
            p[0] = static_cast<unsigned char>(c * 4 + k);
            p[1] = static_cast<unsigned char>(i * 5 + 3 * k);
            p[2] = static_cast<unsigned char>((c ^ i) + 40 * k);
        }
    return bits;
}

// A failed ASSERT in here returns from this helper only, so the calling test still runs on and
// fails again at its own checks.
void WriteAvi(const std::string& path, int width, int height, int frames) {
    std::unique_ptr<avi::File> file;
    ASSERT_EQ(avi::FileOpen(file, path.c_str(), avi::OpenMode::Create), 0);
    avi::StreamInfo info{};
    info.type = avi::kStreamTypeVideo;
    // The frame rate is rate / scale, here 5 / 1, which ffprobe reports as r_frame_rate=5/1.
    info.scale = 1;
    info.rate = 5;
    avi::Stream* stream = nullptr;
    ASSERT_EQ(avi::FileCreateStream(*file, stream, info), 0);
    const avi::BitmapInfoHeader header = avi::Bitmap24(width, height);
    ASSERT_EQ(avi::StreamSetFormat(*stream, 0, &header, sizeof header), 0);
    for (int k = 0; k < frames; ++k) {
        const std::vector<unsigned char> bits = Pattern(width, height, k);
        ASSERT_EQ(avi::StreamWrite(*stream, k, 1, bits.data(), static_cast<int>(bits.size()), avi::kKeyFrame), 0);
    }
    EXPECT_EQ(file->Finish(), 0);
}

TEST(AviWriter, FfprobeSeesSizeFrameCountAndRate) {
    TempDir dir;
    const std::string path = dir.file("ours.avi");
    WriteAvi(path, kWidth, kHeight, 4);
    // With -count_frames ffprobe decodes the stream and counts, so nb_read_frames reflects the
    // frames really present and not a number from the header.
    const std::string probe = Capture("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                      "stream=codec_name,width,height,r_frame_rate,nb_read_frames,pix_fmt "
                                      "-of default=noprint_wrappers=1 '" + path + "'");
    EXPECT_NE(probe.find("codec_name=rawvideo"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=64"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=48"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=5/1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=4"), std::string::npos) << probe;
}

TEST(AviWriter, FfmpegDecodesIdenticalPixels) {
    TempDir dir;
    const std::string path = dir.file("ours.avi");
    const int width = 13;  // rows padded to 40 bytes
    WriteAvi(path, width, 5, 3);
    const std::string raw = dir.file("frames.bgr");
    // bgr24 has the same channel order as Pattern, so the bytes can be compared without swapping.
    ASSERT_EQ(testing_support::Run("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt bgr24 '" + raw + "'"), 0);
    const std::vector<unsigned char> decoded = ReadBytes(raw);
    // Raw output has no row padding: 39 bytes * 5 rows * 3 frames = 585.
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(3 * width * 5 * 3));
    const auto rowBytes = static_cast<std::size_t>(avi::RowBytes24(width));
    for (int k = 0; k < 3; ++k) {
        const std::vector<unsigned char> bits = Pattern(width, 5, k);
        // For k = 1, r = 0, x = 0 this compares decoded[195], the top row of the second frame,
        // with bits[160], the last stored row. The padding byte of each row is left out.
        for (int r = 0; r < 5; ++r)  // ffmpeg gives rows top-down
            for (int x = 0; x < 3 * width; ++x)
                ASSERT_EQ(decoded[(k * 5 + r) * 3 * width + x], bits[(4 - r) * rowBytes + x]) << k << " " << r;
    }
}

TEST(AviReader, ReadsBackWhatWeWroteInAnyOrder) {
    TempDir dir;
    const std::string path = dir.file("ours.avi");
    WriteAvi(path, kWidth, kHeight, 4);
    std::unique_ptr<avi::File> file;
    ASSERT_EQ(avi::FileOpen(file, path.c_str(), avi::OpenMode::Read), 0);
    avi::FileInfo info{};
    ASSERT_EQ(avi::FileGetInfo(*file, info), 0);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
    avi::Stream* stream = nullptr;
    ASSERT_EQ(avi::FileGetStream(*file, stream, avi::kStreamTypeVideo, 0), 0);
    avi::StreamInfo sinfo{};
    ASSERT_EQ(avi::StreamGetInfo(*stream, sinfo), 0);
    EXPECT_EQ(sinfo.length, 4u);
    auto reader = avi::StreamGetFrameOpen(*stream, avi::Bitmap24(kWidth, kHeight));
    ASSERT_TRUE(reader);
    // The order covers stepping forward, skipping ahead, going back by one, returning to the start
    // and jumping to the last frame.
    for (int k : {0, 1, 3, 2, 0, 3}) {
        const unsigned char* packed = avi::StreamGetFrame(*reader, k);
        ASSERT_NE(packed, nullptr) << k;
        const std::vector<unsigned char> bits = Pattern(kWidth, kHeight, k);
        // The whole buffer can be compared because 64 * 3 = 192 bytes needs no padding.
        EXPECT_EQ(0, std::memcmp(packed + sizeof(avi::BitmapInfoHeader), bits.data(), bits.size())) << k;
    }
    // Four frames make 0 to 3 the valid positions; the one just past each end must give null.
    EXPECT_EQ(avi::StreamGetFrame(*reader, 4), nullptr);
    EXPECT_EQ(avi::StreamGetFrame(*reader, -1), nullptr);
}

TEST(AviReader, RefusesWhatIsNotAnAvi) {
    TempDir dir;
    testing_support::WriteText(dir.file("wave.avi"), "RIFF\x10\0\0\0WAVEfmt nonsense");
    std::unique_ptr<avi::File> file;
    EXPECT_NE(avi::FileOpen(file, dir.file("wave.avi").c_str(), avi::OpenMode::Read), 0);
    EXPECT_NE(avi::FileOpen(file, dir.file("missing.avi").c_str(), avi::OpenMode::Read), 0);
    // Neither failed open may leave a file object behind.
    EXPECT_FALSE(file);
}

}  // namespace
