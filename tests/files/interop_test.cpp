// Files made by ImageMagick and netpbm read sample for sample, and files
// Pixmill writes read by them with identical pixels.
#include "pixmill/files.h"
#include "pixmill/image.h"

#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::MessageRecorder;
using testing_support::TempDir;

// The netpbm tools below are named without a path, so they must be found through PATH, while
// convert is tied to this one location.
const std::string kConvert = "/usr/bin/convert";

using testing_support::Output;

// A plain (ASCII) PGM or PPM as a peer decoded it.
struct Plain {
    // A channel count of 0 marks a decoding that can't be used; ExpectSamePixels tests for it
    // before it looks at the size.
    int width = 0, height = 0, channels = 0;
    std::vector<int> samples;
};

Plain ParsePlain(const std::string& text) {
    std::istringstream in(text);
    std::string magic;
    int maxValue = 0;
    Plain plain;
    in >> magic >> plain.width >> plain.height >> maxValue;
    plain.channels = magic == "P3" ? 3 : magic == "P2" ? 1 : 0;
    // The product is formed in std::size_t so that a large size doesn't overflow int. An unknown
    // magic gives 0 channels and so an empty vector.
    plain.samples.resize(static_cast<std::size_t>(plain.width) * plain.height * plain.channels);
    for (int& v : plain.samples) in >> v;
    // Reaching the end of the text while reading the last number sets eof but not fail, so a
    // complete decoding without a final newline still passes. A maximum other than 255 would put
    // the samples on another scale, so it counts as a failure too.
    if (!in || maxValue != 255) plain.channels = 0;
    return plain;
}

// Compares an image with a peer's decoding; a grey image matches a colour
// decoding whose three channels are equal.
void ExpectSamePixels(const CImage& image, const Plain& peer) {
    // These assertions leave this function alone, not the calling test. They must come before the
    // loop, which indexes the peer's samples by the image's size.
    ASSERT_GT(peer.channels, 0) << "the peer decoded nothing";
    ASSERT_EQ(image.rows, peer.height);
    ASSERT_EQ(image.cols, peer.width);
    int differences = 0;
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            for (int k = 0; k < peer.channels; ++k) {
                // Colour rows are interleaved, so green of column 2 is at 3 * 2 + 1 = 7. A grey
                // image gives the same sample for each k, which is what forces the peer's channels
                // to be equal.
                const float ours = image.color == COLOR_GREY ? image.data[r][c] : image.data[r][3 * c + k];
                const int theirs = peer.samples[(static_cast<std::size_t>(r) * peer.width + c) * peer.channels + k];
                // The counter goes up on each mismatch, but only the first five are printed, so a
                // wholly wrong image doesn't flood the log.
                if (ours != static_cast<float>(theirs) && ++differences <= 5)
                    ADD_FAILURE() << "pixel " << r << "," << c << " channel " << k << ": " << ours << " vs " << theirs;
            }
    EXPECT_EQ(differences, 0);
}

class Interop : public ::testing::Test {
protected:
    TempDir dir;
    // GoogleTest builds a new fixture for each test, so this recorder gathers the messages of all
    // cases in one test.
    MessageRecorder messages;
    std::string Path(const std::string& name) const { return dir.file(name); }
    // A failed command ends Make but not the test body, which goes on to the next statement.
    void Make(const std::string& command) { ASSERT_EQ(testing_support::Run(command), 0) << command; }
};

}  // namespace

