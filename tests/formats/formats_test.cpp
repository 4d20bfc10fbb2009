// MPJ, medical, DUTA, raw and ArgusWIP files, Raw2Img and the byte-order helpers.
#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

#include "kestrel/kestrel.h"
#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <algorithm>
#include <vector>

using testing_support::MessageRecorder;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;
using testing_support::WriteText;
using Bytes = std::vector<unsigned char>;

namespace {

// Arrays from the library must go back through its own release function. The alias below manages a
// float*, so get() yields the float** that the library functions take.
struct ArrayDeleter {
    void operator()(float** a) const { free_2D_float_array(a); }
};
using Array = std::unique_ptr<float*, ArrayDeleter>;

// Values are listed row by row and must number at least rows * cols. With cols = 3, value 4 goes
// to row 1, column 1.
Array MakeArray(int rows, int cols, const std::vector<float>& values) {
    Array a(make_2D_float_array(rows, cols));
    for (int i = 0; i < rows * cols; ++i) a.get()[i / cols][i % cols] = values[i];
    return a;
}

Bytes Concat(const std::string& text, const Bytes& tail) {
    Bytes out(text.begin(), text.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Returns an empty string when nothing was reported, because back() on an empty vector is
// undefined; the comparison then fails normally.
std::string LastMessage(const MessageRecorder& recorder) {
    return recorder.messages().empty() ? std::string() : recorder.messages().back();
}

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the variable changes, since setenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // The optional tells a variable that was unset from one that was empty, so the former is
    // removed again. Nested objects undo their changes in reverse order.
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(Mpj, WritesTheDocumentedBytesAndReadsThemBack) {
    MessageRecorder recorder;
    TempDir dir;
    const std::string path = dir.file("a.mpj");
    Array samples = MakeArray(1, 2, {-2.0f, 300.0f});
    ASSERT_EQ(write_mpj_image(samples.get(), path.c_str(), 1, 2, 0, 7), 1);
    // The text header gives the size, the pixel type and the colour flag. The samples follow with
    // the low byte first: -2 is 0xFFFE and becomes FE FF, and 300 is 0x012C and becomes 2C 01.
    EXPECT_EQ(ReadBytes(path), Concat("MP\n1 2\n7\n0\n", {0xFE, 0xFF, 0x2C, 0x01}));

    // The colour starts at -1, so a reader that forgot to set it would be noticed although the
    // expected value is 0.
    int rows = 0, cols = 0, color = -1, type = 0;
    Array back(read_mpj_image(path.c_str(), &rows, &cols, &color, &type));
    ASSERT_TRUE(back);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(cols, 2);
    EXPECT_EQ(color, 0);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(back.get()[0][0], -2.0f);
    EXPECT_EQ(back.get()[0][1], 300.0f);
    EXPECT_TRUE(recorder.messages().empty());
}

TEST(Mpj, RoundTripsEveryPixelTypeWithTruncationAndLowBits) {
    struct Case {
        int type, color, cols;
        std::vector<float> written, read;
    };
    // Fractions are cut towards zero and then the low bits are kept: as a byte 255.9 gives 255,
    // 256 gives 0 and -1 gives 255. In 16 bits 65541 gives 5. The value -2147483520 is the float
    // next above the smallest 32-bit integer, and type 6 keeps floats unchanged.
    const Case cases[] = {
        {4, 0, 4, {0.0f, 255.9f, 256.0f, -1.0f}, {0.0f, 255.0f, 0.0f, 255.0f}},
        {7, 0, 4, {-32768.0f, 32767.0f, 65536.0f + 5.0f, -1.7f}, {-32768.0f, 32767.0f, 5.0f, -1.0f}},
        {5, 0, 3, {-2147483520.0f, 123456.9f, -0.5f}, {-2147483520.0f, 123456.0f, 0.0f}},
        {6, 0, 3, {0.1f, -1.0e-30f, 3.14159274f}, {0.1f, -1.0e-30f, 3.14159274f}},
        {4, 1, 2, {1, 2, 3, 250, 260, -2}, {1, 2, 3, 250, 4, 254}},
    };
    MessageRecorder recorder;
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " color " + std::to_string(c.color));
        const std::string path = dir.file("t.mpj");
        const int width = c.color ? 3 * c.cols : c.cols;
        // The sample list is written twice to fill two rows, so an error in the row offset would
        // show in the second one.
        Array samples = MakeArray(2, width, [&] {
            std::vector<float> two(c.written);
            two.insert(two.end(), c.written.begin(), c.written.end());
            return two;
        }());
        ASSERT_EQ(write_mpj_image(samples.get(), path.c_str(), 2, c.cols, c.color, c.type), 1);
        int rows = 0, cols = 0, color = -1, type = 0;
        Array back(read_mpj_image(path.c_str(), &rows, &cols, &color, &type));
        ASSERT_TRUE(back);
        EXPECT_EQ(rows, 2);
        EXPECT_EQ(cols, c.cols);
        EXPECT_EQ(color, c.color);
        EXPECT_EQ(type, c.type);
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < width; ++i) EXPECT_EQ(back.get()[r][i], c.read[i]) << "sample " << i;
    }
    EXPECT_TRUE(recorder.messages().empty());
}

