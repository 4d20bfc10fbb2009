// The codecs' own contract: format names by extension, refusals of broken and
// hostile files, limits, the alpha writer, file info and image stacks.
#include "dump.h"

#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"
#include "pixmill/volume.h"

#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testing_support::MessageRecorder;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;
using Bytes = std::vector<unsigned char>;

// Builds only the command text; nothing runs until a test hands it to testing_support::Run. The
// pieces are joined with plain spaces and no quoting, so a caller passes one ready string such as
// "make dicom-u16 13 17" followed by the output path.
std::string Peers(const std::string& arguments) { return codecs_test::kPython + " " + codecs_test::kPeers + " " + arguments; }

// Only the last extension of the last path component counts: "a.png.txt" and "dir.png/a" give
// FORMAT_NONE, and so does a bare "png" without a dot. "a.dcm" gives FORMAT_NONE too, although
// other tests here read such files with ReadImage, so this answer does not decide what can be
// read.
TEST(FormatForFileName, ExtensionsCaseIgnored) {
    const std::pair<const char*, int> cases[] = {
        {"a.png", FORMAT_PNG},   {"A.PNG", FORMAT_PNG},   {"dir.x/a.tif", FORMAT_TIFF}, {"a.tiff", FORMAT_TIFF},
        {"a.jpg", FORMAT_JPEG},  {"a.JPEG", FORMAT_JPEG}, {"a.bmp", FORMAT_BMP},       {"a.ppm", FORMAT_PPM},
        {"a.pgm", FORMAT_PGM},   {"a.gif", FORMAT_NONE},  {"a.dcm", FORMAT_NONE},      {"png", FORMAT_NONE},
        {"dir.png/a", FORMAT_NONE}, {"a.png.txt", FORMAT_NONE}, {"", FORMAT_NONE},
    };
    for (const auto& [path, format] : cases) EXPECT_EQ(FormatForFileName(path), format) << path;
    EXPECT_EQ(FormatForFileName(nullptr), FORMAT_NONE);
}

CImage Gradient(int rows, int cols, int color, int type = PIXEL_UINT8) {
    CImage image(rows, cols, color, FORMAT_PGM, type);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < image.RowLength(); ++i) image.data[r][i] = static_cast<float>((r * 11 + i * 3) % 256);
    return image;
}

// Takes the image by value, so setting the format from the extension leaves the caller's image
// alone. A failed write is recorded by EXPECT but does not stop the test: the path comes back all
// the same, and a later read then fails on it too.
std::string Write(const TempDir& dir, const std::string& name, CImage image) {
    const std::string path = dir.file(name);
    image.format = FormatForFileName(path.c_str());
    EXPECT_EQ(image.WriteImage(path.c_str()), 1) << name;
    return path;
}

// ---------------------------------------------------------------- refusals

// A refused file leaves an image without samples and says why, then that no data was read.
void ExpectRefused(const std::string& path, const std::string& format, const std::string& why, const std::string& what) {
    // The recorder has to exist before the read starts, since the messages checked below are those
    // it gathered during ReadImage.
    MessageRecorder messages;
    CImage image;
    EXPECT_EQ(image.ReadImage(path.c_str()), 0) << what;
    EXPECT_EQ(image.data, nullptr) << what;
    EXPECT_EQ(image.rows, 0) << what;
    EXPECT_EQ(image.cols, 0) << what;
    // ASSERT rather than EXPECT, because the lines below index both messages. It leaves only this
    // helper, so the calling test goes on with its next file.
    ASSERT_EQ(messages.messages().size(), 2u) << what;
    EXPECT_EQ(messages.messages()[1], "CImage: Can't read data") << what;
    const std::string& message = messages.messages()[0];
    // rfind with start position 0 can match only at the very beginning, so this is a test for the
    // prefix; the reason itself may stand anywhere after it.
    EXPECT_EQ(message.rfind("CImage: Can't read " + format + " file: ", 0), 0u) << what << ": " << message;
    EXPECT_NE(message.find(why), std::string::npos) << what << ": " << message;
}

TEST(Refusals, TruncatedFilesOfEveryFormat) {
    TempDir dir;
    const std::pair<std::string, std::string> files[] = {
        {Write(dir, "g.png", Gradient(13, 17, COLOR_RGB)), "PNG"},
        {Write(dir, "g.jpg", Gradient(13, 17, COLOR_RGB)), "JPEG"},
        {Write(dir, "g.tif", Gradient(13, 17, COLOR_RGB)), "TIFF"},
    };
    // The DICOM file comes from the peer script because CImage reads this format but does not
    // write it, which the test DicomIsReadOnly pins down.
    ASSERT_EQ(testing_support::Run(Peers("make dicom-u16 13 17 " + dir.file("g.dcm"))), 0);
    std::vector<std::pair<std::string, std::string>> all(std::begin(files), std::end(files));
    all.emplace_back(dir.file("g.dcm"), "DICOM");
    for (const auto& [path, format] : all) {
        const Bytes whole = ReadBytes(path);
        // Header only, just past the header, half, all but the last bytes.
        for (const std::size_t keep : {std::size_t(140), whole.size() / 2, whole.size() - 20}) {
            // Skips a cut that would not shorten the file, such as 140 bytes of a 100-byte one. It
            // also catches a file under 20 bytes, where the unsigned size() - 20 wraps round to a
            // huge number; without the check the copy below would run past the end.
            if (keep >= whole.size()) continue;
            const std::string cut = path + ".cut";
            WriteBytes(cut, Bytes(whole.begin(), whole.begin() + static_cast<long>(keep)));
            ExpectRefused(cut, format, "", format + " cut to " + std::to_string(keep) + " bytes");
        }
    }
}

