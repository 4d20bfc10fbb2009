// Files that ImageMagick, PIL, tifffile, pydicom and GDCM's tools wrote, read
// sample for sample against the peer's own decode, at odd sizes; and files we
// write, read back by those peers.
#include "dump.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using codecs_test::Dump;
using codecs_test::ExpectSamples;
using codecs_test::ReadDump;
using testing_support::MessageRecorder;
using testing_support::TempDir;

// One row of the reading table. The name selects what the peer script writes and is also the stem
// of the file names; the other fields are what our reader must make of the result.
struct Variant {
    const char* name;    // peers.py variant: format-layout[-details]
    int format;          // FileFormat we read it as
    int type;            // PixelType we read it as
    float tolerance;     // 0 for lossless, 1 level for JPEG
};

// GoogleTest prints a parameter through this operator, so a failure shows the variant's name and
// not the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Variant& variant) { return out << variant.name; }

// A single pixel, a single row, a single column and a small odd size. With widths of 1, 17 and
// 1001, mistakes in row padding or in packing several pixels to a byte show up.
const std::vector<std::pair<int, int>> kSizes = {{1, 1}, {1, 1001}, {1001, 1}, {13, 17}};
const std::vector<std::pair<int, int>> kAllSizes = {{1, 1}, {1, 1001}, {1001, 1}, {13, 17}, {64, 48}};

class PeerFiles : public ::testing::TestWithParam<Variant> {};

// The peer writes one variant in several sizes, three files to a size: .f is the encoded image,
// .dump its decoded samples and, where there is one, .alpha the alpha plane. Both of our entry
// points then read the .f file and are held to the same dump.
TEST_P(PeerFiles, ReadAsThePeerDecodesThem) {
    const Variant& variant = GetParam();
    TempDir dir;
    ASSERT_EQ(testing_support::Run(codecs_test::kPython + " " + codecs_test::kPeers + " case " + variant.name + " " + dir.path().string()), 0);
    MessageRecorder messages;
    int sizes = 0;
    for (const auto& [rows, cols] : kAllSizes) {
        // Has to agree with the script's own naming, for example png-grey8-13x17, or the size is
        // taken as one the encoder refused and is skipped.
        const std::string stem = dir.file(std::string(variant.name) + "-" + std::to_string(rows) + "x" + std::to_string(cols));
        // The peer makes the sizes its encoder takes (every size but for two DICOM compressions).
        if (!std::filesystem::exists(stem + ".f")) continue;
        // Counted so that a variant whose files are all absent fails after the loop, where it
        // would otherwise pass with nothing compared.
        ++sizes;
        const std::string what = std::string(variant.name) + " " + std::to_string(rows) + "x" + std::to_string(cols);
        CImage image;
        ImageFileInfo info;
        // The checks below need a decoded image, so a refusal ends the test here and quotes the
        // last message recorded.
        ASSERT_EQ(ReadImageInfo(image, (stem + ".f").c_str(), info, true), 1)
            << what << ": " << (messages.messages().empty() ? "" : messages.messages().back());
        EXPECT_EQ(image.format, variant.format) << what;
        EXPECT_EQ(image.type, variant.type) << what;
        ExpectSamples(image, ReadDump(stem + ".dump"), variant.tolerance, what);
        // ReadDump gives channels == 0 for a file that does not exist, which here simply means
        // that the variant has no alpha plane.
        const Dump alpha = ReadDump(stem + ".alpha");
        if (alpha.channels) {
            EXPECT_TRUE(info.hasAlpha) << what;
            // Checked before the loop, which indexes info.alpha by the length of the dump.
            ASSERT_EQ(info.alpha.size(), alpha.samples.size()) << what;
            for (std::size_t i = 0; i < alpha.samples.size(); ++i)
                ASSERT_EQ(info.alpha[i], alpha.samples[i]) << what << ": alpha " << i;
        }
        // The plain entry point gives the same samples.
        CImage plain;
        ASSERT_EQ(plain.ReadImage((stem + ".f").c_str()), 1) << what;
        ExpectSamples(plain, ReadDump(stem + ".dump"), variant.tolerance, what + " (ReadImage)");
    }
    EXPECT_GE(sizes, 1);
    // The streamed part is evaluated on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(messages.messages().empty()) << messages.messages().front();
}

