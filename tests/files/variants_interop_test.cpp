// Every PNM and BMP variant as ImageMagick and netpbm write them, at odd
// sizes, read pixel for pixel as ImageMagick decodes the same file.
#include "pixmill/files.h"
#include "pixmill/image.h"

#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::MessageRecorder;
using testing_support::TempDir;

const std::string kConvert = "/usr/bin/convert";

using testing_support::Output;

// The stream buffer iterators copy raw bytes without skipping white space. A file that can't be
// opened gives an empty vector.
std::vector<unsigned char> Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void Save(const std::string& path, const std::vector<unsigned char>& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // another program is started to read them.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A plain PPM as the peer decoded it, at the depth asked for.
struct Decoded {
    // A width of 0, as in a default object, stands for a failed decoding.
    int width = 0, height = 0, maxValue = 0;
    std::vector<int> samples;  // red, green, blue
};

// ImageMagick is asked for a colour file even when the picture is grey, so there are three samples
// a pixel. Turning alpha off makes it give the plain colours, and the depth sets the scale: 8 for
// samples up to 255, 16 for samples up to 65535.
Decoded Decode(const std::string& path, int depth) {
    std::istringstream in(Output(kConvert + " '" + path + "' -alpha off -depth " + std::to_string(depth) +
                                 " -compress none ppm:- 2>/dev/null"));
    std::string magic;
    Decoded d;
    in >> magic >> d.width >> d.height >> d.maxValue;
    if (magic != "P3") return {};
    d.samples.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    for (int& v : d.samples) in >> v;
    // Too few samples or a word that isn't a number sets fail, and the whole decoding is
    // discarded. Ending exactly after the last number sets only eof, which passes.
    if (!in) return {};
    return d;
}

void ExpectSamePixels(const CImage& image, const Decoded& peer) {
    // The size checks come before the loop because it indexes the peer's samples by the image's
    // rows and columns.
    ASSERT_GT(peer.width, 0) << "the peer decoded nothing";
    ASSERT_EQ(image.rows, peer.height);
    ASSERT_EQ(image.cols, peer.width);
    int differences = 0;
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            for (int k = 0; k < 3; ++k) {
                // A grey image is compared with all three of the peer's channels, so a peer that
                // sees a colour tint makes it fail.
                const float ours = image.color == COLOR_GREY ? image.data[r][c] : image.data[r][3 * c + k];
                const int theirs = peer.samples[(static_cast<std::size_t>(r) * peer.width + c) * 3 + k];
                // Mismatches are all counted, but only the first five are printed; the check after
                // the loop reports the total.
                if (ours != static_cast<float>(theirs) && ++differences <= 5)
                    ADD_FAILURE() << "pixel " << r << "," << c << " channel " << k << ": " << ours << " vs " << theirs;
            }
    EXPECT_EQ(differences, 0);
}

struct Size { int width, height; };
// A width of 1 puts padding on nearly every kind of bitmap row, and a width of 1001 is longer than
// the 255 pixels one RLE run can count. At 13 pixels, a 24-bit row has 39 bytes, stored as 40, and
// a 1-bit row ends inside a byte.
const Size kSizes[] = {{1, 1}, {1, 1001}, {1001, 1}, {13, 17}};

struct Variant {
    const char* name;
    const char* make;  // shell command: $SRC is the source options, $OUT the file
    int format, color, type;
    // It has to agree with the type: 16 for files read as PIXEL_INT16 and 8 for PIXEL_UINT8. A
    // mismatch would compare samples on different scales.
    int depth;  // of the comparison
    // The same pixels stored plainly, for files whose own decoding by the peer is in doubt
    // (ImageMagick misreads its own RLE rows of one pixel); null: the file itself.
    const char* reference = nullptr;
};

// The output path is put in single quotes because the shell reads the result. A template such as
// $OUT.ppm still works, as the shell joins the quoted part with the suffix.
std::string Expand(std::string text, const std::string& source, const std::string& out) {
    // Each search starts again at the beginning, so the text put in must not contain the marker it
    // replaces, or the loop wouldn't end.
    for (std::size_t at; (at = text.find("$SRC")) != std::string::npos;) text.replace(at, 4, source);
    for (std::size_t at; (at = text.find("$OUT")) != std::string::npos;) text.replace(at, 4, "'" + out + "'");
    return text;
}

class VariantInterop : public ::testing::Test {
protected:
    TempDir dir;

    // Pixmill reads the first path and ImageMagick the reference. They are the same file unless
    // ImageMagick's own reading of it is in doubt.
    void Check(const Variant& v, const Size& s, const std::string& path, const std::string& reference) {
        MessageRecorder messages;
        CImage image;
        ASSERT_EQ(image.ReadImage(path.c_str()), 1) << (messages.messages().empty() ? "" : messages.messages()[0]);
        EXPECT_TRUE(messages.messages().empty());
        EXPECT_EQ(image.format, v.format);
        EXPECT_EQ(image.color, v.color);
        EXPECT_EQ(image.type, v.type);
        EXPECT_EQ(image.cols, s.width);
        EXPECT_EQ(image.rows, s.height);
        // This comes last, after type and colour, so a wrong kind of image is named before its
        // pixels are compared.
        ExpectSamePixels(image, Decode(reference, v.depth));
    }

    void RunOne(const Variant& v) {
        for (const Size& s : kSizes) {
            SCOPED_TRACE(std::string(v.name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
            // The exclamation mark makes ImageMagick ignore the aspect ratio; without it the rose
            // would be fitted inside the size and the checks on rows and columns would fail.
            const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height) + "!";
            const std::string source = kConvert + " rose: -resize " + size;
            // The path ends in the size and has no file extension, so each command has to state
            // its output format itself, with a prefix such as ppm: or by redirection.
            const std::string path = dir.file(std::string(v.name) + "-" + size);
            const std::string command = Expand(v.make, source, path);
            // The shell returns the status of the last command in a pipeline. A failure leaves
            // RunOne, so the remaining sizes of this variant aren't tried.
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            std::string reference = path;
            // The reference is made from the same source at the same size, so it differs from the
            // tested file only in how the template stores it.
            if (v.reference) {
                reference = path + ".reference";
                const std::string make = Expand(v.reference, source, reference);
                ASSERT_EQ(std::system(make.c_str()), 0) << make;
            }
            Check(v, s, path, reference);
        }
    }
};

// Python's PIL as another writer: the picture converted to a mode, saved in a format.
#define PIL_SAVE(mode, format) \
    "$SRC ppm:- | /usr/bin/python3 -c \"import io, sys; from PIL import Image; " \
    "Image.open(io.BytesIO(sys.stdin.buffer.read())).convert('" mode "').save(sys.argv[1], '" format "')\" $OUT"

}  // namespace

namespace {

// The expected format follows the samples and not the magic: bitmaps and grey PAM files count as
// FORMAT_PGM, colour PAM files as FORMAT_PPM. The P6 entry writes to a name ending in .ppm and
// moves it, so there the extension picks the format. PIL's one PPM writer covers three kinds, with
// the mode deciding between colour, grey and bitmap. The alpha entries must read without their
// alpha channel.
const Variant kNetpbmVariants[] = {
    {"P6", "$SRC $OUT.ppm && mv $OUT.ppm $OUT", FORMAT_PPM, COLOR_RGB, PIXEL_UINT8, 8},
    {"P6-16", "$SRC -depth 16 ppm:$OUT", FORMAT_PPM, COLOR_RGB, PIXEL_INT16, 16},
    {"P5", "$SRC -colorspace gray pgm:$OUT", FORMAT_PGM, COLOR_GREY, PIXEL_UINT8, 8},
    {"P5-16", "$SRC -colorspace gray -depth 16 pgm:$OUT", FORMAT_PGM, COLOR_GREY, PIXEL_INT16, 16},
    {"P3", "$SRC -compress none ppm:$OUT", FORMAT_PPM, COLOR_RGB, PIXEL_UINT8, 8},
    {"P3-16", "$SRC -depth 16 -compress none ppm:$OUT", FORMAT_PPM, COLOR_RGB, PIXEL_INT16, 16},
    {"P2", "$SRC -colorspace gray -compress none pgm:$OUT", FORMAT_PGM, COLOR_GREY, PIXEL_UINT8, 8},
    {"P2-16", "$SRC -colorspace gray -depth 16 -compress none pgm:$OUT", FORMAT_PGM, COLOR_GREY, PIXEL_INT16, 16},
    {"P4", "$SRC -monochrome pbm:$OUT", FORMAT_PGM, COLOR_GREY, PIXEL_UINT8, 8},
    {"P1", "$SRC -monochrome -compress none pbm:$OUT", FORMAT_PGM, COLOR_GREY, PIXEL_UINT8, 8},
    {"P7-rgb", "$SRC pam:$OUT", FORMAT_PPM, COLOR_RGB, PIXEL_UINT8, 8},
    {"P7-rgba", "$SRC -alpha on -channel A -evaluate set 40% +channel pam:$OUT", FORMAT_PPM, COLOR_RGB, PIXEL_UINT8, 8},
    {"P7-grey", "$SRC -colorspace gray pam:$OUT", FORMAT_PGM, COLOR_GREY, PIXEL_UINT8, 8},
    {"P7-grey-16", "$SRC -colorspace gray -depth 16 pam:$OUT", FORMAT_PGM, COLOR_GREY, PIXEL_INT16, 16},
    {"P7-grey-alpha", "$SRC -colorspace gray -alpha on pam:$OUT", FORMAT_PGM, COLOR_GREY, PIXEL_UINT8, 8},
    {"netpbm-plain", "$SRC ppm:- | pnmtoplainpnm > $OUT", FORMAT_PPM, COLOR_RGB, PIXEL_UINT8, 8},
    {"netpbm-pgm", "$SRC ppm:- | ppmtopgm > $OUT", FORMAT_PGM, COLOR_GREY, PIXEL_UINT8, 8},
    {"netpbm-pbm", "$SRC ppm:- | ppmtopgm | pamditherbw | pamtopnm > $OUT", FORMAT_PGM, COLOR_GREY, PIXEL_UINT8, 8},
    {"netpbm-pam", "$SRC ppm:- | pamtopam > $OUT", FORMAT_PPM, COLOR_RGB, PIXEL_UINT8, 8},
    {"pil-ppm", PIL_SAVE("RGB", "PPM"), FORMAT_PPM, COLOR_RGB, PIXEL_UINT8, 8},
    {"pil-pgm", PIL_SAVE("L", "PPM"), FORMAT_PGM, COLOR_GREY, PIXEL_UINT8, 8},
    {"pil-pbm", PIL_SAVE("1", "PPM"), FORMAT_PGM, COLOR_GREY, PIXEL_UINT8, 8},
};

// Bitmaps with a grey palette are expected as COLOR_GREY and those with a coloured one as
// COLOR_RGB, even though both store indices. In the 16-bit subtypes, channels of 4 to 6 bits are
// widened to 8, and the result must equal ImageMagick's to the last unit. The RLE entries carry an
// uncompressed reference made with the same colour options, so both files hold the same picture.
const Variant kBitmapVariants[] = {
    {"bmp3-24", "$SRC bmp3:$OUT", FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
    {"bmp5-24", "$SRC bmp:$OUT", FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
    {"bmp-32-alpha", "$SRC -alpha on -channel A -evaluate set 60% +channel bmp:$OUT", FORMAT_BMP, COLOR_RGB,
     PIXEL_UINT8, 8},
    {"bmp-565", "$SRC -define bmp:subtype=RGB565 bmp:$OUT", FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
    {"bmp-555", "$SRC -define bmp:subtype=RGB555 bmp:$OUT", FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
    {"bmp-4444", "$SRC -alpha on -define bmp:subtype=ARGB4444 bmp:$OUT", FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
    {"bmp-1555", "$SRC -alpha on -define bmp:subtype=ARGB1555 bmp:$OUT", FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
    {"bmp3-8", "$SRC -colors 50 -type palette -compress none bmp3:$OUT", FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
    {"bmp-rle8", "$SRC -colors 50 -type palette -compress rle bmp3:$OUT", FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8,
     "$SRC -colors 50 -type palette -compress none bmp3:$OUT"},
    {"bmp-rle8-grey", "$SRC -colorspace gray -type grayscale -compress rle bmp3:$OUT", FORMAT_BMP, COLOR_GREY,
     PIXEL_UINT8, 8, "$SRC -colorspace gray -type grayscale -compress none bmp3:$OUT"},
    {"pil-1", PIL_SAVE("1", "BMP"), FORMAT_BMP, COLOR_GREY, PIXEL_UINT8, 8},
    {"pil-L", PIL_SAVE("L", "BMP"), FORMAT_BMP, COLOR_GREY, PIXEL_UINT8, 8},
    {"pil-P", PIL_SAVE("P", "BMP"), FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
    {"pil-RGBA", PIL_SAVE("RGBA", "BMP"), FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
    {"netpbm-1", "$SRC ppm:- | ppmtopgm | pamditherbw | ppmtobmp -bpp=1 > $OUT 2>/dev/null", FORMAT_BMP, COLOR_GREY,
     PIXEL_UINT8, 8},
    {"netpbm-4", "$SRC -colors 12 ppm:- | ppmtobmp -bpp=4 > $OUT 2>/dev/null", FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
    {"netpbm-8", "$SRC -colors 90 ppm:- | ppmtobmp -bpp=8 > $OUT 2>/dev/null", FORMAT_BMP, COLOR_RGB, PIXEL_UINT8, 8},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Variant. Without
// it a failure would show the parameter as raw bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// GoogleTest accepts only letters, digits and underscores in these names, so P6-16 becomes P6_16.
// Names in one table must still differ after the replacement, because duplicate test names are
// refused.
template <typename Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// The parameter interface is added to the fixture here, so that VariantInterop can serve the other
// parameterised suites below with parameter types of their own.
class PeerFile : public VariantInterop, public ::testing::WithParamInterface<Variant> {};

}  // namespace

// Each variant at 1 x 1, 1 x 1001, 1001 x 1 and 13 x 17.
TEST_P(PeerFile, ReadsAsThePeerDecodesIt) { RunOne(GetParam()); }

// The prefix becomes part of the test name, so the Netpbm and bitmap tables can be filtered
// separately although they share one test body.
INSTANTIATE_TEST_SUITE_P(Netpbm, PeerFile, ::testing::ValuesIn(kNetpbmVariants), NameOf<Variant>);
INSTANTIATE_TEST_SUITE_P(Bitmap, PeerFile, ::testing::ValuesIn(kBitmapVariants), NameOf<Variant>);


namespace {

std::uint32_t Get32(const std::vector<unsigned char>& b, std::size_t at) {
    // The bytes are little-endian. The top one is widened to unsigned before the shift, since a
    // byte of 0x80 or more moved up 24 places doesn't fit a signed int. The caller must make sure
    // that four bytes exist at the position.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
void Put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    // The low byte goes first, the reverse of Get32: a height of -17 is 0xFFFFFFEF and is stored
    // as EF FF FF FF.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The same bitmap with its rows stored top-down and a negative height.
std::vector<unsigned char> TopDown(const std::vector<unsigned char>& bmp) {
    // Starting from a copy keeps the headers and the palette as they are; only the rows and the
    // height field change.
    std::vector<unsigned char> out = bmp;
    const std::uint32_t offset = Get32(bmp, 10);
    const auto width = static_cast<std::int32_t>(Get32(bmp, 18));
    const auto height = static_cast<std::int32_t>(Get32(bmp, 22));
    const int bits = bmp[28] | (bmp[29] << 8);
    // Rows are padded to a multiple of four bytes. For 13 pixels of 24 bits that is (312 + 31) /
    // 32 = 10 words, or 40 bytes.
    const std::size_t row = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    // Row r moves to height - 1 - r, so with 17 rows the first lands in place 16. The input must
    // be stored bottom-up: with a negative height the loop wouldn't run at all.
    for (std::int32_t r = 0; r < height; ++r)
        std::copy_n(bmp.begin() + offset + r * row, row, out.begin() + offset + (height - 1 - r) * row);
    // A negative height is how a bitmap declares that its first stored row is the top one, so the
    // reversed rows still show the same picture.
    Put32(out, 22, static_cast<std::uint32_t>(-height));
    return out;
}

// An uncompressed 4-bit or 8-bit bitmap compressed as RLE4 or RLE8, with encoded
// runs, absolute stretches and a delta over a run of index-0 pixels.
std::vector<unsigned char> Rle(const std::vector<unsigned char>& bmp) {
    const std::uint32_t offset = Get32(bmp, 10);
    const auto width = static_cast<int>(Get32(bmp, 18));
    const auto height = static_cast<int>(Get32(bmp, 22));
    const int bits = bmp[28] | (bmp[29] << 8);
    const std::size_t row = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    // At 4 bits a byte holds two pixels, the even column in the high half and the odd one in the
    // low half. Any depth other than 8 is treated as 4, so callers must pass only those two.
    auto index = [&](int r, int c) {
        const unsigned char* p = bmp.data() + offset + r * row;
        return bits == 8 ? p[c] : (c & 1) ? p[c / 2] & 0x0F : p[c / 2] >> 4;
    };
    std::vector<unsigned char> data;
    for (int r = 0; r < height; ++r) {
        int c = 0;
        while (c < width) {
            // A run ends at a different index, at the row's end or at 255, the most its count byte
            // can hold. A single-coloured row of 1001 pixels therefore needs several runs.
            int run = 1;
            while (c + run < width && run < 255 && index(r, c + run) == index(r, c)) ++run;
            // The skip is used only when more pixels follow in the row; index 0 running up to the
            // edge is written as an ordinary run. The two bytes after the code 2 are the steps in
            // columns and in rows.
            if (run >= 3 && index(r, c) == 0 && c + run < width) {
                // Index 0 is what a skipped pixel reads as: jump over them.
                data.insert(data.end(), {0, 2, static_cast<unsigned char>(run), 0});
            } else if (run >= 2) {
                data.push_back(static_cast<unsigned char>(run));
                // An encoded RLE4 run alternates between the two halves of its byte, so both must
                // hold the index: 5 * 17 is 85, or 0x55.
                data.push_back(bits == 8 ? index(r, c) : static_cast<unsigned char>(index(r, c) * 17));
            } else {
                // This branch is reached with a run of one. The stretch grows until the next two
                // pixels are equal, so that they can start an encoded run.
                int n = 1;  // absolute: up to the next run of two
                while (c + n < width && n < 255 && !(c + n + 1 < width && index(r, c + n) == index(r, c + n + 1))) ++n;
                // After a zero byte the values 0, 1 and 2 mean end of row, end of bitmap and skip,
                // so an absolute stretch can't be shorter than three pixels. One or two pixels are
                // written as runs of length one instead.
                if (n < 3) {
                    for (int k = 0; k < n; ++k) data.insert(data.end(), {1, static_cast<unsigned char>(bits == 8 ? index(r, c + k) : index(r, c + k) << 4)});
                } else {
                    // The count is in pixels, not bytes: five 4-bit pixels are announced as 5 but
                    // take three bytes.
                    data.insert(data.end(), {0, static_cast<unsigned char>(n)});
                    std::vector<unsigned char> stretch;
                    // At 4 bits an even k starts a new byte with its high half, and the odd k
                    // after it fills in the low half.
                    for (int k = 0; k < n; ++k) {
                        if (bits == 8) stretch.push_back(static_cast<unsigned char>(index(r, c + k)));
                        else if (k % 2 == 0) stretch.push_back(static_cast<unsigned char>(index(r, c + k) << 4));
                        else stretch.back() |= static_cast<unsigned char>(index(r, c + k));
                    }
                    // Absolute data must end on a 16-bit boundary. Three 8-bit pixels get one zero
                    // byte after them; without it a reader would take the next code from the wrong
                    // place.
                    if (stretch.size() % 2) stretch.push_back(0);
                    data.insert(data.end(), stretch.begin(), stretch.end());
                }
                // The step below advances by run, so it has to cover the whole stretch and not
                // just its first pixel.
                run = n;
            }
            c += run;
        }
        // Each row closes with 0 0, except the last, which closes with 0 1 to end the bitmap.
        data.insert(data.end(), {0, static_cast<unsigned char>(r + 1 == height ? 1 : 0)});
    }
    // Everything before the pixel data, palette included, is kept, so the offset stored in the
    // header stays valid.
    std::vector<unsigned char> out(bmp.begin(), bmp.begin() + offset);
    out.insert(out.end(), data.begin(), data.end());
    // The fields that depend on the compression are rewritten last, when the sizes are known: the
    // file size, the method (1 for RLE8, 2 for RLE4) and the length of the pixel data.
    Put32(out, 2, static_cast<std::uint32_t>(out.size()));
    Put32(out, 30, bits == 8 ? 1 : 2);
    Put32(out, 34, static_cast<std::uint32_t>(data.size()));
    return out;
}


struct MadeCase {
    const char* name;
    const char* make;  // the plain file, by ImageMagick
    bool rle;          // compressed by Rle(), else stored top-down by TopDown()
    int color;
};

void PrintTo(const MadeCase& c, std::ostream* os) { *os << c.name; }

// The commands have to give uncompressed bottom-up files, since TopDown and Rle compute row
// positions from the width and depth. The 1-bit case has a black and white palette and so is
// expected as grey.
const MadeCase kMadeCases[] = {
    {"top-down 24", "$SRC bmp3:$OUT", false, COLOR_RGB},
    {"top-down 8", "$SRC -colors 70 -type palette -compress none bmp3:$OUT", false, COLOR_RGB},
    {"top-down 4", "$SRC -colors 9 -type palette -compress none bmp3:$OUT", false, COLOR_RGB},
    {"top-down 1", "$SRC -monochrome -type bilevel -compress none bmp3:$OUT", false, COLOR_GREY},
    {"top-down 32", "$SRC -alpha on bmp:$OUT", false, COLOR_RGB},
    {"RLE8", "$SRC -colors 70 -type palette -compress none bmp3:$OUT", true, COLOR_RGB},
    {"RLE4", "$SRC -colors 9 -type palette -compress none bmp3:$OUT", true, COLOR_RGB},
};

class MadeFromPeerFile : public VariantInterop, public ::testing::WithParamInterface<MadeCase> {};

}  // namespace

// ImageMagick writes neither top-down rows nor RLE4: such files are made from its plain ones.
TEST_P(MadeFromPeerFile, ReadsAsThePlainFile) {
    const MadeCase& c = GetParam();
    for (const Size& s : kSizes) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height) + "!";
        const std::string plain = dir.file("plain-" + size);
        const std::string made = dir.file("made-" + size);
        const std::string command = Expand(c.make, kConvert + " rose: -resize " + size, plain);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // The bytes are loaded once the command has succeeded, because the header fields are
        // indexed directly below.
        const std::vector<unsigned char> bytes = Load(plain);
        const int bits = bytes[28] | (bytes[29] << 8);
        // Rle would take any other depth for 4 bits and build a file of wrong pixels, so such a
        // size is passed over. The top-down cases have no such limit, as whole rows are moved.
        if (c.rle && bits != 8 && bits != 4) continue;  // ImageMagick chose another depth
        Save(made, c.rle ? Rle(bytes) : TopDown(bytes));
        // Check uses neither the name nor the command, so the command can be empty; only the
        // expected format, colour, type and depth matter here.
        const Variant v{c.name, "", FORMAT_BMP, c.color, PIXEL_UINT8, 8};
        // Pixmill reads the rebuilt file, but the pixels come from the plain one, so the
        // comparison doesn't rest on ImageMagick's reading of the rebuilt one.
        Check(v, s, made, plain);
        // ImageMagick reads the made file as it reads the plain one.
        if (s.width > 1) {
            // This tests the helpers themselves: if TopDown or Rle built a wrong file, ImageMagick
            // would disagree with the plain one as well. One-pixel rows are left out because it
            // misreads them in RLE form.
            EXPECT_EQ(Decode(made, 8).samples, Decode(plain, 8).samples);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bitmap, MadeFromPeerFile, ::testing::ValuesIn(kMadeCases), NameOf<MadeCase>);

namespace {

struct Written {
    int format, color;
};

// No name function is given for this suite, so the tests are numbered, and this text is what tells
// the format and colour of a parameter.
void PrintTo(const Written& w, std::ostream* os) { *os << w.format << "/" << w.color; }

class WrittenFile : public VariantInterop, public ::testing::WithParamInterface<Written> {};

}  // namespace

// What we write, at odd sizes, read back by ImageMagick and netpbm with the same pixels.
TEST_P(WrittenFile, PeersReadTheSamePixels) {
    const Written w = GetParam();
    for (const Size& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        // Rows come first, so the height is passed before the width; at 1 x 1001 a swap would show
        // in the size checks.
        CImage image(s.height, s.width, w.color, w.format, PIXEL_UINT8);
        // The pattern runs over samples, so colour channels differ: row 2, sample 20 gives 74 +
        // 220 = 294, which wraps to 38.
        for (int r = 0; r < image.rows; ++r)
            for (int i = 0; i < image.RowLength(); ++i) image.data[r][i] = static_cast<float>((r * 37 + i * 11) % 256);
        const std::string path = dir.file("out");
        ASSERT_EQ(image.WriteImage(path.c_str()), 1);
        ExpectSamePixels(image, Decode(path, 8));
        // The trailing blank or redirection sign is part of the command, since the quoted path is
        // appended straight after it. Both end in pnmtoplainpnm, so one parser serves all formats.
        const std::string netpbm = w.format == FORMAT_BMP ? "bmptopnm " : "pamtopnm < ";
        std::istringstream in(Output(netpbm + "'" + path + "' 2>/dev/null | pnmtoplainpnm"));
        std::string magic;
        int width = 0, height = 0, maxValue = 0;
        in >> magic >> width >> height >> maxValue;
        ASSERT_EQ(width, s.width);
        ASSERT_EQ(height, s.height);
        const int channels = magic == "P3" ? 3 : 1;
        // The magic tells whether netpbm saw a grey or a colour file. A grey bitmap must come back
        // with one channel, which the ImageMagick comparison can't show because it asks for three.
        ASSERT_EQ(channels, w.color == COLOR_RGB ? 3 : 1) << magic;
        std::vector<float> theirs, ours;
        for (int r = 0; r < image.rows; ++r)
            for (int i = 0; i < image.RowLength(); ++i) {
                // When the output ends early, the failed read leaves v at -1, a value the pattern
                // can't produce, so missing samples show up as differences.
                int v = -1;
                in >> v;
                theirs.push_back(static_cast<float>(v));
                ours.push_back(image.data[r][i]);
            }
        // Samples are gathered for the whole image and compared once, so a shifted row appears as
        // one failure and not as one for each pixel.
        EXPECT_EQ(theirs, ours);
    }
}

// Bitmaps appear with both colours because one format covers them, while each Netpbm format is
// paired with the colour it can hold.
INSTANTIATE_TEST_SUITE_P(Formats, WrittenFile,
                         ::testing::Values(Written{FORMAT_PGM, COLOR_GREY}, Written{FORMAT_PPM, COLOR_RGB},
                                           Written{FORMAT_BMP, COLOR_GREY}, Written{FORMAT_BMP, COLOR_RGB}));
