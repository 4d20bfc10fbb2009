// libFuzzer target: the companion (pre-segmented) image as the engine reads it.
// The bytes are a companion file for a fixed 16 x 12 picture (sizes that
// differ are refused), and, when they read as a small picture of any size,
// also the companion of a picture of that size (grey or colour): both the cut session and the
// GraphCut command's stages turn it into regions and cut them.
#include "engine_fixture.h"
#include "fuzz_input.h"

#include "segmentation.h"

#include <string>
#include <unistd.h>

namespace {

constexpr int kRows = 12;
constexpr int kCols = 16;
constexpr long long kMaxCompanionPixels = 4096;

void CutWithStages(MyImage& image, const std::string& companion) {
    Segmentation engine(&image);
    const CutSeeds seeds = fuzzing::CornerSeeds(image.height, image.width);
    for (const Point& p : seeds.object) engine.AddSeed(p, SEED_OBJECT);
    for (const Point& p : seeds.background) engine.AddSeed(p, SEED_BACKGROUND);
    if (!engine.OpenSegmentedImage(companion)) return;
    engine.ExtractRegions();
    engine.PrepareSeedMap();
    engine.RunGraphCut();  // writes Tandor.bmp in the private folder
    engine.ReleaseRegions();
    engine.ReleaseSeedMap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::Input();
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/pixmill-companion-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::Input().Write(data, size);
    static const MyImage fixed = fuzzing::Picture(kRows, kCols);
    std::string error;
    if (auto session = CutSession::FromCompanionFile(fixed, path, error)) session->Cut(fuzzing::CornerSeeds(kRows, kCols));

    MyImage companion;
    if (companion.Read(path) == 0 || companion.width <= 0 || companion.height <= 0 ||
        static_cast<long long>(companion.width) * companion.height > kMaxCompanionPixels)
        return 0;
    // A grey picture goes with a colour companion too.
    MyImage picture = fuzzing::Picture(companion.height, companion.width,
                                       size % 2 ? fuzzing::Colour::Grey : fuzzing::Colour::Rgb);
    if (auto session = CutSession::FromSegmentedImage(picture, companion, error)) {
        session->Cut(fuzzing::CornerSeeds(picture.height, picture.width));
        session->WriteCompanion(fuzzing::Input().Scratch(), error);
    }
    CutWithStages(picture, path);
    return 0;
}
