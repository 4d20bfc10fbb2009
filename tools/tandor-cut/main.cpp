// tandor-cut: the GraphCut command of Tandor without a window.

#include "batch.h"
#include "companion_names.h"
#include "cut_refinement.h"
#include "cut_session.h"
#include "framework/last_error.h"
#include "framework/message.h"
#include "myimage.h"
#include "pixmill/pages.h"
#include "pixmill/settings.h"
#include "seed_input.h"
#include "slic.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <malloc.h>
#include <new>
#include <stdexcept>
#include <unistd.h>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

constexpr const char* PROGRAM = "tandor-cut";
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE =
    "Usage: tandor-cut IMAGE SEEDS [OPTION]...\n"
    "  or:  tandor-cut --batch LIST [--jobs N] [OPTION]...\n"
    "\n"
    "Segments IMAGE into object and background with Tandor's region graph cut and\n"
    "writes the result: object regions in the image's colours, everything else white.\n"
    "\n"
    "  IMAGE                 the image (PNG, JPEG, TIFF, DICOM, PGM/PPM, BMP, or any format\n"
    "                        Pixmill reads)\n"
    "  SEEDS                 a scribble image of IMAGE's size: pixels of exactly (255, 0, 0)\n"
    "                        are object seeds, (0, 255, 0) background seeds; or a seed list,\n"
    "                        a file ending in .txt with lines \"x y label\" (1 object, 2 background)\n"
    "  -o, --output OUT      the result file, its format by its extension: .bmp, .png, .ppm,\n"
    "                        .tif, .jpg, or .pgm for a grey image (default: Tandor.bmp in the\n"
    "                        current directory)\n"
    "  --presegmented FILE   the over-segmentation, every region in one uniform colour\n"
    "                        (default: IMAGE's name up to its first '.', then \"_s.bmp\"; when\n"
    "                        that file does not exist, superpixels are made in memory)\n"
    "  --regions N           the number of superpixels made in memory (default: one per\n"
    "                        500 pixels, as tandor-presegment makes them)\n"
    "  --mask FILE           also write the mask, 255 object and 0 background (.png, .pgm,\n"
    "                        .bmp, .tif)\n"
    "  --cutout FILE         also write the object's pixels with alpha 0 elsewhere (.png)\n"
    "  --refine              refine the region cut to the pixel: the result, mask and cut-out\n"
    "                        follow the object's own boundary\n"
    "  --threads N           threads of one cut (default: every core; 0 is every core);\n"
    "                        the result is the same for any number\n"
    "  --literal             build and solve a fresh graph in every pass, the slow\n"
    "                        reference way (the result is the same)\n"
    "  --times               print the time of every stage on stderr\n"
    "  --verbose             print the engine's trace lines on stderr\n"
    "  --batch LIST          run every case of LIST in one process (see below)\n"
    "  --jobs N              cuts run at once by --batch (default: every core)\n"
    "  -h, --help            show this help\n"
    "  --version             show the version\n"
    "\n"
    "\n"
    "LIST is a tab-separated file, or - for standard input, with one case a line:\n"
    "IMAGE, SEEDS, OUT and optionally the pre-segmented FILE. Every case is cut as a\n"
    "single run would cut it; one line per case is printed in the order of LIST.\n"
    "\n"
    "Exit status: 0 on success, 1 when the cut fails (with --batch: when any case\n"
    "fails), 2 on a usage error.\n";

struct Options {
    std::string image;
    std::string seeds;
    std::string output = "Tandor.bmp";
    std::string presegmented;
    bool presegmentedNamed = false;
    int regions = 0;  // 0: the default count
    std::string mask;
    std::string cutout;
    int threads = -1;  // -1: every core (a batch: as it decides)
    bool times = false;
    bool verbose = false;
    bool literal = false;
    bool refine = false;
    BatchOptions batch;
};

void Error(const std::string& text) { std::fprintf(stderr, "%s: %s\n", PROGRAM, text.c_str()); }

// Message boxes become one line on stderr.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string squeezed;
    for (char c : text)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
    return squeezed;
}