// The CRC that PNG puts at the end of each chunk, worked out bit by bit without a table: the
// register starts as all ones and is inverted at the end. PngChunk needs it so that a reader does
// not turn down a hand-made chunk for its checksum before it reaches what the test is about.
std::uint32_t Crc32(const unsigned char* bytes, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        // 0u - (crc & 1u) makes a mask without a branch: a low bit of 1 gives 0xFFFFFFFF and lets
        // the polynomial through, a low bit of 0 gives 0 and leaves just the shift.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its numbers with the highest byte first, so 0x7FF00000 is appended as 7F F0 00 00.
// The shift must be a signed int: the loop ends when it drops from 0 to -8.
void PutBig32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Appends length, type, body and CRC. The length counts the body alone, while the CRC covers type
// and body, which is why those two are joined first. Exactly four characters of the type are
// copied. An empty body gives a chunk of 4 + 4 + 4 = 12 bytes.
void PngChunk(Bytes& out, const char* type, const Bytes& body) {
    PutBig32(out, static_cast<std::uint32_t>(body.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBig32(out, Crc32(typed.data(), typed.size()));
}

// A PNG whose header claims width x height, with a small, valid-looking IDAT.
Bytes HugePng(std::uint32_t width, std::uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBig32(header, width);
    PutBig32(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, not interlaced
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    PngChunk(png, "IEND", {});
    return png;
}

// A little-endian TIFF of one strip that claims width x height.
Bytes HugeTiff(std::uint32_t width, std::uint32_t height) {
    // The byte order mark, the number 42 and the offset 8, which says that the directory of tags
    // follows right after these eight bytes.
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](std::uint16_t v) { tiff.insert(tiff.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}); };
    auto put32 = [&](std::uint32_t v) { for (int s = 0; s < 32; s += 8) tiff.push_back(static_cast<unsigned char>(v >> s)); };
    // Each row is tag, field type and value, in the ascending tag order TIFF asks for. Type 4 is a
    // 32-bit value and type 3 a 16-bit one. The row for tag 278 repeats the height, so that one
    // strip holds the whole picture; its 16 bytes are said to start at offset 200.
    const std::array<std::array<std::uint32_t, 3>, 8> entries = {{
        {256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 200}, {278, 4, height}, {279, 4, 16}}};
    put16(static_cast<std::uint16_t>(entries.size()));
    for (const auto& [tag, type, value] : entries) {
        put16(static_cast<std::uint16_t>(tag));
        put16(static_cast<std::uint16_t>(type));
        put32(1);
        // The value field is four bytes wide for either type. In little-endian order a 16-bit
        // value takes the first two, and two zero bytes fill up the rest; without them the next
        // entries would be read two bytes off.
        if (type == 3) {
            put16(static_cast<std::uint16_t>(value));
            put16(0);
        } else {
            put32(value);
        }
    }
    // An offset of 0 for the next directory ends the chain, so the file has a single page.
    put32(0);
    // The directory ends at 8 + 2 + 8 * 12 + 4 = 110 bytes. Filling up to 216 makes the strip
    // promised at 200 with 16 bytes really exist, so the claimed size is what is left to refuse.
    tiff.resize(216, 0);
    return tiff;
}

// A baseline JPEG frame header claiming width x height, nothing decodable after it.
Bytes HugeJpeg(std::uint16_t width, std::uint16_t height) {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    // The segment length 0x43 written above is 67: two bytes for the length itself, one for the
    // table number and these 64 entries. The entries are 1 because a quantization step may not be
    // 0.
    jpeg.insert(jpeg.end(), 64, 1);
    // The frame header names the height before the width, each in 16 bits with the high byte
    // first. That field size is why this function takes 16-bit sides, unlike HugePng and HugeTiff.
    jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                             static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width), 0x01, 0x01, 0x11, 0x00});
    // The segment length 0x14 is 20: two bytes for itself, one for the table number, 16 code
    // counts and one symbol. The first count is 1, the next line adds the 15 zero counts, and the
    // single byte after them is the symbol.
    jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01});
    jpeg.insert(jpeg.end(), 15, 0);
    jpeg.push_back(0);
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xFF, 0xD9});
    return jpeg;
}

// Each side fits its header field, yet the pixel counts are beyond a signed 32-bit number: 100000
// x 100000 is 10000000000, which cut to 32 bits would be 1410065408. The refusal must name the
// pixel limit, so a reader that fails later, on the missing pixel data, does not pass.
TEST(Refusals, HugeHeadersAreRefusedByTheLimitBeforeAnyMemory) {
    TempDir dir;
    struct Case {
        std::string name, format;
        Bytes bytes;
    };
    const Case cases[] = {
        {"huge.png", "PNG", HugePng(100000, 100000)},
        {"wide.png", "PNG", HugePng(0x7FFFFFFF, 1000)},
        {"huge.tif", "TIFF", HugeTiff(100000, 100000)},
        {"huge.jpg", "JPEG", HugeJpeg(65000, 65000)},
    };
    for (const Case& c : cases) {
        WriteBytes(dir.file(c.name), c.bytes);
        ExpectRefused(dir.file(c.name), c.format, "exceeds the pixel limit", c.name);
    }
}

