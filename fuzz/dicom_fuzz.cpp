// libFuzzer target: ReadImageInfo on DICOM files, the first frame and every frame as a volume.
#include "codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ReadCodecInput(data, size, fuzzing::Stack::Yes);
    return 0;
}
