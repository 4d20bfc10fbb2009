#pragma once
// The one table of image file formats. CImage::ReadImage walks it by the
// file's signature, CImage::WriteImage picks the writer by the format code.
// Each format lives in its own folder beside this file and provides one entry.
//
// Reading: the first entry whose probe claims the file reads it; a file no
// probe claims and no known foreign signature matches goes to the entry
// without a probe (the medical reader), as files always have.

#include "formats/common/file_bytes.h"

#include <span>
#include <string>

class CImage;

namespace pixmill::formats {

struct ImageFormat {
    int code;          // the FileFormat code kept in CImage::format
    const char* name;  // "PGM", "BMP", shown in messages
    std::span<const char* const> extensions;  // lower case, with the dot; the first is the usual one
    // Cheap look at the file's first bytes; null: claims nothing (the fallback, or write-only).
    bool (*probe)(Bytes file);
    // Sets the members the format fixes, then rows, cols, color, type and data from the file.
    // False on failure, with the reader's message in `error` ("" when it has none of its own).
    bool (*read)(Bytes file, CImage& image, std::string& error);
    // Null for read-only formats. False on failure, with the message in `error` ("" for none).
    bool (*write)(const CImage& image, const char* path, std::string& error);
    // Its reader's messages are warnings (bitmaps, as CDib has always shown them).
    bool warns = false;
};

// Formats that people have but that we do not read: refused by name, never
// handed to the fallback reader.
struct ForeignFormat {
    const char* name;  // "GIF"
    const char* extension;  // ".gif", for the conversion hint
    bool (*probe)(Bytes file);
};

// Every entry, in the order the dispatch tries them.
std::span<const ImageFormat* const> Formats();
std::span<const ForeignFormat> ForeignFormats();

// The reader for a file: the first claiming entry, else the fallback. Null, with
// `foreign` set, when the file is of a format we know and do not read.
const ImageFormat* ReaderFor(Bytes file, const ForeignFormat*& foreign);
// The message for a foreign file: what it is and how to convert it.
std::string ForeignFormatMessage(const ForeignFormat& foreign, const std::string& path);
// The writer's entry for a format code, or null.
const ImageFormat* WriterFor(int code);

// Entries, each defined in its format's folder (the codecs' in codec.cpp).
extern const ImageFormat kPngFormat;
extern const ImageFormat kJpegFormat;
extern const ImageFormat kTiffFormat;
extern const ImageFormat kDicomFormat;
extern const ImageFormat kPgmFormat;
extern const ImageFormat kPpmFormat;
extern const ImageFormat kBmpFormat;
extern const ImageFormat kMpjFormat;
extern const ImageFormat kMedicalFormat;
extern const ImageFormat kDutaFormat;
extern const ImageFormat kRawFormat;
extern const ImageFormat kArguswipFormat;

// Shows a reader's or writer's message at the boundary, when there is one.
void ShowError(const std::string& error, bool warning = false);

}  // namespace pixmill::formats
