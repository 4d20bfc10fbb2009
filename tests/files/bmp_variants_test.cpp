// BMP variants beyond 8- and 24-bit bottom-up rows: exact pixels of small
// hand-made files, and the lies such files can tell.
#include "pixmill/dib.h"
#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

#include "framework/file.h"
#include "kestrel/kestrel.h"

#include "bmp_builder.h"
#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_bmp::Layout;
using testing_support::MessageRecorder;
using testing_support::TempDir;
using testing_support::WriteBytes;
using Bytes = std::vector<std::uint8_t>;
using Palette = std::vector<std::array<std::uint8_t, 3>>;

void Put32At(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A palette whose entry i is the colour (i, 2i, 3i) as blue, green, red.
Palette Ramp(int n) {
    Palette p;
    for (int i = 0; i < n; ++i) p.push_back({std::uint8_t(3 * i), std::uint8_t(2 * i), std::uint8_t(i)});
    return p;
}

// Red, green, blue of index i of Ramp.
std::vector<float> RampPixels(std::initializer_list<int> indices) {
    std::vector<float> out;
    for (int i : indices) out.insert(out.end(), {float(i), float(2 * i), float(3 * i)});
    return out;
}

struct Made {
    const char* name;
    Bytes bytes;
    int rows, cols;
    std::vector<std::vector<float>> pixels;  // red, green, blue per pixel, row 0 first
};

Bytes Rle8() {
    Layout l;
    l.bitCount = 8;
    l.width = 5;
    l.height = 3;
    l.compression = 1;
    l.palette = Ramp(8);
    l.colorsUsed = 8;
    // Bottom row: run of 3 of index 2, absolute 4 5 (too short for absolute: two runs).
    // Middle row: absolute 1 2 3 (padded), then a delta of one column and one row.
    // Top row: reached by the delta at column 4; index 7 twice, the second past the
    // row's end and dropped; then end of bitmap.
    l.pixels = {3, 2, 1, 4, 1, 5, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 1, 1, 2, 7, 0, 1};
    return testing_bmp::Build(l);
}

Bytes Rle4() {
    Layout l;
    l.bitCount = 4;
    l.width = 6;
    l.height = 2;
    l.compression = 2;
    l.palette = Ramp(16);
    // Bottom row: run of 5 alternating 1 and 2, then absolute 3 pixels 4 5 6 (2 bytes, padded).
    // Top row: run of 6 of 15 then end of bitmap.
    l.pixels = {5, 0x12, 0, 3, 0x45, 0x60, 0, 0, 6, 0xFF, 0, 1};
    return testing_bmp::Build(l);
}

Bytes BitFields(std::uint32_t infoSize, int bits, std::uint32_t r, std::uint32_t g, std::uint32_t b, Bytes pixels) {
    Layout l;
    l.infoSize = infoSize;
    l.bitCount = static_cast<std::uint16_t>(bits);
    l.width = 2;
    l.compression = 3;
    l.pixels = std::move(pixels);
    Bytes out = testing_bmp::Build(l);
    if (infoSize == 40) {
        // A 40-byte header is followed by the three masks; longer ones hold them.
        out.insert(out.begin() + 54, 12, 0);
        Put32At(out, 10, 54 + 12);
        Put32At(out, 2, static_cast<std::uint32_t>(out.size()));
    }
    Put32At(out, 54, r);
    Put32At(out, 58, g);
    Put32At(out, 62, b);
    return out;
}

}  // namespace

TEST(BmpVariants, HandMadeFilesReadExactly) {
    Bytes topDown;
    {
        Layout l;
        l.width = 1;
        l.height = -2;
        l.pixels = {1, 2, 3, 0, 4, 5, 6, 0};  // stored first: the top row
        topDown = testing_bmp::Build(l);
    }
    const Made cases[] = {
        {"RLE8 with runs, absolute pixels and a delta", Rle8(), 3, 5,
         {RampPixels({0, 0, 0, 0, 7}), RampPixels({1, 2, 3, 0, 0}), RampPixels({2, 2, 2, 4, 5})}},
        {"RLE4 with runs and absolute pixels", Rle4(), 2, 6,
         {RampPixels({15, 15, 15, 15, 15, 15}), RampPixels({1, 2, 1, 2, 1, 4})}},
        {"top-down 24-bit", topDown, 2, 1, {{3, 2, 1}, {6, 5, 4}}},
        {"565 bit fields after a 40-byte header",
         BitFields(40, 16, 0xF800, 0x07E0, 0x001F, {0x00, 0xF8, 0x1F, 0x00}), 1, 2, {{255, 0, 0, 0, 0, 255}}},
        {"32-bit fields in a V5 header, blue and red swapped",
         BitFields(124, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, {10, 20, 30, 40, 50, 60, 70, 80}), 1, 2,
         {{10, 20, 30, 50, 60, 70}}},
        {"10-bit fields in a V4 header keep their top bits",
         BitFields(108, 32, 0x3FF00000, 0x000FFC00, 0x000003FF, {0xFF, 0x03, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}), 1, 2,
         {{0, 0, 255, 255, 0, 0}}},
    };
    TempDir dir;
    for (const Made& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.file("v.bmp"), c.bytes);
        MessageRecorder messages;
        CImage image;
        ASSERT_EQ(image.ReadImage(dir.file("v.bmp").c_str()), 1) << (messages.messages().empty() ? "" : messages.messages()[0]);
        EXPECT_EQ(image.format, FORMAT_BMP);
        ASSERT_EQ(image.rows, c.rows);
        ASSERT_EQ(image.cols, c.cols);
        ASSERT_EQ(image.color, COLOR_RGB);
        for (int r = 0; r < c.rows; ++r)
            EXPECT_EQ(std::vector<float>(image.data[r], image.data[r] + 3 * c.cols), c.pixels[r]) << "row " << r;
    }
}

