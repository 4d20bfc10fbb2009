/*
 * Checks reading and writing of PGM, PPM and BMP files, both through CImage and through the free
 * functions beneath it. Input files are put together byte by byte, by Concat for netpbm and by
 * testing_bmp::Build for bitmaps, then read and compared as rows of floats; written files are
 * compared as bytes or read back. Tests that touch files do so in a TempDir of their own. A
 * MessageRecorder has to exist before the call whose messages it collects, and it also supplies
 * the answer when a writer asks a question. One test changes the process's file size limit and
 * signal handling and must put both back.
 */
#include "pixmill/files.h"
#include "pixmill/image.h"

#include "kestrel/kestrel.h"

#include "bmp_builder.h"
#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using testing_support::MessageRecorder;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;
using testing_support::WriteText;
using Bytes = std::vector<unsigned char>;

// Joins a text header and binary samples. Zero bytes belong in the tail: a literal passed as text
// ends at its first zero when it becomes a std::string.
Bytes Concat(const std::string& text, const Bytes& tail) {
    Bytes out(text.begin(), text.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Takes the samples row by row, and the list must hold rows x cols of them because the iterator is
// not checked against its end. They are stored as floats without rounding or clamping, so values
// such as -1 or 0.7 reach the writers as given.
CImage GreyImage(int rows, int cols, std::initializer_list<float> samples) {
    CImage image(rows, cols, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    auto it = samples.begin();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) image.data[r][c] = *it++;
    return image;
}

// Needs 3 x cols samples for each row, interleaved as red, green, blue; the bitmap layout test
// shows the order, where {10, 20, 30} is stored as 30, 20, 10.
CImage ColorImage(int rows, int cols, std::initializer_list<float> samples) {
    CImage image(rows, cols, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    auto it = samples.begin();
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < 3 * cols; ++i) image.data[r][i] = *it++;
    return image;
}

// Lets an int variable stand in a braced Bytes list, where the implicit narrowing would not
// compile.
unsigned char Byte(int v) { return static_cast<unsigned char>(v); }

// The file and info headers every written bitmap starts with, field by field.
Bytes ExpectedBmpHeaders(std::uint32_t fileSize, std::uint32_t pixelOffset, std::uint32_t width, std::uint32_t height,
                         std::uint16_t bitCount, std::uint32_t colors) {
    // The fields add up to 14 bytes of file header and 40 of info header, 54 in all, which is the
    // length the layout test cuts off for the comparison.
    Bytes h{'B', 'M'};
    testing_bmp::Put32(h, fileSize);
    testing_bmp::Put16(h, 0);
    testing_bmp::Put16(h, 0);
    testing_bmp::Put32(h, pixelOffset);
    testing_bmp::Put32(h, 40);
    testing_bmp::Put32(h, width);
    testing_bmp::Put32(h, height);
    testing_bmp::Put16(h, 1);
    testing_bmp::Put16(h, bitCount);
    for (int field = 0; field < 4; ++field) testing_bmp::Put32(h, 0);  // compression, image size, resolutions
    // The count appears twice, as colours used and as colours important.
    testing_bmp::Put32(h, colors);
    testing_bmp::Put32(h, colors);
    return h;
}

// RowLength counts samples, not pixels: 2 columns give 2 floats in grey and 6 in colour. The image
// must have data and r must be a valid row.
std::vector<float> Row(const CImage& image, int r) {
    return {image.data[r], image.data[r] + image.RowLength()};
}

}  // namespace

// The order of arguments matters: the text may be longer than the prefix but not shorter, so "P"
// fails against "P5", while an empty prefix matches any text.
TEST(Files, AreEqualTestsForAPrefix) {
    struct Case { const char* text; const char* prefix; int result; } cases[] = {
        {"P5\n", "P5", 1}, {"P5", "P5", 1}, {"P", "P5", 0}, {"BMx", "BM", 1}, {"xBM", "BM", 0}, {"", "", 1},
        {"anything", "", 1}, {"", "M", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(are_equal(c.text, c.prefix), c.result) << c.text << " / " << c.prefix;
}

TEST(Files, ReadsPgmWithComments) {
    TempDir dir;
    // Comments stand in both places between header lines, after the magic and after the size. The
    // samples start right after the newline behind 255, row 0 first.
    WriteBytes(dir.file("a.pgm"), Concat("P5\n# made by hand\n3 2\n# another\n255\n", {1, 2, 3, 4, 5, 250}));
    MessageRecorder messages;
    CImage image;
    ASSERT_EQ(image.ReadImage(dir.file("a.pgm").c_str()), 1);
    EXPECT_EQ(image.rows, 2);
    EXPECT_EQ(image.cols, 3);
    EXPECT_EQ(image.color, COLOR_GREY);
    EXPECT_EQ(image.format, FORMAT_PGM);
    EXPECT_EQ(image.type, PIXEL_UINT8);
    EXPECT_EQ(Row(image, 0), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(Row(image, 1), (std::vector<float>{4, 5, 250}));
    EXPECT_TRUE(messages.messages().empty());
}

TEST(Files, CommentLongerThanTheLineBufferIsSkippedWhole) {
    TempDir dir;
    // If only one buffer's worth of the comment were dropped, the remaining x characters would be
    // taken for the size line and the header refused.
    WriteBytes(dir.file("a.pgm"), Concat("P5\n#" + std::string(600, 'x') + "\n2 1\n255\n", {7, 8}));
    MessageRecorder messages;
    CImage image;
    ASSERT_EQ(image.ReadImage(dir.file("a.pgm").c_str()), 1);
    EXPECT_EQ(Row(image, 0), (std::vector<float>{7, 8}));
}

TEST(Files, ReadsPpmAsColour) {
    TempDir dir;
    WriteBytes(dir.file("a.ppm"), Concat("P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6}));
    MessageRecorder messages;
    CImage image;
    ASSERT_EQ(image.ReadImage(dir.file("a.ppm").c_str()), 1);
    EXPECT_EQ(image.color, COLOR_RGB);
    EXPECT_EQ(image.format, FORMAT_PPM);
    EXPECT_EQ(image.type, PIXEL_UINT8);
    EXPECT_EQ(Row(image, 0), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(Files, FormatComesFromTheContentNotTheName) {
    TempDir dir;
    CImage source = ColorImage(1, 2, {1, 2, 3, 4, 5, 6});
    // ColorImage sets FORMAT_PPM; changing the field is what makes WriteImage produce a bitmap,
    // whatever the .txt name suggests.
    source.format = FORMAT_BMP;
    ASSERT_EQ(source.WriteImage(dir.file("picture.txt").c_str()), 1);
    MessageRecorder messages;
    CImage image;
    ASSERT_EQ(image.ReadImage(dir.file("picture.txt").c_str()), 1);
    EXPECT_EQ(image.format, FORMAT_BMP);
    EXPECT_EQ(image.color, COLOR_RGB);
    EXPECT_EQ(Row(image, 0), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    // Anything unrecognised goes to the medical reader.
    WriteText(dir.file("notes.pgm"), "hello\n");
    CImage other;
    // The result is left unchecked, because only the choice of reader matters here and not what it
    // makes of six bytes.
    other.ReadImage(dir.file("notes.pgm").c_str());
    EXPECT_EQ(other.format, FORMAT_MEDICAL);
    EXPECT_EQ(other.type, PIXEL_INT16);
    EXPECT_EQ(other.color, COLOR_GREY);
}

TEST(Files, MissingFileLeavesTheImageUnchanged) {
    TempDir dir;
    MessageRecorder messages;
    // Starts with a filled image so that any change would show. Failing to open leaves it alone,
    // whereas a file that opens but cannot be read empties it, as the tests of broken files check.
    CImage image = GreyImage(1, 2, {5, 6});
    EXPECT_EQ(image.ReadImage(dir.file("none.pgm").c_str()), 0);
    EXPECT_EQ(messages.messages(), (std::vector<std::string>{"CImage: Can't open file"}));
    EXPECT_EQ(image.rows, 1);
    EXPECT_EQ(image.format, FORMAT_PGM);
    EXPECT_EQ(Row(image, 0), (std::vector<float>{5, 6}));
}

TEST(Files, ReaderMessagesForMissingFiles) {
    TempDir dir;
    MessageRecorder messages;
    // Called directly, each reader returns null and reports under its own name; the "CImage:"
    // messages come only from ReadImage.
    int rows = 0, cols = 0, color = 0;
    const std::string path = dir.file("none");
    EXPECT_EQ(read_pgm_image(path.c_str(), &rows, &cols), nullptr);
    EXPECT_EQ(read_ppm_image(path.c_str(), &rows, &cols), nullptr);
    EXPECT_EQ(read_bmp_image(path.c_str(), &rows, &cols, &color), nullptr);
    EXPECT_EQ(messages.messages(), (std::vector<std::string>{"read_pgm_image: Can't open file",
                                                             "read_ppm_image: Can't open file",
                                                             "read_bmp_image: Can't open file"}));
}

TEST(Files, WritersConvertByTruncationKeepingTheLowBits) {
    TempDir dir;
    // Each value is cut to a whole number and then to its low eight bits: -1 gives 255, 0.7 gives
    // 0, 255.9 gives 255, 256 gives 0 and 300 gives 300 - 256 = 44. Clamping would give 0 for -1
    // and 255 for the last two.
    CImage image = GreyImage(1, 5, {-1, 0.7f, 255.9f, 256, 300});
    ASSERT_EQ(write_pgm_image(image.data, dir.file("a.pgm").c_str(), 1, 5, COLOR_GREY), 1);
    EXPECT_EQ(ReadBytes(dir.file("a.pgm")), Concat("P5\n5 1\n255\n", {255, 0, 255, 0, 44}));
    // The same bytes, each repeated three times, since a PPM has no grey form.
    ASSERT_EQ(write_ppm_image(image.data, dir.file("a.ppm").c_str(), 1, 5, COLOR_GREY), 1);
    EXPECT_EQ(ReadBytes(dir.file("a.ppm")),
              Concat("P6\n5 1\n255\n", {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 44, 44, 44}));
}

TEST(Files, GreyPpmReadsBackAsColour) {
    TempDir dir;
    CImage image = GreyImage(2, 2, {0, 1, 128, 255});
    image.format = FORMAT_PPM;
    ASSERT_EQ(image.WriteImage(dir.file("g.ppm").c_str()), 1);
    CImage back;
    ASSERT_EQ(back.ReadImage(dir.file("g.ppm").c_str()), 1);
    // The PPM reader does not look for equal channels, so grey is not recovered here. The bitmap
    // reader does look, which is why grey bitmaps can round-trip below.
    EXPECT_EQ(back.color, COLOR_RGB);
    EXPECT_EQ(Row(back, 1), (std::vector<float>{128, 128, 128, 255, 255, 255}));
}

TEST(Files, RoundTripsKeepWholeSamples) {
    TempDir dir;
    struct Case { const char* name; int format; bool colour; } cases[] = {
        {"r.pgm", FORMAT_PGM, false}, {"r.ppm", FORMAT_PPM, true}, {"g.bmp", FORMAT_BMP, false}, {"c.bmp", FORMAT_BMP, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 37 columns: whole vector blocks and a tail in the bitmap reader, and padded rows.
        CImage image(3, 37, c.colour ? COLOR_RGB : COLOR_GREY, c.format, PIXEL_UINT8);
        // Whole numbers from 0 to 255 survive the conversion to bytes. The step of 11 also keeps
        // the three channels of a pixel apart, as in 0, 11, 22; with equal channels throughout,
        // the colour bitmap would come back as grey. Bitmap rows are padded from 37 to 40 bytes in
        // grey and from 111 to 112 in colour.
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < image.RowLength(); ++i) image.data[r][i] = static_cast<float>((r * 37 + i * 11) % 256);
        ASSERT_EQ(image.WriteImage(dir.file(c.name).c_str()), 1);
        CImage back;
        ASSERT_EQ(back.ReadImage(dir.file(c.name).c_str()), 1);
        EXPECT_EQ(back.format, c.format);
        ASSERT_EQ(back.rows, 3);
        ASSERT_EQ(back.cols, 37);
        ASSERT_EQ(back.color, image.color);
        for (int r = 0; r < 3; ++r) EXPECT_EQ(Row(back, r), Row(image, r));
    }
}

TEST(Files, PgmOfAColourImageAsksFirst) {
    TempDir dir;
    // (blue + green + red) x 0.3333333333333333, truncated: 61 gives 20.
    CImage image = ColorImage(1, 3, {1, 1, 1, 3, 3, 3, 10, 20, 31});
    {
        // The recorder answers the question with OK, so the conversion goes ahead.
        MessageRecorder messages(fw::IDOK);
        ASSERT_EQ(write_pgm_image(image.data, dir.file("a.pgm").c_str(), 1, 3, COLOR_RGB), 1);
        ASSERT_EQ(messages.messages(), (std::vector<std::string>{"write_pgm_file: Converting to gray level"}));
        EXPECT_EQ(messages.buttons(), (std::vector<fw::Buttons>{fw::Buttons::OkCancel}));
        // The sums are 3, 9 and 61. The first two are the delicate ones: a product slightly below
        // 1 or 3 would be truncated to 0 or 2.
        EXPECT_EQ(ReadBytes(dir.file("a.pgm")), Concat("P5\n3 1\n255\n", {1, 3, 20}));
    }
    {
        // Cancel writes nothing: the file there before stays as it was, none appears otherwise.
        MessageRecorder messages(fw::IDCANCEL);
        // Depends on the a.pgm written in the block above, so the two blocks cannot change places.
        EXPECT_EQ(write_pgm_image(image.data, dir.file("a.pgm").c_str(), 1, 3, COLOR_RGB), 0);
        EXPECT_EQ(ReadBytes(dir.file("a.pgm")), Concat("P5\n3 1\n255\n", {1, 3, 20}));
        EXPECT_EQ(write_pgm_image(image.data, dir.file("b.pgm").c_str(), 1, 3, COLOR_RGB), 0);
        EXPECT_FALSE(std::filesystem::exists(dir.file("b.pgm")));
        // The question comes with every colour image, also one without rows.
        EXPECT_EQ(write_pgm_image(nullptr, dir.file("e.pgm").c_str(), 0, 3, COLOR_RGB), 0);
        // One question for each of the three calls, the one with null data and no rows included.
        EXPECT_EQ(messages.messages().size(), 3u);
        // The single entry is a.pgm: neither b.pgm, e.pgm nor a temporary file was left in the
        // folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

TEST(Files, PgmOfAnotherLayoutHasOnlyTheHeader) {
    TempDir dir;
    // The colour code 5 makes this another layout. The size still goes into the header and the
    // call still returns 1, but no sample follows.
    CImage image(2, 2, 5, FORMAT_PGM, PIXEL_UINT8);
    ASSERT_EQ(image.WriteImage(dir.file("a.pgm").c_str()), 1);
    EXPECT_EQ(ReadBytes(dir.file("a.pgm")), Concat("P5\n2 2\n255\n", {}));
}

TEST(Files, BmpLayoutOfGreyAndColourImages) {
    TempDir dir;
    CImage grey = GreyImage(2, 3, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(write_bmp_image(grey.data, dir.file("g.bmp").c_str(), 2, 3, COLOR_GREY), 1);
    const Bytes g = ReadBytes(dir.file("g.bmp"));
    // 54 bytes of headers and 256 palette entries of 4 bytes put the pixels at 1078; two rows of 3
    // bytes, each padded to 4, bring the file to 1086.
    ASSERT_EQ(g.size(), 1086u);
    EXPECT_EQ(Bytes(g.begin(), g.begin() + 54), ExpectedBmpHeaders(1086, 1078, 3, 2, 8, 256));
    for (int i = 0; i < 256; ++i)  // entry i: blue i, green i, red i, 0
        ASSERT_EQ(Bytes(g.begin() + 54 + 4 * i, g.begin() + 58 + 4 * i), (Bytes{Byte(i), Byte(i), Byte(i), 0})) << i;
    // Rows are stored bottom up, so 4, 5, 6 comes first, and each ends in one byte of padding.
    EXPECT_EQ(Bytes(g.begin() + 1078, g.end()), (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));

    CImage colour = ColorImage(1, 1, {10, 20, 30});
    ASSERT_EQ(write_bmp_image(colour.data, dir.file("c.bmp").c_str(), 1, 1, COLOR_RGB), 1);
    const Bytes c = ReadBytes(dir.file("c.bmp"));
    // 54 bytes of headers, 3 for the pixel and 1 of padding. There is no palette at 24 bits, so
    // the pixels start at 54 and the colour counts are 0.
    ASSERT_EQ(c.size(), 58u);
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 54), ExpectedBmpHeaders(58, 54, 1, 1, 24, 0));
    // Blue is stored first, so the sample order is reversed within the pixel.
    EXPECT_EQ(Bytes(c.begin() + 54, c.end()), (Bytes{30, 20, 10, 0}));
}

TEST(Files, BmpOfGreyPixelsReadsAsGrey) {
    TempDir dir;
    MessageRecorder messages;
    // Two 24-bit pixels take 6 bytes and 2 of padding. One channel that differs, 8 in place of 9
    // in the last pixel, is enough to turn the whole image into colour.
    struct Case { Bytes pixels; int color; } cases[] = {
        {{5, 5, 5, 9, 9, 9, 0, 0}, COLOR_GREY},
        {{5, 5, 5, 9, 9, 8, 0, 0}, COLOR_RGB},
    };
    for (const Case& c : cases) {
        testing_bmp::Layout layout;
        layout.width = 2;
        layout.bitCount = 24;
        layout.pixels = c.pixels;
        WriteBytes(dir.file("a.bmp"), testing_bmp::Build(layout));
        CImage image;
        ASSERT_EQ(image.ReadImage(dir.file("a.bmp").c_str()), 1);
        EXPECT_EQ(image.color, c.color);
        EXPECT_EQ(image.data[0][0], 5);
    }
}

TEST(Files, PaletteIndicesPastThePaletteReadAsBlack) {
    TempDir dir;
    MessageRecorder messages;
    testing_bmp::Layout layout;
    layout.width = 3;
    layout.bitCount = 8;
    // Only two entries are declared, though an 8-bit index can reach 255, so the reader has to
    // cope with indices that have no entry.
    layout.colorsUsed = 2;
    // Entries are given as blue, green, red, so index 0 reads as 30, 20, 10 and index 1 as 60, 50,
    // 40.
    layout.palette = {{10, 20, 30}, {40, 50, 60}};
    // Three indices and a padding byte: 1 and 0 lie in the palette, 255 lies past it and becomes
    // 0, 0, 0.
    layout.pixels = {1, 0, 255, 0};
    WriteBytes(dir.file("a.bmp"), testing_bmp::Build(layout));
    CImage image;
    ASSERT_EQ(image.ReadImage(dir.file("a.bmp").c_str()), 1);
    EXPECT_EQ(Row(image, 0), (std::vector<float>{60, 50, 40, 30, 20, 10, 0, 0, 0}));
}

TEST(Files, LongerInfoHeadersAreReadWithTheirColourTable) {
    TempDir dir;
    MessageRecorder messages;
    testing_bmp::Layout layout;
    // The colour table follows the info header, so here it starts at 14 + 124 = 138. A reader that
    // assumed 40 bytes would take header fields for colours, and the pure red and green expected
    // below would not appear.
    layout.infoSize = 124;
    layout.width = 2;
    layout.bitCount = 8;
    layout.palette = {{0, 0, 200}, {0, 100, 0}};
    layout.colorsUsed = 2;
    layout.pixels = {0, 1, 0, 0};
    WriteBytes(dir.file("v5.bmp"), testing_bmp::Build(layout));
    CImage image;
    ASSERT_EQ(image.ReadImage(dir.file("v5.bmp").c_str()), 1);
    EXPECT_EQ(Row(image, 0), (std::vector<float>{200, 0, 0, 0, 100, 0}));
}

TEST(Files, WriteImageDispatchesByFormatCode) {
    TempDir dir;
    MessageRecorder messages;
    CImage image = GreyImage(1, 1, {3});
    // Codes without a writer return 0 silently, FORMAT_DICOM among them. All share one path, so
    // the check after the loop shows that none of them created a file.
    for (int code : {0, 5, 6, int(FORMAT_DICOM), 99, -1}) {
        image.format = code;
        EXPECT_EQ(image.WriteImage(dir.file("x").c_str()), 0) << code;
    }
    EXPECT_TRUE(messages.messages().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
}

TEST(Files, WritersReportFilesThatCannotBeCreated) {
    TempDir dir;
    MessageRecorder messages;
    CImage image = GreyImage(1, 1, {3});
    // The parent folders do not exist, so creating the file must fail. The list below has one
    // message for each writer, which also shows that colour code 0 raises no question in the PGM
    // writer.
    const std::string path = dir.file("missing/folder/x");
    EXPECT_EQ(write_pgm_image(image.data, path.c_str(), 1, 1, 0), 0);
    EXPECT_EQ(write_ppm_image(image.data, path.c_str(), 1, 1, 0), 0);
    EXPECT_EQ(write_bmp_image(image.data, path.c_str(), 1, 1, 0), 0);
    EXPECT_EQ(messages.messages(), (std::vector<std::string>{"write_pgm_image: Can't create file",
                                                             "write_ppm_image: Can't create file",
                                                             "write_bmp_image: Can't create file"}));
}

TEST(Files, BmpOfAnEmptyImageIsRefused) {
    TempDir dir;
    MessageRecorder messages;
    // The reader refuses a width or height of zero, so a bitmap without pixels could not be read
    // back. Only the number of messages is compared, not the text.
    CImage empty(0, 0, COLOR_GREY, FORMAT_BMP, PIXEL_UINT8);
    EXPECT_EQ(empty.WriteImage(dir.file("e.bmp").c_str()), 0);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("e.bmp")));
}

// A write that fails half way (here: past the file size limit) reports failure
// and leaves the file that was there untouched.
TEST(Files, FailedWritesKeepTheOldFile) {
    TempDir dir;
    // Large enough for each format to pass the limit of 1000 bytes: 40000 samples as PGM and
    // 120000 as PPM or BMP. Being in colour, it also makes the PGM writer ask first, hence the
    // IDOK below.
    CImage image(200, 200, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    struct Case { int format; const char* message; } cases[] = {
        {FORMAT_PGM, "write_pgm_image: Can't write file"},
        {FORMAT_PPM, "write_ppm_image: Can't write file"},
        {FORMAT_BMP, "write_bmp_image: Can't write file"},
    };
    const std::string path = dir.file("old");
    // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the writer can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const Case& c : cases) {
        // Written afresh for each format and before the limit drops, so every case starts from the
        // same old file.
        WriteText(path, "keep me");
        MessageRecorder messages(fw::IDOK);
        image.format = c.format;
        rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without privileges.
        small.rlim_cur = 1000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int result = image.WriteImage(path.c_str());
        // The limit goes back up before anything is checked; the result waits in a variable so
        // that no other output of the test runs under the small limit.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(result, 0) << c.message;
        ASSERT_FALSE(messages.messages().empty());
        // The last message is the one that counts, because for PGM the question about grey levels
        // comes before it.
        EXPECT_EQ(messages.messages().back(), c.message);
        EXPECT_EQ(ReadBytes(path), Concat("keep me", {}));
    }
    std::signal(SIGXFSZ, previous);
    // The old file is the only entry, so no partly written file remains under another name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Hostile and broken files: refused with a message, never read out of bounds,
// nothing allocated beyond what the file holds.
TEST(Files, BrokenNetpbmFilesAreRefused) {
    // The two messages mark two stages. A number that does not fit an int, such as 99999999999,
    // already fails in the header; 2147483647 fits, so the size is accepted and then found to need
    // more bytes than the file has. That comparison must not wrap around: 2147483647 squared
    // exceeds 32 bits, and a colour row of 1000000000 pixels needs 3000000000 samples. In "one
    // number" the 255 on the next line must not be taken for the missing height.
    struct Case { const char* name; Bytes bytes; const char* message; } cases[] = {
        {"header cut short", Concat("P5\n3", {}), "read_pgm_image: Invalid header"},
        {"no maximum line", Concat("P5\n3 2\n", {}), "read_pgm_image: Invalid header"},
        {"one number", Concat("P5\n3\n255\n", {1, 2, 3}), "read_pgm_image: Invalid header"},
        {"not a number", Concat("P5\nab 2\n255\n", {1, 2, 3}), "read_pgm_image: Invalid header"},
        {"zero width", Concat("P5\n0 2\n255\n", {}), "read_pgm_image: Invalid header"},
        {"negative height", Concat("P5\n3 -2\n255\n", {1, 2, 3}), "read_pgm_image: Invalid header"},
        {"number too large", Concat("P5\n99999999999 1\n255\n", {1}), "read_pgm_image: Invalid header"},
        {"size line too long", Concat("P5\n3 2" + std::string(300, ' ') + "\n255\n", {1, 2, 3, 4, 5, 6}),
         "read_pgm_image: Invalid header"},
        {"magic line too long", Concat("P5" + std::string(300, ' ') + "\n3 2\n255\n", {1, 2, 3, 4, 5, 6}),
         "read_pgm_image: Invalid header"},
        {"pixels cut short", Concat("P5\n3 2\n255\n", {1, 2, 3, 4, 5}), "read_pgm_image: File is shorter than its header says"},
        {"huge size", Concat("P5\n100000 100000\n255\n", {1, 2}), "read_pgm_image: File is shorter than its header says"},
        {"product overflows", Concat("P5\n2147483647 2147483647\n255\n", {1}),
         "read_pgm_image: File is shorter than its header says"},
        {"colour pixels cut short", Concat("P6\n2 1\n255\n", {1, 2, 3, 4, 5}),
         "read_ppm_image: File is shorter than its header says"},
        {"colour row overflows", Concat("P6\n1000000000 1\n255\n", {1}), "read_ppm_image: File is shorter than its header says"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.file("bad"), c.bytes);
        MessageRecorder messages;
        // Starts with one pixel so that the null data and zero sizes below show the old content
        // was dropped.
        CImage image = GreyImage(1, 1, {1});
        EXPECT_EQ(image.ReadImage(dir.file("bad").c_str()), 0);
        // The order is fixed: the reader gives its reason first, then ReadImage reports the
        // failure.
        EXPECT_EQ(messages.messages(), (std::vector<std::string>{c.message, "CImage: Can't read data"}));
        EXPECT_EQ(image.data, nullptr);
        EXPECT_EQ(image.rows, 0);
        EXPECT_EQ(image.cols, 0);
    }
}

TEST(Files, BrokenBitmapFilesAreRefused) {
    using testing_bmp::Layout;
    const char* truncated = "Invalid bitmap file: the file is shorter than its headers say";
    const char* impossible = "Invalid bitmap file: impossible sizes or offsets in the header";
    const char* unsupportedBits = "Unsupported bitmap file: only 1, 4, 8, 16, 24 and 32 bits per pixel are read";
    const char* unsupportedCompression =
        "Unsupported bitmap file: only uncompressed, RLE8, RLE4 and bit-field bitmaps are read";
    // A cut of 0 leaves the file whole; any other value is the length it is shortened to.
    struct Case { const char* name; Layout layout; std::size_t cut; const char* message; };
    // Applies a change to a default Layout, so a case departs from the default only in the fields
    // it names.
    auto with = [](auto change) { Layout l; change(l); return l; };
    // Offsets are measured against the 14-byte file header and the info header that ends at 54, so
    // 10 and 40 both fall inside headers. Values that contradict each other count as impossible,
    // while those that merely reach past the end count as truncated: an image size field of 2
    // cannot hold a row, one of 1 << 30 exceeds the file. The lowest int is written as -2147483647
    // - 1 because 2147483648 is no int literal; it has no positive counterpart to serve as a row
    // count.
    const Case cases[] = {
        {"file header cut short", {}, 10, "Read error 1"},
        {"info header cut short", {}, 30, truncated},
        {"pixels cut short", {}, 56, truncated},
        {"offset inside the file header", with([](Layout& l) { l.pixelOffset = 10; }), 0, impossible},
        {"offset inside the info header", with([](Layout& l) { l.pixelOffset = 40; }), 0, impossible},
        {"offset past the end", with([](Layout& l) { l.pixelOffset = 100000; }), 0, truncated},
        {"info header too short", with([](Layout& l) { l.infoSize = 12; }), 0, impossible},
        {"info header past the offset", with([](Layout& l) { l.infoSize = 4000; }), 0, impossible},
        {"zero width", with([](Layout& l) { l.width = 0; }), 0, impossible},
        {"negative width", with([](Layout& l) { l.width = -4; }), 0, impossible},
        {"zero height", with([](Layout& l) { l.height = 0; }), 0, impossible},
        {"height of the most negative int", with([](Layout& l) { l.height = -2147483647 - 1; }), 0, impossible},
        {"RLE8 of 24-bit pixels", with([](Layout& l) { l.compression = 1; }), 0, unsupportedCompression},
        {"RLE4 of 8-bit pixels", with([](Layout& l) { l.compression = 2; l.bitCount = 8; }), 0, unsupportedCompression},
        {"bit fields of 24-bit pixels", with([](Layout& l) { l.compression = 3; }), 0, unsupportedCompression},
        {"JPEG inside", with([](Layout& l) { l.compression = 4; }), 0, unsupportedCompression},
        {"top-down RLE8", with([](Layout& l) { l.compression = 1; l.bitCount = 8; l.height = -1; l.palette = std::vector<std::array<std::uint8_t, 3>>(2); }), 0, impossible},
        {"bit count 7", with([](Layout& l) { l.bitCount = 7; }), 0, unsupportedBits},
        {"palette past the offset", with([](Layout& l) { l.bitCount = 8; l.colorsUsed = 300; l.palette = std::vector<std::array<std::uint8_t, 3>>(4); }), 0, impossible},
        {"colours used beyond any file", with([](Layout& l) { l.colorsUsed = 0xFFFFFFFFu; }), 0, impossible},
        {"image size past the end", with([](Layout& l) { l.imageSizeField = 1 << 30; }), 0, truncated},
        {"image size too small for a row", with([](Layout& l) { l.imageSizeField = 2; }), 0, impossible},
        {"sizes whose product overflows", with([](Layout& l) { l.width = 1 << 30; l.height = 1 << 30; }), 0, impossible},
        {"row length overflows", with([](Layout& l) { l.width = 0x7FFFFFFF; l.bitCount = 24; }), 0, impossible},
        {"row and product overflow", with([](Layout& l) { l.width = l.height = 0x7FFFFFFF; l.bitCount = 32; }), 0, impossible},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = testing_bmp::Build(c.layout);
        // Cut after building, so the headers still describe the full file.
        if (c.cut) bytes.resize(c.cut);
        WriteBytes(dir.file("bad.bmp"), bytes);
        MessageRecorder messages;
        CImage image = GreyImage(1, 1, {1});
        EXPECT_EQ(image.ReadImage(dir.file("bad.bmp").c_str()), 0);
        EXPECT_EQ(messages.messages(), (std::vector<std::string>{c.message, "CImage: Can't read data"}));
        // The bitmap's own message is a warning, as CDib shows it; ReadImage's is plain.
        EXPECT_EQ(messages.icons(), (std::vector<fw::Icon>{fw::Icon::Warning, fw::Icon::None}));
        EXPECT_EQ(image.data, nullptr);
        // The format was already set from the signature when reading failed, and it stays although
        // the data is gone.
        EXPECT_EQ(image.format, FORMAT_BMP);
    }
}

TEST(Files, BitmapsOfEveryBitCountRead) {
    // 8 pixels of one row: black, white, then grey levels, as each bit count can hold them.
    TempDir dir;
    // At 1 bit, 0x5A is 01011010, read from the highest bit down. At 4 bits the high half comes
    // first, so 0x01, 0x23 gives indices 0, 1, 2, 3. At 16 bits the low byte comes first: 0x7FFF
    // has all three 5-bit channels full, and 0x0421 has 1 in each, which scales to 8 of 255. At 32
    // bits the fourth byte is ignored, as the pixel ending in 9 shows.
    struct Case { int bits; Bytes row; std::vector<float> expected; } cases[] = {
        {1, {0x5A, 0, 0, 0}, {0, 255, 0, 255, 255, 0, 255, 0}},
        {4, {0x01, 0x23, 0x00, 0x11}, {0, 255, 0, 255, 0, 0, 255, 255}},
        {16, {0x00, 0x00, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x21, 0x04},
         {0, 255, 0, 255, 0, 0, 255, 8}},
        {32, {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 9, 7, 7, 7, 0},
         {0, 255, 0, 255, 0, 0, 255, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        testing_bmp::Layout layout;
        layout.bitCount = static_cast<std::uint16_t>(c.bits);
        layout.width = 8;
        layout.pixels = c.row;
        // Only 1 and 4 bits need a palette here; the pixels of the other two cases hold their
        // colours themselves.
        if (c.bits == 1) layout.palette = {{0, 0, 0}, {255, 255, 255}};
        if (c.bits == 4) {
            layout.palette = std::vector<std::array<std::uint8_t, 3>>(16);
            // Entries 1 and 3 are white and the rest stay black, so indices 0 to 3 alternate and
            // swapped halves of a byte would show.
            for (int i : {1, 3}) layout.palette[i] = {255, 255, 255};
        }
        WriteBytes(dir.file("b.bmp"), testing_bmp::Build(layout));
        MessageRecorder messages;
        CImage image;
        ASSERT_EQ(image.ReadImage(dir.file("b.bmp").c_str()), 1);
        EXPECT_TRUE(messages.messages().empty());
        EXPECT_EQ(image.format, FORMAT_BMP);
        // All pixels have equal channels, so even the 16-bit and 32-bit cases come back grey, with
        // one float per pixel.
        EXPECT_EQ(image.color, COLOR_GREY);
        ASSERT_EQ(image.rows, 1);
        ASSERT_EQ(image.cols, 8);
        EXPECT_EQ(std::vector<float>(image.data[0], image.data[0] + 8), c.expected);
    }
}

TEST(Files, NotABitmapAtAll) {
    TempDir dir;
    // Long enough for the 14-byte file header, so it is the wrong second letter that is refused
    // and not a short read. The reader is called directly because ReadImage sends unrecognised
    // content to the medical reader.
    WriteBytes(dir.file("x.bmp"), Concat("BXxxxxxxxxxxxxxxxxxxxxxxxx", {}));
    MessageRecorder messages;
    int rows, cols, color;
    EXPECT_EQ(read_bmp_image(dir.file("x.bmp").c_str(), &rows, &cols, &color), nullptr);
    EXPECT_EQ(messages.messages(), (std::vector<std::string>{"Invalid bitmap file"}));
}