TEST(Mpj, HostileOrBrokenFilesAreRefusedWithAMessage) {
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    // The order of the checks matters here. The entry with pixel type 3 has no samples, yet the
    // type is reported and not the length. For the huge sizes the byte count must not wrap:
    // 2000000000 squared times 4 exceeds a signed 64-bit number, and the colour row of 6000000000
    // bytes exceeds 32 bits.
    const Case cases[] = {
        {"negative size", Concat("MP\n-1 4\n4\n0\n", Bytes(16)), "read_mpj_image: Bad image size"},
        {"zero size", Concat("MP\n0 4\n4\n0\n", {}), "read_mpj_image: Bad image size"},
        {"huge size", Concat("MP\n2000000000 2000000000\n6\n0\n", Bytes(64)), "read_mpj_image: File is truncated"},
        {"huge colour row", Concat("MP\n1 2000000000\n4\n1\n", Bytes(64)), "read_mpj_image: File is truncated"},
        {"overflowing number", Concat("MP\n99999999999 2\n4\n0\n", Bytes(4)), "read_mpj_image: Bad header"},
        {"unknown pixel type", Concat("MP\n100000 100000\n3\n0\n", {}), "read_mpj_image: Unknown pixel type"},
        {"colour not in bytes", Concat("MP\n1 1\n7\n1\n", Bytes(6)), "A color image has to be in byte format"},
        {"unknown colour flag", Concat("MP\n1 1\n4\n2\n", Bytes(3)), "read_mpj_image: Unknown colour flag"},
        {"truncated samples", Concat("MP\n2 2\n7\n0\n", Bytes(7)), "read_mpj_image: File is truncated"},
        {"missing lines", Concat("MP\n2 2\n", {}), "read_mpj_image: Bad header"},
        {"not numbers", Concat("MP\nrows cols\n4\n0\n", Bytes(4)), "read_mpj_image: Bad header"},
        {"empty file", {}, "read_mpj_image: Bad header"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder per case keeps a message of the previous case from satisfying the check.
        MessageRecorder recorder;
        WriteBytes(dir.file("bad.mpj"), c.file);
        // The value 7 differs from the sizes in the files, so an early write to rows would be
        // visible.
        int rows = 7, cols = 7, color = 7, type = 7;
        EXPECT_EQ(read_mpj_image(dir.file("bad.mpj").c_str(), &rows, &cols, &color, &type), nullptr);
        EXPECT_EQ(LastMessage(recorder), c.message);
        EXPECT_EQ(rows, 7);  // out values untouched on failure
    }
    MessageRecorder recorder;
    int rows = 0, cols = 0, color = 0, type = 0;
    EXPECT_EQ(read_mpj_image(dir.file("missing.mpj").c_str(), &rows, &cols, &color, &type), nullptr);
    EXPECT_EQ(LastMessage(recorder), "read_mpj_image: Can't open file");
}

TEST(Mpj, WriterRefusesColourOutsideBytesBeforeCreatingAFile) {
    MessageRecorder recorder;
    TempDir dir;
    Array samples = MakeArray(1, 3, {1, 2, 3});
    // One colour pixel in 16-bit type is an invalid pair. The check has to precede opening the
    // file, or an empty file would stay behind.
    EXPECT_EQ(write_mpj_image(samples.get(), dir.file("c.mpj").c_str(), 1, 1, 1, 7), 0);
    EXPECT_EQ(LastMessage(recorder), "write_mpj_image: A color image has to be in byte format");
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.mpj")));
    // These arguments are valid, so the failure comes from the missing directory alone.
    EXPECT_EQ(write_mpj_image(samples.get(), dir.file("no/such/dir.mpj").c_str(), 1, 1, 1, 4), 0);
    EXPECT_EQ(LastMessage(recorder), "write_mpj_image: Can't create file");
}

// The writer refuses what the reader refuses, so no file it makes fails to read back.
TEST(Mpj, WriterRefusesWhatTheReaderRefusesBeforeCreatingAFile) {
    MessageRecorder recorder;
    TempDir dir;
    Array samples = MakeArray(1, 2, {1, 2});
    struct Case {
        const char* name;
        float** samples;
        int rows, cols, color, type;
        const char* message;
    } cases[] = {
        {"pixel type 0", samples.get(), 1, 2, 0, 0, "write_mpj_image: Unknown pixel type"},
        {"pixel type 3", samples.get(), 1, 2, 0, 3, "write_mpj_image: Unknown pixel type"},
        {"pixel type 99", samples.get(), 1, 2, 0, 99, "write_mpj_image: Unknown pixel type"},
        {"colour flag 2", samples.get(), 1, 2, 2, 4, "write_mpj_image: Unknown colour flag"},
        {"no rows", samples.get(), 0, 2, 0, 4, "write_mpj_image: The image has no samples"},
        {"no columns", samples.get(), 1, 0, 0, 6, "write_mpj_image: The image has no samples"},
        {"no samples", nullptr, 1, 2, 0, 4, "write_mpj_image: The image has no samples"},
    };
    // Each case departs from a writable image in one respect, which ties the message to that
    // single argument.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("refused.mpj");
        EXPECT_EQ(write_mpj_image(c.samples, path.c_str(), c.rows, c.cols, c.color, c.type), 0);
        EXPECT_EQ(LastMessage(recorder), c.message);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The same refusal must travel through WriteImage: pixel type 0 gives the result 0 and leaves
    // no file.
    CImage untyped(1, 2, COLOR_GREY, FORMAT_MPJ, 0);
    EXPECT_EQ(untyped.WriteImage(dir.file("untyped.mpj").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("untyped.mpj")));
}

TEST(Mpj, ReachedThroughReadImageAndWriteImage) {
    MessageRecorder recorder;
    TempDir dir;
    CImage image(2, 3, COLOR_GREY, FORMAT_MPJ, PIXEL_FLOAT);
    // The one non-zero sample sits in the last position, so a shift in rows or columns would lose
    // it; 0.25 is exact in binary.
    image.data[1][2] = 0.25f;
    ASSERT_EQ(image.WriteImage(dir.file("w.mpj").c_str()), 1);
    CImage back;
    ASSERT_EQ(back.ReadImage(dir.file("w.mpj").c_str()), 1);
    EXPECT_EQ(back.format, FORMAT_MPJ);
    EXPECT_EQ(back.type, PIXEL_FLOAT);
    EXPECT_EQ(back.rows, 2);
    EXPECT_EQ(back.cols, 3);
    EXPECT_EQ(back.data[1][2], 0.25f);
}

namespace {

// N x N big-endian words word(i) behind `header` bytes of 0xAB.
Bytes MedicalFile(int side, std::size_t header, int (*word)(int)) {
    // The header filler 0xAB is not zero, so reading samples from the wrong offset gives wrong
    // values instead of plausible ones.
    Bytes file(header, 0xAB);
    for (int i = 0; i < side * side; ++i) {
        // The low 16 bits are kept and stored high byte first: 5000 is 0x1388 and becomes 13 88.
        const auto w = static_cast<std::uint16_t>(word(i));
        file.push_back(static_cast<unsigned char>(w >> 8));
        file.push_back(static_cast<unsigned char>(w));
    }
    return file;
}

}  // namespace

TEST(Medical, SideAndHeaderFollowFromTheFileLength) {
    struct Case {
        int side;
        std::size_t header;
    };
    // 131072: no header; 137216: 6144-byte header; 512: 16 x 16; 200: 8 x 8 behind 72 bytes.
    const Case cases[] = {{256, 0}, {256, 6144}, {16, 0}, {8, 72}, {128, 32768 + 100}};
    MessageRecorder recorder;
    TempDir dir;
    // The side is the largest power of two whose two-byte words fit in the file, and the bytes
    // left over form the header. The last case has 65636 bytes: 256 x 256 would need 131072, so
    // the side is 128 and 32868 bytes are skipped.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " behind " + std::to_string(c.header));
        // Taking the index modulo 4096 keeps the words within 0 to 4095, so the second,
        // little-endian reading is not triggered.
        WriteBytes(dir.file("m.ima"), MedicalFile(c.side, c.header, [](int i) { return i % 4096; }));
        int rows = 0, cols = 0;
        Array image(read_medical_image(dir.file("m.ima").c_str(), &rows, &cols));
        ASSERT_TRUE(image);
        EXPECT_EQ(rows, c.side);
        EXPECT_EQ(cols, c.side);
        for (int i : {0, 1, c.side * c.side - 1}) EXPECT_EQ(image.get()[i / c.side][i % c.side], i % 4096);
    }
    EXPECT_TRUE(recorder.messages().empty());
}

