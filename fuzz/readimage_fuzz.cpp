// libFuzzer target: CImage::ReadImage, the dispatch by the first characters,
// then writing the result back in its own format.
#include "fuzz_input.h"

#include "pixmill/image.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CImage image;
    // Small images only: the writers are not what is fuzzed here.
    if (image.ReadImage(fuzzing::Input().Write(data, size)) &&
        static_cast<long long>(image.rows) * image.cols <= (1 << 16) &&
        (image.format == FORMAT_PGM || image.format == FORMAT_PPM || image.format == FORMAT_BMP))
        image.WriteImage(fuzzing::Input().Scratch().c_str());
    return 0;
}
