#pragma once
// The boundary between the DICOM reader and its GDCM decoder. GDCM lives in a
// module of its own, libpixmill-dicom-decode.so, loaded the first time a
// DICOM file is read: loading GDCM builds its whole data dictionary, which
// would otherwise cost every program that links the library at start-up.

#include "pixmill/image.h"

#include <cstddef>
#include <cstdint>

namespace pixmill::codec::dicom {

struct Frames {
    unsigned rows = 0, cols = 0, count = 1;
    int channels = 1;
    int bitsAllocated = 0, bitsStored = 0;
    bool isSigned = false, planar = false, monochrome1 = false;
    double slope = 1.0, intercept = 0.0;
    int type = PIXEL_UINT8;
    const char* data = nullptr;  // the decoded frames, back to back
};

// What the decoder found, written by the child process that runs it.
struct Outcome {
    bool ok = false;
    char error[256] = {};
    Frames frames;
    bool hasWindow = false;
    double centre = 0, width = 0;
    bool hasInstance = false;
    long long instance = 0;
};

inline constexpr const char* kDecoderModuleName = "libpixmill-dicom-decode.so";
inline constexpr const char* kDecoderEntryName = "pixmill_dicom_decode";
// extern "C" void pixmill_dicom_decode(const std::uint8_t* file, std::size_t size, unsigned maxFrames,
//                                      bool pixels, Outcome* outcome, char* destination, std::size_t capacity)
using DecodeFunction = void (*)(const std::uint8_t* file, std::size_t size, unsigned maxFrames, bool pixels,
                                Outcome* outcome, char* destination, std::size_t capacity);

}  // namespace pixmill::codec::dicom