TEST(Medical, OutOfRangeWordsAreReadAgainLittleEndianTwelveBits) {
    MessageRecorder recorder;
    TempDir dir;
    // 5000 is outside 0 .. 4095; word 0x1234 read little-endian is 0x3412, masked 0x412.
    WriteBytes(dir.file("m.ima"), MedicalFile(256, 0, [](int i) { return i == 7 ? 5000 : 0x1234; }));
    int rows = 0, cols = 0;
    Array image(read_medical_image(dir.file("m.ima").c_str(), &rows, &cols));
    ASSERT_TRUE(image);
    EXPECT_EQ(image.get()[0][0], 0x412);
    // Read with the low byte first, the word is 0x8813, and the mask leaves 0x813.
    EXPECT_EQ(image.get()[0][7], (0x8813) & 0xFFF);  // 5000 = 0x1388, bytes 13 88
}

TEST(Medical, NegativeWordsAlsoTriggerTheSecondReading) {
    MessageRecorder recorder;
    TempDir dir;
    WriteBytes(dir.file("m.ima"), MedicalFile(16, 0, [](int i) { return i == 0 ? 0xFFFF : 0x0100; }));
    int rows = 0, cols = 0;
    Array image(read_medical_image(dir.file("m.ima").c_str(), &rows, &cols));
    ASSERT_TRUE(image);
    // As a signed word 0xFFFF is -1, which is below the valid range; after the second reading the
    // mask leaves 4095.
    EXPECT_EQ(image.get()[0][0], 0xFFF);
    // This word, 0x0100, is 256 and valid by itself, but it is read as 0x0001 as well. One bad
    // word thus switches the byte order of the whole image.
    EXPECT_EQ(image.get()[0][1], 1);
}

