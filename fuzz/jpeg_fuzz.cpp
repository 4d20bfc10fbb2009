// libFuzzer target: ReadImageInfo on JPEG files (libjpeg-turbo and our glue).
#include "codec_fuzz.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs that lost the signature go to other readers: not what is fuzzed here.
    if (!(size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)) return 0;
    fuzzing::ReadCodecInput(data, size, fuzzing::Stack::No);
    return 0;
}
