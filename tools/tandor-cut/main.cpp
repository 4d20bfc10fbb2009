// tandor-cut: the GraphCut command of Tandor without a window.

#include "batch.h"
#include "companion_names.h"
#include "framework/message.h"
#include "myimage.h"
#include "seed_input.h"
#include "segmentation.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char* PROGRAM = "tandor-cut";
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE =
    "Usage: tandor-cut IMAGE SEEDS [-o OUT] [--presegmented FILE] [--literal] [--times] [--verbose]\n"
    "       tandor-cut --batch LIST [--jobs N]\n"
    "\n"
    "Segments IMAGE into object and background with Tandor's region graph cut and\n"
    "writes the result as a colour BMP: object regions in the image's colours,\n"
    "everything else white.\n"
    "\n"
    "  IMAGE                 the image (binary PGM or PPM, BMP, or any format Pixmill reads)\n"
    "  SEEDS                 a scribble image of IMAGE's size: pixels of exactly (255, 0, 0)\n"
    "                        are object seeds, (0, 255, 0) background seeds; or a seed list,\n"
    "                        a file ending in .txt with lines \"x y label\" (1 object, 2 background)\n"
    "  -o, --output OUT      the result file, a colour BMP (default: Tandor.bmp in the\n"
    "                        current directory)\n"
    "  --presegmented FILE   the over-segmentation, every region in one uniform colour\n"
    "                        (default: IMAGE's name up to its first '.', then \"_s.bmp\";\n"
    "                        tandor-presegment makes one)\n"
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
    bool times = false;
    bool verbose = false;
    bool literal = false;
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
    return -1;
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
    if (!options.batch.list.empty()) return RunBatch(options.batch);

    fw::SetMessageHook([](const std::string& text, fw::Buttons, fw::Icon) {
        Error(OneLine(text));
        return fw::IDOK;
    });
    fw::SetTraceHook([verbose = options.verbose](const std::string& text) {
        if (verbose) Error(OneLine(text));
    });

    StageClock clock(options.times);
    MyImage image;
    if (image.Read(options.image) == 0) {
        fw::MessageBox("Can't open image " + options.image + " \n(it might be a type problem)", fw::Buttons::Ok,
                       fw::Icon::Error);
        return EXIT_FAILED;
    }
    if (image.width <= 0 || image.height <= 0) {
        Error("the image " + options.image + " has no pixels");
        return EXIT_FAILED;
    }
    clock.Lap("read image");

    Segmentation engine(&image);
    if (const std::string problem = AddSeedsFromFile(options.seeds, engine); !problem.empty()) {
        Error(problem);
        return EXIT_FAILED;
    }
    if (engine.objectSeeds.IsEmpty() && engine.backgroundSeeds.IsEmpty())
        Error("warning: " + options.seeds + " holds no seed; the whole result is white");
    clock.Lap("read seeds");

    engine.resultFileName = options.output;
    engine.smoothnessWeight = 20;
    engine.passStrategy = options.literal ? PassStrategy::Literal : PassStrategy::Incremental;
    if (!engine.OpenSegmentedImage(options.presegmented)) return EXIT_FAILED;
    clock.Lap("OpenSegmentedImage");
    engine.ExtractRegions();
    clock.Lap("ExtractRegions");
    engine.PrepareSeedMap();
    clock.Lap("PrepareSeedMap");
    engine.RunGraphCut();
    clock.Lap("RunGraphCut");
    const auto regionCount = engine.regionIds.GetCount();
    std::size_t objectCount = 0;
    for (std::size_t r = 1; r < engine.regionState.size(); ++r) objectCount += engine.regionState[r] == REGION_OBJECT;
    engine.ReleaseRegions();
    clock.Lap("ReleaseRegions");
    engine.ReleaseSeedMap();
    clock.Lap("ReleaseSeedMap");

    if (!engine.resultWritten) {
        Error("can't write the result " + options.output);
        return EXIT_FAILED;
    }
    std::printf("%s: %u regions, %zu object regions\n", options.output.c_str(), regionCount, objectCount);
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