TEST(Refusals, HugeDicomDimensionsAreRefused) {
    TempDir dir;
    ASSERT_EQ(testing_support::Run(Peers("make dicom-u8 5 7 " + dir.file("small.dcm"))), 0);
    // Rows and Columns (0028,0010/0011) rewritten to 65535 in the explicit little-endian file.
    Bytes bytes = ReadBytes(dir.file("small.dcm"));
    int patched = 0;
    // An explicit little-endian element has its tag in bytes 0 to 3, the type "US" in 4 and 5, a
    // 16-bit length in 6 and 7 and the value in 8 and 9. Hence ten bytes must be left at each
    // position tried.
    for (std::size_t i = 0; i + 10 <= bytes.size(); ++i)
        if (bytes[i] == 0x28 && bytes[i + 1] == 0 && (bytes[i + 2] == 0x10 || bytes[i + 2] == 0x11) && bytes[i + 3] == 0 &&
            bytes[i + 4] == 'U' && bytes[i + 5] == 'S') {
            bytes[i + 8] = bytes[i + 9] = 0xFF;
            ++patched;
        }
    // Exactly one Rows and one Columns element must have been changed. A chance match elsewhere,
    // or a peer file laid out differently, would otherwise make the refusal below prove something
    // else.
    ASSERT_EQ(patched, 2);
    WriteBytes(dir.file("huge.dcm"), bytes);
    ExpectRefused(dir.file("huge.dcm"), "DICOM", "", "65535 x 65535 DICOM");
}

TEST(Refusals, DecompressionBombsStopAtTheSetLimit) {
    TempDir dir;
    const std::string png = Write(dir, "big.png", Gradient(200, 300, COLOR_GREY));
    const std::string tif = Write(dir, "big.tif", Gradient(200, 300, COLOR_GREY));
    // One pixel less than the 200 x 300 picture has, so 60000 pixels are refused at a limit of
    // 59999. Set to exactly 60000 further down, the limit lets the same files through: it is the
    // highest count allowed.
    SetMaxImagePixels(200 * 300 - 1);
    ExpectRefused(png, "PNG", "exceeds the pixel limit of 59999", "PNG over the limit");
    ExpectRefused(tif, "TIFF", "exceeds the pixel limit of 59999", "TIFF over the limit");
    SetMaxImagePixels(200 * 300);
    CImage image;
    EXPECT_EQ(image.ReadImage(png.c_str()), 1);
    EXPECT_EQ(image.ReadImage(tif.c_str()), 1);
    // The limit holds for the whole process, so a value left at 60000 would also apply to tests
    // that run later. The checks above do not leave this test early, so this line is reached even
    // when one of them fails.
    SetMaxImagePixels(0);
}

TEST(Refusals, BrokenDicomStructures) {
    TempDir dir;
    // A DICOM file starts with 128 free bytes and the letters DICM. With both present, each case
    // is taken for DICOM and fails only in the elements that follow.
    Bytes preamble(128, 0);
    preamble.insert(preamble.end(), {'D', 'I', 'C', 'M'});
    // Meta element (0002,0010) UI claiming 0x7FFF bytes; an element cut after "DICM"; a
    // sequence of undefined length without its end.
    Bytes lying = preamble;
    lying.insert(lying.end(), {0x02, 0x00, 0x10, 0x00, 'U', 'I', 0xFF, 0x7F, '1', '.', '2'});
    Bytes cut = preamble;
    cut.insert(cut.end(), {0x02, 0x00, 0x10});
    Bytes open = preamble;
    // The length 0x14 is 20: the 19 characters of the transfer syntax and the zero byte pushed
    // after them, as DICOM values have an even length. This element is sound, so the reader gets
    // as far as the sequence behind it.
    open.insert(open.end(), {0x02, 0x00, 0x10, 0x00, 'U', 'I', 0x14, 0x00});
    const std::string syntax = "1.2.840.10008.1.2.1";
    open.insert(open.end(), syntax.begin(), syntax.end());
    open.push_back(0);
    // The sequence header has two reserved bytes and then a 32-bit length, whose value FFFFFFFF
    // means undefined. An item, again of undefined length, opens inside it, and the file stops
    // there without either end marker.
    open.insert(open.end(), {0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF});
    const std::pair<const char*, Bytes> cases[] = {{"lying.dcm", lying}, {"cut.dcm", cut}, {"open.dcm", open}};
    for (const auto& [name, bytes] : cases) {
        WriteBytes(dir.file(name), bytes);
        ExpectRefused(dir.file(name), "DICOM", "DICOM structure is broken", name);
    }
}