TEST(Medical, ShortOrMissingFilesAreRefused) {
    TempDir dir;
    // The smallest image, 8 x 8 words of two bytes, takes 128 bytes, so 127 is the longest length
    // that must be refused.
    for (std::size_t length : {0u, 1u, 127u}) {
        MessageRecorder recorder;
        WriteBytes(dir.file("s.ima"), Bytes(length, 1));
        int rows = 0, cols = 0;
        EXPECT_EQ(read_medical_image(dir.file("s.ima").c_str(), &rows, &cols), nullptr) << length;
        EXPECT_EQ(LastMessage(recorder), "read_numaris_image: File too short for an image");
    }
    MessageRecorder recorder;
    int rows = 0, cols = 0;
    EXPECT_EQ(read_medical_image(dir.file("none").c_str(), &rows, &cols), nullptr);
    EXPECT_EQ(LastMessage(recorder), "read_numaris_image: Can't open file");
    // 128 bytes is the smallest image: 8 x 8 and no header.
    WriteBytes(dir.file("s.ima"), Bytes(128, 0));
    Array image(read_medical_image(dir.file("s.ima").c_str(), &rows, &cols));
    EXPECT_TRUE(image);
    EXPECT_EQ(rows, 8);
}

TEST(Medical, AbsurdSidesAreRefusedBeforeAnyAllocation) {
    MessageRecorder recorder;
    TempDir dir;
    // A sparse file of 8 GiB + 1 byte would be a 65536 x 65536 image.
    const std::string path = dir.file("huge.ima");
    WriteBytes(path, {});
    // Extending the file sets its length without writing data, so the test stays cheap. A 65536 x
    // 65536 image of two-byte words takes exactly 2^33 bytes, and the extra byte counts as header.
    std::filesystem::resize_file(path, (std::uintmax_t(1) << 33) + 1);
    int rows = 0, cols = 0;
    EXPECT_EQ(read_medical_image(path.c_str(), &rows, &cols), nullptr);
    EXPECT_EQ(LastMessage(recorder), "read_numaris_image: Image too large");
}