// Returns -1 to go on, else the exit status.
int ParseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                Error(std::string("option ") + name + " needs a value (see --help)");
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("tandor-cut " TANDOR_VERSION);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            const char* v = value(arg.c_str());
            if (!v) return EXIT_USAGE;
            options.output = v;
        } else if (arg == "--presegmented") {
            const char* v = value("--presegmented");
            if (!v) return EXIT_USAGE;
            options.presegmented = v;
            options.presegmentedNamed = true;
        } else if (arg == "--regions") {
            const char* v = value("--regions");
            if (!v) return EXIT_USAGE;
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || errno != 0 || n < 1 || n > 100000000) {
                Error(std::string("the number of regions must be a whole number from 1 to 100000000, not \"") + v + "\"");
                return EXIT_USAGE;
            }
            options.regions = static_cast<int>(n);
        } else if (arg == "--threads") {
            const char* v = value("--threads");
            if (!v) return EXIT_USAGE;
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || errno != 0 || n < 0 || n > 1024) {
                Error(std::string("--threads needs a whole number from 0 (every core) to 1024, not \"") + v + "\"");
                return EXIT_USAGE;
            }
            options.threads = static_cast<int>(n);
        } else if (arg == "--mask" || arg == "--cutout") {
            const char* v = value(arg.c_str());
            if (!v) return EXIT_USAGE;
            (arg == "--mask" ? options.mask : options.cutout) = v;
        } else if (arg == "--batch") {
            const char* v = value("--batch");
            if (!v) return EXIT_USAGE;
            options.batch.list = v;
        } else if (arg == "--jobs") {
            const char* v = value("--jobs");
            if (!v) return EXIT_USAGE;
            char* end = nullptr;
            const long jobs = std::strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || jobs < 1 || jobs > 4096) {
                Error(std::string("--jobs needs a whole number from 1 to 4096, not \"") + v + "\"");
                return EXIT_USAGE;
            }
            options.batch.jobs = static_cast<int>(jobs);
        } else if (arg == "--literal") {
            options.literal = true;
        } else if (arg == "--refine") {
            options.refine = true;
        } else if (arg == "--times") {
            options.times = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            Error("unknown option " + arg + " (see --help)");
            return EXIT_USAGE;
        } else {
            positional.push_back(arg);
        }
    }
    if (!options.batch.list.empty()) {
        if (!positional.empty()) {
            Error("--batch takes its cases from LIST, not from arguments (see --help)");
            return EXIT_USAGE;
        }
        options.batch.literal = options.literal;
        options.batch.refine = options.refine;
        options.batch.regions = options.regions;
        return -1;
    }
    if (options.batch.jobs > 0) {
        Error("--jobs goes with --batch (see --help)");
        return EXIT_USAGE;
    }
    if (positional.size() != 2) {
        Error(positional.size() < 2 ? "IMAGE and SEEDS are needed (see --help)"
                                    : "too many arguments (see --help)");
        return EXIT_USAGE;
    }
    options.image = positional[0];
    options.seeds = positional[1];
    if (options.presegmented.empty()) options.presegmented = CompanionNames::For(options.image).segmentedImageName;
    if (options.output.empty()) {
        Error("the output name is empty");
        return EXIT_USAGE;
    }
    // Names that no writer takes are refused before any work.
    if (!IsResultFormat(OutputFormatFor(options.output))) {
        Error(ResultFormatRefusal(options.output));
        return EXIT_USAGE;
    }
    if (!options.mask.empty() && !IsMaskFormat(OutputFormatFor(options.mask))) {
        Error("the mask is written as .png, .pgm, .bmp or .tif, not " + options.mask);
        return EXIT_USAGE;
    }
    if (!options.cutout.empty() && OutputFormatFor(options.cutout) != FORMAT_PNG) {
        Error("the cut-out is written as a PNG with alpha (.png), not " + options.cutout);
        return EXIT_USAGE;
    }
    return -1;
}

bool WritesToStandardOutput(const std::string& path) {
    struct stat out{}, named{};
    return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &named) == 0 && out.st_dev == named.st_dev &&
           out.st_ino == named.st_ino;
}

// Whether the named outputs (empty names aside) are separate files, each a
// regular file or not there yet: saved at once, none can land on another's
// name or mix its bytes with another's on a pipe or a terminal.
bool SeparateFiles(const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> seen;
    std::vector<std::pair<dev_t, ino_t>> files;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        std::error_code failed;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(path, failed);
        if (failed) return false;
        struct stat named{};
        if (stat(path.c_str(), &named) == 0) {
            if (!S_ISREG(named.st_mode)) return false;
            files.emplace_back(named.st_dev, named.st_ino);
        } else if (errno != ENOENT) {
            return false;
        }
        seen.push_back(std::move(resolved));
    }
    const auto distinct = [](auto list) {
        std::sort(list.begin(), list.end());
        return std::adjacent_find(list.begin(), list.end()) == list.end();
    };
    return distinct(seen) && distinct(files);
}

