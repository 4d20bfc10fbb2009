// CVideo: MPJ sequences byte for byte, stepping, AVI frames, the sequences
// made in temporary files, and hostile or truncated files.

#include "pixmill/dib.h"
#include "pixmill/image.h"
#include "pixmill/video.h"
#include "pixmill/settings.h"

#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::MessageRecorder;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;
using testing_support::WriteText;
using Bytes = std::vector<unsigned char>;

// Temporary sequences of one test go to its own folder.
class VideoTest : public ::testing::Test {
protected:
    // The setting is process-wide, so it is undone after the test. googletest runs TearDown before
    // it destroys the fixture, which means the setting is cleared while the folder still exists.
    void SetUp() override { SetVideoTempDir(dir.path().c_str()); }
    void TearDown() override { SetVideoTempDir(nullptr); }

    // Lists the files of the test's folder whose name begins with "temp"; rfind with position 0
    // can match at the start alone, so it works as a prefix test. Files a test makes itself need
    // other names, or the counts taken here would include them.
    std::vector<std::string> TemporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("temp", 0) == 0) names.push_back(file);
        }
        return names;
    }

    TempDir dir;
    // Collects the messages shown during a test, in order. Tests that count messages per case call
    // clear() first, because the list otherwise keeps growing.
    MessageRecorder messages;
};

// A grey image whose sample (r, c) is base + 10 r + c.
CImage GreyFrame(int rows, int cols, float base, int type = PIXEL_UINT8) {
    // The samples are held as floats whatever type is given, so a fraction in base stays in the
    // image and is dropped, if at all, when the frame is written.
    CImage image(rows, cols, COLOR_GREY, FORMAT_MPJ, type);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) image.data[r][c] = base + 10.0f * r + c;
    return image;
}

// Makes a pattern that differs by row, column and frame, so that a swapped channel, a shifted row
// or a wrong frame shows up in a comparison. A pixel is three neighbouring samples, and the
// remainder by 256 keeps them within a byte. For k = 3, the pixel at row 2, column 1 sits at
// data[2][3..5] and holds 7, 100 and 23.
CImage ColourFrame(int rows, int cols, int k) {
    CImage image(rows, cols, COLOR_RGB, FORMAT_MPJ, PIXEL_UINT8);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            image.data[r][3 * c] = static_cast<float>((4 * c + k) % 256);
            image.data[r][3 * c + 1] = static_cast<float>((5 * r + 30 * k) % 256);
            image.data[r][3 * c + 2] = static_cast<float>((r * c + 7 * k) % 256);
        }
    return image;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Returns the offset just behind the fourth newline, where the samples of an MPJ file begin, or
// the file's size if there are fewer lines. Counting stops there because a sample byte may have
// the value of a newline too.
std::size_t HeaderLength(const Bytes& file) {
    int lines = 0;
    for (std::size_t i = 0; i < file.size(); ++i)
        if (file[i] == '\n' && ++lines == 4) return i + 1;
    return file.size();
}

// Writes four frames for each combination of type and colour, checks the header text and the file
// size, then reads the last frame back. The header holds the rows, columns and frame count on its
// second line, the sample type on the third and the colour flag on the fourth. For 16-bit grey, a
// frame is 2 x 3 x 2 = 12 bytes and the file 13 + 4 x 12 = 61.
TEST_F(VideoTest, MpjSequenceLayoutByTypeAndColour) {
    struct Case {
        int type, color;
        const char* header;
        int frameBytes;          // the member
        std::size_t storedBytes;  // what a frame adds to the file
    } cases[] = {
        {PIXEL_INT16, COLOR_GREY, "MP\n2 3 4\n7\n0\n", 12, 12},
        {PIXEL_UINT8, COLOR_GREY, "MP\n2 3 4\n4\n0\n", 6, 6},
        {PIXEL_INT32, COLOR_GREY, "MP\n2 3 4\n5\n0\n", 24, 24},
        {PIXEL_FLOAT, COLOR_GREY, "MP\n2 3 4\n6\n0\n", 24, 24},
        {PIXEL_UINT8, COLOR_RGB, "MP\n2 3 4\n4\n1\n", 18, 18},
        {PIXEL_FLOAT, COLOR_RGB, "MP\n2 3 4\n6\n1\n", 18, 0},  // colour frames must be bytes: nothing stored
    };
    for (const Case& test : cases) {
        const std::string path = dir.file("seq.mpj");
        {
            // The inner scope and the explicit close complete the file before it is read below.
            // The same path serves for all cases, so from the second one on the close replaces an
            // earlier sequence.
            CVideo video(path.c_str(), 2, 3, 4, VIDEO_MPJ, test.type, test.color);
            ASSERT_EQ(video.format, VIDEO_MPJ);
            EXPECT_EQ(video.frame_bytes, test.frameBytes);
            for (int k = 0; k < 4; ++k) {
                // The frames are byte images even when the sequence has another type: the
                // sequence's own type decides how samples are stored. Writing reports success also
                // for float colour, where no bytes reach the file.
                CImage frame = test.color == COLOR_RGB ? ColourFrame(2, 3, k) : GreyFrame(2, 3, 10.0f * k);
                EXPECT_EQ(video.WriteCurrentFrame(&frame), 1);
            }
            EXPECT_EQ(video.CloseVideo(), 1);
        }
        const Bytes file = ReadBytes(path);
        ASSERT_GE(file.size(), std::strlen(test.header));
        EXPECT_EQ(std::string(file.begin(), file.begin() + std::strlen(test.header)), test.header);
        EXPECT_EQ(file.size(), std::strlen(test.header) + 4 * test.storedBytes) << test.type << " " << test.color;
        // Read back: the last frame as written, or zeros where frames store nothing.
        CVideo read;
        ASSERT_EQ(read.OpenVideo(path.c_str()), 1) << test.type << " " << test.color;
        ASSERT_EQ(read.GetFrame(3), 1);
        // From frame 3, the last, the step forward wraps to frame 0 and the step back wraps to
        // frame 3 again. The comparison below therefore checks a frame that was reloaded after
        // both wraps.
        ASSERT_EQ(read.GetNextFrame(), 1);
        ASSERT_EQ(read.GetPreviousFrame(), 1);
        EXPECT_EQ(read.current, 3);
        const CImage written = test.color == COLOR_RGB ? ColourFrame(2, 3, 3) : GreyFrame(2, 3, 30.0f);
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < written.RowLength(); ++i)
                EXPECT_EQ(read.frame_image->data[r][i], test.storedBytes ? written.data[r][i] : 0.0f)
                    << test.type << " " << test.color << " " << r << " " << i;
    }
}

