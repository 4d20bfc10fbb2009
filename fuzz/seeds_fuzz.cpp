// libFuzzer target: tandor-cut's seed files for a fixed 16 x 12 picture, the
// bytes read both as a seed list ("x y label" lines) and as a scribble
// picture; the seeds read are then cut.
#include "engine_fixture.h"
#include "fuzz_input.h"

#include "seed_input.h"

#include <cstdio>
#include <string>

namespace {

constexpr int kRows = 12;
constexpr int kCols = 16;

std::string Copy(const std::uint8_t* data, std::size_t size, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MyImage picture = fuzzing::Picture(kRows, kCols);
    static const std::unique_ptr<CutSession> session = [] {
        std::vector<std::int32_t> labels(kRows * kCols);
        for (int i = 0; i < kRows * kCols; ++i) labels[static_cast<std::size_t>(i)] = (i % kCols) / 4 + 4 * (i / kCols / 3);
        std::string error;
        return CutSession::FromLabels(picture, labels, error);
    }();
    const std::string scratch = fuzzing::Input().Scratch();
    for (const char* suffix : {".txt", ".img"}) {
        const std::string path = Copy(data, size, scratch + suffix);
        CutSeeds seeds;
        if (AddSeedsFromFile(path, picture, seeds).empty()) session->Cut(seeds);
        std::remove(path.c_str());
    }
    return 0;
}
