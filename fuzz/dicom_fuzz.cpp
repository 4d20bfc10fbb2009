// libFuzzer target: ReadImageInfo on DICOM files, the first frame and every frame as a volume.
#include "fuzz_input.h"

#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"
#include "pixmill/volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small limits keep each run fast; the refusal path is what they exercise.
    SetMaxImagePixels(1 << 22);
    SetMaxFramePixels(1 << 22);
    SetMaxAllocationBytes(256ull << 20);
    const char* path = fuzzing::Input().Write(data, size);
    CImage image;
    ImageFileInfo info;
    ReadImageInfo(image, path, info, true);
    CVolume volume;
    volume.ReadImageStack(path);
    return 0;
}
