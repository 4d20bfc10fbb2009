/*
 * Checks how CDib turns float images into bitmap bytes and back, writes and reads them as BMP
 * files, and draws them. GreyImage and ColorImage build small inputs in reading order; the tests
 * then look at the bytes in memory, in a file in a temporary directory, or in the calls that
 * RecordingDC stores in place of drawing. Two layouts meet throughout: an image has row 0 first
 * and red, green, blue, while the bitmap has the last row first, blue, green, red, and rows padded
 * to four bytes. A bitmap that could not be built has null header and bits, and drawing or writing
 * an empty one returns 0.
 */
#include "pixmill/dib.h"
#include "pixmill/image.h"

#include "framework/dc.h"
#include "framework/file.h"
#include "kestrel/kestrel.h"

#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using testing_support::MessageRecorder;
using testing_support::ReadBytes;
using testing_support::TempDir;

// Little-endian, as BMP fields are: 54, 4, 0, 0 gives 54 + 4 * 256 = 1078. The top byte is made
// unsigned first, because a value of 128 or more shifted by 24 does not fit an int.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint32_t U32(const std::vector<unsigned char>& v, std::size_t at) { return U32(v.data() + at); }

// The list must hold rows * cols samples, since the iterator is not checked against its end.
CImage GreyImage(int rows, int cols, std::initializer_list<float> samples) {
    CImage image(rows, cols, COLOR_GREY, FORMAT_BMP, PIXEL_UINT8);
    auto it = samples.begin();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) image.data[r][c] = *it++;
    return image;
}

// Needs 3 * rows * cols samples, red first in each pixel.
CImage ColorImage(int rows, int cols, std::initializer_list<float> samples) {
    CImage image(rows, cols, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    auto it = samples.begin();
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < 3 * cols; ++i) image.data[r][i] = *it++;
    return image;
}

// Pixel byte `i` of stored row `storedRow`.
std::uint8_t Byte(const CDib& dib, int storedRow, int i) { return dib.bits[storedRow * dib.rowBytes + i]; }

// A drawing surface that records what it is asked to do.
class RecordingDC : public CDC {
public:
    // The arguments of one StretchDIBits call. bits and info are kept as pointers, not copied, so
    // they may be read only while the drawn bitmap is alive.
    struct Stretch {
        int x, y, width, height, srcX, srcY, srcWidth, srcHeight;
        const void* bits;
        const std::uint8_t* info;
        DibColorUse usage;
        RasterOp rop;
    };

    // The device that Draw will see; a test sets these three before it draws. As they stand they
    // describe a true-colour device without a palette.
    bool palettised = false;
    int paletteSize = 0;
    int numColors = -1;
    std::vector<Stretch> stretches;
    std::vector<CPalette*> selected;  // every palette passed to SelectPalette, in order
    int realized = 0;
    // Stands for the palette that was selected before drawing, which Draw has to put back.
    CPalette previousPalette;

    RecordingDC() { selectedPalette_ = &previousPalette; }

    bool HasPalette() const override { return palettised; }
    int GetPaletteSize() const override { return paletteSize; }
    int GetNumColors() const override { return numColors; }
    // Invents entries that are easy to recognise: red is the index, green twice the position in
    // the request, blue 7. Entry 5 of a request from 0 is therefore (5, 10, 7).
    int GetSystemPaletteEntries(int start, int count, PaletteEntry* out) const override {
        for (int i = 0; i < count; ++i)
            out[i] = PaletteEntry{std::uint8_t(start + i), std::uint8_t(2 * i), 7, 0};
        return count;
    }
    // Records the call and passes it on to the base class, so that Current() follows the
    // selection.
    CPalette* SelectPalette(CPalette* palette, bool forceBackground) override {
        selected.push_back(palette);
        return CDC::SelectPalette(palette, forceBackground);
    }
    // Returns the number of calls so far, which is never 0.
    int RealizePalette() override { return ++realized; }
    // Returns the number of source rows, as the Windows call does on success.
    int StretchDIBits(int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                      const void* bits, const std::uint8_t* info, DibColorUse usage, RasterOp rop) override {
        stretches.push_back({x, y, width, height, srcX, srcY, srcWidth, srcHeight, bits, info, usage, rop});
        return srcHeight;
    }
    CPalette* Current() const { return selectedPalette_; }
};

}  // namespace

