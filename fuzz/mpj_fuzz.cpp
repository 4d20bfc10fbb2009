// libFuzzer target: read_mpj_image on arbitrary bytes, and a write-back of what it reads.
#include "fuzz_input.h"

#include "kestrel/kestrel.h"
#include "pixmill/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int rows = 0, cols = 0, color = 0, type = 0;
    float** samples = read_mpj_image(fuzzing::Input().Write(data, size), &rows, &cols, &color, &type);
    if (samples) write_mpj_image(samples, fuzzing::Input().Scratch().c_str(), rows, cols, color, type);
    free_2D_float_array(samples);
    return 0;
}