TEST(Medical, ReadImageTakesUnrecognisedFilesAsMedical) {
    MessageRecorder recorder;
    TempDir dir;
    WriteBytes(dir.file("m.ima"), MedicalFile(16, 0, [](int i) { return i; }));
    CImage image;
    // The file begins with zero bytes and carries no mark of another format, so ReadImage falls
    // back to the medical reader.
    ASSERT_EQ(image.ReadImage(dir.file("m.ima").c_str()), 1);
    EXPECT_EQ(image.format, FORMAT_MEDICAL);
    EXPECT_EQ(image.type, PIXEL_INT16);
    EXPECT_EQ(image.color, COLOR_GREY);
    EXPECT_EQ(image.rows, 16);
    EXPECT_EQ(image.data[15][15], 255.0f);
}

TEST(Writers, DutaRawAndTheirFailures) {
    MessageRecorder recorder;
    TempDir dir;
    Array samples = MakeArray(2, 2, {1.0f, -2.0f, 258.9f, 70000.0f});
    ASSERT_EQ(write_duta_image(samples.get(), dir.file("d").c_str(), 2, 2), 1);
    // The file starts with the two sizes as 16-bit numbers, and everything is stored high byte
    // first. 258.9 is cut to 258 = 0x0102, and 70000 = 0x11170 keeps its low 16 bits, 0x1170.
    EXPECT_EQ(ReadBytes(dir.file("d")), (Bytes{0, 2, 0, 2, 0x00, 0x01, 0xFF, 0xFE, 0x01, 0x02, 0x11, 0x70}));

    struct Case {
        int type;
        Bytes bytes;
    };
    // Raw files have no header and store 16-bit samples low byte first, the reverse of the format
    // above. Type 0 succeeds but writes no samples, which leaves an empty file.
    const Case raws[] = {
        {4, {1, 254, 2, 0x70}},
        {7, {1, 0, 0xFE, 0xFF, 2, 1, 0x70, 0x11}},
        {0, {}},
    };
    for (const Case& c : raws) {
        ASSERT_EQ(write_raw_image(samples.get(), dir.file("r").c_str(), 2, 2, c.type), 1);
        EXPECT_EQ(ReadBytes(dir.file("r")), c.bytes) << "type " << c.type;
    }
    // The directory x does not exist, so the file cannot be created.
    EXPECT_EQ(write_duta_image(samples.get(), dir.file("x/d").c_str(), 2, 2), 0);
    EXPECT_EQ(LastMessage(recorder), "write_duta_image: Can't create file");
    EXPECT_EQ(write_raw_image(samples.get(), dir.file("x/r").c_str(), 2, 2, 4), 0);
    EXPECT_EQ(LastMessage(recorder), "write_raw_image: Can't create file");
}

