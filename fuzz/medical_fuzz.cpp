// libFuzzer target: read_medical_image on arbitrary bytes.
#include "fuzz_input.h"

#include "kestrel/kestrel.h"
#include "pixmill/files.h"

// Passes the bytes to the reader through a temporary file, then releases the returned samples
// without examining them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int rows = 0, cols = 0;
    float** samples = read_medical_image(fuzzing::Input().Write(data, size), &rows, &cols);
    free_2D_float_array(samples);
    return 0;
}
