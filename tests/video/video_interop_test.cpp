// CVideo against FFmpeg's programs: AVI files ffmpeg makes (uncompressed and
// MJPEG) are stepped through; what CVideo writes ffprobe and ffmpeg read back
// exactly; raw YUV files from ffmpeg convert by the BT.601 formula.

#include "pixmill/image.h"
#include "pixmill/video.h"
#include "pixmill/settings.h"

#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::MessageRecorder;
using testing_support::ReadBytes;
using testing_support::TempDir;
using Bytes = std::vector<unsigned char>;

// Both sizes must stay even, since the YUV test halves them for the chroma planes. The ffprobe
// checks repeat 64, 48 and 4 as literals.
constexpr int kRows = 48;
constexpr int kCols = 64;
constexpr int kFrames = 4;

// Keeps the shell from splitting the path; the path must not contain a single quote itself.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// The -y matters because loops below write to the same file names again for each case, and ffmpeg
// would otherwise not overwrite them.
int Ffmpeg(const std::string& arguments) {
    return testing_support::Run("ffmpeg -v error -y " + arguments + " 2>&1");
}

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// Expands to a 64x48 source at 5 frames per second, cut to 4 frames. Callers append the codec or
// pixel format and then the output path.
const std::string kTestSource =
    "-f lavfi -i testsrc=size=" + std::to_string(kCols) + "x" + std::to_string(kRows) + ":rate=5 -frames:v " +
    std::to_string(kFrames);

class VideoInterop : public ::testing::Test {
protected:
    void SetUp() override { SetVideoTempDir(dir.path().c_str()); }
    // TearDown runs before the members are destroyed, so the process-wide setting moves off this
    // path while the directory still exists.
    void TearDown() override { SetVideoTempDir(nullptr); }
    TempDir dir;
    MessageRecorder messages;
};

// Largest difference between CVideo's colour frames and ffmpeg's rgb24 decode, stepping with GetNextFrame.
int LargestDifference(CVideo& video, const Bytes& rgb) {
    // Expects a video just opened, with frame 0 current, and leaves it at frame 0 again. The
    // checks are EXPECTs because ASSERT cannot be used in a function that returns a value.
    int largest = 0;
    const std::size_t frameBytes = 3u * kRows * kCols;
    EXPECT_EQ(rgb.size(), frameBytes * kFrames);
    for (int k = 0; k < kFrames; ++k) {
        if (k > 0) {
            EXPECT_EQ(video.GetNextFrame(), 1);
        }
        EXPECT_EQ(video.current, k);
        const CImage& image = *video.frame_image;
        for (int r = 0; r < kRows; ++r)
            for (int i = 0; i < 3 * kCols; ++i) {
                const int ours = static_cast<int>(image.data[r][i]);
                // Both sides hold interleaved RGB, and the reference has no row padding. One frame
                // is 3 * 48 * 64 = 9216 bytes, so k = 1, r = 2, i = 5 reads rgb[9216 + 384 + 5] =
                // rgb[9605].
                const int theirs = rgb[k * frameBytes + static_cast<std::size_t>(r) * 3 * kCols + i];
                largest = std::max(largest, std::abs(ours - theirs));
            }
    }
    EXPECT_EQ(video.GetNextFrame(), 1);  // wraps to the first frame
    EXPECT_EQ(video.current, 0);
    return largest;
}

