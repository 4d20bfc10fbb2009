// tandor-presegment: makes the over-segmentation that GraphCut reads beside an
// image, every region painted in its own colour.

#include "companion_names.h"
#include "framework/last_error.h"
#include "framework/message.h"
#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/pages.h"
#include "pixmill/settings.h"
#include "label_colours.h"
#include "slic.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char* PROGRAM = "tandor-presegment";
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr long long PROGRESS_PIXELS = 1000000;
// An exclusive limit: both the wanted and the resulting number of regions must stay below it.
constexpr int MAX_COLOURS = LABEL_COLOURS;

constexpr const char* USAGE =
    "Usage: tandor-presegment IMAGE [-n REGIONS] [-o OUT] [--threads N]\n"
    "\n"
    "Over-segments IMAGE into about REGIONS superpixels (SLIC, 4-connected) and\n"
    "writes them as a colour image in which every region has its own colour: the\n"
    "pre-segmented image that Tandor's GraphCut and tandor-cut read.\n"
    "\n"
    "  IMAGE               the image (PNG, JPEG, TIFF, DICOM, PGM/PPM, BMP, or any format\n"
    "                      Pixmill reads)\n"
    "  -n, --regions N     the wanted number of regions (default: one per 500 pixels)\n"
    "  -o, --output OUT    the file to write, its format by its extension: .bmp, .png,\n"
    "                      .tif/.tiff or .ppm (default: IMAGE's name up to its first '.',\n"
    "                      then \"_s.bmp\", beside the image)\n"
    "  --threads N         threads to use (default: every core; 0 is every core);\n"
    "                      the regions are the same for any number\n"
    "  -h, --help          show this help\n"
    "  --version           show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when the image can't be read or the file written,\n"
    "2 on a usage error.\n";

void Error(const std::string& text) { std::fprintf(stderr, "%s: %s\n", PROGRAM, text.c_str()); }

// Flattens a message to a single line for stderr: "a\nb\n" becomes "a b", the trailing break
// turning into a space that is then dropped.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

