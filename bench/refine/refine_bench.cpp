// refine_bench: time and peak memory of one refinement of a large picture.
//
//   refine_bench IMAGE SEEDS COMPANION [--band N] [--rounds N] [--mask FILE]
//
// Runs the region cut through the cut session, then the refinement with the
// given band (default: the library's), and prints the stage times, the
// process's peak resident memory, and the refinement's own peak: what it
// added to the memory resident when it started. Threads: PIXMILL_THREADS.

#include "cut_refinement.h"
#include "cut_session.h"
#include "framework/message.h"
#include "myimage.h"
#include "pixmill/settings.h"
#include "seed_input.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double PeakGiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);  // ru_maxrss is in KiB
}

// A field of /proc/self/status in GiB ("VmRSS", "VmHWM"); -1 where missing.
double StatusGiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / (1024.0 * 1024.0);
    return -1.0;
}

// Starts the peak resident memory (VmHWM) afresh from the resident memory now.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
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
    const bool ownPeak = ResetPeak();
    const double residentGiB = StatusGiB("VmRSS");
    start = Clock::now();
    RefineCutResult(image, seeds, result, settings);
    const double refineSeconds = Since(start);
    const double refinePeakGiB = StatusGiB("VmHWM");
    std::printf("%d x %d pixels, band %d, %d thread(s): region cut %.2f s, refinement %.2f s; peak memory %.2f GiB "
                "(%.2f GiB before the refinement)",
                image.width, image.height, settings.band, GetThreadCount(), regionSeconds, refineSeconds, PeakGiB(),
                beforeGiB);
    if (ownPeak && residentGiB >= 0 && refinePeakGiB >= 0)
        std::printf("; the refinement's own peak %.2f GiB above the %.2f GiB resident", refinePeakGiB - residentGiB,
                    residentGiB);
    std::printf("\n");
    if (!maskFile.empty() && !WriteCutMask(result, maskFile, error)) {
        std::fprintf(stderr, "refine_bench: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