TEST_F(Interop, ReadsFilesThatPeersMade) {
    struct Case { const char* name; std::string make; int format; int color; };
    const std::string rose = kConvert + " rose: ";
    // Each command must leave its result at the path of the name beside it, since the loop opens
    // that path. Sizes such as 97x83 and 31x17 are odd, so 24-bit rows need padding: 31 pixels
    // take 93 bytes, stored as 96.
    const Case cases[] = {
        {"im.ppm", rose + Path("im.ppm"), FORMAT_PPM, COLOR_RGB},
        {"im.pgm", rose + "-colorspace gray " + Path("im.pgm"), FORMAT_PGM, COLOR_GREY},
        {"im24.bmp", rose + "BMP3:" + Path("im24.bmp"), FORMAT_BMP, COLOR_RGB},
        {"im8.bmp", rose + "-colors 64 -type Palette -compress none BMP3:" + Path("im8.bmp"), FORMAT_BMP, COLOR_RGB},
        {"imgrey8.bmp", rose + "-colorspace gray -type Grayscale -colors 256 -compress none BMP3:" + Path("imgrey8.bmp"),
         FORMAT_BMP, COLOR_GREY},
        {"imv5.bmp", rose + Path("imv5.bmp"), FORMAT_BMP, COLOR_RGB},
        {"wizard.ppm", kConvert + " wizard: -resize 97x83! " + Path("wizard.ppm"), FORMAT_PPM, COLOR_RGB},
        {"ramp.pgm", "pgmramp -diag 61 33 > " + Path("ramp.pgm"), FORMAT_PGM, COLOR_GREY},
        {"nb24.bmp", kConvert + " granite: -resize 31x17! ppm:- | ppmtobmp -bpp=24 > " + Path("nb24.bmp") + " 2>/dev/null",
         FORMAT_BMP, COLOR_RGB},
        {"nb8.bmp", "pgmramp -diag 61 33 | ppmtobmp -bpp=8 > " + Path("nb8.bmp") + " 2>/dev/null", FORMAT_BMP, COLOR_GREY},
        {"nbpal8.bmp", kConvert + " rose: -colors 40 ppm:- | ppmtobmp -bpp=8 > " + Path("nbpal8.bmp") + " 2>/dev/null",
         FORMAT_BMP, COLOR_RGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.make);
        CImage image;
        ASSERT_EQ(image.ReadImage(Path(c.name).c_str()), 1);
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.type, PIXEL_UINT8);
        EXPECT_EQ(image.color, c.color);
        // Bitmaps go through bmptoppm first and Netpbm files straight in; pamtopnm -plain then
        // turns either into the ASCII form ParsePlain accepts.
        const std::string decode = std::string(c.format == FORMAT_BMP ? "bmptoppm " : "cat ") + Path(c.name) +
                                   " 2>/dev/null | pamtopnm -plain";
        ExpectSamePixels(image, ParsePlain(Output(decode)));
    }
    // Checked once after the loop: none of the reads may have reported anything, even though they
    // succeeded.
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(Interop, PeersReadWhatPixmillWrites) {
    // A pattern with every byte value and odd widths, so that BMP rows need padding.
    CImage colour(37, 23, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    // The constructor takes rows before columns, so this image is 29 wide and its 8-bit bitmap
    // rows are padded from 29 to 32 bytes.
    CImage grey(29, 41, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    // RowLength counts samples, not pixels, so the three channels differ: row 3, sample 5 gives
    // 213 + 65 = 278, which wraps to 22.
    for (int r = 0; r < colour.rows; ++r)
        for (int i = 0; i < colour.RowLength(); ++i) colour.data[r][i] = static_cast<float>((r * 71 + i * 13) % 256);
    for (int r = 0; r < grey.rows; ++r)
        for (int c = 0; c < grey.cols; ++c) grey.data[r][c] = static_cast<float>((r * 41 + c * 7) % 256);

    // The pamfile text is null for bitmaps, which pamfile doesn't read.
    struct Case { const char* name; CImage* image; int format; const char* pamfile; };
    const Case cases[] = {
        {"out.ppm", &colour, FORMAT_PPM, "PPM raw, 23 by 37  maxval 255"},
        {"out.pgm", &grey, FORMAT_PGM, "PGM raw, 41 by 29  maxval 255"},
        {"outc.bmp", &colour, FORMAT_BMP, nullptr},
        {"outg.bmp", &grey, FORMAT_BMP, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both images are written twice, as Netpbm and as a bitmap, so the format has to be set
        // before each write.
        c.image->format = c.format;
        ASSERT_EQ(c.image->WriteImage(Path(c.name).c_str()), 1);
        if (c.pamfile) {
            // pamfile prints width before height, hence 23 by 37 for an image of 37 rows and 23
            // columns. The match depends on its exact spacing.
            EXPECT_NE(Output("pamfile " + Path(c.name)).find(c.pamfile), std::string::npos);
        }
        // ImageMagick, then netpbm for the bitmaps.
        const std::string kind = c.image->color == COLOR_GREY ? "pgm:-" : "ppm:-";
        // With -compress none ImageMagick writes plain P2 or P3, chosen by kind, as ParsePlain
        // needs.
        ExpectSamePixels(*c.image, ParsePlain(Output(kConvert + " " + Path(c.name) + " -compress none " + kind)));
        if (c.format == FORMAT_BMP) {
            ExpectSamePixels(*c.image, ParsePlain(Output("bmptoppm " + Path(c.name) + " 2>/dev/null | pamtopnm -plain")));
        }
    }
    // The file tool describes a bitmap as width x height x bits, here 29 x 41 x 8, so this shows
    // that grey is stored at 8 bits a pixel and not 24.
    EXPECT_NE(Output("file " + Path("outg.bmp")).find("x 8"), std::string::npos);
}
