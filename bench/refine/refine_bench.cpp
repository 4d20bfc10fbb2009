// refine_bench: time and peak memory of one refinement of a large picture.
//
//   refine_bench IMAGE SEEDS COMPANION [--band N] [--rounds N] [--mask FILE]
//
// Runs the region cut through the cut session, then the refinement with the
// given band (default: the library's), and prints the stage times and the
// process's peak resident memory. Threads: PIXMILL_THREADS.

#include "cut_refinement.h"
#include "cut_session.h"
#include "framework/message.h"
#include "myimage.h"
#include "seed_input.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double PeakGiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);  // ru_maxrss is in KiB
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: refine_bench IMAGE SEEDS COMPANION [--band N] [--rounds N] [--mask FILE]\n");
        return 2;
    }
    refine::RefineSettings settings;
    std::string maskFile;
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--band") settings.band = std::atoi(argv[i + 1]);
        else if (option == "--rounds") settings.rounds = std::atoi(argv[i + 1]);
        else if (option == "--mask") maskFile = argv[i + 1];
    }
    fw::SetMessageHook([](const std::string& text, fw::Buttons, fw::Icon) {
        std::fprintf(stderr, "refine_bench: %s\n", text.c_str());
        return fw::IDOK;
    });
    MyImage image;
    if (!image.Read(argv[1])) return 1;
    CutSeeds seeds;
    if (const std::string problem = AddSeedsFromFile(argv[2], image, seeds); !problem.empty()) {
        std::fprintf(stderr, "refine_bench: %s\n", problem.c_str());
        return 1;
    }
    std::string error;
    auto start = Clock::now();
    const auto session = CutSession::FromCompanionFile(image, argv[3], error);
    if (!session) {
        std::fprintf(stderr, "refine_bench: %s\n", error.c_str());
        return 1;
    }
    CutResult result = session->Cut(seeds);
    const double regionSeconds = Since(start);
    const double beforeGiB = PeakGiB();
    start = Clock::now();
    RefineCutResult(image, seeds, result, settings);
    const double refineSeconds = Since(start);
    std::printf("%d x %d pixels, band %d: region cut %.2f s, refinement %.2f s; peak memory %.2f GiB "
                "(%.2f GiB before the refinement)\n",
                image.width, image.height, settings.band, regionSeconds, refineSeconds, PeakGiB(), beforeGiB);
    if (!maskFile.empty() && !WriteCutMask(result, maskFile, error)) {
        std::fprintf(stderr, "refine_bench: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
