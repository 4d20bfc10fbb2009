// The format table and the dispatch that walks it.
#include "formats/format_table.h"

#include "framework/message.h"

#include <algorithm>
#include <cstring>

namespace pixmill::formats {

namespace {

// The size test comes first so that memcmp stays inside the file; a file shorter than at + n just
// doesn't match. strlen stops at a zero byte, so signatures that hold one go through
// StartsWithBytes.
bool StartsWith(Bytes file, const char* signature, std::size_t at = 0) {
    const std::size_t n = std::strlen(signature);
    return file.size() >= at + n && std::memcmp(file.data() + at, signature, n) == 0;
}

// N comes from the array's type, so zero bytes count as part of the signature and no terminator is
// expected.
template <std::size_t N>
bool StartsWithBytes(Bytes file, const std::uint8_t (&signature)[N], std::size_t at = 0) {
    return file.size() >= at + N && std::memcmp(file.data() + at, signature, N) == 0;
}

// ISO base media files (HEIF, AVIF, ...): a "ftyp" box first, then its major brand.
bool HasBrand(Bytes file, std::initializer_list<const char*> brands) {
    // The first four bytes are the box's length and are not compared. "ftyp" fills bytes 4 to 7
    // and the major brand bytes 8 to 11, so a file under 12 bytes can't match.
    if (!StartsWith(file, "ftyp", 4)) return false;
    return std::any_of(brands.begin(), brands.end(), [&](const char* brand) { return StartsWith(file, brand, 8); });
}

constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kJ2kCodestream[] = {0xFF, 0x4F, 0xFF, 0x51};
constexpr std::uint8_t kJxlCodestream[] = {0xFF, 0x0A};
constexpr std::uint8_t kJxlContainer[] = {0x00, 0x00, 0x00, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kExrSignature[] = {0x76, 0x2F, 0x31, 0x01};

// Formats we know by their signature and do not read: refused by name.
const ForeignFormat kForeignFormats[] = {
    {"GIF", ".gif", [](Bytes f) { return StartsWith(f, "GIF87a") || StartsWith(f, "GIF89a"); }},
    {"WebP", ".webp", [](Bytes f) { return StartsWith(f, "RIFF") && StartsWith(f, "WEBP", 8); }},
    {"AVI video", ".avi", [](Bytes f) { return StartsWith(f, "RIFF") && StartsWith(f, "AVI ", 8); }},
    {"JPEG 2000", ".jp2", [](Bytes f) { return StartsWithBytes(f, kJp2Signature) || StartsWithBytes(f, kJ2kCodestream); }},
    {"JPEG XL", ".jxl", [](Bytes f) { return StartsWithBytes(f, kJxlContainer) || StartsWithBytes(f, kJxlCodestream); }},
    {"HEIC", ".heic",
     [](Bytes f) { return HasBrand(f, {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"}); }},
    {"AVIF", ".avif", [](Bytes f) { return HasBrand(f, {"avif", "avis"}); }},
    {"OpenEXR", ".exr", [](Bytes f) { return StartsWithBytes(f, kExrSignature); }},
    {"Photoshop", ".psd", [](Bytes f) { return StartsWith(f, "8BPS"); }},
    {"GIMP", ".xcf", [](Bytes f) { return StartsWith(f, "gimp xcf "); }},
    {"QOI", ".qoi", [](Bytes f) { return StartsWith(f, "qoif"); }},
    {"farbfeld", ".ff", [](Bytes f) { return StartsWith(f, "farbfeld"); }},
    {"Radiance HDR", ".hdr", [](Bytes f) { return StartsWith(f, "#?RADIANCE") || StartsWith(f, "#?RGBE"); }},
    {"DirectDraw surface", ".dds", [](Bytes f) { return StartsWith(f, "DDS "); }},
    {"FITS", ".fits", [](Bytes f) { return StartsWith(f, "SIMPLE  ="); }},
    {"PDF", ".pdf", [](Bytes f) { return StartsWith(f, "%PDF-"); }},
};

// The order decides which reader gets a file that two probes would claim. Entries without a probe
// can stand anywhere, since ReaderFor's first loop skips them.
const ImageFormat* const kFormats[] = {
    &kPngFormat,
    &kJpegFormat,
    &kTiffFormat,
    &kDicomFormat,
    &kBmpFormat,
    &kPgmFormat,
    &kPpmFormat,
    &kMpjFormat,
    &kMedicalFormat,  // no probe: every file nothing else claims
    &kDutaFormat,
    &kRawFormat,
    &kArguswipFormat,
};

// Compares the text of the names, and counts a write-only entry as not readable.
bool IsReadable(const char* name) {
    return std::any_of(std::begin(kFormats), std::end(kFormats),
                       [&](const ImageFormat* f) { return f->read && std::strcmp(f->name, name) == 0; });
}

}  // namespace

// Both spans view static arrays, so they stay valid as long as the program runs.
std::span<const ImageFormat* const> Formats() { return kFormats; }
std::span<const ForeignFormat> ForeignFormats() { return kForeignFormats; }

// Three passes in a fixed order: our probes, the foreign signatures, then the fallback. `foreign`
// is cleared first, so a caller can test it without having set it.
const ImageFormat* ReaderFor(Bytes file, const ForeignFormat*& foreign) {
    foreign = nullptr;
    for (const ImageFormat* format : kFormats)
        if (format->read && format->probe && format->probe(file)) return format;
    // This has to come before the fallback, which has no signature to check and would take a GIF
    // for pixel data.
    for (const ForeignFormat& f : kForeignFormats)
        if (f.probe(file)) {
            foreign = &f;
            return nullptr;
        }
    // A readable entry without a probe is the fallback; an empty file gets here too if no probe
    // claims it.
    for (const ImageFormat* format : kFormats)
        if (format->read && !format->probe) return format;
    return nullptr;
}

std::string ForeignFormatMessage(const ForeignFormat& foreign, const std::string& path) {
    std::string stem = path.empty() ? std::string("IN") : path;
    std::string in = stem;
    // A dot counts as the start of an extension only after the last slash: "a.b/photo.webp" gives
    // the stem "a.b/photo", while "a.b/photo" stays whole.
    const std::size_t slash = stem.rfind('/');
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
    // The hint names a format that the table can read, so the converted file will open here.
    const char* target = IsReadable("PNG") ? ".png" : ".ppm";
    return "CImage: " + std::string(foreign.name) + " files are not read; convert it first, e.g. convert \"" + in +
           "\" \"" + stem + target + "\"";
}

// Several conditions in one: a code whose entry has no writer gives null, just like an unknown
// code.
const ImageFormat* WriterFor(int code) {
    for (const ImageFormat* format : kFormats)
        if (format->code == code && format->write) return format;
    return nullptr;
}

// An empty message shows nothing, so callers can pass on whatever a reader left in `error`.
void ShowError(const std::string& error, bool warning) {
    if (!error.empty()) fw::MessageBox(error, fw::Buttons::Ok, warning ? fw::Icon::Warning : fw::Icon::None);
}

}  // namespace pixmill::formats
