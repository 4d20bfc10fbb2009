// refine_cut: the region cut and its pixel refinement in one process, for the
// quality benchmark. Writes both masks as 0/255 PGM files and prints the time
// of each stage.
//
//   refine_cut IMAGE SEEDS COMPANION EXACT.pgm REFINED.pgm [--threads N] [--rounds N] [--smoothness W]
//              [--components K]

#include "boundary_refiner.h"
#include "framework/message.h"
#include "myimage.h"
#include "pixmill/settings.h"
#include "seed_input.h"
#include "segmentation.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The mask is row by row and must hold rows x cols entries; any value but 0 becomes 255. The index
// is widened before the multiplication so that large images do not overflow int.
bool WriteMask(const std::string& path, const std::vector<std::uint8_t>& mask, int rows, int cols) {
    CImage out(rows, cols, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) out.data[y][x] = mask[static_cast<std::size_t>(y) * cols + x] ? 255.0f : 0.0f;
    return out.WriteImage(path.c_str()) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: refine_cut IMAGE SEEDS COMPANION EXACT.pgm REFINED.pgm [--threads N] [--rounds N] [--smoothness W] [--components K]\n");
        return 2;
    }
    refine::RefineSettings settings;
    // Options come in pairs after the five paths. A last option without a value is ignored, and an
    // unknown one is skipped together with its value.
    for (int i = 6; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--threads") SetThreadCount(std::atoi(argv[i + 1]));
        else if (option == "--rounds") settings.rounds = std::atoi(argv[i + 1]);
        else if (option == "--smoothness") settings.smoothness = std::atof(argv[i + 1]);
        else if (option == "--components") settings.components = std::atoi(argv[i + 1]);
    }
    // Messages go to stderr and are answered with OK at once, which leaves stdout to the line of
    // times.
    fw::SetMessageHook([](const std::string& text, fw::Buttons, fw::Icon) {
        std::fprintf(stderr, "refine_cut: %s\n", text.c_str());
        return fw::IDOK;
    });
    // The first time covers reading the image, seeds and companion as well as the cut and the
    // building of the label map.
    const auto start = Clock::now();
    MyImage image;
    if (!image.Read(argv[1])) return 1;
    Segmentation engine(&image);
    // An empty string means the seeds were added; any other text is the reason they were not.
    if (const std::string problem = AddSeedsFromFile(argv[2], engine); !problem.empty()) {
        std::fprintf(stderr, "refine_cut: %s\n", problem.c_str());
        return 1;
    }
    // The exact mask's path with another extension: out/exact.pgm gives out/exact.bmp. That path
    // is deleted after the cut, so it must not name a file worth keeping.
    const std::filesystem::path scratch = std::filesystem::path(argv[4]).replace_extension(".bmp");
    engine.resultFileName = scratch.string();
    if (!engine.OpenSegmentedImage(argv[3])) return 1;
    engine.ExtractRegions();
    engine.PrepareSeedMap();
    engine.RunGraphCut();
    const int rows = image.rows, cols = image.cols;
    // Both maps start at 0, so only object regions and seed pixels need writing below.
    std::vector<std::uint8_t> labels(static_cast<std::size_t>(rows) * cols), seeds(labels.size(), 0);
    // The region map is gone after the cut; the regions' pixel lists stay until ReleaseRegions.
    for (std::uint32_t d = 1; d <= engine.regionIds.GetCount(); ++d)
        if (engine.regionState[d] == REGION_OBJECT)
            for (const Point& p : *engine.regions.Get(d)) labels[static_cast<std::size_t>(p.y) * cols + p.x] = 1;
    // Background seeds are written second, so a pixel in both lists ends up as background.
    for (const Point& p : engine.objectSeeds) seeds[static_cast<std::size_t>(p.y) * cols + p.x] = refine::SEED_MAP_OBJECT;
    for (const Point& p : engine.backgroundSeeds)
        seeds[static_cast<std::size_t>(p.y) * cols + p.x] = refine::SEED_MAP_BACKGROUND;
    // Only now may the regions go: the label loop above reads their pixel lists. The refinement
    // works from the copies in labels and seeds.
    engine.ReleaseRegions();
    engine.ReleaseSeedMap();
    std::filesystem::remove(scratch);
    const double exactSeconds = Seconds(start);

    const auto refineStart = Clock::now();
    const std::vector<std::uint8_t> refined = refine::RefineBoundary(image, labels, seeds, settings);
    const double refineSeconds = Seconds(refineStart);
    // Writing the masks falls outside both times. If the first one fails, the second is not
    // attempted.
    if (!WriteMask(argv[4], labels, rows, cols) || !WriteMask(argv[5], refined, rows, cols)) return 1;
    std::printf("exact %.4f refine %.4f\n", exactSeconds, refineSeconds);
    return 0;
}
