// libFuzzer target: ReadImageInfo on PNG files (libpng and our glue), alpha asked for.
#include "codec_fuzz.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs that lost the signature go to other readers: not what is fuzzed here.
    if (!(size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)) return 0;
    fuzzing::ReadCodecInput(data, size, fuzzing::Stack::No);
    return 0;
}