// The most memory a reading of `path` takes, in a child process of its own:
// what it allocates and frees again is seen nowhere else.
long PeakKilobytesReading(const std::string& path) {
    // The child gets a copy of the parent's memory and reads the file there. Its result is
    // dropped, so callers check the refusal separately with ExpectRefused in the test process.
    const pid_t child = fork();
    if (child == 0) {
        CImage image;
        image.ReadImage(path.c_str());
        // _exit ends the child at once, without exit handlers and without flushing output buffers
        // copied from the parent. A plain exit, or a return, could print the test output twice or
        // carry on with the parent's tests.
        _exit(0);
    }
    int status = 0;
    struct rusage usage{};
    // wait4 reports the usage of this one child, where the total over all children would keep the
    // highest peak of earlier calls. A failed fork, a failed wait and a child killed by a signal
    // all give -1. On Linux ru_maxrss counts kilobytes.
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
    return usage.ru_maxrss;
}

// A 153-byte PNG whose text chunk claims 2 GB: libpng only warns that the
// chunk is too large, then allocates and fills what it claims unless the
// chunk is skipped unread.
TEST(Refusals, AChunkThatClaimsGigabytesTakesNoMemory) {
    const std::string png = std::string(TANDOR_SOURCE_DIR) + "/tests/codecs/hostile/png-text-claims-2gb.png";
    ExpectRefused(png, "PNG", "the file is truncated", "text chunk of 2 GB");
    const long peak = PeakKilobytesReading(png);
    // The -1 of a failed measurement would pass the upper bound below, so it has to be ruled out
    // first.
    ASSERT_GT(peak, 0);
    // Filling the claimed 2 GB would show as about 2000000 kilobytes. Half of that leaves ample
    // room for the test process itself and still tells the two cases apart.
    EXPECT_LT(peak, 1000000) << "kilobytes at the peak";
}

// The same for every chunk kind a file may carry beside its pixels: each
// claims 2 GB, and the file ends a few bytes later.
TEST(Refusals, NoAncillaryChunkThatClaimsGigabytesTakesMemory) {
    TempDir dir;
    const Bytes plain = ReadBytes(Write(dir, "plain.png", Gradient(3, 4, COLOR_RGB)));
    // The signature takes 8 bytes and the IHDR chunk 25: 4 for the length, 4 for the type, 13 for
    // the body and 4 for the CRC. Together that is 33.
    const Bytes header(plain.begin(), plain.begin() + 33);  // signature and IHDR
    // A lower-case first letter is how PNG marks a chunk that a reader may skip, and every kind
    // here has one. "prVt" has a lower-case second letter too, which makes it a private chunk
    // outside the standard.
    for (const char* kind : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "pCAL", "sCAL", "eXIf", "gAMA", "cHRM", "sBIT",
                             "sRGB", "hIST", "bKGD", "tIME", "pHYs", "tRNS", "prVt"}) {
        Bytes png = header;
        // 0x7FF00000 is just below 2 to the power 31, the bound PNG sets for a chunk length. The
        // length is therefore legal in itself, and only the end of the file proves it wrong.
        PutBig32(png, 0x7FF00000u);
        png.insert(png.end(), kind, kind + 4);
        // Just 100 bytes of the claimed body follow, with no CRC and no further chunk, so a reader
        // that skips the body runs into the end of the file and reports it as truncated.
        png.insert(png.end(), 100, 'k');
        const std::string path = dir.file(std::string(kind) + ".png");
        WriteBytes(path, png);
        ExpectRefused(path, "PNG", "the file is truncated", kind);
        const long peak = PeakKilobytesReading(path);
        ASSERT_GT(peak, 0) << kind;
        EXPECT_LT(peak, 1000000) << kind << ": kilobytes at the peak";
    }
}

TEST(Refusals, CmykIsRefusedSayingHowToConvert) {
    TempDir dir;
    ASSERT_EQ(testing_support::Run(Peers("make jpeg-cmyk 13 17 " + dir.file("cmyk.jpg"))), 0);
    ExpectRefused(dir.file("cmyk.jpg"), "JPEG", "CMYK JPEG images are not supported; convert", "CMYK JPEG");
    // The TIFF is made by ImageMagick at a fixed path, so the test fails on a machine without
    // /usr/bin/convert there.
    ASSERT_EQ(testing_support::Run("/usr/bin/convert -size 5x4 xc:red -colorspace CMYK " + dir.file("cmyk.tif")), 0);
    ExpectRefused(dir.file("cmyk.tif"), "TIFF", "CMYK TIFF images are not supported", "CMYK TIFF");
}

// ---------------------------------------------------------------- writing

// ---------------------------------------------------------------- reading

