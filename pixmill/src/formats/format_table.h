#pragma once
// The one interface through which CImage::ReadImage and WriteImage reach a
// file format. Each format lives in its own file and provides one of these.

class CImage;

namespace pixmill::files {

struct ImageFormat {
    int code;           // the FileFormat code kept in CImage::format
    const char* magic;  // first characters of a file of this format; null for the fallback reader
    // Sets the members the format fixes, reads the file and returns its samples (null on
    // failure, after the reader's message); rows and cols (and color, type) come from the file.
    float** (*read)(const char* path, CImage& image);
    // Null for read-only formats.
    int (*write)(const CImage& image, const char* path);
};

// In the order ReadImage tries them; the last entry has no magic and takes the rest.
const ImageFormat* const* ReadableFormats();
// The writer's format for a code, or null.
const ImageFormat* FormatForCode(int code);

extern const ImageFormat kPgmFormat;
extern const ImageFormat kPpmFormat;
extern const ImageFormat kBmpFormat;

}  // namespace pixmill::files
