/*
 * Collects what the image codecs share: size limits, sample arrays, format lookup and uniform
 * error messages. CheckImageSize bounds the dimensions that MakeSamples multiplies, and Adopt
 * hands the filled array to an image. The last part wraps each codec entry in functions of one
 * signature, so that the ImageFormat constants can offer them side by side. Errors travel as
 * strings; from the two Check functions an empty one means success.
 */
#include "formats/codec.h"

#include "formats/common/samples.h"
#include "fresh_pages.h"

#include "pixmill/settings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace pixmill::codec {

std::string CheckImageSize(long long rows, long long cols, int channels) {
    if (rows <= 0 || cols <= 0) return "the file gives no image size";
    // Multiplied unsigned, so huge inputs wrap instead of overflowing; the tests on rows and cols
    // below reject those whatever the product came to.
    const unsigned long long pixels = static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(cols);
    // The limit on cols keeps three samples per pixel within a 32-bit row length: at most
    // 715827882 columns.
    if (rows > INT32_MAX || cols > INT32_MAX / 3 || pixels > GetMaxImagePixels())
        return "image of " + std::to_string(cols) + " x " + std::to_string(rows) +
               " pixels exceeds the pixel limit of " + std::to_string(GetMaxImagePixels()) +
               " (PIXMILL_MAX_IMAGE_PIXELS)";
    // Samples are held as floats, so a 1000 x 1000 colour image needs 12,000,000 bytes. With up to
    // three channels the bounds above keep this product below 2^64.
    const unsigned long long bytes = pixels * static_cast<unsigned long long>(channels) * sizeof(float);
    if (bytes > GetMaxAllocationBytes())
        return "image of " + std::to_string(cols) + " x " + std::to_string(rows) +
               " pixels exceeds the allocation limit of " + std::to_string(GetMaxAllocationBytes()) +
               " bytes (PIXMILL_MAX_ALLOCATION_BYTES)";
    return {};
}

// cols * channels is an int product, so the size should have passed CheckImageSize first. On
// failure the result is empty and error is set; on success error is left as it was.
SampleArray MakeSamples(int rows, int cols, int channels, std::string& error) {
    // A decoder fills every sample once.
    SampleArray samples(MakeWrittenPlane(rows, cols * channels));
    if (!samples) error = "out of memory";
    return samples;
}

void Adopt(CImage& image, SampleArray samples, int rows, int cols, int color, int type, int format) {
    image.rows = rows;
    image.cols = cols;
    image.color = color;
    image.type = type;
    image.format = format;
    // release() gives up the array without freeing it, so from here on the image holds the only
    // pointer to it.
    image.data = samples.release();
}

std::string CheckWritable(const CImage& image) {
    if (!image.data || image.rows <= 0 || image.cols <= 0) return "the image has no samples";
    if (image.color != COLOR_GREY && image.color != COLOR_RGB) return "only grey and colour images can be written";
    return {};
}

// The cast keeps the low 16 bits and does not clamp: an integer of 65537 becomes 1, and -1 becomes
// 65535.
std::uint16_t SampleToUint16(float v) { return static_cast<std::uint16_t>(TruncateToInt32(v)); }

}  // namespace pixmill::codec

int FormatForFileName(const char* path) {
    if (!path) return FORMAT_NONE;
    const std::string_view name(path);
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a directory, so "scans.png/page" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return FORMAT_NONE;
    std::string extension(name.substr(dot));
    // Lower-casing makes ".PNG" match. The lambda takes unsigned char because tolower is undefined
    // for negative values other than EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Known {
        const char* extension;
        int format;
    };
    // DICOM has no entry, so a name ending in ".dcm" gives FORMAT_NONE here.
    static constexpr Known kKnown[] = {{".png", FORMAT_PNG},  {".tif", FORMAT_TIFF}, {".tiff", FORMAT_TIFF},
                                       {".jpg", FORMAT_JPEG}, {".jpeg", FORMAT_JPEG}, {".bmp", FORMAT_BMP},
                                       {".ppm", FORMAT_PPM},  {".pgm", FORMAT_PGM}};
    for (const Known& known : kKnown)
        if (extension == known.extension) return known.format;
    return FORMAT_NONE;
}

#include "formats/dicom/dicom.h"
#include "formats/jpeg/jpeg.h"
#include "formats/png/png.h"
#include "formats/tiff/tiff.h"

#include "framework/message.h"

namespace pixmill::codec {

const Entry* const* Entries() {
    // The closing null ends the loop in EntryForCode; a new codec goes before it.
    static const Entry* const entries[] = {&kPngEntry, &kJpegEntry, &kTiffEntry, &kDicomEntry, nullptr};
    return entries;
}

// Returns null for a code without an entry, so callers must test the result.
const Entry* EntryForCode(int code) {
    for (const Entry* const* entry = Entries(); *entry; ++entry)
        if ((*entry)->code == code) return *entry;
    return nullptr;
}

std::string ReadMessage(const Entry& entry, const std::string& error) {
    return std::string("CImage: Can't read ") + entry.name + " file: " + error;
}

}  // namespace pixmill::codec

// The codecs' entries in the one format table: reading without a request,
// messages in the table's form.
namespace pixmill::formats {

namespace {

// The entry is a template argument, so each codec gets a plain function whose address fits the
// format table. The codec's own text in error is replaced by the full message.
template <const codec::Entry& entry>
bool ReadEntry(Bytes file, CImage& image, std::string& error) {
    if (entry.read(file, image, {}, error)) return true;
    error = codec::ReadMessage(entry, error);
    return false;
}

template <const codec::Entry& entry>
bool WriteEntry(const CImage& image, const char* path, std::string& error) {
    if (entry.write(image, path, error)) return true;
    error = std::string("CImage: Can't write ") + entry.name + " file: " + error;
    return false;
}

constexpr const char* kPngExtensions[] = {".png"};
constexpr const char* kJpegExtensions[] = {".jpg", ".jpeg"};
constexpr const char* kTiffExtensions[] = {".tif", ".tiff"};
constexpr const char* kDicomExtensions[] = {".dcm"};

}  // namespace

const ImageFormat kPngFormat{FORMAT_PNG, "PNG", kPngExtensions, codec::kPngEntry.probe, &ReadEntry<codec::kPngEntry>,
                             &WriteEntry<codec::kPngEntry>};
const ImageFormat kJpegFormat{FORMAT_JPEG, "JPEG", kJpegExtensions, codec::kJpegEntry.probe,
                              &ReadEntry<codec::kJpegEntry>, &WriteEntry<codec::kJpegEntry>};
const ImageFormat kTiffFormat{FORMAT_TIFF, "TIFF", kTiffExtensions, codec::kTiffEntry.probe,
                              &ReadEntry<codec::kTiffEntry>, &WriteEntry<codec::kTiffEntry>};
// DICOM has no writer; the null pointer has to be tested before a write through this table.
const ImageFormat kDicomFormat{FORMAT_DICOM, "DICOM", kDicomExtensions, codec::kDicomEntry.probe,
                               &ReadEntry<codec::kDicomEntry>, nullptr};

}  // namespace pixmill::formats

// Returns 1 on success. On failure it shows the message itself and returns 0, so the caller gets
// no error text.
int WritePngWithAlpha(const CImage& image, const std::uint8_t* alpha, const char* path) {
    std::string error;
    if (!pixmill::codec::WritePngAlpha(image, alpha, path, error)) {
        fw::MessageBox("WritePngWithAlpha: Can't write PNG file: " + error);
        return 0;
    }
    return 1;
}