// Checks the byte order with two values whose bytes differ: -2 is 0xFFFE and is stored as FE FF,
// while 300 is 0x012C and is stored as 2C 01.
TEST_F(VideoTest, MpjSamplesAreStoredLittleEndianAndReadBack) {
    const std::string path = dir.file("seq.mpj");
    {
        CVideo video(path.c_str(), 1, 2, 1, VIDEO_MPJ, PIXEL_INT16, COLOR_GREY);
        CImage frame(1, 2, COLOR_GREY, FORMAT_MPJ, PIXEL_INT16);
        frame.data[0][0] = -2.0f;
        frame.data[0][1] = 300.7f;  // truncated
        video.WriteCurrentFrame(&frame);
    }  // closing on destruction completes the file
    const Bytes file = ReadBytes(path);
    EXPECT_EQ(Bytes(file.begin() + HeaderLength(file), file.end()), (Bytes{0xFE, 0xFF, 0x2C, 0x01}));
    CVideo video;
    ASSERT_EQ(video.OpenVideo(path.c_str()), 1);
    EXPECT_EQ(video.format, VIDEO_MPJ);
    EXPECT_EQ(video.type, PIXEL_INT16);
    // No GetFrame call comes before this: opening a sequence already loads frame 0 and makes its
    // display bitmap.
    EXPECT_EQ(video.frame_image->data[0][0], -2.0f);
    EXPECT_EQ(video.frame_image->data[0][1], 300.0f);
    ASSERT_NE(video.dib, nullptr);
    EXPECT_EQ(video.dib->dibWidth, 2);
}

TEST_F(VideoTest, SteppingWrapsAroundBothEnds) {
    const std::string path = dir.file("three.mpj");
    {
        CVideo video(path.c_str(), 2, 2, 3, VIDEO_MPJ, PIXEL_FLOAT, COLOR_GREY);
        for (int k = 0; k < 3; ++k) {
            // The bases 0.25, 100.25 and 200.25 let the hundreds of a sample name its frame. The
            // quarter is exact in binary, so the samples can be compared without a tolerance.
            CImage frame = GreyFrame(2, 2, 100.0f * k + 0.25f, PIXEL_FLOAT);
            video.WriteCurrentFrame(&frame);
        }
    }
    CVideo video;
    ASSERT_EQ(video.OpenVideo(path.c_str()), 1);
    // Reads the frame number from the loaded samples, 200.25 / 100 giving 2. Comparing it along
    // with current shows that the index and the image moved together.
    const auto frameOf = [&] { return static_cast<int>(video.frame_image->data[0][0] / 100.0f); };
    EXPECT_EQ(video.frame_image->data[1][1], 11.25f);  // floats survive exactly
    // The steps run as one chain, each starting where the last ended: forward 0, 1, 2, 0, then
    // back 2, 1, 0, 2.
    struct Step {
        int (CVideo::*move)(const int*, int);
        int expected;
    } steps[] = {{&CVideo::GetNextFrame, 1}, {&CVideo::GetNextFrame, 2}, {&CVideo::GetNextFrame, 0},
                 {&CVideo::GetPreviousFrame, 2}, {&CVideo::GetPreviousFrame, 1}, {&CVideo::GetPreviousFrame, 0},
                 {&CVideo::GetPreviousFrame, 2}};
    for (const Step& step : steps) {
        // Default arguments do not apply in a call through a member pointer, so the null grey
        // table and its size are written out.
        ASSERT_EQ((video.*step.move)(nullptr, CVideo::kGreyTableSize), 1);
        EXPECT_EQ(video.current, step.expected);
        EXPECT_EQ(frameOf(), step.expected);
    }
    // Unlike stepping, GetFrame does not wrap. A number outside 0 to 2 is refused and the position
    // stays at 2, where the last step left it.
    EXPECT_EQ(video.GetFrame(3), 0);
    EXPECT_EQ(video.GetFrame(-1), 0);
    EXPECT_EQ(video.current, 2);
    // A grey table shapes the display bitmap.
    std::vector<int> table(256, 77);
    // Every entry of the table is 77, so the bitmap byte must be 77 whichever grey value the
    // sample is mapped from.
    ASSERT_EQ(video.GetFrame(1, table.data(), 256), 1);
    EXPECT_EQ(video.dib->bits[0], 77);
}

TEST_F(VideoTest, HostileMpjHeadersAreRefused) {
    // Each header breaks one rule. In "frames past the file" a billion frames of 6 bytes are
    // claimed against 60 bytes. "truncated frame" needs 2 x 12 = 24 bytes of 16-bit samples and
    // has 20. Float colour frames store nothing, so "huge frames that store nothing" cannot be
    // caught by comparing the claim with the file's length and needs a check of the frame size
    // itself.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"negative rows", "MP\n-2 3 1\n4\n0\n" + std::string(6, 'x')},
        {"zero columns", "MP\n2 0 1\n4\n0\n"},
        {"negative frames", "MP\n2 3 -5\n4\n0\n"},
        {"huge size", "MP\n2000000000 2000000000 1\n4\n0\nabc"},
        {"huge frames without data", "MP\n20000 20000 0\n4\n0\n"},
        {"huge frames that store nothing", "MP\n20000 20000 3\n6\n1\n"},
        {"frames past the file", "MP\n2 3 1000000000\n4\n0\n" + std::string(60, 'x')},
        {"unknown grey type", "MP\n2 3 1\n9\n0\n" + std::string(60, 'x')},
        {"unknown colour flag", "MP\n2 3 1\n4\n7\n" + std::string(60, 'x')},
        {"missing lines", "MP\n2 3 1\n"},
        {"not numbers", "MP\nrows cols frames\n4\n0\n"},
        {"truncated frame", "MP\n2 3 2\n7\n0\n" + std::string(20, 'x')},
    };
    for (const Case& test : cases) {
        const std::string path = dir.file("bad.mpj");
        WriteText(path, test.content);
        messages.clear();
        CVideo video;
        EXPECT_EQ(video.OpenVideo(path.c_str()), 0) << test.name;
        // A refusal shows exactly one message, so a caller is not told twice about the same file.
        // The object is left without a format, and stepping it then fails quietly with 0.
        EXPECT_EQ(messages.messages().size(), 1u) << test.name;
        EXPECT_EQ(video.format, VIDEO_NONE) << test.name;
        EXPECT_EQ(video.GetNextFrame(), 0) << test.name;
    }
}