// Chunks that say how to show or describe the pixels (text, profiles,
// calibrations, Exif), before and after the pixel data, leave the samples
// as a file without them gives, 8 and 16 bit, grey and colour.
TEST(Reading, PngChunksBesideThePixelsLeaveTheSamples) {
    TempDir dir;
    // Each row is a chunk type and its body; PngChunk adds the length and the CRC. A reader that
    // applied the gamma, the chromaticities or the profile to the samples would give other values
    // than the plain file.
    const std::pair<const char*, Bytes> early[] = {
        {"iCCP", {'p', 0, 0, 0x78, 0x9C, 0x63, 0x60, 0xA0, 0x0C, 0x00, 0x00, 0x00, 0x40, 0x00, 0x01}},
        {"gAMA", {0, 0, 0xB1, 0x8F}},
        {"cHRM", Bytes(32, 1)},
        {"sPLT", {'s', 0, 8, 1, 2, 3, 4, 0, 9}},
        {"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}},
        {"zTXt", {'T', 0, 0, 0x78, 0x9C, 0x4B, 0x04, 0x00, 0x00, 0x62, 0x00, 0x62}},
        {"iTXt", {'T', 0, 0, 0, 'e', 'n', 0, 0, 'h', 'i'}},
        {"eXIf", {'M', 'M', 0, '*', 0, 0, 0, 8, 0, 0}},
        {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
        {"prVt", {'o', 'w', 'n'}},
    };
    struct Case {
        const char* name;
        int color, type;
    };
    for (const Case& c : {Case{"rgb8.png", COLOR_RGB, PIXEL_UINT8}, Case{"grey8.png", COLOR_GREY, PIXEL_UINT8},
                          Case{"rgb16.png", COLOR_RGB, PIXEL_INT16}, Case{"grey16.png", COLOR_GREY, PIXEL_INT16}}) {
        const std::string plainPath = Write(dir, c.name, Gradient(7, 9, c.color, c.type));
        const Bytes plain = ReadBytes(plainPath);
        Bytes png(plain.begin(), plain.begin() + 33);  // signature and IHDR
        for (const auto& [kind, body] : early) PngChunk(png, kind, body);
        // IEND is the last chunk and has no body, so it is the final 12 bytes. It is left out here
        // and written anew below, after a text chunk that must come behind the pixel data.
        png.insert(png.end(), plain.begin() + 33, plain.end() - 12);  // up to IEND
        PngChunk(png, "tEXt", {'L', 'a', 't', 'e', 0, 'x'});
        PngChunk(png, "IEND", {});
        const std::string chunkedPath = dir.file(std::string("chunks-") + c.name);
        WriteBytes(chunkedPath, png);
        // The comparison is with the plain file as read back, not with Gradient, so a difference
        // can only come from the added chunks.
        CImage expected, read;
        ASSERT_EQ(expected.ReadImage(plainPath.c_str()), 1) << c.name;
        ASSERT_EQ(read.ReadImage(chunkedPath.c_str()), 1) << c.name;
        ASSERT_EQ(read.rows, expected.rows) << c.name;
        ASSERT_EQ(read.cols, expected.cols) << c.name;
        ASSERT_EQ(read.color, expected.color) << c.name;
        for (int r = 0; r < read.rows; ++r)
            for (int i = 0; i < read.RowLength(); ++i) ASSERT_EQ(read.data[r][i], expected.data[r][i]) << c.name;
    }
}

TEST(Writing, AFailedWriteKeepsTheExistingFile) {
    TempDir dir;
    const std::string path = Write(dir, "keep.png", Gradient(3, 4, COLOR_GREY));
    const Bytes before = ReadBytes(path);
    for (const char* name : {"keep.png", "keep.jpg", "keep.tif"}) {
        const std::string target = dir.file(name);
        // keep.png already exists from the first write. The other two targets get the same PNG
        // bytes whatever their names say, since all that counts is that the bytes are unchanged
        // afterwards.
        if (target != path) WriteBytes(target, before);
        CImage broken(3, 4, COLOR_GREY, FormatForFileName(name), PIXEL_UINT8);
        broken.color = 2;  // neither grey nor colour: nothing can be written
        MessageRecorder messages;
        EXPECT_EQ(broken.WriteImage(target.c_str()), 0) << name;
        EXPECT_EQ(messages.messages().size(), 1u) << name;
        EXPECT_EQ(ReadBytes(target), before) << name;
    }
    // The folder should hold just the three targets of the loop, so a file that a failed write had
    // put beside its target would raise the count.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 3u) << "no temporary file is left behind";
}

TEST(Writing, DicomIsReadOnly) {
    TempDir dir;
    CImage image = Gradient(3, 4, COLOR_GREY);
    // The format is set by hand because the helper Write takes it from the name, and
    // FormatForFileName gives FORMAT_NONE for ".dcm".
    image.format = FORMAT_DICOM;
    EXPECT_EQ(image.WriteImage(dir.file("x.dcm").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.dcm")));
}

TEST(Writing, SixteenBitSamplesAboveTheSignedRangeSurvive) {
    TempDir dir;
    CImage image(2, 3, COLOR_GREY, FORMAT_PNG, PIXEL_INT16);
    // The type is called PIXEL_INT16, yet 32768, 40000 and 65535 must come back as they are:
    // without negative samples the 16 bits are taken as unsigned. The values on both sides of
    // 32767 show a wrong sign at once.
    const float values[] = {0, 1, 32767, 32768, 40000, 65535};
    for (int i = 0; i < 6; ++i) image.data[i / 3][i % 3] = values[i];
    for (const char* name : {"w.png", "w.tif"}) {
        const std::string path = Write(dir, name, CImage(image));
        CImage back;
        ASSERT_EQ(back.ReadImage(path.c_str()), 1) << name;
        EXPECT_EQ(back.type, PIXEL_INT16) << name;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(back.data[i / 3][i % 3], values[i]) << name << " " << i;
    }
    // Negative samples that all fit go to TIFF as signed 16-bit and come back as they
    // were; with one sample past 32767 the low 16 bits are kept, as everywhere.
    const float fitting[] = {-1024, 1, 32767, -32768, -5, 3000};
    for (int i = 0; i < 6; ++i) image.data[i / 3][i % 3] = fitting[i];
    CImage back;
    ASSERT_EQ(back.ReadImage(Write(dir, "signed.tif", CImage(image)).c_str()), 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back.data[i / 3][i % 3], fitting[i]) << i;
    // This replaces the last sample, 3000. Signed 16-bit can no longer hold the whole picture, so
    // it is written as unsigned: -1024 comes back as 65536 - 1024 = 64512, while 40000 is kept.
    image.data[1][2] = 40000;
    ASSERT_EQ(back.ReadImage(Write(dir, "unsigned.tif", CImage(image)).c_str()), 1);
    EXPECT_EQ(back.data[0][0], 65536 - 1024);
    EXPECT_EQ(back.data[1][2], 40000);
}

TEST(Writing, JpegQualityFromTheSettings) {
    TempDir dir;
    const CImage image = Gradient(64, 64, COLOR_RGB);
    EXPECT_EQ(GetJpegQuality(), 95);
    const auto size = [&](const std::string& name) { return ReadBytes(Write(dir, name, CImage(image))).size(); };
    const std::size_t fine = size("q95.jpg");
    SetJpegQuality(30);
    EXPECT_EQ(GetJpegQuality(), 30);
    const std::size_t coarse = size("q30.jpg");
    // Values above the range are cut to 100, whereas 0 below brings back the default of 95. That
    // last call also leaves the setting as later tests expect it.
    SetJpegQuality(500);
    EXPECT_EQ(GetJpegQuality(), 100);
    SetJpegQuality(0);
    EXPECT_EQ(GetJpegQuality(), 95);
    // Only the order of the sizes is checked, as the exact byte counts depend on the JPEG encoder
    // in use.
    EXPECT_LT(coarse, fine);
}

TEST(Writing, PngWithAlphaReadByPilAndByUs) {
    TempDir dir;
    for (const int color : {COLOR_GREY, COLOR_RGB}) {
        const CImage image = Gradient(13, 17, color);
        std::vector<std::uint8_t> alpha(13 * 17);
        // 37 is odd, so i * 37 modulo 256 does not repeat within 256 steps, and the 13 x 17 = 221
        // pixels all get different values; pixel 7, for one, gets 259 - 256 = 3. A shifted,
        // flipped or swapped alpha plane therefore cannot go unnoticed.
        for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<std::uint8_t>(i * 37 % 256);
        const std::string path = dir.file("cut" + std::to_string(color) + ".png");
        MessageRecorder messages;
        ASSERT_EQ(WritePngWithAlpha(image, alpha.data(), path.c_str()), 1);
        // PIL reads the file independently of this library and dumps colour and alpha into two
        // files. An error shared by our own writer and reader would cancel out in the read that
        // follows, but not here.
        ASSERT_EQ(testing_support::Run(Peers("readback pil " + path + " " + path + ".dump")), 0);
        codecs_test::ExpectSamples(image, codecs_test::ReadDump(path + ".dump"), 0, "PIL's colour");
        const codecs_test::Dump peerAlpha = codecs_test::ReadDump(path + ".dump.alpha");
        ASSERT_EQ(peerAlpha.samples.size(), alpha.size());
        CImage back;
        ImageFileInfo info;
        ASSERT_EQ(ReadImageInfo(back, path.c_str(), info, true), 1);
        EXPECT_TRUE(info.hasAlpha);
        ASSERT_EQ(info.alpha.size(), alpha.size());
        for (std::size_t i = 0; i < alpha.size(); ++i) {
            EXPECT_EQ(peerAlpha.samples[i], alpha[i]) << i;
            EXPECT_EQ(info.alpha[i], alpha[i]) << i;
        }
        // Without asking, the alpha plane stays empty but is reported.
        ASSERT_EQ(ReadImageInfo(back, path.c_str(), info, false), 1);
        EXPECT_TRUE(info.hasAlpha);
        // info still carries the full plane from the read before, so this also shows that a new
        // read empties it.
        EXPECT_TRUE(info.alpha.empty());
        EXPECT_TRUE(messages.messages().empty());
    }
    MessageRecorder messages;
    // A missing alpha plane is an ordinary refusal, with a result of 0 and one message, and not a
    // crash.
    EXPECT_EQ(WritePngWithAlpha(Gradient(2, 2, COLOR_GREY), nullptr, dir.file("none.png").c_str()), 0);
    EXPECT_EQ(messages.messages().size(), 1u);
}

// ---------------------------------------------------------------- file info

TEST(FileInfo, DicomWindowCentreAndWidth) {
    TempDir dir;
    struct Case {
        const char* variant;
        bool hasWindow;
        float centre, width;
    };
    // The first of several windows; MONOCHROME1 mirrors the centre with its samples.
    const Case cases[] = {{"dicom-s16rescale", true, 40, 400}, {"dicom-u16", true, 1000, 4000},
                          {"dicom-mono1", true, 65535 - 1000, 4000}, {"dicom-u8", false, 0, 0}};
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.variant) + ".dcm");
        ASSERT_EQ(testing_support::Run(Peers(std::string("make ") + c.variant + " 4 5 " + path)), 0);
        CImage image;
        ImageFileInfo info;
        ASSERT_EQ(ReadImageInfo(image, path.c_str(), info, false), 1) << c.variant;
        EXPECT_EQ(info.format, FORMAT_DICOM);
        EXPECT_EQ(info.hasWindow, c.hasWindow) << c.variant;
        EXPECT_EQ(info.windowCenter, c.centre) << c.variant;
        EXPECT_EQ(info.windowWidth, c.width) << c.variant;
    }
    // Formats without a window report the format alone.
    const std::string png = Write(dir, "g.png", Gradient(2, 2, COLOR_GREY));
    CImage image;
    ImageFileInfo info;
    // Set to true beforehand, so the check below fails if ReadImageInfo leaves old fields standing
    // instead of resetting them.
    info.hasWindow = true;
    ASSERT_EQ(ReadImageInfo(image, png.c_str(), info, true), 1);
    EXPECT_FALSE(info.hasWindow);
    EXPECT_FALSE(info.hasAlpha);
    EXPECT_EQ(info.bitsPerSample, 8);
}

// ---------------------------------------------------------------- volumes

TEST(ImageStacks, TiffPagesDicomFramesAndSeriesFolders) {
    TempDir dir;
    MessageRecorder messages;
    // Pages 0..2 of a tifffile stack: the picture, upside down, plus one.
    ASSERT_EQ(testing_support::Run(Peers("make tiff-tfpages-grey8-deflate 13 17 " + dir.file("pages.tif"))), 0);
    CImage first;
    // Read as a single image, a file of several pages gives its first page, which then serves as
    // the reference for all three slices.
    ASSERT_EQ(first.ReadImage(dir.file("pages.tif").c_str()), 1);
    CVolume pages;
    ASSERT_EQ(pages.ReadImageStack(dir.file("pages.tif").c_str()), 1);
    EXPECT_EQ(pages.format, VOLUME_STACK);
    EXPECT_EQ(pages.rows, 13);
    EXPECT_EQ(pages.cols, 17);
    ASSERT_EQ(pages.nslices, 3);
    for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 17; ++c) {
            ASSERT_EQ(pages.slices[0].data[r][c], first.data[r][c]);
            // Page 1 is upside down: with 13 rows, its row 0 is row 12 of the first page.
            ASSERT_EQ(pages.slices[1].data[r][c], first.data[12 - r][c]);
            // The peer adds one in 8 bits, so 255 turns into 0. The cast to uint8 repeats that
            // wrap; a plain sum would expect 256.
            ASSERT_EQ(pages.slices[2].data[r][c], static_cast<float>(static_cast<std::uint8_t>(first.data[r][c] + 1)));
        }

    ASSERT_EQ(testing_support::Run(Peers("make dicom-frames 6 5 " + dir.file("frames.dcm"))), 0);
    CVolume frames;
    ASSERT_EQ(frames.ReadImageStack(dir.file("frames.dcm").c_str()), 1);
    ASSERT_EQ(frames.nslices, 3);
    EXPECT_EQ(frames.type, PIXEL_INT16);
    // Frames have 6 rows, and the second is the first upside down, so its top row must equal row 5
    // of the first. This shows that the second frame was read from its own place in the pixel
    // data.
    for (int c = 0; c < 5; ++c) EXPECT_EQ(frames.slices[1].data[0][c], frames.slices[0].data[5][c]);

    const std::filesystem::path series = dir.path() / "series";
    std::filesystem::create_directory(series);
    ASSERT_EQ(testing_support::Run(Peers("series " + series.string())), 0);
    CVolume volume;
    ASSERT_EQ(volume.ReadImageStack(series.c_str()), 1);
    ASSERT_EQ(volume.nslices, 3);
    // Instance Numbers 1, 2, 3 are b, c, a: samples i times 1, 2, 3.
    for (int z = 0; z < 3; ++z)
        for (int i = 0; i < 20; ++i) ASSERT_EQ(volume.slices[z].data[i / 4][i % 4], static_cast<float>(i * (z + 1))) << z;
    EXPECT_TRUE(messages.messages().empty());
}