// Runs the whole job and returns the exit status. Arguments and the output name are checked before
// the image is read, so a usage error costs no computing and leaves no file. Running out of memory
// may also leave here as std::bad_alloc, which main turns into a failure status.
static int Presegment(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string output;
    // Zero stands for "not given": the option itself refuses 0, so the default can be worked out
    // once the image size is known.
    long regions = 0;
    long threads = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("tandor-presegment " TANDOR_VERSION);
            return 0;
        }
        if (arg == "-n" || arg == "--regions" || arg == "-o" || arg == "--output" || arg == "--threads") {
            if (i + 1 >= argc) {
                Error("option " + arg + " needs a value (see --help)");
                return EXIT_USAGE;
            }
            // The next argument is taken as the value whatever it looks like, so "-n -5" reaches
            // the range check as "-5" rather than being reported as an unknown option.
            const std::string value = argv[++i];
            if (arg == "-o" || arg == "--output") {
                output = value;
                continue;
            }
            if (arg == "--threads") {
                char* end = nullptr;
                // strtol sets errno on overflow but doesn't clear it on success, so an old error
                // would otherwise refuse a good number.
                errno = 0;
                threads = std::strtol(value.c_str(), &end, 10);
                // An empty value needs its own test, because strtol then stops at the terminator
                // and *end looks fine. The *end test catches leftovers such as "8x", and errno
                // catches numbers too big for a long.
                if (value.empty() || *end != '\0' || errno != 0 || threads < 0 || threads > 1024) {
                    Error("--threads needs a whole number from 0 (every core) to 1024, not \"" + value + "\"");
                    return EXIT_USAGE;
                }
                continue;
            }
            char* end = nullptr;
            errno = 0;
            regions = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || regions < 1 || regions >= MAX_COLOURS) {
                Error("the number of regions must be a whole number from 1 to " + std::to_string(MAX_COLOURS - 1) +
                      ", not \"" + value + "\"");
                return EXIT_USAGE;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            Error("unknown option " + arg + " (see --help)");
            return EXIT_USAGE;
        } else {
            // A lone "-" also lands here, since an option needs at least one character after the
            // dash.
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) {
        Error(positional.empty() ? "IMAGE is needed (see --help)" : "too many arguments (see --help)");
        return EXIT_USAGE;
    }
    const std::string imagePath = positional[0];
    SetThreadCount(static_cast<int>(threads));
    // An empty value given to -o falls back to the default name too.
    if (output.empty()) output = CompanionNames::For(imagePath).segmentedImageName;
    // Every region must keep its exact colour: lossy or grey files would merge regions.
    const int outputFormat = FormatForFileName(output.c_str());
    if (outputFormat != FORMAT_BMP && outputFormat != FORMAT_PNG && outputFormat != FORMAT_TIFF &&
        outputFormat != FORMAT_PPM) {
        Error("can't write the regions to " + output + ": the name must end in .bmp, .png, .tif, .tiff or .ppm" +
              (outputFormat == FORMAT_JPEG || outputFormat == FORMAT_PGM
                   ? std::string(" (JPEG and PGM would change the region colours)")
                   : std::string()));
        return EXIT_USAGE;
    }

    // Set before the image is read, so that messages raised from then on go to stderr as one line.
    // IDOK is returned as the answer, so nothing waits for a user.
    fw::SetMessageHook([](const std::string& text, fw::Buttons, fw::Icon) {
        Error(OneLine(text));
        return fw::IDOK;
    });

    CImage image;
    if (image.ReadImage(imagePath.c_str()) == 0 || !image.data || image.rows <= 0 || image.cols <= 0) {
        Error("can't read the image " + imagePath);
        return EXIT_FAILED;
    }
    // Widened before multiplying: 50000 x 50000 is 2500000000, more than a 32-bit int holds.
    const long long pixels = static_cast<long long>(image.rows) * image.cols;
    if (regions == 0) regions = DefaultRegionCount(pixels);
    // A region needs at least one pixel, so a 10 x 10 image asked for 500 regions gets a target of
    // 100.
    if (regions > pixels) regions = static_cast<long>(pixels);

    const bool verbose = pixels >= PROGRESS_PIXELS;
    if (verbose)
        std::fprintf(stderr, "%s: %d x %d pixels into about %ld regions...\n", PROGRAM, image.cols, image.rows, regions);
    SlicResult slic = ComputeSlic(image, static_cast<int>(regions), [verbose](int done, int total) {
        // Reports only halfway and at the end: with 10 iterations, after the 5th and the 10th.
        if (verbose && (done == total / 2 || done == total))
            std::fprintf(stderr, "%s: %d of %d iterations done\n", PROGRAM, done, total);
    });
    // An empty label array is how ComputeSlic reports an image it can't take; the size check above
    // has already ruled out an image without pixels.
    if (slic.labels.empty()) {
        Error("the image " + imagePath + " is too large to over-segment (at most 2147483647 pixels)");
        return EXIT_FAILED;
    }
    // The wanted number was limited while parsing, but the number of regions actually made is what
    // needs distinct colours.
    if (slic.labelCount >= MAX_COLOURS) {
        Error("too many regions for distinct colours");
        return EXIT_FAILED;
    }

    const std::unique_ptr<CImage> painted = PaintLabels(slic.labels.data(), image.rows, image.cols);
    // Freed now, its pages handed back on the threads rather than one by one.
    pixmill::ReturnPages(slic.labels.data(), slic.labels.size() * sizeof(std::int32_t));
    // Swapping with an empty vector releases the storage, which clear() would keep. The labels
    // must not be used after this point; labelCount is a separate field and is still printed at
    // the end.
    std::vector<std::int32_t>().swap(slic.labels);
    // A null result means the picture couldn't be allocated, which is reported here with its size
    // rather than through main's handler.
    if (!painted) {
        Error("not enough memory for the " + std::to_string(image.cols) + " x " + std::to_string(image.rows) +
              " result");
        return EXIT_FAILED;
    }
    painted->format = outputFormat;
    // Cleared so that an error left over from earlier steps isn't given as the reason for a failed
    // write.
    fw::SetLastError(0);
    if (painted->WriteImage(output.c_str()) == 0) {
        const int error = fw::GetLastError();
        // With no error code set, the message ends after the file name.
        Error("can't write " + output + (error ? ": " + fw::ErrorText(error) : std::string()));
        return EXIT_FAILED;
    }
    // The result line goes to stdout, while progress and errors go to stderr, so a script can
    // capture it alone.
    std::printf("%s: %d regions\n", output.c_str(), slic.labelCount);
    return 0;
}

int main(int argc, char** argv) {
    // Catches a failed allocation from any step, so that it ends with a message and status 1
    // instead of terminating the program.
    try {
        return Presegment(argc, argv);
    } catch (const std::bad_alloc&) {
        Error("not enough memory for this image");
        return EXIT_FAILED;
    }
}