TEST_F(VideoInterop, SteppingThroughAviFilesFfmpegMade) {
    struct Case {
        const char* codec;
        int tolerance;
    } cases[] = {
        {"-c:v rawvideo -pix_fmt bgr24", 0},
        {"-c:v mjpeg -q:v 2", 2},  // decoded and converted by other code paths than ffmpeg's own
    };
    for (const Case& test : cases) {
        const std::string avi = dir.file("made.avi");
        ASSERT_EQ(Ffmpeg(kTestSource + " " + test.codec + " " + Quote(avi)), 0);
        const std::string rgb = dir.file("reference.rgb");
        // The scaler flags ask for accurate rounding and full chroma interpolation, which fixes
        // how the reference is converted from YUV. The bgr24 case only has its channels reordered,
        // hence its tolerance of 0.
        ASSERT_EQ(Ffmpeg("-i " + Quote(avi) + " -sws_flags bicubic+accurate_rnd+full_chroma_int -f rawvideo "
                         "-pix_fmt rgb24 " + Quote(rgb)), 0);
        CVideo video;
        ASSERT_EQ(video.OpenVideo(avi.c_str()), 1) << test.codec;
        EXPECT_EQ(video.format, VIDEO_AVI);
        EXPECT_EQ(video.rows, kRows);
        EXPECT_EQ(video.cols, kCols);
        EXPECT_EQ(video.frames, kFrames);
        ASSERT_EQ(video.color, COLOR_RGB);
        EXPECT_LE(LargestDifference(video, ReadBytes(rgb)), test.tolerance) << test.codec;
    }
}

// Files whose pictures come out of the decoder later than their packets go
// in (B-frames) open, step and seek to the frames ffmpeg itself decodes.
TEST_F(VideoInterop, AviFilesWithAndWithoutBFramesMatchFfmpegInAnyOrder) {
    // Twelve frames hold more than one group of pictures for -g 6 and -g 4, so seeks cross
    // keyframes.
    constexpr int kLongFrames = 12;
    const std::string source =
        "-f lavfi -i testsrc=size=" + std::to_string(kCols) + "x" + std::to_string(kRows) + ":rate=5 -frames:v " +
        std::to_string(kLongFrames);
    // Not every ffmpeg build has libx264; without it those codecs are skipped and the two mpeg4
    // cases still run.
    const bool haveX264 = Capture("ffmpeg -v error -hide_banner -encoders").find("libx264") != std::string::npos;
    const std::vector<std::string> codecs = {"-c:v mpeg4 -bf 0", "-c:v mpeg4 -bf 2 -g 6", "-c:v libx264",
                                             "-c:v libx264 -bf 0", "-c:v libx264 -g 4 -bf 3"};
    // Visits all 12 frames, mixing forward steps, backward steps, long jumps both ways and the
    // same frame twice in a row (3, 3).
    const int order[] = {0, 1, 2, 11, 4, 3, 3, 10, 0, 7, 6, 5, 9, 8, 11, 1};
    for (const std::string& codec : codecs) {
        if (codec.find("libx264") != std::string::npos && !haveX264) continue;
        SCOPED_TRACE(codec);
        const std::string avi = dir.file("coded.avi");
        ASSERT_EQ(Ffmpeg(source + " " + codec + " " + Quote(avi)), 0);
        const std::string rgb = dir.file("coded.rgb");
        ASSERT_EQ(Ffmpeg("-i " + Quote(avi) + " -sws_flags bicubic+accurate_rnd+full_chroma_int -f rawvideo "
                         "-pix_fmt rgb24 " + Quote(rgb)), 0);
        const Bytes reference = ReadBytes(rgb);
        const std::size_t frameBytes = 3u * kRows * kCols;
        ASSERT_EQ(reference.size(), frameBytes * kLongFrames);

        // Cleared for each codec, so the check at the end of the pass sees only messages from this
        // file.
        messages.clear();
        CVideo video;
        ASSERT_EQ(video.OpenVideo(avi.c_str()), 1) << (messages.messages().empty() ? "" : messages.messages()[0]);
        ASSERT_EQ(video.frames, kLongFrames);
        ASSERT_EQ(video.color, COLOR_RGB);
        // The ASSERT on the position leaves only this lambda; the test goes on to the next frame
        // after a mismatch. The caller must already have moved the video to frame k.
        auto expectFrame = [&](int k) {
            ASSERT_EQ(video.current, k);
            int largest = 0;
            const CImage& image = *video.frame_image;
            for (int r = 0; r < kRows; ++r)
                for (int i = 0; i < 3 * kCols; ++i)
                    largest = std::max(largest, std::abs(static_cast<int>(image.data[r][i]) -
                                                         reference[k * frameBytes + std::size_t(r) * 3 * kCols + i]));
            EXPECT_EQ(largest, 0) << "frame " << k;
        };
        expectFrame(0);
        for (int k = 1; k < kLongFrames; ++k) {
            ASSERT_EQ(video.GetNextFrame(), 1);
            expectFrame(k);
        }
        // The forward loop ended on frame 11, so the first step back lands on 10 and the last on
        // 0.
        for (int k = kLongFrames - 2; k >= 0; --k) {
            ASSERT_EQ(video.GetPreviousFrame(), 1);
            expectFrame(k);
        }
        for (const int k : order) {
            ASSERT_EQ(video.GetFrame(k), 1) << "frame " << k;
            expectFrame(k);
        }
        EXPECT_TRUE(messages.messages().empty());
    }
}

