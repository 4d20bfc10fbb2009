// The format table's dispatch: signatures first, foreign formats refused by
// name, everything else on to the rules files have always followed.
#include "pixmill/files.h"
#include "pixmill/image.h"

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

// Fills the head up with zeros and, through std::max, never cuts a longer one. The default of
// 131072 bytes is the length at which the old rules give a medical image of 256 rows, so only the
// first bytes can steer a file elsewhere.
Bytes Padded(Bytes head, std::size_t size = 131072) {
    head.resize(std::max(head.size(), size), 0);
    return head;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Dispatch, ForeignFormatsAreRefusedByNameNeverReadAsNoise) {
    // Each as long as a medical file, which is what they would have been read as.
    Bytes riff = Text(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
    // The explicit 16 is needed because the text holds zero bytes: without it the string would end
    // after "RIFF\x10" and the form type at offset 8 would be lost.
    Bytes avi = Text(std::string("RIFF\x10\0\0\0AVI LIST", 16));
    Bytes dicom(128, 0);
    for (char c : std::string("DICM")) dicom.push_back(static_cast<unsigned char>(c));
    // The name is more than a label: the expected message is built from it, so it must match the
    // table's wording exactly.
    struct Case { const char* name; Bytes head; } cases[] = {
        {"GIF", Text("GIF89a")},
        {"GIF", Text("GIF87a")},
        {"WebP", riff},
        {"AVI video", avi},
        {"JPEG 2000", {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}},
        {"JPEG 2000", {0xFF, 0x4F, 0xFF, 0x51}},
        {"HEIC", Text(std::string("\0\0\0\x18" "ftypheic", 12))},
        {"AVIF", Text(std::string("\0\0\0\x1C" "ftypavif", 12))},
        {"OpenEXR", {0x76, 0x2F, 0x31, 0x01}},
        {"Photoshop", Text("8BPS")},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("photo.xyz");
        WriteBytes(path, Padded(c.head));
        MessageRecorder messages;
        CImage image;
        EXPECT_EQ(image.ReadImage(path.c_str()), 0);
        EXPECT_EQ(image.data, nullptr);
        EXPECT_EQ(image.rows, 0);
        // Stops the test here, since the lines below index both messages.
        ASSERT_EQ(messages.messages().size(), 2u);
        const std::string& said = messages.messages()[0];
        // Once a codec is in the table its files are read instead; until then they are refused.
        EXPECT_NE(said.find(std::string(c.name) + " files are not read"), std::string::npos) << said;
        // Only the start of the suggested target is compared, up to "photo.p", so the hint must
        // keep folder and stem while the rest of the extension stays open.
        EXPECT_NE(said.find("convert \"" + path + "\" \"" + dir.file("photo.p")), std::string::npos) << said;
        EXPECT_EQ(messages.messages()[1], "CImage: Can't read data");
    }
}

TEST(Dispatch, CodecSignaturesGoToTheirReaderNeverToTheMedicalOne) {
    // DICM follows a 128-byte preamble, so this signature is found at offset 128 and not at the
    // start of the file.
    Bytes dicom(128, 0);
    for (char c : std::string("DICM")) dicom.push_back(static_cast<unsigned char>(c));
    // The zeros from Padded complete the short heads: "II*" becomes 49 49 2A 00, the four bytes of
    // a little-endian TIFF.
    struct Case { const char* name; Bytes head; } cases[] = {
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}},
        {"TIFF", Text("II*")},
        {"TIFF", {'M', 'M', 0, '*'}},
        {"TIFF", Text("II+")},
        {"DICOM", dicom},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("photo.xyz");
        // A signature and nothing else, as long as a medical file.
        WriteBytes(path, Padded(c.head));
        MessageRecorder messages;
        CImage image;
        EXPECT_EQ(image.ReadImage(path.c_str()), 0);
        EXPECT_EQ(image.data, nullptr);
        ASSERT_EQ(messages.messages().size(), 2u);
        // A result of 0 from rfind with position 0 means "starts with". The reason after the colon
        // is each reader's own and is not compared.
        EXPECT_EQ(messages.messages()[0].rfind(std::string("CImage: Can't read ") + c.name + " file: ", 0), 0u)
            << messages.messages()[0];
        EXPECT_EQ(messages.messages()[1], "CImage: Can't read data");
    }
}

TEST(Dispatch, FilesOfTheOldRulesStillGoWhereTheyWent) {
    // Near misses of the signatures above are no foreign files: on to the medical reader.
    const Bytes cases[] = {Text("GIF90a"), Text(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), Text(std::string("MM\0\x2C" "x", 5)), Text("8BPX"),
                           Text("P8 no netpbm"), Text("P3x"), Bytes{0xFF, 0xD8, 0x00}};
    TempDir dir;
    for (const Bytes& head : cases) {
        WriteBytes(dir.file("m"), Padded(head));
        MessageRecorder messages;
        CImage image;
        // The head is printed on failure, as the loop has no trace to tell which near miss went
        // astray.
        EXPECT_EQ(image.ReadImage(dir.file("m").c_str()), 1) << std::string(head.begin(), head.end());
        EXPECT_EQ(image.format, FORMAT_MEDICAL);
        EXPECT_EQ(image.rows, 256);
        EXPECT_TRUE(messages.messages().empty());
    }
}

TEST(Dispatch, ADirectoryIsNoFile) {
    TempDir dir;
    MessageRecorder messages;
    CImage image;
    EXPECT_EQ(image.ReadImage(dir.path().c_str()), 0);
    // Exactly one message: the refusal comes at opening, before a reader could fail and add "Can't
    // read data".
    EXPECT_EQ(messages.messages(), (std::vector<std::string>{"CImage: Can't open file"}));
}

}  // namespace