// The constructor is given 0 frames and the object closes at once, which leaves a file that is a
// header alone.
TEST_F(VideoTest, SequenceWithoutFramesOpensAndCopies) {
    const std::string path = dir.file("empty.mpj");
    { CVideo created(path.c_str(), 2, 3, 0, VIDEO_MPJ, PIXEL_UINT8, COLOR_GREY); }
    CVideo video;
    ASSERT_EQ(video.OpenVideo(path.c_str()), 1);
    EXPECT_EQ(video.frames, 0);
    // Even without frames, opening makes an image of the header's size, filled with zeros, so code
    // that looks at frame_image finds one.
    EXPECT_EQ(video.frame_image->data[1][2], 0.0f);
    // With 0 frames there is nothing to wrap around to, so the step reports failure instead of
    // moving.
    EXPECT_EQ(video.GetNextFrame(), 0);
    // The copy asks for 16-bit samples while the source has bytes, so the type line changes from 4
    // to 7 although no frame is converted.
    ASSERT_EQ(video.WriteVideo(dir.file("copy.mpj").c_str(), VIDEO_MPJ, COLOR_GREY, 0, PIXEL_INT16), 1);
    EXPECT_EQ(ReadBytes(dir.file("copy.mpj")), Text("MP\n2 3 0\n7\n0\n"));
    EXPECT_TRUE(messages.messages().empty());
}