TEST(BmpVariants, CDibHoldsDecodedVariantsAndStoredBitsAsBefore) {
    TempDir dir;
    // A 4-bit uncompressed file stays 4-bit in a CDib; its RLE4 twin is held as 8-bit indices.
    Layout l;
    l.bitCount = 4;
    l.width = 2;
    l.palette = Ramp(16);
    l.pixels = {0x12, 0, 0, 0};
    WriteBytes(dir.file("4.bmp"), testing_bmp::Build(l));
    WriteBytes(dir.file("rle4.bmp"), Rle4());
    CFile file;
    ASSERT_TRUE(file.Open(dir.file("4.bmp").c_str(), CFile::modeRead));
    CDib stored;
    ASSERT_EQ(stored.Read(&file), 1);
    EXPECT_EQ(stored.BitsPerPixel(), 4);
    EXPECT_EQ(stored.colorCount, 16);
    EXPECT_EQ(stored.imageSize, 4);
    file.Close();
    ASSERT_TRUE(file.Open(dir.file("rle4.bmp").c_str(), CFile::modeRead));
    CDib decoded;
    ASSERT_EQ(decoded.Read(&file), 1);
    EXPECT_EQ(decoded.BitsPerPixel(), 8);
    EXPECT_EQ(decoded.dibWidth, 6);
    EXPECT_EQ(decoded.dibHeight, 2);
    EXPECT_EQ(decoded.rowBytes, 8);
    EXPECT_EQ(decoded.bits[0], 1);  // bottom row first
    EXPECT_EQ(decoded.bits[8], 15);
    int rows = 0, cols = 0, color = 0;
    float** samples = decoded.MakeFloatImage(&rows, &cols, &color);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples[1][17], 12.0f);  // pixel 5 of the bottom row: index 4, blue 12
    free_2D_float_array(samples);
}

TEST(BmpVariants, LyingVariantsAreRefused) {
    const char* truncated = "Invalid bitmap file: the file is shorter than its headers say";
    auto cut = [](Bytes b, std::size_t n) { b.erase(b.end() - static_cast<std::ptrdiff_t>(n), b.end()); return b; };
    auto withImageSize = [](Bytes b, std::uint32_t size) { Put32At(b, 34, size); return b; };
    auto huge = [](Bytes b) { Put32At(b, 18, 2000); Put32At(b, 22, 2000); return b; };
    Layout topDown;
    topDown.height = -3;
    topDown.pixels = {1, 2, 3, 0};
    struct Case { const char* name; Bytes bytes; const char* message; } cases[] = {
        {"RLE8 ending inside a run", cut(Rle8(), 5), truncated},
        {"RLE8 ending inside an absolute stretch", cut(Rle8(), 12), truncated},
        {"RLE4 without its last escape", cut(Rle4(), 1), truncated},
        {"RLE image size past the end", withImageSize(Rle8(), 4000), truncated},
        {"RLE beyond the pixel limit", huge(Rle8()),
         "Invalid bitmap file: the image exceeds the pixel limit (PIXMILL_MAX_IMAGE_PIXELS)"},
        {"top-down rows cut short", testing_bmp::Build(topDown), truncated},
        {"masks past the pixel offset", cut(BitFields(40, 16, 0xF800, 0x07E0, 0x001F, {}), 14), truncated},
    };
    TempDir dir;
    SetMaxImagePixels(1'000'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.file("bad.bmp"), c.bytes);
        MessageRecorder messages;
        CImage image;
        EXPECT_EQ(image.ReadImage(dir.file("bad.bmp").c_str()), 0);
        EXPECT_EQ(messages.messages(), (std::vector<std::string>{c.message, "CImage: Can't read data"}));
        EXPECT_EQ(image.data, nullptr);
    }
    SetMaxImagePixels(0);
}