TEST(Writers, ArgusWipCopiesTheTemplateHeader) {
    MessageRecorder recorder;
    TempDir dir;
    Array samples = MakeArray(1, 2, {1.0f, 0x1234});
    struct Case {
        std::size_t template_length;
        std::size_t header;
    };
    // The header is whatever the template has beyond 131072 bytes, taken from its start: 131082
    // bytes give 10. A template of that length or shorter contributes nothing, and the write still
    // succeeds.
    for (const Case c : {Case{131072 + 10, 10}, Case{131072, 0}, Case{100, 0}}) {
        Bytes tpl(c.template_length);
        for (std::size_t i = 0; i < tpl.size(); ++i) tpl[i] = static_cast<unsigned char>(i * 7);
        WriteBytes(dir.file("template"), tpl);
        SetArgusWipTemplate(dir.file("template").c_str());
        ASSERT_EQ(write_arguswip_image(samples.get(), dir.file("a").c_str(), 1, 2), 1);
        Bytes expected(tpl.begin(), tpl.begin() + static_cast<std::ptrdiff_t>(c.header));
        expected.insert(expected.end(), {0x00, 0x01, 0x12, 0x34});
        EXPECT_EQ(ReadBytes(dir.file("a")), expected) << c.template_length;
    }
    // The template path is a setting of the whole process, so it is cleared for the tests that
    // follow.
    SetArgusWipTemplate(nullptr);
}