TEST_F(VideoInterop, FfmpegReadsOurAviExactly) {
    // ffmpeg's frames go through an MPJ sequence into an AVI file of ours.
    const std::string source = dir.file("source.avi");
    ASSERT_EQ(Ffmpeg(kTestSource + " -c:v rawvideo -pix_fmt bgr24 " + Quote(source)), 0);
    CVideo video;
    ASSERT_EQ(video.OpenVideo(source.c_str()), 1);
    // The sequence in between makes the AVI writer take its frames from image files and not from
    // the source AVI.
    ASSERT_EQ(video.WriteVideo(dir.file("frames.mpj").c_str(), VIDEO_MPJ, COLOR_RGB, 0, PIXEL_UINT8), 1);
    CVideo mpj;
    ASSERT_EQ(mpj.OpenVideo(dir.file("frames.mpj").c_str()), 1);
    const std::string ours = dir.file("ours.avi");
    ASSERT_EQ(mpj.WriteVideo(ours.c_str(), VIDEO_AVI, COLOR_RGB, 0, PIXEL_UINT8), 1);

    const std::string probe = Capture("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                      "stream=codec_name,width,height,r_frame_rate,nb_read_frames "
                                      "-of default=noprint_wrappers=1 " + Quote(ours));
    EXPECT_NE(probe.find("codec_name=rawvideo"), std::string::npos) << probe;
    // The newline ends the match, so a width of 640 would not pass for 64.
    EXPECT_NE(probe.find("width=64\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=48\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=5/1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=4"), std::string::npos) << probe;

    const std::string a = dir.file("a.rgb"), b = dir.file("b.rgb");
    ASSERT_EQ(Ffmpeg("-i " + Quote(source) + " -f rawvideo -pix_fmt rgb24 " + Quote(a)), 0);
    ASSERT_EQ(Ffmpeg("-i " + Quote(ours) + " -f rawvideo -pix_fmt rgb24 " + Quote(b)), 0);
    const Bytes theirs = ReadBytes(a);
    // Without the size check two empty decodes would count as equal. The expected size is 9216 * 4
    // = 36864 bytes.
    EXPECT_EQ(theirs.size(), 3u * kRows * kCols * kFrames);
    EXPECT_EQ(ReadBytes(b), theirs);
}

// The conversion as written, with the chroma planes brought to the frame size
// by bilinear sampling at (r / a, c / b), 0 outside.
float Chroma(const unsigned char* plane, int rows, int cols, float a, float b, int r, int c) {
    // Maps a frame position to the chroma plane: with a = b = 2, r = 5 and c = 7 give y = 2.5 and
    // x = 3.5, the mean of samples from rows 2 and 3, columns 3 and 4.
    const float y = static_cast<float>(r) / a, x = static_cast<float>(c) / b;
    // The strict upper limits keep r0 + 1 and c0 + 1 inside the plane. With 24 chroma rows y must
    // stay below 23, so frame rows 46 and 47 get 0; with 32 columns, frame columns 62 and 63 do.
    if (!(y >= 0 && y < rows - 1 && x >= 0 && x < cols - 1)) return 0.0f;
    const int r0 = static_cast<int>(y), c0 = static_cast<int>(x);
    const float fy = y - r0, fx = x - c0;
    const auto s = [&](int rr, int cc) { return static_cast<float>(plane[rr * cols + cc]); };
    return (1 - fy) * (1 - fx) * s(r0, c0) + (1 - fy) * fx * s(r0, c0 + 1) + fy * (1 - fx) * s(r0 + 1, c0) +
           fy * fx * s(r0 + 1, c0 + 1);
}

