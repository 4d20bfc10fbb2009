// The GDCM side of the DICOM reader, built as a module of its own (see
// dicom_decoder.h): GDCM parses and decodes, in the child process that the
// reader starts for it.
#include "formats/dicom/dicom_decoder.h"

#include "formats/codec.h"

#include "pixmill/settings.h"

#include <gdcmDataSet.h>
#include <gdcmImage.h>
#include <gdcmImageApplyLookupTable.h>
#include <gdcmImageReader.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmPixelFormat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <streambuf>
#include <string>

namespace pixmill::codec::dicom {
namespace {

// The file's bytes as a seekable stream, without a copy.
class SpanBuffer : public std::streambuf {
public:
    // The buffer borrows the bytes, so they must outlive it. The const_cast only satisfies setg,
    // which takes non-const pointers; no put area is set up for writing.
    explicit SpanBuffer(Bytes bytes) {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(begin, begin, begin + bytes.size());
    }

protected:
    // The base class's seekoff merely fails, so seeking is done here by moving the get pointer. A
    // target equal to the size is allowed and reads as end of file; one outside the range returns
    // -1 and leaves the position alone. In a 100-byte file at position 40, a seek of +70 from the
    // current position asks for 110 and fails.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
        off_type base = direction == std::ios_base::beg ? 0 : direction == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
        const off_type target = base + offset;
        if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }
};

bool Parse(Bytes file, gdcm::ImageReader& reader, std::string& error) {
    SpanBuffer buffer(file);
    std::istream stream(&buffer);
    // Stream and buffer both end with this function, so later code may only use what the reader
    // has loaded by the time Read returns.
    reader.SetStream(stream);
    bool read = false;
    try {
        read = reader.Read();
    } catch (const std::exception& e) {
        error = std::string("DICOM file can't be parsed: ") + e.what();
        return false;
    } catch (...) {
        error = "DICOM file can't be parsed";
        return false;
    }
    if (!read) error = "not a DICOM image (no readable pixel data)";
    return read;
}

// The first number of a multi-valued decimal string element, if present.
bool FirstNumber(const gdcm::DataSet& dataSet, std::uint16_t group, std::uint16_t element, double& value) {
    const gdcm::Tag tag(group, element);
    if (!dataSet.FindDataElement(tag)) return false;
    const gdcm::ByteValue* bytes = dataSet.GetDataElement(tag).GetByteValue();
    if (!bytes || bytes->GetLength() == 0) return false;
    // The length is given apart from the bytes, so they are copied into a terminated string for
    // strtod. Parsing stops at the backslash between values: "40\80" gives 40.
    std::string text(bytes->GetPointer(), bytes->GetLength());
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Text without a leading number, an infinity and a NaN all count as absent. The value has been
    // overwritten by then, so callers must go by the result.
    return end != text.c_str() && std::isfinite(value);
}

bool Decode(const gdcm::ImageReader& reader, Frames& frames, unsigned maxFrames, char* destination,
            std::size_t capacity, std::string& error) {
    const gdcm::Image* decodedImage = &reader.GetImage();
    // Declared at function level because decodedImage may point to its output until the function
    // ends.
    gdcm::ImageApplyLookupTable palette;
    const gdcm::PhotometricInterpretation::PIType kind = decodedImage->GetPhotometricInterpretation().GetType();
    using PI = gdcm::PhotometricInterpretation;
    if (kind == PI::PALETTE_COLOR) {
        palette.SetInput(*decodedImage);
        bool applied = false;
        try {
            applied = palette.Apply();
        } catch (...) {
        }
        if (!applied) {
            error = "DICOM palette colour image can't be converted";
            return false;
        }
        // From here on the size, sample count and format are those of the converted image, not of
        // the palette indices.
        decodedImage = &palette.GetOutput();
    }
    const gdcm::Image& image = *decodedImage;
    const unsigned* dims = image.GetDimensions();
    if (!dims) {
        error = "DICOM image without dimensions";
        return false;
    }
    frames.cols = dims[0];
    frames.rows = dims[1];
    // A two-dimensional image is one frame, and a third dimension of 0 counts as one too.
    frames.count = image.GetNumberOfDimensions() >= 3 ? std::max(1u, dims[2]) : 1u;
    const gdcm::PixelFormat& format = image.GetPixelFormat();
    frames.channels = format.GetSamplesPerPixel();
    frames.bitsAllocated = format.GetBitsAllocated();
    frames.bitsStored = format.GetBitsStored();
    frames.isSigned = format.GetPixelRepresentation() == 1;
    frames.planar = image.GetPlanarConfiguration() == 1;
    const PI::PIType photometric = image.GetPhotometricInterpretation().GetType();
    frames.monochrome1 = photometric == PI::MONOCHROME1;
    if (frames.channels != 1 && frames.channels != 3) {
        error = "DICOM images of " + std::to_string(frames.channels) + " samples a pixel are not supported";
        return false;
    }
    // Frames has no field for a colour space other than monochrome1, so uncompressed colour must
    // already be RGB. Encapsulated data passes this test whatever its photometric interpretation.
    if (frames.channels == 3 && photometric != PI::RGB && !image.GetTransferSyntax().IsEncapsulated()) {
        error = "DICOM colour images other than RGB are not supported uncompressed";
        return false;
    }
    if (frames.bitsAllocated != 8 && frames.bitsAllocated != 16 && frames.bitsAllocated != 32) {
        error = "DICOM samples of " + std::to_string(frames.bitsAllocated) + " bits are not supported";
        return false;
    }
    frames.slope = image.GetSlope();
    frames.intercept = image.GetIntercept();
    // An unusable scale is dropped whole: slope 0 would turn every sample into the intercept, so
    // slope and intercept fall back to the identity together.
    if (!std::isfinite(frames.slope) || !std::isfinite(frames.intercept) || frames.slope == 0.0) {
        frames.slope = 1.0;
        frames.intercept = 0.0;
    }
    const bool identity = frames.slope == 1.0 && frames.intercept == 0.0;
    const bool integral = frames.slope == std::floor(frames.slope) && frames.intercept == std::floor(frames.intercept);
    // The type follows from the sample width and the rescale. Unsigned 8-bit samples with slope 1
    // and intercept 0 stay UINT8; 16-bit ones with intercept -1024 become INT16; 32-bit ones with
    // whole-number scaling become INT32; a slope of 0.5 gives FLOAT at any width.
    if (frames.bitsAllocated == 8 && identity && !frames.isSigned) frames.type = PIXEL_UINT8;
    else if (integral && frames.bitsAllocated <= 16) frames.type = PIXEL_INT16;
    else if (integral) frames.type = PIXEL_INT32;
    else frames.type = PIXEL_FLOAT;

    error = CheckImageSize(frames.rows, frames.cols, frames.channels);
    if (!error.empty()) return false;
    const unsigned long long frameBytes = static_cast<unsigned long long>(frames.rows) * frames.cols *
                                          frames.channels * (frames.bitsAllocated / 8);
    if (frames.count > maxFrames) frames.count = maxFrames;
    // GDCM decodes every frame at once: the whole buffer must fit the limits.
    const unsigned long long all = frameBytes * std::max(1u, dims[2]);
    const unsigned long long allPixels = static_cast<unsigned long long>(frames.rows) * frames.cols * std::max(1u, dims[2]);
    if (allPixels > GetMaxImagePixels()) {
        error = "DICOM frames of " + std::to_string(allPixels) + " pixels in all exceed the pixel limit of " +
                std::to_string(GetMaxImagePixels()) + " (PIXMILL_MAX_IMAGE_PIXELS)";
        return false;
    }
    if (all > GetMaxAllocationBytes()) {
        error = "DICOM pixel data exceeds the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)";
        return false;
    }
    const unsigned long long length = image.GetBufferLength();
    // The buffer must hold at least the frames to be returned and at most all of them plus 64
    // bytes. For 100 frames of 512 by 512 16-bit samples and maxFrames 1, that is from 524,288 to
    // 52,428,864 bytes.
    if (length < frameBytes * frames.count || length > all + 64) {
        error = "DICOM pixel data does not match the image size";
        return false;
    }
    // GetBuffer is given no size for its destination, so this test has to come before the call.
    if (length > capacity) {
        error = "DICOM pixel data exceeds the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)";
        return false;
    }
    bool decoded = false;
    try {
        decoded = image.GetBuffer(destination);
    } catch (...) {
    }
    // Points into the caller's buffer, which Frames doesn't own. It is set even when decoding
    // failed, so read it only if the outcome is ok.
    frames.data = destination;
    if (!decoded) {
        error = "DICOM pixel data can't be decoded (truncated, or a compression GDCM does not read)";
        return false;
    }
    return true;
}

// Expects a fresh Outcome: ok is set only on success, and last, while failures just fill in the
// error text, cut to 255 characters. The instance number is stored before the pixels are tried, so
// it remains when decoding them fails.
void DecodeInChild(Bytes file, unsigned maxFrames, bool pixels, Outcome& outcome, char* destination, std::size_t capacity) {
    std::string error;
    gdcm::ImageReader reader;
    if (!Parse(file, reader, error)) {
        std::snprintf(outcome.error, sizeof outcome.error, "%s", error.c_str());
        return;
    }
    const gdcm::DataSet& dataSet = reader.GetFile().GetDataSet();
    double value = 0;
    // An instance number beyond any integer orders nothing (nor may it be converted).
    constexpr double kIntegerRange = 9.2e18;
    if (FirstNumber(dataSet, 0x0020, 0x0013, value) && std::fabs(value) < kIntegerRange) {
        outcome.hasInstance = true;
        // The conversion drops any fraction: "3.7" is stored as 3.
        outcome.instance = static_cast<long long>(value);
    }
    // Without pixels only the parse and the instance number are wanted; destination and capacity
    // go unused.
    if (!pixels) {
        outcome.ok = true;
        return;
    }
    if (!Decode(reader, outcome.frames, maxFrames, destination, capacity, error)) {
        std::snprintf(outcome.error, sizeof outcome.error, "%s", error.c_str());
        return;
    }
    // A window needs both numbers and a positive width. Centre and width may have been written
    // even when hasWindow is false.
    outcome.hasWindow = FirstNumber(dataSet, 0x0028, 0x1050, outcome.centre) &&
                        FirstNumber(dataSet, 0x0028, 0x1051, outcome.width) && outcome.width > 0;
    outcome.ok = true;
}

}  // namespace
}  // namespace pixmill::codec::dicom

// The name and parameters must stay in step with kDecoderEntryName and DecodeFunction, since a
// function looked up by name isn't type-checked. C linkage keeps the name unmangled, and default
// visibility exports it even from a build that hides symbols. The outcome pointer is dereferenced
// unchecked and must not be null.
extern "C" __attribute__((visibility("default"))) void pixmill_dicom_decode(
    const std::uint8_t* file, std::size_t size, unsigned maxFrames, bool pixels, pixmill::codec::dicom::Outcome* outcome,
    char* destination, std::size_t capacity) {
    pixmill::codec::dicom::DecodeInChild(pixmill::codec::Bytes(file, size), maxFrames, pixels, *outcome, destination,
                                         capacity);
}