// 16-bit files are expected as PIXEL_INT16, while palettes, bilevel images and grey of 1, 2 or 4
// bits widen to PIXEL_UINT8. A tolerance of 1 belongs to the lossy JPEG rows, including JPEG
// inside TIFF; the lossless JPEG kinds inside DICOM stay at 0.
const Variant kVariants[] = {
    {"png-grey1", FORMAT_PNG, PIXEL_UINT8, 0},
    {"png-grey2", FORMAT_PNG, PIXEL_UINT8, 0},
    {"png-grey4", FORMAT_PNG, PIXEL_UINT8, 0},
    {"png-grey8", FORMAT_PNG, PIXEL_UINT8, 0},
    {"png-grey16", FORMAT_PNG, PIXEL_INT16, 0},
    {"png-greyalpha8", FORMAT_PNG, PIXEL_UINT8, 0},
    {"png-greyalpha16", FORMAT_PNG, PIXEL_INT16, 0},
    {"png-rgb8", FORMAT_PNG, PIXEL_UINT8, 0},
    {"png-rgb16", FORMAT_PNG, PIXEL_INT16, 0},
    {"png-rgba8", FORMAT_PNG, PIXEL_UINT8, 0},
    {"png-rgba16", FORMAT_PNG, PIXEL_INT16, 0},
    {"png-palette", FORMAT_PNG, PIXEL_UINT8, 0},
    {"png-palette-grey", FORMAT_PNG, PIXEL_UINT8, 0},
    {"png-interlaced-rgb8", FORMAT_PNG, PIXEL_UINT8, 0},
    {"png-interlaced-grey16", FORMAT_PNG, PIXEL_INT16, 0},
    {"jpeg-grey", FORMAT_JPEG, PIXEL_UINT8, 1},
    {"jpeg-rgb", FORMAT_JPEG, PIXEL_UINT8, 1},
    {"jpeg-rgb-444", FORMAT_JPEG, PIXEL_UINT8, 1},
    {"jpeg-rgb-progressive", FORMAT_JPEG, PIXEL_UINT8, 1},
    {"jpeg-grey-progressive", FORMAT_JPEG, PIXEL_UINT8, 1},
    {"tiff-im-grey8-none", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-im-grey8-lzw", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-im-rgb8-packbits", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-im-rgb8-deflate", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-im-rgb8-jpeg", FORMAT_TIFF, PIXEL_UINT8, 1},
    {"tiff-im-grey16-lzw", FORMAT_TIFF, PIXEL_INT16, 0},
    {"tiff-im-rgb16-deflate", FORMAT_TIFF, PIXEL_INT16, 0},
    {"tiff-im-bilevel-none", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-im-palette-none", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-tf-float-deflate", FORMAT_TIFF, PIXEL_FLOAT, 0},
    {"tiff-tf-float-none", FORMAT_TIFF, PIXEL_FLOAT, 0},
    {"tiff-tf-rgba8-none", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-tfbig-grey16-none", FORMAT_TIFF, PIXEL_INT16, 0},
    {"tiff-tfbig-rgb8-deflate", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-tfbigtiff-rgb8-none", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-tftiles-rgb8-deflate", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-tftiles-grey16-none", FORMAT_TIFF, PIXEL_INT16, 0},
    {"tiff-tfplanar-rgb8-deflate", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"tiff-tfpages-grey8-deflate", FORMAT_TIFF, PIXEL_UINT8, 0},
    {"dicom-u8", FORMAT_DICOM, PIXEL_UINT8, 0},
    {"dicom-u16", FORMAT_DICOM, PIXEL_INT16, 0},
    {"dicom-s16rescale", FORMAT_DICOM, PIXEL_INT16, 0},
    {"dicom-mono1", FORMAT_DICOM, PIXEL_INT16, 0},
    {"dicom-rgb", FORMAT_DICOM, PIXEL_UINT8, 0},
    {"dicom-frames", FORMAT_DICOM, PIXEL_INT16, 0},
    {"dicom-u16-implicit", FORMAT_DICOM, PIXEL_INT16, 0},
    {"dicom-u16-nopreamble", FORMAT_DICOM, PIXEL_INT16, 0},
    {"dicom-u8-rle", FORMAT_DICOM, PIXEL_UINT8, 0},
    {"dicom-rgb-rle", FORMAT_DICOM, PIXEL_UINT8, 0},
    {"dicom-s16rescale-rle", FORMAT_DICOM, PIXEL_INT16, 0},
    {"dicom-u16-jpegls", FORMAT_DICOM, PIXEL_INT16, 0},
    {"dicom-u16-jpeglossless", FORMAT_DICOM, PIXEL_INT16, 0},
    {"dicom-rgb-jpeglossless", FORMAT_DICOM, PIXEL_UINT8, 0},
    {"dicom-u16-j2k", FORMAT_DICOM, PIXEL_INT16, 0},
};

// GoogleTest does not take a hyphen in a test name, so png-grey8 becomes png_grey8. The names must
// stay distinct after this change, since duplicates are refused.
std::string VariantName(const ::testing::TestParamInfo<Variant>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// The tests are then called, for example, Codecs/PeerFiles.ReadAsThePeerDecodesThem/png_grey8,
// which can be used in a filter.
INSTANTIATE_TEST_SUITE_P(Codecs, PeerFiles, ::testing::ValuesIn(kVariants), VariantName);

// ---------------------------------------------------------------- writing

struct Written {
    // With its dot: it is appended to the file name and also passed alone to FormatForFileName.
    const char* extension;
    int color;
    int type;
    const char* peer;     // peers.py readback peer
    float tolerance;      // against the written samples (JPEG: against our own decode)
};

std::ostream& operator<<(std::ostream& out, const Written& written) {
    return out << written.extension << " colour " << written.color << " type " << written.type << " " << written.peer;
}

class WrittenFiles : public ::testing::TestWithParam<Written> {};

// Random samples in the type's range (16-bit: above 32767 too).
CImage RandomImage(int rows, int cols, int color, int type, unsigned seed) {
    // The writing test replaces FORMAT_PGM with the format of the file name before it writes.
    CImage image(rows, cols, color, FORMAT_PGM, type);
    // This generator's sequence is fixed by the C++ standard and the seed depends on the size, so
    // a failing case repeats with the same pixels.
    std::mt19937 random(seed);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < image.RowLength(); ++i) {
            // The values of all three types fit a float exactly, which the comparison at tolerance
            // 0 needs. Float samples are multiples of 1/64 from -1562.5 to 1562.5, so negative and
            // fractional values are covered too.
            if (type == PIXEL_INT16) image.data[r][i] = static_cast<float>(random() % 65536);
            else if (type == PIXEL_FLOAT) image.data[r][i] = static_cast<float>(static_cast<int>(random() % 200001) - 100000) / 64.0f;
            else image.data[r][i] = static_cast<float>(random() % 256);
        }
    return image;
}

// A picture for the lossy writer: noise is what JPEG keeps worst.
CImage SmoothImage(int rows, int cols, int color) {
    CImage image(rows, cols, color, FORMAT_PGM, PIXEL_UINT8);
    // i / channels is the column, and i % channels shifts the sine by one radian per channel, so
    // swapped colour planes would not match. Samples lie between 38 and 218, so none is clipped to
    // the byte range.
    const int channels = color == COLOR_RGB ? 3 : 1;
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < image.RowLength(); ++i)
            image.data[r][i] = std::floor(128.0f + 90.0f * std::sin(static_cast<float>(i / channels) / 9.0f + static_cast<float>(i % channels)) *
                                                       std::cos(static_cast<float>(r) / 11.0f));
    return image;
}

// Writes an image at each size, lets the peer decode it into a dump, and compares. A lossless file
// must give back the written samples exactly, to the peer and to us. For JPEG the two decoders are
// compared with each other first, and then our decode with the original picture.
TEST_P(WrittenFiles, PeersReadOurPixels) {
    const Written& written = GetParam();
    TempDir dir;
    MessageRecorder messages;
    const bool lossy = FormatForFileName(written.extension) == FORMAT_JPEG;
    for (const auto& [rows, cols] : kSizes) {
        const std::string what = std::string(written.extension) + " " + std::to_string(rows) + "x" + std::to_string(cols);
        // The seed differs between sizes: 13 x 17 gives 13 * 7 + 17 = 108.
        CImage image = lossy ? SmoothImage(rows, cols, written.color)
                             : RandomImage(rows, cols, written.color, written.type, static_cast<unsigned>(rows * 7 + cols));
        const std::string path = dir.file("out" + std::to_string(rows) + "x" + std::to_string(cols) + written.extension);
        image.format = FormatForFileName(path.c_str());
        ASSERT_EQ(image.WriteImage(path.c_str()), 1) << what;
        const std::string dump = path + ".dump";
        ASSERT_EQ(testing_support::Run(codecs_test::kPython + " " + codecs_test::kPeers + " readback " + written.peer + " " + path + " " + dump), 0) << what;
        if (lossy) {
            // The peer decodes what we decode, within a level; and we kept the picture.
            CImage back;
            ASSERT_EQ(back.ReadImage(path.c_str()), 1) << what;
            ExpectSamples(back, ReadDump(dump), written.tolerance, what);
            // Wraps the original samples as a Dump so that the same comparison serves here. The
            // bound of 12 levels leaves room for the compression loss, which the decoder
            // comparison above does not contain.
            ExpectSamples(back, [&] {
                Dump d{image.rows, image.cols, image.color == COLOR_RGB ? 3 : 1, {}};
                // image.data is an array of row pointers, so the rows are appended one at a time.
                for (int r = 0; r < image.rows; ++r) d.samples.insert(d.samples.end(), image.data[r], image.data[r] + image.RowLength());
                return d;
            }(), 12, what + " against the original");
        } else {
            ExpectSamples(image, ReadDump(dump), 0, what);
            CImage back;
            ASSERT_EQ(back.ReadImage(path.c_str()), 1) << what;
            // Grey float is expected back as float, colour float as bytes, and the other types
            // unchanged. The table's single float row is grey.
            EXPECT_EQ(back.type, written.type == PIXEL_FLOAT && written.color == COLOR_GREY ? PIXEL_FLOAT
                                 : written.type == PIXEL_FLOAT                             ? PIXEL_UINT8
                                                                                           : written.type) << what;
            ExpectSamples(back, ReadDump(dump), 0, what + " read back by us");
        }
    }
    EXPECT_TRUE(messages.messages().empty());
}

// Tolerance is used on the JPEG path alone; the lossless path compares with a literal 0, whatever
// the row says.
const Written kWritten[] = {
    {".png", COLOR_GREY, PIXEL_UINT8, "pil", 0},    {".png", COLOR_RGB, PIXEL_UINT8, "pil", 0},
    {".png", COLOR_GREY, PIXEL_INT16, "pil", 0},    {".png", COLOR_GREY, PIXEL_UINT8, "im", 0},
    {".png", COLOR_RGB, PIXEL_UINT8, "im", 0},      {".png", COLOR_GREY, PIXEL_INT16, "im", 0},
    {".tif", COLOR_GREY, PIXEL_UINT8, "tifffile", 0}, {".tif", COLOR_RGB, PIXEL_UINT8, "tifffile", 0},
    {".tif", COLOR_GREY, PIXEL_INT16, "tifffile", 0}, {".tif", COLOR_RGB, PIXEL_INT16, "tifffile", 0},
    {".tiff", COLOR_GREY, PIXEL_FLOAT, "tifffile", 0}, {".tif", COLOR_RGB, PIXEL_UINT8, "pil", 0},
    {".tif", COLOR_GREY, PIXEL_INT16, "im", 0},
    {".jpg", COLOR_GREY, PIXEL_UINT8, "pil", 1},    {".jpeg", COLOR_RGB, PIXEL_UINT8, "pil", 1},
    {".jpg", COLOR_RGB, PIXEL_UINT8, "im", 1},
};

// Without a name function the tests are numbered by their place in the table, so inserting a row
// renames those after it.
INSTANTIATE_TEST_SUITE_P(Codecs, WrittenFiles, ::testing::ValuesIn(kWritten));

}  // namespace