class StageClock {
public:
    explicit StageClock(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}
    void Lap(const char* stage) {
        const auto now = std::chrono::steady_clock::now();
        if (enabled_)
            std::fprintf(stderr, "%s: %-20s %8.3f s\n", PROGRAM, stage,
                         std::chrono::duration<double>(now - start_).count());
        start_ = now;
    }

private:
    bool enabled_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

static int Cut(int argc, char** argv) {
    Options options;
    if (const int status = ParseArguments(argc, argv, options); status >= 0) return status;
    // One cut uses every core unless told otherwise; the result is the same.
    if (options.threads >= 0) SetThreadCount(options.threads);
    if (!options.batch.list.empty()) return RunBatch(options.batch);
    if (options.threads < 0) SetThreadCount(0);
    // One run lets go of its large blocks stage by stage (the scribble, the
    // companion, the histograms) while the next stage asks for as much again.
    // Kept in the heap, a block freed is the next one's pages, already given:
    // fresh pages cost a fault each, and handing them back costs as much again.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());

    fw::SetMessageHook([](const std::string& text, fw::Buttons, fw::Icon) {
        Error(OneLine(text));
        return fw::IDOK;
    });
    fw::SetTraceHook([verbose = options.verbose](const std::string& text) {
        if (verbose) Error(OneLine(text));
    });

    StageClock clock(options.times);
    MyImage image;
    fw::SetLastError(0);
    if (image.Read(options.image) == 0) {
        const bool memory = fw::GetLastError() == ENOMEM;
        fw::MessageBox("Can't open image " + options.image + (memory ? ": out of memory" : " \n(it might be a type problem)"),
                       fw::Buttons::Ok, fw::Icon::Error);
        return EXIT_FAILED;
    }
    if (image.width <= 0 || image.height <= 0) {
        Error("the image " + options.image + " has no pixels");
        return EXIT_FAILED;
    }
    clock.Lap("read image");

    CutSeeds seeds;
    if (const std::string problem = AddSeedsFromFile(options.seeds, image, seeds); !problem.empty()) {
        Error(problem);
        return EXIT_FAILED;
    }
    if (seeds.object.empty() && seeds.background.empty())
        Error("warning: " + options.seeds + " holds no seed; the whole result is white");
    clock.Lap("read seeds");

    // A companion file that exists always wins; without one the regions are
    // made in memory, as tandor-presegment would make them.
    std::string error;
    std::unique_ptr<CutSession> session;
    if (options.presegmentedNamed || std::filesystem::exists(options.presegmented)) {
        session = CutSession::FromCompanionFile(image, options.presegmented, error);
    } else {
        const long long pixels = static_cast<long long>(image.width) * image.height;
        const int regions = options.regions > 0 ? options.regions : DefaultRegionCount(pixels);
        session = CutSession::FromSuperpixels(image, regions, error);
        if (session)
            Error("no pre-segmented image " + options.presegmented + "; made " +
                  std::to_string(session->RegionCount()) + " regions with SLIC in memory");
    }
    if (!session) {
        Error(OneLine(error));
        return EXIT_FAILED;
    }
    clock.Lap("regions");

    CutOptions cutOptions;
    cutOptions.smoothnessWeight = 20;
    cutOptions.strategy = options.literal ? PassStrategy::Literal : PassStrategy::Incremental;
    CutResult result = session->Cut(seeds, {}, cutOptions);
    session.reset();  // its regions are not needed for writing
    clock.Lap("cut");
    if (options.refine) {
        refine::RefineSettings refineSettings;
        // Large pictures take seconds per round: say where it is on a terminal.
        constexpr long long PROGRESS_PIXELS = 4'000'000;
        if (static_cast<long long>(image.width) * image.height >= PROGRESS_PIXELS && isatty(STDERR_FILENO))
            refineSettings.progress = [](int round, int rounds) {
                std::fprintf(stderr, "%s: refining, round %d of %d done\n", PROGRAM, round, rounds);
            };
        try {
            RefineCutResult(image, seeds, result, refineSettings);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& problem) {
            Error(std::string("can't refine the cut: ") + problem.what());
            return EXIT_FAILED;
        }
        clock.Lap("refine");
    }

    // The result last: it is painted into the image, which the cut-out reads.
    // A save waits mostly on the disk (its sync, the rename), so the mask is
    // saved beside the other two when all are separate files.
    const bool maskBeside = !options.mask.empty() && SeparateFiles({options.mask, options.cutout, options.output});
    std::future<std::string> maskSaved;
    if (maskBeside)
        maskSaved = std::async(std::launch::async, [&result, &path = options.mask] {
            std::string problem;
            return WriteCutMask(result, path, problem) ? std::string() : problem;
        });
    else if (!options.mask.empty() && !WriteCutMask(result, options.mask, error)) {
        Error(OneLine(error));
        return EXIT_FAILED;
    }
    const bool written = (options.cutout.empty() || WriteCutout(image, result, options.cutout, error)) &&
                         WriteCutResultOver(image, result, options.output, error);
    if (maskBeside) {
        const std::string maskProblem = maskSaved.get();
        if (!maskProblem.empty()) {
            Error(OneLine(maskProblem));
            return EXIT_FAILED;
        }
    }
    if (!written) {
        Error(OneLine(error));
        return EXIT_FAILED;
    }
    clock.Lap("write");
    // The summary must not land in the result when the result goes to standard output.
    std::FILE* summary = WritesToStandardOutput(options.output) ? stderr : stdout;
    std::fprintf(summary, "%s: %d regions, %d object regions\n", options.output.c_str(), result.regionCount,
                 result.objectRegionCount);
    // Everything is written and the samples are not read again: their pages
    // go on the threads now rather than one by one as the process ends.
    pixmill::ReturnPages(image.data[0], static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.RowLength()) * sizeof(float));
    return 0;
}

int main(int argc, char** argv) {
    try {
        return Cut(argc, argv);
    } catch (const std::bad_alloc&) {
        Error("not enough memory for this image and its regions");
        return EXIT_FAILED;
    }
}
