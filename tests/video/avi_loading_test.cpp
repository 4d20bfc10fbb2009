// FFmpeg is loaded with the decoding module, when a file is first opened for
// reading: linking the library, or writing a video, must not load it.

#include "avi/avi.h"
#include "pixmill/image.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {


// The checks lean on their order: both libraries must be unmapped after plain pixmill use, avcodec
// still unmapped after a whole AVI has been written, and both mapped straight after the Read open.
// A Read open placed any earlier would spoil the negative checks.
TEST(AviDecoderModule, FfmpegLoadsOnlyWhenAFileIsOpenedForReading) {
    CImage linked(2, 2, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);  // libpixmill is in use
    EXPECT_FALSE(testing_support::LibraryMapped("libavcodec"));
    EXPECT_FALSE(testing_support::LibraryMapped("libpixmill-avi-decode"));

    testing_support::TempDir dir;
    const std::string path = dir.file("clip.avi");
    {
        // The writer lives in its own block, so it is destroyed before the same path is opened for
        // reading.
        std::unique_ptr<avi::File> file;
        ASSERT_EQ(avi::FileOpen(file, path.c_str(), avi::OpenMode::Create), 0);
        avi::StreamInfo info{};
        info.type = avi::kStreamTypeVideo;
        info.scale = 1;
        info.rate = 5;
        avi::Stream* stream = nullptr;
        ASSERT_EQ(avi::FileCreateStream(*file, stream, info), 0);
        const avi::BitmapInfoHeader header = avi::Bitmap24(8, 4);
        ASSERT_EQ(avi::StreamSetFormat(*stream, 0, &header, sizeof header), 0);
        // Eight 3-byte pixels make 24 bytes, already a multiple of 4, so the frame is 24 * 4 = 96
        // bytes, all of them 77.
        std::vector<unsigned char> bits(static_cast<std::size_t>(avi::RowBytes24(8)) * 4, 77);
        ASSERT_EQ(avi::StreamWrite(*stream, 0, 1, bits.data(), static_cast<int>(bits.size()), avi::kKeyFrame), 0);
        ASSERT_EQ(file->Finish(), 0);
    }
    EXPECT_FALSE(testing_support::LibraryMapped("libavcodec")) << "writing needs no decoder";

    std::unique_ptr<avi::File> file;
    ASSERT_EQ(avi::FileOpen(file, path.c_str(), avi::OpenMode::Read), 0);
    EXPECT_TRUE(testing_support::LibraryMapped("libpixmill-avi-decode"));
    EXPECT_TRUE(testing_support::LibraryMapped("libavcodec"));
    avi::Stream* stream = nullptr;
    ASSERT_EQ(avi::FileGetStream(*file, stream, avi::kStreamTypeVideo, 0), 0);
    auto reader = avi::StreamGetFrameOpen(*stream, avi::Bitmap24(8, 4));
    ASSERT_TRUE(reader);
    const unsigned char* packed = avi::StreamGetFrame(*reader, 0);
    ASSERT_NE(packed, nullptr);
    // A packed frame starts with its BitmapInfoHeader and the pixels follow. As every byte written
    // was 77, row order cannot affect this check.
    EXPECT_EQ(packed[sizeof(avi::BitmapInfoHeader)], 77);
}

}  // namespace
