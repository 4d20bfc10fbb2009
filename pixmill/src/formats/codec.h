#pragma once
// What the library-backed readers and writers (PNG, JPEG, TIFF, DICOM) share:
// their entry in the format table, the limits every decoder checks before it
// takes memory, and the sample array a reader fills.

#include "formats/format_table.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "kestrel/kestrel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pixmill::codec {

using formats::Bytes;

struct ReadRequest {
    ImageFileInfo* info = nullptr;  // null: nobody asked
    bool wantAlpha = false;
};

struct Entry {
    int code;                 // FileFormat
    const char* name;         // "PNG"
    const char* extensions;   // ".png", blank-separated
    bool (*probe)(Bytes head);  // the first bytes of the file (at least kProbeBytes when the file has them)
    // Sets rows, cols, color, type, format and data of an image without samples.
    bool (*read)(Bytes file, CImage& image, const ReadRequest& request, std::string& error);
    // Null for read-only formats.
    bool (*write)(const CImage& image, const char* path, std::string& error);
};

inline constexpr std::size_t kProbeBytes = 132;  // the DICOM preamble and its "DICM"

// PNG, JPEG, TIFF, DICOM; the format table holds an entry for each that reads
// through these without a request.
const Entry* const* Entries();
const Entry* EntryForCode(int code);

// A row-pointer sample array that frees itself unless handed over.
struct SampleArrayDeleter {
    void operator()(float** samples) const { free_2D_float_array(samples); }
};
using SampleArray = std::unique_ptr<float*, SampleArrayDeleter>;

// Checks rows x cols against GetMaxImagePixels() and the array's bytes
// against GetMaxAllocationBytes(); "" when the image may be made, else why not.
// Visible outside the library for the DICOM decoding module (dicom_decoder.h).
__attribute__((visibility("default"))) std::string CheckImageSize(long long rows, long long cols, int channels);

// A zero-filled array of rows x (cols * channels) samples, or null with the
// reason in `error`. Call CheckImageSize first.
SampleArray MakeSamples(int rows, int cols, int channels, std::string& error);

// Hands the samples to the image and sets its members.
void Adopt(CImage& image, SampleArray samples, int rows, int cols, int color, int type, int format);

// The image's samples, checked for a writer: a grey or colour image with a
// sample array. "" when it can be written.
std::string CheckWritable(const CImage& image);

// The boundary's message for a reader's error.
std::string ReadMessage(const Entry& entry, const std::string& error);

// Low 16 bits of the truncated sample, without clamping (65536 gives 0, -1 gives 65535).
std::uint16_t SampleToUint16(float v);

}  // namespace pixmill::codec