// Clamps to 0..255 and then truncates, so 254.9 becomes 254. The negated test also sends NaN to 0.
int Level(float v) {
    if (!(v >= 0.0f)) v = 0.0f;
    if (v > 255.0f) v = 255.0f;
    return static_cast<int>(v);
}

TEST_F(VideoInterop, RawYuvFromFfmpegConvertsByTheFormula) {
    struct Case {
        const char* pixelFormat;
        // 0 means chroma halved in both directions, 1 means halved across the columns only. The
        // value is also passed on to VideoFromYUV.
        int chroma;
    } cases[] = {{"yuv420p", 0}, {"yuv422p", 1}};
    for (const Case& test : cases) {
        const std::string yuv = dir.file("in.yuv");
        ASSERT_EQ(Ffmpeg(kTestSource + " -pix_fmt " + test.pixelFormat + " -f rawvideo " + Quote(yuv)), 0);
        const Bytes bytes = ReadBytes(yuv);
        const int chromaRows = test.chroma == 0 ? kRows / 2 : kRows;
        const int chromaCols = kCols / 2;
        // One luma plane and two chroma planes: 3072 + 2 * 24 * 32 = 4608 bytes for yuv420p, 3072
        // + 2 * 48 * 32 = 6144 for yuv422p.
        const std::size_t frameBytes = kRows * kCols + 2u * chromaRows * chromaCols;
        ASSERT_EQ(bytes.size(), frameBytes * kFrames);

        // The test owns the returned video and keeps it alive while a second CVideo opens the
        // result by its name.
        std::unique_ptr<CVideo> made(VideoFromYUV(yuv.c_str(), kRows, kCols, kFrames, test.chroma, 0));
        ASSERT_NE(made, nullptr) << test.pixelFormat;
        CVideo video;
        ASSERT_EQ(video.OpenVideo(made->name), 1);
        ASSERT_EQ(video.frames, kFrames);
        ASSERT_EQ(video.color, COLOR_RGB);
        const float a = test.chroma == 0 ? 2.0f : 1.0f;
        int largest = 0;
        for (int k = 0; k < kFrames; ++k) {
            ASSERT_EQ(video.GetFrame(k), 1);
            // Each frame stores its planes one after another, Y then U then V, with no padding
            // between them.
            const unsigned char* y = bytes.data() + k * frameBytes;
            const unsigned char* u = y + kRows * kCols;
            const unsigned char* v = u + chromaRows * chromaCols;
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c) {
                    // Chroma is centred on 128. Where Chroma returns 0 at the right and bottom
                    // edges, d and e become -128, so luma 16 there gives 0, 154, 0 and not black.
                    const float d = Chroma(u, chromaRows, chromaCols, a, 2.0f, r, c) - 128.0f;
                    const float e = Chroma(v, chromaRows, chromaCols, a, 2.0f, r, c) - 128.0f;
                    // The factors are scaled by 256 and 0.00390625 is 1 / 256. With d = e = 0,
                    // luma 126 gives 110 * 298.082 / 256 = 128.08, so all three channels are 128.
                    const float l = (static_cast<float>(y[r * kCols + c]) - 16.0f) * 298.082f;
                    const int expected[3] = {Level((l + 408.583f * e) * 0.00390625f),
                                             Level((l - 100.291f * d - 208.12f * e) * 0.00390625f),
                                             Level((l + 516.411f * d) * 0.00390625f)};
                    for (int ch = 0; ch < 3; ++ch)
                        largest = std::max(largest, std::abs(static_cast<int>(video.frame_image->data[r][3 * c + ch]) -
                                                             expected[ch]));
                }
        }
        // Allows two levels of difference per channel, taken over all frames and pixels, edges
        // included.
        EXPECT_LE(largest, 2) << test.pixelFormat;
    }
}

}  // namespace
