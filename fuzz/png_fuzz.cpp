// libFuzzer target: ReadImageInfo on PNG files (libpng and our glue), alpha asked for.
#include "fuzz_input.h"

#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"
#include "pixmill/volume.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs that lost the signature go to other readers: not what is fuzzed here.
    if (!(size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)) return 0;
    // Small limits keep each run fast; the refusal path is what they exercise.
    SetMaxImagePixels(1 << 22);
    SetMaxFramePixels(1 << 22);
    SetMaxAllocationBytes(256ull << 20);
    const char* path = fuzzing::Input().Write(data, size);
    CImage image;
    ImageFileInfo info;
    ReadImageInfo(image, path, info, true);
    return 0;
}