TEST(CDib, RuntimeClassAndDynamicCreation) {
    EXPECT_STREQ(CDib::classCDib.m_lpszClassName, "CDib");
    EXPECT_EQ(CDib::classCDib.m_wSchema, 0u);
    EXPECT_EQ(CDib::classCDib.m_pBaseClass, &CObject::classCObject);
    EXPECT_EQ(CRuntimeClass::FromName("CDib"), &CDib::classCDib);
    // CreateObject hands over a new object through its base class, and the test deletes it.
    std::unique_ptr<CObject> made(CDib::classCDib.CreateObject());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuntimeClass(), &CDib::classCDib);
    // The class check above establishes the dynamic type this cast relies on.
    const auto* dib = static_cast<CDib*>(made.get());
    EXPECT_EQ(dib->header, nullptr);
    EXPECT_EQ(dib->bits, nullptr);
    EXPECT_EQ(dib->palette, nullptr);
}

TEST(CDib, SizedConstructorWritesTheInfoHeader) {
    // Rows are padded to a multiple of four bytes: 5 pixels of 1 byte take 8, and 5 pixels of 3
    // bytes, 15 in all, take 16.
    struct Case { int bpp, colors, rowBytes; } cases[] = {{8, 256, 8}, {24, 0, 16}};
    for (const Case& c : cases) {
        CDib dib(5, 3, c.bpp);
        ASSERT_NE(dib.header, nullptr);
        EXPECT_EQ(dib.colorCount, c.colors);
        EXPECT_EQ(dib.rowBytes, c.rowBytes);
        EXPECT_EQ(dib.imageSize, 3 * c.rowBytes);
        EXPECT_EQ(dib.bytesPerPixel, c.bpp / 8);
        EXPECT_EQ(dib.palette, nullptr);
        const std::uint8_t* h = dib.header;
        // Offsets follow the 40-byte info header: its own size at 0, width at 4, height at 8,
        // planes at 12, bits per pixel at 14. The image size at 20 may be 0 for uncompressed data,
        // although dib.imageSize holds the real one.
        EXPECT_EQ(U32(h), 40u);
        EXPECT_EQ(U32(h + 4), 5u);
        EXPECT_EQ(U32(h + 8), 3u);
        EXPECT_EQ(h[12] | (h[13] << 8), 1);
        EXPECT_EQ(h[14] | (h[15] << 8), c.bpp);
        EXPECT_EQ(U32(h + 16), 0u);  // compression
        EXPECT_EQ(U32(h + 20), 0u);  // image size
        // Colours used and colours important, both equal to the table's length, which is 0 for 24
        // bits.
        EXPECT_EQ(U32(h + 32), std::uint32_t(c.colors));
        EXPECT_EQ(U32(h + 36), std::uint32_t(c.colors));
    }
}

