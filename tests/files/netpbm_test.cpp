// Netpbm layouts beyond the library's own line layout, and files that lie.
#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

#include "kestrel/kestrel.h"

#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::MessageRecorder;
using testing_support::TempDir;
using testing_support::WriteBytes;
using Bytes = std::vector<unsigned char>;

// Text passed as a literal ends at its first zero byte, so binary samples, which may be zero,
// belong in the tail.
Bytes Concat(const std::string& text, const Bytes& tail = {}) {
    Bytes out(text.begin(), text.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Copying the row into a vector lets EXPECT_EQ compare length and values together and print both
// on a mismatch.
std::vector<float> Row(const CImage& image, int r) {
    return std::vector<float>(image.data[r], image.data[r] + image.RowLength());
}

// Pixels are listed by row, with colour samples interleaved as in the image, so a row holds cols
// or 3 * cols values.
struct Expected {
    int rows, cols, color, format, type;
    std::vector<std::vector<float>> pixels;
};

TEST(Netpbm, EveryLayoutTheFormatAllows) {
    // Samples of two bytes come high byte first: 0x12 0x34 is 4660, and 0xFFFF stays 65535 despite
    // the type's name. A maximum of 1023 or 300 already selects that type. In P1 and P4 a 1 bit is
    // black and becomes 0, while in the PAM case a 1 is white and becomes 255. Ten P4 pixels fill
    // two bytes: 0xC0 0x40 gives two black, seven white, one black, and the six bits left over are
    // ignored, as the second row's 0xFF shows. Alpha samples are dropped.
    struct Case { const char* name; Bytes bytes; Expected expected; } cases[] = {
        {"one-line binary header", Concat("P5 3 1 255\n", {7, 8, 9}), {1, 3, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8, {{7, 8, 9}}}},
        {"one-line colour header", Concat("P6 1 1 255 ", {1, 2, 3}), {1, 1, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8, {{1, 2, 3}}}},
        {"comments between every field", Concat("P5 # magic\n# a line\n2 # width\n# more\n 1 #height\n255\n", {4, 5}),
         {1, 2, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8, {{4, 5}}}},
        {"size and maximum on one line", Concat("P5\n2 1 255\n", {10, 11}), {1, 2, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8, {{10, 11}}}},
        {"16-bit samples, big-endian", Concat("P5\n2 1\n65535\n", {0x12, 0x34, 0xFF, 0xFF}),
         {1, 2, COLOR_GREY, FORMAT_PGM, PIXEL_INT16, {{4660, 65535}}}},
        {"16-bit colour", Concat("P6\n1 1\n1023\n", {0, 1, 0x03, 0xFF, 0x01, 0x00}),
         {1, 1, COLOR_RGB, FORMAT_PPM, PIXEL_INT16, {{1, 1023, 256}}}},
        {"plain bitmap, bits run together", Concat("P1\n3 2\n010\n1 1 0"), {2, 3, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8, {{255, 0, 255}, {0, 0, 255}}}},
        {"binary bitmap, rows padded", Concat("P4\n10 2\n", {0xC0, 0x40, 0x00, 0xFF}),
         {2, 10, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8, {{0, 0, 255, 255, 255, 255, 255, 255, 255, 0}, {255, 255, 255, 255, 255, 255, 255, 255, 0, 0}}}},
        {"plain grey with comments", Concat("P2\n# c\n2 2\n300\n0 # c\n299\n7\n  300\n"),
         {2, 2, COLOR_GREY, FORMAT_PGM, PIXEL_INT16, {{0, 299}, {7, 300}}}},
        {"plain colour", Concat("P3 1 2 255 1 2 3\n4 5 6"), {2, 1, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8, {{1, 2, 3}, {4, 5, 6}}}},
        {"PAM grey and alpha", Concat("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {9, 1, 8, 2}),
         {1, 2, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8, {{9, 8}}}},
        {"PAM black and white", Concat("P7\n# c\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {0, 1, 0}),
         {1, 3, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8, {{0, 255, 0}}}},
        {"PAM colour, 16-bit, alpha dropped",
         Concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", {0, 1, 0, 2, 0, 3, 9, 9}),
         {1, 1, COLOR_RGB, FORMAT_PPM, PIXEL_INT16, {{1, 2, 3}}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file name is overwritten for each case, so a case must be written and read
        // before the next one starts.
        WriteBytes(dir.file("f"), c.bytes);
        // A new recorder for each case keeps one case's messages out of the next one's check.
        MessageRecorder messages;
        CImage image;
        // The first message, if there is one, is added to the failure text, since the return value
        // alone doesn't say why a read was refused.
        ASSERT_EQ(image.ReadImage(dir.file("f").c_str()), 1) << (messages.messages().empty() ? "" : messages.messages()[0]);
        EXPECT_TRUE(messages.messages().empty());
        EXPECT_EQ(image.rows, c.expected.rows);
        EXPECT_EQ(image.cols, c.expected.cols);
        EXPECT_EQ(image.color, c.expected.color);
        EXPECT_EQ(image.format, c.expected.format);
        EXPECT_EQ(image.type, c.expected.type);
        // The size checks above don't stop the test, so the loop is bounded by both row counts and
        // can't index past the expected rows.
        for (int r = 0; r < image.rows && r < static_cast<int>(c.expected.pixels.size()); ++r)
            EXPECT_EQ(Row(image, r), c.expected.pixels[r]) << "row " << r;
    }
}

// These headers have the magic, the size and the maximum on three lines. A maximum of 1000 selects
// two bytes a sample, and 0xFF 0xFE is then kept as 65534 without clamping. Both 70000 and abc
// fall back to one byte. With a maximum of 15 the samples 15 and 200 are neither scaled nor
// refused. A one-line header is stricter: there a maximum of 65536 is an invalid header.
TEST(Netpbm, TheLibrarysOwnLayoutKeepsItsRules) {
    // The maximum-value line is skipped whole and decides only the sample width; whatever
    // follows the magic on its line, and trailing blanks, are not read.
    struct Case { const char* name; Bytes bytes; std::vector<float> row; int type; } cases[] = {
        {"blanks after the maximum", Concat("P5\n2 1\n255   \n", {1, 2}), {1, 2}, PIXEL_UINT8},
        {"text after the magic", Concat("P5 written by hand\n2 1\n255\n", {3, 4}), {3, 4}, PIXEL_UINT8},
        {"maximum below 255 kept as stored", Concat("P5\n2 1\n15\n", {15, 200}), {15, 200}, PIXEL_UINT8},
        {"maximum not a number", Concat("P5\n2 1\nabc\n", {5, 6}), {5, 6}, PIXEL_UINT8},
        {"maximum past 16 bits read as bytes", Concat("P5\n2 1\n70000\n", {5, 6}), {5, 6}, PIXEL_UINT8},
        {"words above the maximum kept", Concat("P5\n1 1\n1000\n", {0xFF, 0xFE}), {65534}, PIXEL_INT16},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.file("f"), c.bytes);
        MessageRecorder messages;
        CImage image;
        ASSERT_EQ(image.ReadImage(dir.file("f").c_str()), 1);
        EXPECT_EQ(image.type, c.type);
        // Each case has a single row, so comparing row 0 covers the whole image, including its
        // sample count.
        EXPECT_EQ(Row(image, 0), c.row);
    }
}

TEST(Netpbm, FreeFunctionsKeepTheirShape) {
    // read_pgm_image always gives one sample a pixel, read_ppm_image three.
    TempDir dir;
    WriteBytes(dir.file("grey"), Concat("P2 2 1 255 10 20"));
    WriteBytes(dir.file("colour"), Concat("P3 1 1 255 1 2 3"));
    MessageRecorder messages;
    int rows = 0, cols = 0;
    // The caller owns the returned rows and gives them back through free_2D_float_array.
    float** widened = read_ppm_image(dir.file("grey").c_str(), &rows, &cols);
    ASSERT_NE(widened, nullptr);
    // Two grey pixels become six samples, each value repeated for red, green and blue.
    EXPECT_EQ(std::vector<float>(widened[0], widened[0] + 6), (std::vector<float>{10, 10, 10, 20, 20, 20}));
    free_2D_float_array(widened);
    // Widening grey to colour loses nothing, but the reverse would, so a colour file gives null
    // and a message instead of a converted image.
    EXPECT_EQ(read_pgm_image(dir.file("colour").c_str(), &rows, &cols), nullptr);
    // The list holds exactly one message, which also shows that the widening read before it was
    // silent.
    EXPECT_EQ(messages.messages(), (std::vector<std::string>{"read_pgm_image: A colour file is not a grey image"}));
}

TEST(Netpbm, LyingAndHostileFilesAreRefused) {
    const std::string shorter = "File is shorter than its header says";
    // The short files declare more than they hold: the 16-bit one needs 2 * 2 = 4 bytes and has 3,
    // and the P6 one needs 12 and has 3. The huge PAM asks for about 2^65 bytes, more than a
    // 64-bit count can hold, and must still be reported as too short, not pass through a wrapped
    // product. The plain sample 101 is refused because it is one above its maximum of 100. The
    // prefix of each message names the reader that the magic selects.
    struct Case { const char* name; Bytes bytes; std::string message; } cases[] = {
        {"16-bit pixels cut short", Concat("P5\n2 1\n65535\n", {1, 2, 3}), "read_pgm_image: " + shorter},
        {"one-line header cut short", Concat("P6 2 2 255\n", {1, 2, 3}), "read_ppm_image: " + shorter},
        {"plain samples missing", Concat("P2 2 2 255 1 2 3"), "read_pgm_image: " + shorter},
        {"plain sample past the maximum", Concat("P2 2 1 100 1 101 "),
         "read_pgm_image: Bad sample in a plain file (not a number up to the maximum value)"},
        {"plain sample not a number", Concat("P3 1 1 255 1 x 3 "),
         "read_ppm_image: Bad sample in a plain file (not a number up to the maximum value)"},
        {"plain bitmap of other digits", Concat("P1 2 1 0 2"),
         "read_pgm_image: Bad sample in a plain file (not a number up to the maximum value)"},
        {"maximum of zero", Concat("P2 1 1 0 0"), "read_pgm_image: Invalid header"},
        {"maximum past 16 bits", Concat("P6 1 1 65536 ", {1, 2, 3, 4, 5, 6}), "read_ppm_image: Invalid header"},
        {"no blank after the maximum", Concat("P6 1 1 255", {}), "read_ppm_image: Invalid header"},
        {"huge bitmap", Concat("P4 100000 100000\n", {1}), "read_pgm_image: " + shorter},
        {"plain huge", Concat("P3 100000 100000 255 1 2 3"), "read_ppm_image: " + shorter},
        {"PAM without its end", Concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", {1}), "read_pam_image: Invalid header"},
        {"PAM without a depth", Concat("P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n", {1}), "read_pam_image: Invalid header"},
        {"PAM of a strange keyword", Concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 2\nENDHDR\n", {1}),
         "read_pam_image: Invalid header"},
        {"PAM of five samples a pixel", Concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", {1, 2, 3, 4, 5}),
         "read_pam_image: Unsupported PAM depth (1 to 4 samples a pixel are read)"},
        {"PAM huge", Concat("P7\nWIDTH 2147483647\nHEIGHT 2147483647\nDEPTH 4\nMAXVAL 65535\nENDHDR\n", {1}),
         "read_pam_image: " + shorter},
        {"PAM negative width", Concat("P7\nWIDTH -1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1}),
         "read_pam_image: Invalid header"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.file("bad"), c.bytes);
        MessageRecorder messages;
        CImage image;
        EXPECT_EQ(image.ReadImage(dir.file("bad").c_str()), 0);
        // The order matters: the reader reports the cause first, then CImage adds its general
        // message. A further or missing message fails the case as well.
        EXPECT_EQ(messages.messages(), (std::vector<std::string>{c.message, "CImage: Can't read data"}));
        // A refused file must leave the image empty, with no partly read rows behind.
        EXPECT_EQ(image.data, nullptr);
    }
}

TEST(Netpbm, ThePixelLimitHoldsBeforeAnythingIsAllocated) {
    TempDir dir;
    // The parentheses make 10000 bytes of value 7. The file is complete, so the limit is the only
    // ground for refusing it.
    WriteBytes(dir.file("big"), Concat("P5\n100 100\n255\n", Bytes(10000, 7)));
    // The limit counts pixels: 100 * 100 is 10000, one more than allowed.
    SetMaxImagePixels(9999);
    MessageRecorder messages;
    CImage image;
    // This is EXPECT and not ASSERT, so the line that resets the limit is reached even if the
    // check fails; otherwise the low limit would carry over into later tests.
    EXPECT_EQ(image.ReadImage(dir.file("big").c_str()), 0);
    SetMaxImagePixels(0);
    EXPECT_EQ(messages.messages(), (std::vector<std::string>{
                                       "read_pgm_image: The image exceeds the pixel limit (PIXMILL_MAX_IMAGE_PIXELS)",
                                       "CImage: Can't read data"}));
    // With the limit set back to 0, the same file reads into the same image object, so the earlier
    // refusal came from the limit and left the object usable.
    EXPECT_EQ(image.ReadImage(dir.file("big").c_str()), 1);
}

}  // namespace