// One object is used for the three failures, and the messages are not cleared in between, so the
// final comparison also checks their order.
TEST_F(VideoTest, OpenFailuresShowTheirMessages) {
    CVideo video;
    EXPECT_EQ(video.OpenVideo(dir.file("missing.mpj").c_str()), 0);
    WriteText(dir.file("text.txt"), "hello\n");
    EXPECT_EQ(video.OpenVideo(dir.file("text.txt").c_str()), 0);
    // The length 16 is passed because the text contains zero bytes; without it the string would
    // end after the fifth byte. The result is a RIFF file whose form is WAVE instead of AVI.
    WriteText(dir.file("wave.avi"), std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    EXPECT_EQ(video.OpenVideo(dir.file("wave.avi").c_str()), 0);
    EXPECT_EQ(messages.messages(),
              (std::vector<std::string>{"OpenMovie: Can't open file",
                                        "OpenMovie: The file is neither an AVI file nor an MPJ sequence",
                                        "Can't open AVI file"}));
}

// Tests both sides of the limit of 99 characters: a longer path is refused by the constructor and
// by OpenVideo, with one message each, and a path of exactly 99 is kept whole.
TEST_F(VideoTest, LongPathsNeverOverrunTheName) {
    const std::string longPath = dir.file(std::string(120, 'n') + ".mpj");
    CVideo created(longPath.c_str(), 2, 2, 1, VIDEO_MPJ, PIXEL_UINT8, COLOR_GREY);
    EXPECT_EQ(created.format, VIDEO_NONE);
    // The refused name is not stored cut short: the name stays empty and no file is made under the
    // long path.
    EXPECT_EQ(created.name[0], '\0');
    EXPECT_FALSE(std::filesystem::exists(longPath));
    CVideo opened;
    EXPECT_EQ(opened.OpenVideo(longPath.c_str()), 0);
    EXPECT_EQ(messages.messages().size(), 2u);
    EXPECT_NE(messages.messages()[0].find("longer than 99"), std::string::npos);

    // The 5 stands for the slash and ".mpj". With a folder path of 20 characters there are 99 - 20
    // - 5 = 74 letters, and 20 + 1 + 74 + 4 gives 99. The folder path must not be longer than 94
    // characters, since the count is unsigned.
    const std::string fits = dir.path().string() + "/" + std::string(99 - dir.path().string().size() - 5, 'f') + ".mpj";
    ASSERT_EQ(fits.size(), 99u);
    CVideo atLimit(fits.c_str(), 2, 2, 1, VIDEO_MPJ, PIXEL_UINT8, COLOR_GREY);
    EXPECT_EQ(atLimit.format, VIDEO_MPJ);
    EXPECT_EQ(std::string(atLimit.name), fits);
}

// A constructor has no return value, so callers learn of a failure from the object: its format is
// VIDEO_NONE and frame_image is null. For MPJ too the failure appears here and not first at
// closing, although the target file is replaced at closing.
TEST_F(VideoTest, CreationFailuresLeaveADefaultObject) {
    struct Case {
        const char* path;
        int format;
        const char* message;
    } cases[] = {
        {"/nonexistent-folder/a.avi", VIDEO_AVI, "create_movie: Can't create AVI file"},
        {"/nonexistent-folder/a.mpj", VIDEO_MPJ, "read_mpj_image: Can't open file"},
    };
    for (const Case& test : cases) {
        messages.clear();
        CVideo video(test.path, 4, 4, 1, test.format, PIXEL_UINT8, COLOR_GREY);
        EXPECT_EQ(video.format, VIDEO_NONE);
        EXPECT_EQ(video.frame_image, nullptr);
        EXPECT_EQ(messages.messages(), std::vector<std::string>{test.message});
    }
}

TEST_F(VideoTest, WritingReplacesAnExistingFileOnlyWhenClosed) {
    const std::string path = dir.file("keep.mpj");
    WriteText(path, "old");
    {
        CVideo video(path.c_str(), 1, 1, 1, VIDEO_MPJ, PIXEL_UINT8, COLOR_GREY);
        // The constructor and the frames written must leave the old file as it is; the new content
        // appears under the path at CloseVideo. Someone reading the path meanwhile still finds the
        // old file complete.
        EXPECT_EQ(ReadBytes(path), Text("old"));
        CImage frame = GreyFrame(1, 1, 5.0f);
        video.WriteCurrentFrame(&frame);
        EXPECT_EQ(video.CloseVideo(), 1);
    }
    EXPECT_EQ(ReadBytes(path), Text("MP\n1 1 1\n4\n0\n\x05"));
}

// Sequence files follow the library's rules for writing: through a link to
// the file it names, keeping that file's permission bits.
TEST_F(VideoTest, WritingASequenceThroughALinkKeepsTheLinkAndThePermissions) {
    // The link holds the relative name "kept.mpj", which is resolved from the link's own folder,
    // so both files have to lie in the same one.
    const std::string target = dir.file("kept.mpj"), link = dir.file("link.mpj");
    WriteText(target, "old");
    // Mode 0600 is narrower than what a newly created file usually gets, so permissions that were
    // not carried over would show.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    std::filesystem::create_symlink("kept.mpj", link);
    {
        CVideo sequence(link.c_str(), 2, 3, 1, VIDEO_MPJ, PIXEL_UINT8, COLOR_GREY);
        CImage frame(2, 3, COLOR_GREY, FORMAT_MPJ, PIXEL_UINT8);
        ASSERT_EQ(sequence.WriteCurrentFrame(&frame), 1);
        ASSERT_EQ(sequence.CloseVideo(), 1);
    }
    // symlink_status looks at the link itself; status would follow it and report a regular file. A
    // writer that renamed its new file over the link would fail here.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
    struct stat info{};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask keeps the permission bits, with set-user-ID, set-group-ID and sticky, and drops the
    // bits for the file type.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    CVideo back;
    EXPECT_EQ(back.OpenVideo(target.c_str()), 1);
    EXPECT_EQ(back.frames, 1);
    // The folder holds just the target and the link, so no working file was left behind by the
    // writing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST_F(VideoTest, WrongSizedFramesAreRefused) {
    CVideo video(dir.file("s.mpj").c_str(), 2, 2, 1, VIDEO_MPJ, PIXEL_UINT8, COLOR_GREY);
    // The frame has 3 rows where the sequence has 2. Storing it would shift the frames that
    // follow, as the file has no marks between them.
    CImage frame = GreyFrame(3, 2, 0.0f);
    EXPECT_EQ(video.WriteCurrentFrame(&frame), 0);
    EXPECT_EQ(messages.messages().size(), 1u);
}

// Writes a colour AVI of `frames` frames through CVideo.
std::string WriteColourAvi(const TempDir& dir, const std::string& file, int rows, int cols, int frames) {
    // The checks here are EXPECT and not ASSERT because googletest's fatal checks need a function
    // that returns void, and this one returns the path.
    const std::string path = dir.file(file);
    CVideo video(path.c_str(), rows, cols, frames, VIDEO_AVI, PIXEL_UINT8, COLOR_RGB);
    for (int k = 0; k < frames; ++k) {
        CImage frame = ColourFrame(rows, cols, k);
        EXPECT_EQ(video.WriteCurrentFrame(&frame), 1);
    }
    // Each written frame moves current on by one without wrapping, so after the last write it
    // equals the number of frames.
    EXPECT_EQ(video.current, frames);
    EXPECT_EQ(video.CloseVideo(), 1);
    return path;
}

// Compares sizes and colour first, so that the loops stay inside both images. A failed ASSERT
// leaves this helper but not the calling test, which goes on with its next statement.
void ExpectFrame(const CImage& image, const CImage& expected) {
    ASSERT_EQ(image.rows, expected.rows);
    ASSERT_EQ(image.cols, expected.cols);
    ASSERT_EQ(image.color, expected.color);
    for (int r = 0; r < image.rows; ++r)
        for (int i = 0; i < image.RowLength(); ++i) ASSERT_EQ(image.data[r][i], expected.data[r][i]) << r << " " << i;
}

TEST_F(VideoTest, AviFramesRoundTripAndOutOfRangeFramesAreRefused) {
    const std::string path = WriteColourAvi(dir, "c.avi", 48, 64, 4);
    CVideo video;
    ASSERT_EQ(video.OpenVideo(path.c_str()), 1);
    EXPECT_EQ(video.format, VIDEO_AVI);
    EXPECT_EQ(video.type, PIXEL_UINT8);
    EXPECT_EQ(video.rows, 48);
    EXPECT_EQ(video.cols, 64);
    EXPECT_EQ(video.frames, 4);
    EXPECT_EQ(video.color, COLOR_RGB);
    ExpectFrame(*video.frame_image, ColourFrame(48, 64, 0));
    // The order 2, 3, 1 covers a jump ahead, a step to the neighbour and a jump back, so reading
    // may not depend on the frames being taken in sequence. The samples must match exactly, which
    // means the AVI frames are stored without loss.
    for (int k : {2, 3, 1}) {
        ASSERT_EQ(video.GetFrame(k), 1);
        ExpectFrame(*video.frame_image, ColourFrame(48, 64, k));
    }
    // Frame 4 is one past the end. The refusal must leave the position and also the image at frame
    // 1, and the three steps after it go through 2 and 3 to 0.
    EXPECT_EQ(video.GetFrame(4), 0);
    EXPECT_EQ(video.current, 1);
    ExpectFrame(*video.frame_image, ColourFrame(48, 64, 1));
    ASSERT_EQ(video.GetNextFrame(), 1);
    ASSERT_EQ(video.GetNextFrame(), 1);
    ASSERT_EQ(video.GetNextFrame(), 1);
    EXPECT_EQ(video.current, 0);
    // The bitmap stays valid after the file is closed.
    const Bytes before(video.dib->bits, video.dib->bits + video.dib->imageSize);
    video.CloseVideo();
    EXPECT_EQ(Bytes(video.dib->bits, video.dib->bits + video.dib->imageSize), before);
}

TEST_F(VideoTest, GreyFramesIntoAnAviHaveThreeEqualTruncatedChannels) {
    const std::string path = dir.file("g.avi");
    {
        CVideo video(path.c_str(), 2, 3, 1, VIDEO_AVI, PIXEL_UINT8, COLOR_GREY);
        // The fraction is cut off and not rounded: the sample at row 1, column 2 is 112.9 and
        // comes back as 112.
        CImage frame = GreyFrame(2, 3, 100.9f);
        ASSERT_EQ(video.WriteCurrentFrame(&frame), 1);
    }
    CVideo video;
    ASSERT_EQ(video.OpenVideo(path.c_str()), 1);
    EXPECT_EQ(video.color, COLOR_GREY);  // every pixel grey
    // The image is read back as grey with one sample per pixel, hence the index c and not 3 * c.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(video.frame_image->data[r][c], 100.0f + 10 * r + c);
}

TEST_F(VideoTest, DamagedAviFilesNeverCrash) {
    const std::string path = WriteColourAvi(dir, "full.avi", 48, 64, 4);
    const Bytes full = ReadBytes(path);
    // Frames of 2^31 - 1 square pixels in the stream format: refused, not allocated.
    Bytes huge = full;
    const std::size_t width = 0xb0;  // the bitmap header behind "strf"
    // Guards the fixed offset before bytes are overwritten. The tag lies 12 bytes ahead of the
    // width: 4 for the tag, 4 for the chunk size and 4 for the header's own size field. If the
    // writer's layout changes, the test stops here instead of damaging some other field.
    ASSERT_EQ(std::string(huge.begin() + width - 12, huge.begin() + width - 8), "strf");
    // The width and the height follow each other as little-endian 32-bit numbers, and the bytes FF
    // FF FF 7F make 2^31 - 1.
    for (std::size_t i : {width, width + 4}) {
        huge[i] = huge[i + 1] = huge[i + 2] = 0xFF;
        huge[i + 3] = 0x7F;
    }
    WriteBytes(dir.file("huge.avi"), huge);
    CVideo hugeVideo;
    EXPECT_EQ(hugeVideo.OpenVideo(dir.file("huge.avi").c_str()), 0);
    EXPECT_FALSE(messages.messages().empty());

    // The cuts range from the bare 12-byte RIFF header to a file that lacks its last 100 bytes.
    // Both outcomes of opening are accepted; the checks below apply when a cut file does open.
    for (std::size_t keep : {std::size_t{12}, std::size_t{100}, std::size_t{230}, full.size() / 3, full.size() / 2,
                             full.size() - 100}) {
        const std::string cut = dir.file("cut.avi");
        WriteBytes(cut, Bytes(full.begin(), full.begin() + keep));
        messages.clear();
        CVideo video;
        if (!video.OpenVideo(cut.c_str())) continue;
        // Starts at 1 for the frame that opening delivered. With 4 frames the loop makes 5 steps,
        // so it goes past the end, and the count can reach 6 at most.
        int delivered = 1;
        for (int i = 1; i < video.frames + 2; ++i) delivered += video.GetNextFrame();
        // A damaged file may lose frames, but a frame that is delivered must equal the one
        // written, so half-read or stale pictures count as errors.
        for (int i = 0; i < video.frames; ++i)
            if (video.GetFrame(i)) ExpectFrame(*video.frame_image, ColourFrame(48, 64, i));
        EXPECT_LE(delivered, video.frames + 2) << keep;
    }
}

namespace {

// Overwrites four bytes in place, lowest first: 9900 is 0x26AC and becomes AC 26 00 00. The vector
// is not extended, so at + 4 must lie within it.
void PutLittleEndian32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Gives the offset of the first match, or npos if the tag is absent; callers check for npos before
// they calculate with the result.
std::size_t Find(const Bytes& bytes, const std::string& tag) {
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

// Opens `path` in a child process; its exit status has bit 0 set when the
// file opened, bit 1 when `message` was not shown, bit 2 when the open took
// more than 64 MiB of memory.
int OpenInChild(const std::string& path, const std::string& message) {
    // The peak memory of a process never goes down, so in the test process an earlier large test
    // could hide a new allocation. A child of its own gives a fresh comparison, and the recorder
    // made there collects the child's messages.
    const pid_t child = fork();
    if (child == 0) {
        testing_support::MessageRecorder recorder;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        CVideo video;
        const int opened = video.OpenVideo(path.c_str());
        getrusage(RUSAGE_SELF, &after);
        // Looks at the last message alone and accepts text around the expected part, so earlier
        // messages from decoding do no harm.
        const bool shown = !recorder.messages().empty() && recorder.messages().back().find(message) != std::string::npos;
        // _exit skips the destructors and exit handlers, so the child does not remove the folder
        // that the parent still uses. Linux gives ru_maxrss in KiB, which makes 64 * 1024 the 64
        // MiB limit. A result of 0 is the wanted one: refused, with the message, and within the
        // memory limit.
        _exit((opened ? 1 : 0) | (shown ? 0 : 2) | (after.ru_maxrss - before.ru_maxrss > 64 * 1024 ? 4 : 0));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The child's own results go up to 7, so 100 stands apart as the sign that it ended by a
    // signal, for instance in a crash.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

// A file that is only a header, claiming 9900 x 9000 frames, is refused
// without allocating what the header claims.
TEST_F(VideoTest, FilesThatAreOnlyAHeaderAllocateNothingForTheirClaim) {
    Bytes avi = ReadBytes(WriteColourAvi(dir, "small.avi", 48, 64, 1));
    // The offsets are taken before the file is cut and patched, and each is checked, because the
    // arithmetic below would be meaningless with npos.
    const std::size_t avih = Find(avi, "avih"), strf = Find(avi, "strf"), movi = Find(avi, "movi");
    ASSERT_NE(avih, std::string::npos);
    ASSERT_NE(strf, std::string::npos);
    ASSERT_NE(movi, std::string::npos);
    avi.resize(movi + 4);  // no frame, no index
    // The sizes have to agree with the shortened file, or it could be refused for being
    // inconsistent and not for its claim. The RIFF size leaves out the first 8 bytes, and the size
    // of the "movi" list is 4, for its type tag alone.
    PutLittleEndian32(avi, 4, static_cast<std::uint32_t>(avi.size() - 8));
    PutLittleEndian32(avi, movi - 4, 4);
    // The size is patched in both places that state it. Behind the 8 bytes of tag and chunk size,
    // the main AVI header has width and height at 32 and 36, and the bitmap header in "strf" has
    // them at 4 and 8. At one byte a sample such a frame would take 9900 x 9000 x 3 = 267,300,000
    // bytes, far above the 64 MiB allowed.
    PutLittleEndian32(avi, avih + 8 + 32, 9900);
    PutLittleEndian32(avi, avih + 8 + 36, 9000);
    PutLittleEndian32(avi, strf + 8 + 4, 9900);
    PutLittleEndian32(avi, strf + 8 + 8, 9000);
    ASSERT_LT(avi.size(), 1024u);
    WriteBytes(dir.file("claim.avi"), avi);
    EXPECT_EQ(OpenInChild(dir.file("claim.avi"), "OpenMovie: Can't decode the first frame"), 0);

    // MPJ gives the rows first, so the same size is written 9000 9900. The 19 bytes are the header
    // and nothing else.
    const std::string mpj = "MP\n9000 9900 3\n4\n1\n";
    ASSERT_EQ(mpj.size(), 19u);
    WriteText(dir.file("claim.mpj"), mpj);
    EXPECT_EQ(OpenInChild(dir.file("claim.mpj"), "OpenMovie: The sequence file is shorter than its header says"), 0);
}

// A damaged file (found by fuzzing) whose pictures are far smaller than its
// stream declares: refused, not scaled up to a claim the file cannot back.
TEST_F(VideoTest, PicturesOfAnotherSizeThanDeclaredAreRefused) {
    CVideo video;
    // TANDOR_SOURCE_DIR must be defined by the build as a string literal, since it is joined to
    // the rest of the path by the compiler.
    EXPECT_EQ(video.OpenVideo(TANDOR_SOURCE_DIR "/tests/video/fixtures/pictures-smaller-than-declared.avi"), 0);
    ASSERT_FALSE(messages.messages().empty());
    // Decoding may show messages of its own first, so the last one is compared.
    EXPECT_EQ(messages.messages().back(), "OpenMovie: Can't decode the first frame of the AVI file");
}

TEST_F(VideoTest, FramesOverTheLibraryLimitsAreRefusedNamingTheLimit) {
    // Both files are written before a limit is set, so the refusals below come from reading.
    const std::string avi = WriteColourAvi(dir, "limits.avi", 48, 64, 2);
    const std::string mpj = dir.file("limits.mpj");
    {
        CVideo sequence(mpj.c_str(), 48, 64, 1, VIDEO_MPJ, PIXEL_UINT8, COLOR_RGB);
        CImage frame = ColourFrame(48, 64, 0);
        ASSERT_EQ(sequence.WriteCurrentFrame(&frame), 1);
        ASSERT_EQ(sequence.CloseVideo(), 1);
    }
    // The first two limits lie just one below what a frame needs: 48 x 64 = 3072 pixels against
    // 3071, and 3072 x 3 floats of 4 bytes = 36864 bytes against 36863. The third comes from the
    // environment, with 3000 against 3072, and is set while the program runs, so the value must
    // not be remembered from an earlier opening.
    struct Case {
        const char* name;
        std::function<void()> limit;
        const char* named;
    } cases[] = {
        {"frame pixels", [] { SetMaxFramePixels(48 * 64 - 1); }, "PIXMILL_MAX_FRAME_PIXELS"},
        {"allocation", [] { SetMaxAllocationBytes(48 * 64 * 3 * sizeof(float) - 1); }, "PIXMILL_MAX_ALLOCATION_BYTES"},
        {"frame pixels from the environment", [] { setenv("PIXMILL_MAX_FRAME_PIXELS", "3000", 1); },
         "PIXMILL_MAX_FRAME_PIXELS"},
    };
    for (const Case& test : cases) {
        for (const std::string& path : {avi, mpj}) {
            SCOPED_TRACE(std::string(test.name) + " " + path);
            // Set anew for each file, because the end of the loop body takes the limits away
            // again.
            test.limit();
            messages.clear();
            CVideo video;
            EXPECT_EQ(video.OpenVideo(path.c_str()), 0);
            ASSERT_EQ(messages.messages().size(), 1u);
            EXPECT_NE(messages.messages()[0].find(test.named), std::string::npos) << messages.messages()[0];
            // Both setters and the variable are reset whichever of them the case used, since they
            // hold for the whole process and would reach the following cases.
            SetMaxFramePixels(0);
            SetMaxAllocationBytes(0);
            unsetenv("PIXMILL_MAX_FRAME_PIXELS");
            // The object that was just refused is used again, which shows that a refusal leaves it
            // fit for another opening.
            EXPECT_EQ(video.OpenVideo(path.c_str()), 1);  // at the default limits it opens
        }
    }
}

TEST_F(VideoTest, WriteVideoConvertsBetweenKinds) {
    // A width of 5 makes 15 bytes a row, which bitmaps pad to 16. An error in skipping the padding
    // would shift the rows and fail the comparisons below.
    const std::string avi = WriteColourAvi(dir, "c.avi", 6, 5, 3);
    CVideo source;
    ASSERT_EQ(source.OpenVideo(avi.c_str()), 1);
    // AVI to AVI is a plain copy.
    ASSERT_EQ(source.WriteVideo(dir.file("copy.avi").c_str(), VIDEO_AVI, COLOR_RGB, 0, PIXEL_UINT8), 1);
    // Compares the files byte for byte, headers and index included, which is stricter than
    // comparing decoded frames.
    EXPECT_EQ(ReadBytes(dir.file("copy.avi")), ReadBytes(avi));
    // AVI to a colour MPJ sequence, frame for frame.
    ASSERT_EQ(source.WriteVideo(dir.file("c.mpj").c_str(), VIDEO_MPJ, COLOR_RGB, 0, PIXEL_UINT8), 1);
    CVideo mpj;
    ASSERT_EQ(mpj.OpenVideo(dir.file("c.mpj").c_str()), 1);
    EXPECT_EQ(mpj.frames, 3);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(mpj.GetFrame(k), 1);
        ExpectFrame(*mpj.frame_image, ColourFrame(6, 5, k));
    }
    // And back to AVI.
    ASSERT_EQ(mpj.WriteVideo(dir.file("back.avi").c_str(), VIDEO_AVI, COLOR_RGB, 0, PIXEL_UINT8), 1);
    CVideo back;
    ASSERT_EQ(back.OpenVideo(dir.file("back.avi").c_str()), 1);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(back.GetFrame(k), 1);
        ExpectFrame(*back.frame_image, ColourFrame(6, 5, k));
    }
}

TEST_F(VideoTest, ImagesFromVideoAndBack) {
    const std::string path = dir.file("g.mpj");
    {
        CVideo video(path.c_str(), 3, 4, 3, VIDEO_MPJ, PIXEL_UINT8, COLOR_GREY);
        for (int k = 0; k < 3; ++k) {
            // The largest sample is 100 + 20 + 3 = 123, so the values pass through bytes and PGM
            // files unchanged.
            CImage frame = GreyFrame(3, 4, 50.0f * k);
            video.WriteCurrentFrame(&frame);
        }
    }
    CVideo video;
    ASSERT_EQ(video.OpenVideo(path.c_str()), 1);
    const std::string prefix = dir.file("frame");
    // The numbers start at 7 and are not padded with zeros: three frames give frame7.pgm,
    // frame8.pgm and frame9.pgm.
    video.ImagesFromVideo(prefix.c_str(), 7, ".pgm", FORMAT_PGM, PIXEL_UINT8);
    for (int n : {7, 8, 9}) EXPECT_TRUE(std::filesystem::exists(prefix + std::to_string(n) + ".pgm")) << n;

    // Both ends of the range count, so 7 to 9 makes three frames. The caller owns the returned
    // object, hence the unique_ptr.
    std::unique_ptr<CVideo> made(VideoFromImages(prefix.c_str(), 7, 9, ".pgm"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->format, VIDEO_MPJ);
    CVideo reopened;
    // Opens the new file by its name while the object that made it is still alive, so the sequence
    // must be complete when VideoFromImages returns.
    ASSERT_EQ(reopened.OpenVideo(made->name), 1);
    EXPECT_EQ(reopened.frames, 3);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(reopened.GetFrame(k), 1);
        ExpectFrame(*reopened.frame_image, GreyFrame(3, 4, 50.0f * k));
    }
    // A missing image ends the sequence with a failure, and no file stays behind.
    const std::size_t before = TemporaryFiles().size();
    EXPECT_EQ(VideoFromImages(prefix.c_str(), 7, 10, ".pgm"), nullptr);
    EXPECT_EQ(TemporaryFiles().size(), before);
}

TEST_F(VideoTest, TemporarySequencesOfTheSameSecondGetTheirOwnFiles) {
    const std::string path = WriteColourAvi(dir, "c.avi", 4, 4, 2);
    CVideo video;
    ASSERT_EQ(video.OpenVideo(path.c_str()), 1);
    // Two identical calls directly after one another will nearly always fall into the same second,
    // so a name made from the time alone would collide. Both results are kept, so neither file may
    // replace the other.
    std::unique_ptr<CVideo> first(video.Extract(0, 1, 0, 0, 2, 2));
    std::unique_ptr<CVideo> second(video.Extract(0, 1, 0, 0, 2, 2));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STRNE(first->name, second->name);
    EXPECT_TRUE(std::filesystem::exists(first->name));
    EXPECT_TRUE(std::filesystem::exists(second->name));
    const std::string name = std::filesystem::path(first->name).filename().string();
    EXPECT_EQ(name.rfind("temp", 0), 0u);
    // The source is an AVI file, and the piece taken from it is one as well.
    EXPECT_EQ(name.substr(name.size() - 4), ".avi");
}

TEST_F(VideoTest, ExtractReduceAndSuperposeMakeNewSequences) {
    const std::string path = WriteColourAvi(dir, "c.avi", 8, 6, 5);
    CVideo video;
    ASSERT_EQ(video.OpenVideo(path.c_str()), 1);

    // The arguments are the first and last frame, both included, then the top row and left column,
    // then the rows and columns of the piece. Frames 1 to 3 give three frames.
    std::unique_ptr<CVideo> piece(video.Extract(1, 3, 2, 1, 4, 3));
    ASSERT_NE(piece, nullptr);
    CVideo pieceRead;
    ASSERT_EQ(pieceRead.OpenVideo(piece->name), 1);
    EXPECT_EQ(pieceRead.frames, 3);
    EXPECT_EQ(pieceRead.rows, 4);
    EXPECT_EQ(pieceRead.cols, 3);
    // Frame 2 of the piece is frame 1 + 2 = 3 of the source. Its first pixel is the source's row
    // 2, column 1, whose first sample lies at index 3 x 1 = 3.
    ASSERT_EQ(pieceRead.GetFrame(2), 1);
    const CImage frame3 = ColourFrame(8, 6, 3);
    EXPECT_EQ(pieceRead.frame_image->data[0][0], frame3.data[2][3]);

    // The factor 2 divides both sides, 8 x 6 becoming 4 x 3, and leaves the number of frames
    // alone.
    std::unique_ptr<CVideo> reduced(video.Reduce(2, 0));
    ASSERT_NE(reduced, nullptr);
    EXPECT_EQ(reduced->rows, 4);
    EXPECT_EQ(reduced->cols, 3);
    EXPECT_EQ(reduced->frames, 5);

    std::unique_ptr<CVideo> both(video.Superpose(path.c_str()));
    ASSERT_NE(both, nullptr);
    CVideo bothRead;
    ASSERT_EQ(bothRead.OpenVideo(both->name), 1);
    EXPECT_EQ(bothRead.frames, 5);

    messages.clear();
    // The source ends at frame 4, so a range up to 5 is refused and not shortened; a reduction by
    // 0 is refused too. Each shows one message.
    EXPECT_EQ(video.Extract(3, 5, 0, 0, 2, 2), nullptr);
    EXPECT_EQ(video.Reduce(0, 0), nullptr);
    EXPECT_EQ(messages.messages().size(), 2u);
}

// Raw YUV: sizes, the conversion's fixed points, and the failures.
TEST_F(VideoTest, VideoFromYuvSizesAndConversion) {
    struct Case {
        int chroma, half, rows, cols, outRows, outCols;
    } cases[] = {{0, 0, 4, 4, 4, 4}, {0, 1, 4, 4, 2, 2}, {1, 0, 4, 4, 4, 4}, {1, 1, 4, 4, 2, 2},
                 // Odd sides where no chroma plane is doubled along them.
                 {1, 0, 5, 4, 5, 4}, {0, 1, 5, 7, 2, 3}, {1, 1, 5, 7, 2, 3}};
    for (const Case& test : cases) {
        // With chroma 0 the two chroma planes have half the rows and half the columns, with chroma
        // 1 half the columns only. A 4 x 4 frame takes 16 + 2 x 4 = 24 bytes in the first layout
        // and 16 + 2 x 8 = 32 in the second. Odd sides are rounded down, so 5 x 7 has chroma
        // planes of 2 x 3 or 5 x 3.
        const int chromaRows = test.chroma == 0 ? test.rows / 2 : test.rows;
        // Two frames: all (16, 128, 128), then all (235, 128, 128).
        Bytes yuv;
        for (unsigned char y : {16, 235}) {
            yuv.insert(yuv.end(), static_cast<std::size_t>(test.rows * test.cols), y);
            yuv.insert(yuv.end(), static_cast<std::size_t>(2 * chromaRows * (test.cols / 2)), 128);
        }
        const std::string path = dir.file("in.yuv");
        WriteBytes(path, yuv);
        std::unique_ptr<CVideo> video(VideoFromYUV(path.c_str(), test.rows, test.cols, 2, test.chroma, test.half));
        ASSERT_NE(video, nullptr) << test.chroma << test.half;
        CVideo read;
        ASSERT_EQ(read.OpenVideo(video->name), 1);
        // Halving rounds down as well: 5 x 7 comes out as 2 x 3.
        EXPECT_EQ(read.rows, test.outRows);
        EXPECT_EQ(read.cols, test.outCols);
        EXPECT_EQ(read.frames, 2);
        EXPECT_EQ(read.frame_image->data[0][0], 0.0f);
        ASSERT_EQ(read.GetFrame(1), 1);
        EXPECT_EQ(read.frame_image->data[0][0], 254.0f);  // 254.9998 truncated
    }
    // A full-range pixel: red and blue clamp.
    Bytes yuv(16, 255);
    // The 16 luma bytes are followed by two chroma planes of 2 x 2, 8 bytes in all, which
    // completes one 4 x 4 frame.
    yuv.insert(yuv.end(), 8, 255);
    WriteBytes(dir.file("white.yuv"), yuv);
    std::unique_ptr<CVideo> white(VideoFromYUV(dir.file("white.yuv").c_str(), 4, 4, 1, 0, 1));
    ASSERT_NE(white, nullptr);
    CVideo read;
    ASSERT_EQ(read.OpenVideo(white->name), 1);
    ASSERT_EQ(read.color, COLOR_RGB);
    EXPECT_EQ(read.frame_image->data[0][0], 255.0f);
    // Green falls inside the range and is not clamped. As it differs from the other two, the file
    // is recognised as colour, which the check above relies on.
    EXPECT_EQ(read.frame_image->data[0][1], 125.0f);
    EXPECT_EQ(read.frame_image->data[0][2], 255.0f);
}

TEST_F(VideoTest, VideoFromYuvFailures) {
    // A frame takes 24 bytes, so 6 are left over: frame 0 can be read, while frame 1 would need 48
    // bytes. The message counts frames from 0.
    WriteBytes(dir.file("short.yuv"), Bytes(30, 128));  // one 4 x 4 4:2:0 frame and a bit
    // A null message means that just the number of messages is checked. Odd sides are refused here
    // where a chroma plane has to be doubled along them at full size: the rows with chroma 0 and
    // the columns with chroma 1.
    struct Case {
        const char* name;
        std::string path;
        int rows, cols, frames, chroma;
        const char* message;
    } cases[] = {
        {"missing file", dir.file("missing.yuv"), 4, 4, 1, 0, "VideoFromYUV: Can't open file"},
        {"second frame cut short", dir.file("short.yuv"), 4, 4, 2, 0, "VideoFromYUV: The file ends before frame 1"},
        {"unknown chroma", dir.file("short.yuv"), 4, 4, 1, 2, nullptr},
        {"odd rows doubled", dir.file("short.yuv"), 5, 4, 1, 0, nullptr},
        {"odd columns doubled", dir.file("short.yuv"), 4, 5, 1, 1, nullptr},
    };
    for (const Case& test : cases) {
        messages.clear();
        EXPECT_EQ(VideoFromYUV(test.path.c_str(), test.rows, test.cols, test.frames, test.chroma, 0), nullptr)
            << test.name;
        ASSERT_EQ(messages.messages().size(), 1u) << test.name << ": " << (messages.messages().empty() ? "" : messages.messages().back());
        if (test.message) {
            EXPECT_EQ(messages.messages()[0], test.message);
        }
    }
    // Covers the cases together: whether the failure came before or after the first frame was
    // read, no temporary sequence may remain.
    EXPECT_TRUE(TemporaryFiles().empty());
}

// A raw YUV file is checked against the frame size asked for, and against
// the library's limits, before anything of that size is made.
TEST_F(VideoTest, VideoFromYuvChecksTheFileAndTheLimitsFirst) {
    WriteBytes(dir.file("tiny.yuv"), Bytes(30, 128));
    const std::string tiny = dir.file("tiny.yuv");
    // Measured in a child process with the same exit bits as OpenInChild. The frame asked for
    // would need 133,650,000 bytes of input and the file has 30, so it must be refused before
    // buffers of that size are filled.
    const pid_t child = fork();
    if (child == 0) {
        testing_support::MessageRecorder recorder;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        CVideo* made = VideoFromYUV(tiny.c_str(), 9000, 9900, 1, 0, 0);
        getrusage(RUSAGE_SELF, &after);
        const bool said = !recorder.messages().empty() &&
                          recorder.messages().back() == "VideoFromYUV: The file ends before frame 0";
        _exit((made ? 1 : 0) | (said ? 0 : 2) | (after.ru_maxrss - before.ru_maxrss > 64 * 1024 ? 4 : 0));
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // One below the 16 pixels of a 4 x 4 frame. The file is long enough for this frame, 24 of 30
    // bytes, so the limit is the one reason left to refuse it.
    SetMaxFramePixels(15);
    messages.clear();
    EXPECT_EQ(VideoFromYUV(tiny.c_str(), 4, 4, 1, 0, 0), nullptr);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_NE(messages.messages()[0].find("PIXMILL_MAX_FRAME_PIXELS"), std::string::npos) << messages.messages()[0];
    // The pixel limit is lifted first, or its message would come in place of the one for the
    // allocation limit. That limit is 191 bytes, one below the 192 that 4 x 4 x 3 floats take.
    SetMaxFramePixels(0);
    SetMaxAllocationBytes(4 * 4 * 3 * sizeof(float) - 1);
    messages.clear();
    EXPECT_EQ(VideoFromYUV(tiny.c_str(), 4, 4, 1, 0, 0), nullptr);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_NE(messages.messages()[0].find("PIXMILL_MAX_ALLOCATION_BYTES"), std::string::npos) << messages.messages()[0];
    SetMaxAllocationBytes(0);
    // The same call succeeds once the limits are gone, which ties the two refusals to them. The 6
    // bytes behind the frame do not matter.
    std::unique_ptr<CVideo> made(VideoFromYUV(tiny.c_str(), 4, 4, 1, 0, 0));
    EXPECT_NE(made, nullptr);
}

TEST(VideoClass, RuntimeClassAndDefaults) {
    // Creates the object through its runtime class, without naming the type in a new expression,
    // and takes ownership of it.
    std::unique_ptr<CObject> object(CVideo::classCVideo.CreateObject());
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetRuntimeClass()->m_lpszClassName, "CVideo");
    // The cast is valid because the object came from CVideo's own class description, as the name
    // check confirms. The values below are those a failed constructor or opening is expected to
    // leave too.
    const auto* video = static_cast<CVideo*>(object.get());
    EXPECT_EQ(video->rows, 0);
    EXPECT_EQ(video->frames, 0);
    EXPECT_EQ(video->format, VIDEO_NONE);
    EXPECT_EQ(video->frame_image, nullptr);
    EXPECT_EQ(video->name[0], '\0');
}

}  // namespace
