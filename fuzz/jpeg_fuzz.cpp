// libFuzzer target: ReadImageInfo on JPEG files (libjpeg-turbo and our glue).
#include "fuzz_input.h"

#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"
#include "pixmill/volume.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs that lost the signature go to other readers: not what is fuzzed here.
    if (!(size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)) return 0;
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
