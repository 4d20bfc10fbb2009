// libFuzzer target: a label array as the Python binding hands it to the engine
// (any int32 values, the array of the picture's size). The first two bytes
// give the rows and columns (1 to 32), the rest the labels, four bytes each
// (missing ones are 0), then a few seed points.
#include "engine_fixture.h"
#include "fuzz_input.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input();
    if (size < 2) return 0;
    const int rows = 1 + data[0] % 32;
    const int cols = 1 + data[1] % 32;
    data += 2;
    size -= 2;
    const std::size_t count = static_cast<std::size_t>(rows) * cols;
    std::vector<std::int32_t> labels(count, 0);
    const std::size_t labelBytes = std::min(size, count * sizeof(std::int32_t));
    std::memcpy(labels.data(), data, labelBytes);
    data += labelBytes;
    size -= labelBytes;

    const MyImage picture = fuzzing::Picture(rows, cols);
    std::string error;
    auto session = CutSession::FromLabels(picture, labels, error);
    if (!session) return 0;
    CutSeeds seeds = fuzzing::CornerSeeds(rows, cols);
    // Points of any value: outside ones are to be ignored.
    for (; size >= 5; data += 5, size -= 5) {
        const Point p{static_cast<std::int8_t>(data[0]) * 256 + data[1], static_cast<std::int8_t>(data[2]) * 256 + data[3]};
        (data[4] & 1 ? seeds.object : seeds.background).push_back(p);
    }
    session->Cut(seeds);
    return 0;
}
