#pragma once
// Shared by the codec fuzz targets: one input read with its file info (and
// alpha), and, for formats that hold several pictures, read as a volume too.

#include "fuzz_input.h"

#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"
#include "pixmill/volume.h"

#include <cstddef>
#include <cstdint>

namespace fuzzing {

enum class Stack { No, Yes };

inline void ReadCodecInput(const std::uint8_t* data, std::size_t size, Stack stack) {
    // Small limits keep each run fast; the refusal path is what they exercise.
    SetMaxImagePixels(1 << 22);
    SetMaxFramePixels(1 << 22);
    SetMaxAllocationBytes(256ull << 20);
    const char* path = Input().Write(data, size);
    CImage image;
    ImageFileInfo info;
    ReadImageInfo(image, path, info, true);
    if (stack == Stack::Yes) {
        CVolume volume;
        volume.ReadImageStack(path);
    }
}

}  // namespace fuzzing