TEST(ImageStacks, RefusalsLeaveTheVolumeUnchanged) {
    TempDir dir;
    const std::string png = Write(dir, "one.png", Gradient(2, 2, COLOR_GREY));
    std::filesystem::create_directory(dir.path() / "empty");
    WriteBytes(dir.file("empty/readme.txt"), Bytes{'h', 'i'});
    // Three kinds of refusal: a file in a format without stacks, a folder with no image in it, and
    // a path that does not exist. Each gives a single message, unlike ReadImage, which adds a
    // second one.
    for (const std::string& path : {png, dir.file("empty"), dir.file("missing.tif")}) {
        MessageRecorder messages;
        CVolume volume;
        EXPECT_EQ(volume.ReadImageStack(path.c_str()), 0) << path;
        EXPECT_EQ(volume.nslices, 0) << path;
        EXPECT_EQ(volume.slices, nullptr) << path;
        ASSERT_EQ(messages.messages().size(), 1u) << path;
        EXPECT_EQ(messages.messages()[0].rfind("ReadImageStack: ", 0), 0u) << messages.messages()[0];
    }
}

// A 2 x 3 grey DICOM file (explicit little endian) with the given Instance
// Number text and samples first, first + 1, ...
Bytes SmallDicom(const std::string& instance, unsigned char first) {
    Bytes file(128, 0);
    file.insert(file.end(), {'D', 'I', 'C', 'M'});
    // Appends one element: tag, type, length and value, with the low byte first throughout. The
    // value is taken by copy so that it can be padded here. Its length is written from 16 bits
    // only, so it must stay below 65536 bytes.
    auto element = [&file](std::uint16_t group, std::uint16_t tag, const char* vr, Bytes value) {
        // DICOM values have an even length: a UI is filled up with a zero byte, text with a space.
        // The Instance Number "2" is thus stored as "2 ", and a reader has to cope with the space.
        if (value.size() % 2) value.push_back(vr[0] == 'U' && vr[1] == 'I' ? 0 : ' ');
        file.insert(file.end(), {static_cast<unsigned char>(group), static_cast<unsigned char>(group >> 8),
                                 static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
                                 static_cast<unsigned char>(vr[0]), static_cast<unsigned char>(vr[1])});
        // OB uses the long form of the header, two reserved bytes and a 32-bit length. The zeros
        // added here are the reserved bytes, and those added after the 16-bit length are its upper
        // half. The other types used below have the short form without either.
        if (std::string(vr) == "OB") file.insert(file.end(), {0, 0});
        const std::size_t n = value.size();
        file.insert(file.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)});
        if (std::string(vr) == "OB") file.insert(file.end(), {0, 0});
        file.insert(file.end(), value.begin(), value.end());
    };
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    auto word = [](std::uint16_t v) { return Bytes{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}; };
    // The transfer syntax comes first because it tells the reader how the rest is encoded. The
    // elements after it follow in ascending tag order, as DICOM requires.
    element(0x0002, 0x0010, "UI", text("1.2.840.10008.1.2.1"));
    element(0x0020, 0x0013, "IS", text(instance));
    element(0x0028, 0x0002, "US", word(1));
    element(0x0028, 0x0004, "CS", text("MONOCHROME2"));
    element(0x0028, 0x0010, "US", word(2));
    element(0x0028, 0x0011, "US", word(3));
    element(0x0028, 0x0100, "US", word(8));
    element(0x0028, 0x0101, "US", word(8));
    // The high bit is counted from 0, so 8 stored bits end at bit 7; the 0 in the next element
    // marks the samples as unsigned.
    element(0x0028, 0x0102, "US", word(7));
    element(0x0028, 0x0103, "US", word(0));
    Bytes samples(6);
    for (int i = 0; i < 6; ++i) samples[i] = static_cast<unsigned char>(first + i);
    element(0x7FE0, 0x0010, "OB", samples);
    return file;
}