TEST(Writers, ArgusWipWithoutATemplateFailsAndWritesNothing) {
    MessageRecorder recorder;
    TempDir dir;
    Array samples = MakeArray(1, 1, {1.0f});
    SetArgusWipTemplate(dir.file("absent").c_str());
    // The template has to be opened before the output is created; otherwise this failure would
    // leave a file behind.
    EXPECT_EQ(write_arguswip_image(samples.get(), dir.file("a").c_str(), 1, 1), 0);
    EXPECT_NE(LastMessage(recorder).find("template"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
    SetArgusWipTemplate(nullptr);
}

TEST(Settings, SetterWinsOverEnvironmentWhichWinsOverDefault) {
    {
        ScopedEnv env("PIXMILL_ARGUSWIP_TEMPLATE", "/env/template");
        EXPECT_EQ(GetArgusWipTemplate(), "/env/template");
        SetArgusWipTemplate("/set/template");
        EXPECT_EQ(GetArgusWipTemplate(), "/set/template");
        // An empty string clears the setter's value and does not count as a path, so the
        // environment applies again.
        SetArgusWipTemplate("");
        EXPECT_EQ(GetArgusWipTemplate(), "/env/template");
    }
    {
        // The variable must be absent here, or a value from the caller's environment would hide
        // the default built from XDG_DATA_HOME.
        ScopedEnv env("PIXMILL_ARGUSWIP_TEMPLATE", nullptr);
        ScopedEnv xdg("XDG_DATA_HOME", "/data");
        EXPECT_EQ(GetArgusWipTemplate(), "/data/pixmill/arguswip.template");
    }
    {
        ScopedEnv own("PIXMILL_VIDEO_TMPDIR", nullptr);
        ScopedEnv tmp("TMPDIR", nullptr);
        EXPECT_EQ(GetVideoTempDir(), "/tmp");
        // The second object is nested in the first and is destroyed before it, so the variable
        // returns to unset and then to its original state.
        ScopedEnv tmp2("TMPDIR", "/scratch");
        EXPECT_EQ(GetVideoTempDir(), "/scratch");
        SetVideoTempDir("/mine");
        EXPECT_EQ(GetVideoTempDir(), "/mine");
        // Null clears the setting just as the empty string does above, and it leaves no override
        // for later tests.
        SetVideoTempDir(nullptr);
        EXPECT_EQ(GetVideoTempDir(), "/scratch");
    }
}

TEST(Raw2Img, GreySampleKinds) {
    struct Case {
        const char* what;
        int kind, swap;
        Bytes bytes;
        float value;
        int type;
    };
    // A non-zero swap value means high byte first. The 12-bit kind masks after ordering the bytes:
    // 12 34 gives 0x1234 and then 0x234, or 0x3412 and then 0x412. FF FE read low byte first is
    // 0xFEFF, which is -257. An unknown kind is not refused but gives a byte image with value 0.
    const Case cases[] = {
        {"byte", 0, 1, {0xC8}, 200.0f, PIXEL_UINT8},
        {"12-bit big-endian", 1, 1, {0x12, 0x34}, 0x234, PIXEL_INT16},
        {"12-bit little-endian", 1, 0, {0x12, 0x34}, 0x412, PIXEL_INT16},
        {"16-bit big-endian", 2, 1, {0xFF, 0xFE}, -2.0f, PIXEL_INT16},
        {"16-bit little-endian", 2, 0, {0xFF, 0xFE}, -257.0f, PIXEL_INT16},
        {"32-bit big-endian", 3, 1, {0xFF, 0xFF, 0xFF, 0xFD}, -3.0f, PIXEL_INT32},
        {"32-bit little-endian", 3, 0, {0x01, 0x02, 0x00, 0x00}, 513.0f, PIXEL_INT32},
        {"float big-endian", 4, 1, {0x3F, 0xC0, 0x00, 0x00}, 1.5f, PIXEL_FLOAT},
        {"float little-endian", 4, 0, {0x00, 0x00, 0xC0, 0x3F}, 1.5f, PIXEL_FLOAT},
        {"unknown kind", 9, 0, {0x05}, 0.0f, PIXEL_UINT8},
    };
    MessageRecorder recorder;
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The filler 0xEE makes a wrong offset visible, because it would enter the sample value.
        Bytes file(3 + c.bytes.size(), 0xEE);  // the first three are skipped by the offset
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + 3);
        WriteBytes(dir.file("raw"), file);
        std::unique_ptr<CImage> image(Raw2Img(dir.file("raw").c_str(), 1, 1, 0, c.kind, c.swap, 3));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->data[0][0], c.value);
        EXPECT_EQ(image->type, c.type);
        EXPECT_EQ(image->format, FORMAT_MPJ);
    }
    EXPECT_TRUE(recorder.messages().empty());
}