TEST(CDib, BitmapsWithoutRowsOrTooLargeStayEmpty) {
    CImage noRows(0, 4, COLOR_GREY, FORMAT_BMP, PIXEL_UINT8);
    CImage noCols(3, 0, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    // Covers no rows, no columns, a negative width, an unsupported depth of 12 bits, and sizes
    // whose byte count passes 32 bits: 100000 x 100000 x 3 is 30000000000. The last two start from
    // images without rows or columns. Each bitmap is deleted at the end of its pass, which is why
    // the checks are EXPECT and never leave early.
    for (const CDib* dib : {new CDib(4, 0, 8), new CDib(0, 4, 24), new CDib(-2, 4, 8), new CDib(4, 4, 12),
                            new CDib(0x7FFFFFFF, 0x7FFFFFFF, 32), new CDib(100000, 100000, 24), new CDib(&noRows, 0),
                            new CDib(&noCols, 1)}) {
        EXPECT_EQ(dib->header, nullptr);
        EXPECT_EQ(dib->bits, nullptr);
        RecordingDC dc;
        // The list holds pointers to const, and Draw is not const because it may create a palette.
        EXPECT_EQ(const_cast<CDib*>(dib)->Draw(&dc, 0, 0, 10, 10), 0);
        EXPECT_TRUE(dc.stretches.empty());
        delete dib;
    }
}

TEST(CDib, PlainGreyConversionIsBottomUpWithGreyTable) {
    CImage image = GreyImage(2, 3, {1, 2, 3, 4, 5, 6});
    // The second argument 0 turns scaling off, so samples become bytes as they are.
    CDib dib(&image, 0);
    EXPECT_EQ(dib.BitsPerPixel(), 8);
    EXPECT_EQ(dib.rowBytes, 4);
    EXPECT_EQ(dib.imageSize, 8);
    EXPECT_EQ(dib.colorCount, 256);
    const std::vector<std::uint8_t> bits(dib.bits, dib.bits + 8);
    // Image row 1 comes first, and each row of 3 bytes gets one zero to reach 4.
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
    // Table entries are 4 bytes long: blue, green, red and a reserved zero.
    const std::uint8_t* table = dib.ColorTable();
    for (int i : {0, 77, 255}) {
        EXPECT_EQ(table[4 * i], i);
        EXPECT_EQ(table[4 * i + 1], i);
        EXPECT_EQ(table[4 * i + 2], i);
        EXPECT_EQ(table[4 * i + 3], 0);
    }
    ASSERT_NE(dib.palette, nullptr);
    EXPECT_EQ(dib.palette->GetVersion(), 0x300);
    ASSERT_EQ(dib.palette->GetEntryCount(), 256);
    EXPECT_EQ(dib.palette->GetEntries()[200].peRed, 200);
    EXPECT_EQ(dib.palette->GetEntries()[200].peFlags, 0);
}

TEST(CDib, SamplesBecomeBytesByTruncationKeepingTheLowBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Twice over, so that a row of 16 and more goes through the vector conversion as well.
    const std::initializer_list<float> samples = {255.9f, 256, -1, -0.5f, 300, 0.7f, 1e10f, -1e10f, nan,
                                                  2147483520.0f, -2147483648.0f, -257.5f};
    // Two copies make 24 samples, a block of 16 and 8 left over, and both parts must give the same
    // bytes.
    std::vector<float> twice(samples);
    twice.insert(twice.end(), samples);
    CImage image(1, static_cast<int>(twice.size()), COLOR_GREY, FORMAT_BMP, PIXEL_UINT8);
    std::copy(twice.begin(), twice.end(), image.data[0]);
    CDib dib(&image, 0);
    // Some of the values: 300 is 256 + 44, so 44; -257.5 truncates to -257, whose low byte is 255;
    // 2147483520 is 0x7FFFFF80, so 128.
    const std::vector<std::uint8_t> bits(dib.bits, dib.bits + twice.size());
    // Beyond the 32-bit range (and NaN) the truncation yields 0x80000000, hence 0.
    const std::vector<std::uint8_t> once{255, 0, 255, 0, 44, 0, 0, 0, 0, 128, 0, 255};
    std::vector<std::uint8_t> expected(once);
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(bits, expected);
}

TEST(CDib, ColourConversionStoresBlueGreenRed) {
    CImage image = ColorImage(1, 1, {10, 20, 30});
    CDib dib(&image, 0);
    EXPECT_EQ(dib.BitsPerPixel(), 24);
    EXPECT_EQ(dib.colorCount, 0);
    EXPECT_EQ(dib.imageSize, 4);
    EXPECT_EQ(dib.palette, nullptr);
    const std::vector<std::uint8_t> bits(dib.bits, dib.bits + 4);
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{30, 20, 10, 0}));
}