// A series whose numbers can't all be read goes by file name, as one without
// numbers does: an Instance Number beyond every integer is no number.
TEST(ImageStacks, AnInstanceNumberBeyondEveryIntegerOrdersNothing) {
    TempDir dir;
    WriteBytes(dir.file("a.dcm"), SmallDicom("2", 10));
    // Converting 1e300 to an integer has no defined result in C++. If it came out as the most
    // negative number, b.dcm would move ahead of a.dcm, and the first slice would start with 20
    // instead of 10.
    WriteBytes(dir.file("b.dcm"), SmallDicom("1e300", 20));
    MessageRecorder messages;
    CVolume volume;
    ASSERT_EQ(volume.ReadImageStack(dir.path().c_str()), 1);
    ASSERT_EQ(volume.nslices, 2);
    EXPECT_EQ(volume.slices[0].data[0][0], 10.0f);
    EXPECT_EQ(volume.slices[1].data[0][0], 20.0f);
    // The last of the six samples, 20 + 5, shows that the whole slice was read and not just its
    // start.
    EXPECT_EQ(volume.slices[1].data[1][2], 25.0f);
    EXPECT_TRUE(messages.messages().empty());
}

}  // namespace

namespace {

// Inputs the fuzz targets found (each once stopped GDCM with an assertion or
// a 4 GB allocation): refused with a message, the process unharmed.
TEST(Refusals, FilesTheFuzzersFound) {
    const std::filesystem::path folder = std::filesystem::path(TANDOR_SOURCE_DIR) / "tests/codecs/hostile";
    int files = 0;
    // Every entry of the folder is tried, so a file added there joins this test without a change
    // here, provided both ReadImage and ReadImageStack must refuse it.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        MessageRecorder messages;
        CImage image;
        EXPECT_EQ(image.ReadImage(entry.path().c_str()), 0) << entry.path();
        EXPECT_EQ(image.data, nullptr);
        // Counted before the stack is read, because the recorder is still listening then and would
        // add that refusal's messages to the two of ReadImage.
        EXPECT_EQ(messages.messages().size(), 2u) << entry.path();
        CVolume volume;
        EXPECT_EQ(volume.ReadImageStack(entry.path().c_str()), 0) << entry.path();
    }
    // With an empty folder the loop would check nothing and the test would still pass; the lower
    // bound rules that out.
    EXPECT_GE(files, 5);
}

}  // namespace
