/*
 * Turns the bytes of a binary PGM or PPM file into rows of floats, and formats the header text for
 * writers. ReadSamples drives the reading: it parses the header, compares the promised size with
 * the bytes left, reads them into one buffer and then widens them into the sample array. The
 * caller's channel count, not the file's magic, decides how many samples a pixel has. Failures end
 * in a null result, with the two outputs untouched.
 */
#include "formats/pnm/pnm.h"

#include "formats/common/input_file.h"
#include "formats/common/large_buffer.h"
#include "formats/common/header_numbers.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

namespace pixmill::pnm {

namespace {

using files::InputFile;

std::string Message(const char* who, const char* text) { return std::string(who) + ": " + text; }

// Skips "#" lines; leaves the next line in `line`.
InputFile::Line NextNonComment(InputFile& file, char* line) {
    for (;;) {
        // `skipRest` matters for long comments: otherwise the tail of an overlong "#" line would
        // be returned as the next line and taken for the size.
        const InputFile::Line status = file.ReadLine(line, /*skipRest=*/true);
        if (status == InputFile::Line::End) return status;
        if (line[0] != kCommentStart) return status;
    }
}

enum class HeaderResult { Ok, Invalid };

// Consumes the lines up to the maximum value, leaving the file at the first sample byte. The
// maximum itself isn't parsed.
HeaderResult ReadHeader(InputFile& file, Header& header) {
    char line[InputFile::kLineBuffer];
    if (file.ReadLine(line) != InputFile::Line::Read) return HeaderResult::Invalid;  // magic
    if (NextNonComment(file, line) != InputFile::Line::Read) return HeaderResult::Invalid;
    const char* text = line;
    if (!formats::ScanInt(text, header.width) || !formats::ScanInt(text, header.height)) return HeaderResult::Invalid;
    // Both must be positive before ReadSamples casts them to unsigned, where -1 would become a
    // huge length.
    if (header.width <= 0 || header.height <= 0) return HeaderResult::Invalid;
    if (NextNonComment(file, line) != InputFile::Line::Read) return HeaderResult::Invalid;  // maximum value
    return HeaderResult::Ok;
}

}  // namespace

// For "P5", width 640 and height 480 this gives "P5\n640 480\n255\n".
std::string FormatHeader(const char* magic, const Header& header) {
    return std::string(magic) + "\n" + std::to_string(header.width) + " " + std::to_string(header.height) + "\n" +
           std::to_string(kMaxValue) + "\n";
}

float** ReadSamples(const char* path, int channels, const char* who, int* rows, int* cols) {
    InputFile file(path);
    if (!file.IsOpen()) {
        fw::MessageBox(Message(who, "Can't open file"));
        return nullptr;
    }
    Header header;
    if (ReadHeader(file, header) != HeaderResult::Ok) {
        fw::MessageBox(Message(who, "Invalid header"));
        return nullptr;
    }
    // The file must hold every promised byte before anything is allocated.
    const std::uint64_t rowLength = static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(channels);
    // In 64 bits even the largest int sizes with three channels, about 1.4e19, stay below the
    // limit of 1.8e19, so the product can't wrap and pass the test.
    const std::uint64_t needed = rowLength * static_cast<std::uint64_t>(header.height);
    if (rowLength > INT_MAX || needed > file.Remaining()) {
        fw::MessageBox(Message(who, "File is shorter than its header says"));
        return nullptr;
    }
    const ByteBuffer bytes = MakeByteBuffer(needed);
    if (!bytes) {
        fw::MessageBox(Message(who, "Can't allocate memory"));
        return nullptr;
    }
    if (!file.ReadExact(bytes.get(), needed)) {
        fw::MessageBox(Message(who, "File is shorter than its header says"));
        return nullptr;
    }
    // Allocated after the last read that can fail, so the error exits above have no array to free.
    float** samples = make_2D_float_array(header.height, static_cast<int>(rowLength));
    if (!samples) return nullptr;
    const std::uint8_t* in = bytes.get();
    for (int r = 0; r < header.height; ++r, in += rowLength) {
        float* out = samples[r];
        for (std::uint64_t i = 0; i < rowLength; ++i) out[i] = in[i];
    }
    *rows = header.height;
    *cols = header.width;
    return samples;
}

}  // namespace pixmill::pnm