TEST(Raw2Img, ColourInterleavedAndPlanar) {
    MessageRecorder recorder;
    TempDir dir;
    WriteBytes(dir.file("rgb"), {1, 2, 3, 4, 5, 6});
    std::unique_ptr<CImage> planar(Raw2Img(dir.file("rgb").c_str(), 1, 2, 1, 1, 0, 0));
    ASSERT_TRUE(planar);
    // For colour the kind selects the layout, and 1 means planes. The planes are 1 2, 3 4 and 5 6,
    // so the first pixel takes 1, 3, 5 and the second 2, 4, 6.
    EXPECT_EQ(std::vector<float>(planar->data[0], planar->data[0] + 6), (std::vector<float>{1, 3, 5, 2, 4, 6}));
    std::unique_ptr<CImage> interleaved(Raw2Img(dir.file("rgb").c_str(), 1, 2, 1, 0, 0, 0));
    ASSERT_TRUE(interleaved);
    EXPECT_EQ(std::vector<float>(interleaved->data[0], interleaved->data[0] + 6),
              (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(interleaved->color, COLOR_RGB);
    EXPECT_EQ(interleaved->type, PIXEL_UINT8);
}

TEST(Raw2Img, BadArgumentsAndShortFilesAreRefused) {
    TempDir dir;
    WriteBytes(dir.file("raw"), Bytes(8));
    struct Case {
        int rows, cols, color, kind, offset;
        const char* message;
    };
    // The file has 8 bytes. Six 16-bit samples need 12; four need exactly 8 and fail because
    // offset 1 leaves 7; offset 9 lies beyond the end. The huge colour size checks that the byte
    // count does not wrap to something small.
    const Case cases[] = {
        {3, 2, 0, 2, 0, "Raw2Img: File is shorter than the image"},
        {2, 2, 0, 2, 1, "Raw2Img: File is shorter than the image"},
        {1, 1, 0, 0, 9, "Raw2Img: File is shorter than the image"},
        {2000000000, 2000000000, 1, 0, 0, "Raw2Img: File is shorter than the image"},
        {-1, 2, 0, 0, 0, "Raw2Img: Bad image size or offset"},
        {1, 1, 0, 0, -4, "Raw2Img: Bad image size or offset"},
        {1, 1, 5, 0, 0, "Raw2Img: Unknown colour flag"},
    };
    for (const Case& c : cases) {
        MessageRecorder recorder;
        EXPECT_EQ(Raw2Img(dir.file("raw").c_str(), c.rows, c.cols, c.color, c.kind, 0, c.offset), nullptr);
        EXPECT_EQ(LastMessage(recorder), c.message) << c.rows << " x " << c.cols << " at " << c.offset;
    }
    MessageRecorder recorder;
    EXPECT_EQ(Raw2Img(dir.file("none").c_str(), 1, 1, 0, 0, 0, 0), nullptr);
}

TEST(ByteOrder, BigEndianHelpersAndTheEndOfFile) {
    TempDir dir;
    WriteBytes(dir.file("b"), {0xFF, 0xFE, 0x00, 0x00, 0x01, 0x02, 0x3F, 0xC0, 0x00, 0x00, 0x12});
    std::FILE* file = std::fopen(dir.file("b").c_str(), "rb");
    ASSERT_TRUE(file);
    // The calls share one file position and consume 2, 4, 4 and then the last single byte, so
    // their order must match the byte list.
    EXPECT_EQ(getshort(file), -2);
    EXPECT_EQ(getint(file), 0x102);
    EXPECT_EQ(getfloat(file), 1.5f);
    // At the end of the file fgetc returns -1, whose low byte is 255; the helper reports no error,
    // so callers have to check the length beforehand.
    EXPECT_EQ(getshort(file), static_cast<short>(0x12FF));  // the missing byte reads as 255
    std::fclose(file);

    file = std::fopen(dir.file("p").c_str(), "wb");
    ASSERT_TRUE(file);
    // The value comes before the file, as with fputc, and its high byte is written first.
    putshort(-2, file);
    putshort(0x1234, file);
    std::fclose(file);
    EXPECT_EQ(ReadBytes(dir.file("p")), (Bytes{0xFF, 0xFE, 0x12, 0x34}));
}

TEST(AcrNema, FindsTheMarkAnywhere) {
    EXPECT_EQ(acr_nema("header ACR-NEMA 2.0 trailer"), 1);
    EXPECT_EQ(acr_nema("ACR-NEMA"), 1);
    // The hyphen is part of the mark, so the spelling with a space does not count.
    EXPECT_EQ(acr_nema("header ACR NEMA 2.0"), 0);
    EXPECT_EQ(acr_nema(""), 0);
}