TEST(CDib, ScaledConversion) {
    struct Case { const char* name; float low, high; std::vector<float> samples; std::vector<std::uint8_t> bytes; };
    // With low and high both 0 the image's own range is used: 15 in 10 to 20 gives 127.5, cut to
    // 127. A given range does not clamp: in 10 to 20, the sample 30 gives 510, whose low byte is
    // 254, and 0 gives -255, whose low byte is 1. A constant image has no range to divide by and
    // becomes 0.
    const Case cases[] = {
        {"own range", 0, 0, {10, 15, 20}, {0, 127, 255}},
        {"constant image", 0, 0, {7, 7, 7}, {0, 0, 0}},
        {"given range", 0, 510, {0, 255, 510}, {0, 127, 255}},
        {"beyond given range wraps", 10, 20, {30, 0, 15}, {254, 1, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImage image = GreyImage(1, 3, {c.samples[0], c.samples[1], c.samples[2]});
        CDib dib(&image, 1, c.low, c.high);
        EXPECT_EQ(std::vector<std::uint8_t>(dib.bits, dib.bits + 3), c.bytes);
    }
}

TEST(CDib, SampleArrayConstructorScalesToTheSamplesOwnRange) {
    CImage image = GreyImage(2, 2, {10, 15, 20, 12});
    // The last argument asks for scaling. The samples run from 10 to 20, so 12 becomes 2 * 25.5 =
    // 51.
    CDib scaled(2, 2, COLOR_GREY, image.data, 1);
    // Stored rows bottom-up: image row 1 first.
    EXPECT_EQ(Byte(scaled, 0, 0), 255);
    EXPECT_EQ(Byte(scaled, 0, 1), 51);
    EXPECT_EQ(Byte(scaled, 1, 0), 0);
    EXPECT_EQ(Byte(scaled, 1, 1), 127);
    CDib plain(2, 2, COLOR_GREY, image.data, 0);
    EXPECT_EQ(Byte(plain, 0, 0), 20);
    CImage colour = ColorImage(1, 1, {1, 2, 3});
    // Scaling is requested here as well, but colour samples are stored as they are: 3 stays 3,
    // where a stretch of 1 to 3 would make it 255.
    CDib fromColour(1, 1, COLOR_RGB, colour.data, 1);
    EXPECT_EQ(Byte(fromColour, 0, 0), 3);
    EXPECT_EQ(Byte(fromColour, 0, 2), 1);
}

TEST(CDib, GreyTableRoundsAndStaysInsideTheTable) {
    std::vector<int> table(10);
    for (int i = 0; i < 10; ++i) table[i] = 100 + i;
    // 263 has the low byte 7, which shows that table entries are cut to a byte and not clamped to
    // 255.
    table[3] = 256 + 7;  // low 8 bits
    // A sample picks the table entry nearest to it, with a half going up: 2.5 picks entry 3 and
    // 2.49 entry 2. Below the table and for NaN it is entry 0, above it the last one, so 1000
    // gives table[9] = 109.
    CImage image = GreyImage(1, 7, {2.5f, 2.49f, 2.6f, -5, 1000, std::nanf(""), 9.4f});
    CDib dib(&image, table.data(), 10);
    EXPECT_EQ(dib.BitsPerPixel(), 8);
    EXPECT_EQ(std::vector<std::uint8_t>(dib.bits, dib.bits + 7),
              (std::vector<std::uint8_t>{7, 102, 7, 100, 109, 100, 109}));
    EXPECT_NE(dib.palette, nullptr);

    CImage colour = ColorImage(1, 1, {1, 2, 3});
    // A colour image does not go through the table; its samples are stored directly with 24 bits.
    CDib fromColour(&colour, table.data(), 10);
    EXPECT_EQ(fromColour.BitsPerPixel(), 24);
    EXPECT_EQ(Byte(fromColour, 0, 0), 3);
}

TEST(CDib, HighlightTintsMaskedGreyAndGreysMaskedColour) {
    std::vector<int> table(256);
    for (int i = 0; i < 256; ++i) table[i] = i;
    table[100] = 100;
    // Here the index is truncated and not rounded: 100.9 reads entry 100. Values outside the table
    // take its ends, so -3 gives 0 and 400 gives 255.
    CImage grey = GreyImage(1, 4, {100.9f, 100, -3, 400});
    std::vector<unsigned char> column0{0}, column1{1}, column2{0}, column3{0};
    // The mask is indexed by column and then by row, the other way round from image.data. Each of
    // these four columns has a single row.
    const unsigned char* mask[] = {column0.data(), column1.data(), column2.data(), column3.data()};
    CDib dib(&grey, table.data(), 256, mask);
    // A mask makes even a grey image a 24-bit bitmap, since the tint needs colour. The masked
    // pixel, grey 100, is stored as blue 66, green 66, red 200.
    EXPECT_EQ(dib.BitsPerPixel(), 24);
    EXPECT_EQ(dib.colorCount, 0);
    EXPECT_EQ(dib.palette, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(dib.bits, dib.bits + 12),
              (std::vector<std::uint8_t>{100, 100, 100, 66, 66, 200, 0, 0, 0, 255, 255, 255}));

    // (31 / 3 + 20 / 3) + 10 / 3 = 20.33: grey 20 when masked.
    CImage colour = ColorImage(2, 1, {10, 20, 31, 1, 2, 3});
    std::vector<unsigned char> rowsOfColumn0{1, 0};  // [column][row]
    // One pointer for the single column; the vector behind it holds the flags of rows 0 and 1.
    const unsigned char* colourMask[] = {rowsOfColumn0.data()};
    CDib shown(&colour, table.data(), 256, colourMask);
    EXPECT_EQ(Byte(shown, 1, 0), 20);  // image row 0 is stored last
    EXPECT_EQ(Byte(shown, 1, 1), 20);
    EXPECT_EQ(Byte(shown, 1, 2), 20);
    EXPECT_EQ(Byte(shown, 0, 0), 3);
    EXPECT_EQ(Byte(shown, 0, 2), 1);

    // The thirds are summed in extended precision: (1 / 3 + 7 / 3) + 1 / 3 falls just short of 3
    // there (in double it reaches 3).
    CImage thirds = ColorImage(1, 1, {1, 7, 1});
    std::vector<unsigned char> masked{1};
    const unsigned char* thirdsMask[] = {masked.data()};
    CDib tinted(&thirds, table.data(), 256, thirdsMask);
    EXPECT_EQ(std::vector<std::uint8_t>(tinted.bits, tinted.bits + 3), (std::vector<std::uint8_t>{2, 2, 2}));
}

TEST(CDib, WriteLaysOutAGreyBmpFile) {
    TempDir dir;
    CImage image = GreyImage(2, 3, {1, 2, 3, 4, 5, 6});
    CDib dib(&image, 0);
    CFile file;
    ASSERT_TRUE(file.Open(dir.file("g.bmp").c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(dib.Write(&file), 1);
    // The file is read while `file` is still open, so Write may not leave bytes behind in a
    // buffer.
    const auto bytes = ReadBytes(dir.file("g.bmp"));
    // 14 bytes of file header, 40 of info header and 256 * 4 of colour table put the pixels at
    // 1078; two rows of 4 bytes end the file at 1086.
    ASSERT_EQ(bytes.size(), 1086u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(U32(bytes, 2), 1086u);
    EXPECT_EQ(U32(bytes, 6), 0u);
    EXPECT_EQ(U32(bytes, 10), 1078u);
    EXPECT_EQ(U32(bytes, 14), 40u);
    // Offset 46 is 14 + 32, the count of colours used.
    EXPECT_EQ(U32(bytes, 46), 256u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 1078, bytes.end()),
              (std::vector<unsigned char>{4, 5, 6, 0, 1, 2, 3, 0}));
}

TEST(CDib, ReadBackWhatWriteWrote) {
    TempDir dir;
    CImage image = ColorImage(2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    CDib written(&image, 0);
    {
        // The inner block ends the writer's life before the file is opened again for reading.
        CFile file;
        ASSERT_TRUE(file.Open(dir.file("c.bmp").c_str(), CFile::modeCreate | CFile::modeWrite));
        ASSERT_EQ(written.Write(&file), 1);
    }
    CDib read;
    CFile in;
    ASSERT_TRUE(in.Open(dir.file("c.bmp").c_str(), CFile::modeRead));
    ASSERT_EQ(read.Read(&in), 1);
    EXPECT_EQ(read.colorCount, 0);
    EXPECT_EQ(read.dibWidth, 3);
    EXPECT_EQ(read.dibHeight, 2);
    // These values come from the file alone: 3 pixels of 3 bytes are 9, padded to 12, and two such
    // rows make the 24 bytes compared below.
    EXPECT_EQ(read.rowBytes, 12);
    EXPECT_EQ(read.bytesPerPixel, 3);
    EXPECT_EQ(read.palette, nullptr);
    ASSERT_EQ(read.imageSize, written.imageSize);
    EXPECT_EQ(std::memcmp(read.bits, written.bits, 24), 0);
    EXPECT_EQ(std::memcmp(read.header, written.header, 40), 0);
    // Written again, the pixel data still starts right after the headers.
    CFile again;
    ASSERT_TRUE(again.Open(dir.file("again.bmp").c_str(), CFile::modeCreate | CFile::modeWrite));
    ASSERT_EQ(read.Write(&again), 1);
    EXPECT_EQ(ReadBytes(dir.file("again.bmp")), ReadBytes(dir.file("c.bmp")));
}

TEST(CDib, WriteOfAnEmptyBitmapKeepsTheOldFile) {
    TempDir dir;
    testing_support::WriteText(dir.file("old.bmp"), "old");
    CDib empty;
    CFile file;
    // The file is opened with modeCreate, yet its three old bytes must survive a refused Write, so
    // opening must not empty it.
    ASSERT_TRUE(file.Open(dir.file("old.bmp").c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(empty.Write(&file), 0);
    EXPECT_EQ(ReadBytes(dir.file("old.bmp")), (std::vector<unsigned char>{'o', 'l', 'd'}));
}

TEST(CDib, MakeFloatImageIsGreyWhenEveryPixelIsGrey) {
    CImage grey = ColorImage(1, 2, {5, 5, 5, 9, 9, 9});
    CDib greyDib(&grey, 0);
    int rows = -1, cols = -1, color = -1;
    // The array belongs to the caller, who releases it with free_2D_float_array. Grey gives one
    // sample per pixel, colour three.
    float** samples = greyDib.MakeFloatImage(&rows, &cols, &color);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(cols, 2);
    EXPECT_EQ(color, COLOR_GREY);
    EXPECT_EQ(samples[0][0], 5);
    EXPECT_EQ(samples[0][1], 9);
    free_2D_float_array(samples);

    // A single byte of the last pixel differs, 8 against 9, and that makes the whole image colour.
    CImage colour = ColorImage(2, 1, {5, 5, 5, 9, 9, 8});
    CDib colourDib(&colour, 0);
    samples = colourDib.MakeFloatImage(&rows, &cols, &color);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(color, COLOR_RGB);
    // Row 1 of the result is row 1 of the image again: the bottom-up order is undone, and so is
    // the blue-first order.
    EXPECT_EQ(std::vector<float>(samples[1], samples[1] + 3), (std::vector<float>{9, 9, 8}));
    EXPECT_EQ(std::vector<float>(samples[0], samples[0] + 3), (std::vector<float>{5, 5, 5}));
    free_2D_float_array(samples);
}

TEST(CDib, OneDifferingByteAnywhereInARowMakesTheImageColour) {
    // 40 columns: vector blocks of 16 pixels and a tail. Rows are written bottom-up.
    constexpr int kCols = 40;
    // A row is 120 bytes: two blocks of 16 pixels, 48 bytes each, and a tail of 24. Bytes 46 and
    // 47 lie at the end of the first block, 48 starts the second, 95 ends it, and 119 is the last
    // of the tail. Row -1 changes nothing and must stay grey.
    struct Case { int row, byte, bump; } cases[] = {{-1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 2, 1},   {1, 46, 1},
                                                    {1, 47, 1}, {1, 48, 1}, {1, 95, 255}, {1, 119, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " byte " << c.byte);
        CImage image(2, kCols, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
        // i / 3 is the column, so the three samples of a pixel are equal and the image starts out
        // grey.
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 3 * kCols; ++i) image.data[r][i] = static_cast<float>((r * 50 + i / 3 * 7) % 256);
        if (c.row >= 0) {
            float& sample = image.data[c.row][c.byte];
            // The remainder keeps the sample a byte, and a bump of 255 lowers it by one or turns 0
            // into 255. Either way it differs from its two neighbours.
            sample = static_cast<float>((static_cast<int>(sample) + c.bump) % 256);
        }
        CDib dib(&image, 0);
        int rows = 0, cols = 0, color = -1;
        float** samples = dib.MakeFloatImage(&rows, &cols, &color);
        ASSERT_NE(samples, nullptr);
        EXPECT_EQ(color, c.row < 0 ? COLOR_GREY : COLOR_RGB);
        // A grey result has one sample per pixel, so below it is compared with every third sample
        // of the image.
        const int length = c.row < 0 ? kCols : 3 * kCols;
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(samples[r][i], c.row < 0 ? image.data[r][3 * i] : image.data[r][i]) << r << " " << i;
        free_2D_float_array(samples);
    }
}

TEST(CDib, MakeFloatImageReadsThroughTheColourTable) {
    CDib dib(3, 1, 8);
    dib.colorCount = 2;  // indices from 2 on lie past the table and read as black
    // The colour table follows the 40-byte header directly.
    std::uint8_t* table = dib.header + 40;
    // Two entries of blue, green, red and a reserved byte. Index 1 is 40, 50, 60 in the table and
    // comes out as red 60, green 50, blue 40.
    const std::uint8_t entries[] = {10, 20, 30, 0, 40, 50, 60, 0};
    std::memcpy(table, entries, sizeof entries);
    dib.bits[0] = 1;
    dib.bits[1] = 0;
    dib.bits[2] = 200;
    int rows, cols, color;
    float** samples = dib.MakeFloatImage(&rows, &cols, &color);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(color, COLOR_RGB);
    EXPECT_EQ(std::vector<float>(samples[0], samples[0] + 9), (std::vector<float>{60, 50, 40, 30, 20, 10, 0, 0, 0}));
    free_2D_float_array(samples);
}

TEST(CDib, OtherBitCountsHaveNoFloatImage) {
    // The constructor takes 4 bits per pixel, but there is no conversion to floats for that depth.
    CDib dib(8, 2, 4);
    int rows, cols, color;
    EXPECT_EQ(dib.MakeFloatImage(&rows, &cols, &color), nullptr);
    float** array = make_2D_float_array(2, 8);
    array[0][0] = 42;
    // Returns 1 although nothing was converted: the marker 42 is still there. The return value
    // alone does not show that samples were written.
    EXPECT_EQ(dib.MakeKnownFloatImage(array, 0), 1);
    EXPECT_EQ(array[0][0], 42);
    free_2D_float_array(array);
}

TEST(CDib, MakeKnownFloatImageByMode) {
    CImage image = ColorImage(1, 1, {1, 1, 2});
    CDib dib(&image, 0);
    // Three columns, so that the one array has room for the grey result as well as for the colour
    // one.
    float** grey = make_2D_float_array(1, 3);
    // Mode 0 writes one grey sample per pixel: the sum 1 + 1 + 2 times 0.33333334f.
    EXPECT_EQ(dib.MakeKnownFloatImage(grey, 0), 1);
    EXPECT_EQ(grey[0][0], 4.0f * 0.33333334f);
    grey[0][0] = -1;
    // Mode 2 reports 1 but leaves this array as it was, which the -1 set above shows. Mode 1 then
    // writes red, green and blue.
    EXPECT_EQ(dib.MakeKnownFloatImage(grey, 2), 1);
    EXPECT_EQ(grey[0][0], -1);
    EXPECT_EQ(dib.MakeKnownFloatImage(grey, 1), 1);
    EXPECT_EQ(std::vector<float>(grey[0], grey[0] + 3), (std::vector<float>{1, 1, 2}));
    free_2D_float_array(grey);
}

TEST(CDib, DrawStretchesTheWholeBitmapWithItsPalette) {
    CImage image = GreyImage(2, 3, {1, 2, 3, 4, 5, 6});
    CDib dib(&image, 0);
    RecordingDC dc;
    // Kept for comparison: Draw has to leave this palette selected.
    CPalette* before = dc.Current();
    EXPECT_EQ(dib.Draw(&dc, 4, 5, 9, 6), 1);
    ASSERT_EQ(dc.stretches.size(), 1u);
    const auto& s = dc.stretches[0];
    // The target rectangle is passed through, and the source is the whole bitmap, 3 wide and 2
    // high, from its origin.
    EXPECT_EQ(std::vector<int>({s.x, s.y, s.width, s.height, s.srcX, s.srcY, s.srcWidth, s.srcHeight}),
              std::vector<int>({4, 5, 9, 6, 0, 0, 3, 2}));
    EXPECT_EQ(s.bits, dib.bits);
    EXPECT_EQ(s.info, dib.header);
    EXPECT_EQ(U32(s.info), 40u);  // info header, colour table right behind it
    // The blue byte of table entry 9, reached through the info pointer, shows that the table was
    // passed along with the header.
    EXPECT_EQ(s.info[40 + 4 * 9], 9);
    EXPECT_EQ(s.usage, DibColorUse::RgbColors);
    EXPECT_EQ(s.rop, RasterOp::SrcCopy);
    // Two selections: the bitmap's own palette before the copy, then the earlier one again.
    ASSERT_EQ(dc.selected.size(), 2u);
    EXPECT_EQ(dc.selected[0], dib.palette);
    EXPECT_EQ(dc.selected[1], before);
    EXPECT_EQ(dc.realized, 1);
    EXPECT_EQ(dc.Current(), before);
}

TEST(CDib, DrawOnTrueColourOnlyCopiesPixels) {
    CImage image = ColorImage(1, 1, {1, 2, 3});
    CDib dib(&image, 0);
    RecordingDC dc;
    EXPECT_EQ(dib.Draw(&dc, 0, 0, 4, 4), 1);
    EXPECT_EQ(dc.stretches.size(), 1u);
    // Neither the bitmap nor the device has a palette, so none is selected and none is created.
    EXPECT_TRUE(dc.selected.empty());
    EXPECT_EQ(dib.palette, nullptr);
    CDib empty;
    EXPECT_EQ(empty.Draw(&dc, 0, 0, 4, 4), 0);
    // Still the one call from the first bitmap; the empty one did not reach the device.
    EXPECT_EQ(dc.stretches.size(), 1u);
}

TEST(CDib, DrawOnAPaletteDeviceUsesTheSystemPalette) {
    CImage image = ColorImage(1, 1, {1, 2, 3});
    CDib dib(&image, 0);
    RecordingDC dc;
    dc.palettised = true;
    dc.paletteSize = 0;
    dc.numColors = 16;  // palette size 0: the number of colours counts
    EXPECT_EQ(dib.Draw(&dc, 0, 0, 1, 1), 1);
    ASSERT_NE(dib.palette, nullptr);
    ASSERT_EQ(dib.palette->GetEntryCount(), 16);
    // Entry 5 as RecordingDC makes it up, green 2 * 5, so the palette was filled from the device.
    EXPECT_EQ(dib.palette->GetEntries()[5].peGreen, 10);
    EXPECT_EQ(dc.selected.front(), dib.palette);
    EXPECT_EQ(dc.realized, 1);

    // A fresh bitmap is needed, because drawing gave the first one a palette that stays with it.
    CDib other(&image, 0);
    RecordingDC plain;
    // A device without a palette gives 0, and the bitmap remains without one.
    EXPECT_EQ(other.SetSystemPalette(&plain), 0);
    EXPECT_EQ(other.palette, nullptr);
}
