// libFuzzer target: ReadImageInfo on TIFF files, the first page and every page as a volume.
#include "codec_fuzz.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs that lost the signature go to other readers: not what is fuzzed here.
    if (!(size >= 4 && (std::memcmp(data, "II", 2) == 0 || std::memcmp(data, "MM", 2) == 0))) return 0;
    fuzzing::ReadCodecInput(data, size, fuzzing::Stack::Yes);
    return 0;
}
