// The engine, tandor-cut and tandor-presegment on a 16 megapixel photograph
// with about 32,000 regions, on 1 and 8 threads: every stage of the engine
// with the images loaded, the whole tandor-cut process against the time to
// read its two input files once, and tandor-presegment. Medians, ratios and
// the goals beside them; the machine's cores and load first. The engine's and
// tandor-cut's 1- and 8-thread runs alternate, repeat after repeat.
//
//   threads_bench [REPEATS]
//   TANDOR_BENCH_DATA=/some/dir threads_bench     # where the generated images are kept

#include "cut_session.h"
#include "framework/message.h"
#include "myimage.h"
#include "pixmill/settings.h"
#include "uniform_regions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// The rectangles drawn in MakeFiles are written out for a side of 4000 and do not follow this
// constant.
constexpr int SIDE = 4000;
constexpr int REGIONS = 32000;

using Clock = std::chrono::steady_clock;

std::string DataDir() {
    const char* custom = std::getenv("TANDOR_BENCH_DATA");
    return custom ? custom : std::string(TANDOR_BINARY_DIR) + "/bench-data";
}

// Each tool sits in a directory of its own name: tandor-cut is found at
// tools/tandor-cut/tandor-cut.
std::string Tool(const char* name) { return std::string(TANDOR_BINARY_DIR) + "/tools/" + name + "/" + name; }

// Waits for the command to end, so timing this call covers the whole child process. True means
// exit status 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// photo4000.ppm (scikit-image's astronaut where installed, else ImageMagick's
// rose, enlarged), its companion and a scribble, made once and kept.
struct Files {
    std::string image, companion, seeds;
};
// The order matters, since tandor-presegment reads the image made just before it. Failed commands
// are not reported here; main stops when it cannot read the image or the companion.
Files MakeFiles() {
    const std::string dir = DataDir();
    std::filesystem::create_directories(dir);
    const std::string side = std::to_string(SIDE);
    // recut_bench builds the same image and companion names for its 16 megapixel case, so with the
    // same data directory the two programs share these files.
    Files f{dir + "/photo" + side + ".ppm", dir + "/photo" + side + "_s.bmp", dir + "/photo" + side + "_seeds.bmp"};
    const std::string astronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    const std::string source = std::filesystem::exists(astronaut) ? "'" + astronaut + "'" : "rose:";
    // The "!" makes convert ignore the source's proportions and give exactly 4000 x 4000. Without
    // it, a source that is not square would come out smaller on one side.
    if (!std::filesystem::exists(f.image))
        Shell("/usr/bin/convert " + source + " -resize " + side + "x" + side + "! -depth 8 PPM:'" + f.image + "'");
    if (!std::filesystem::exists(f.companion))
        Shell(Tool("tandor-presegment") + " '" + f.image + "' -n " + std::to_string(REGIONS) + " -o '" + f.companion + "' >/dev/null 2>&1");
    // Red marks the object and lime the background. Lime is full green (0, 255, 0), which main
    // tests for exactly; ImageMagick's "green" is darker and would give no seeds.
    if (!std::filesystem::exists(f.seeds))
        Shell("/usr/bin/convert -size " + side + "x" + side +
              " xc:black -fill red -draw 'rectangle 1200,1900 2400,1920' -draw 'rectangle 1600,1200 1620,3200'"
              " -fill lime -draw 'rectangle 200,200 3800,220' -draw 'rectangle 200,200 220,3800'"
              " -draw 'rectangle 3780,200 3800,3800' BMP3:'" + f.seeds + "'");
    return f;
}

// Sorts its own copy, so the caller's runs keep their order. An even count gives the upper of the
// two middle values: the third of four.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double Milliseconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Load() {
    // The question mark remains where /proc/loadavg cannot be opened.
    char load[64] = "?";
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(load, sizeof load, f)) load[0] = '\0';
        std::fclose(f);
    }
    // Cuts the line at its newline; if there is none, this only rewrites the terminator.
    load[std::strcspn(load, "\n")] = '\0';
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and the max turns that into one run, so each
    // median has at least one value.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    fw::SetTraceHook([](const std::string&) {});
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("machine: %u cores, load %s\n", cores, Load().c_str());
    const int many = 8;
    if (cores < static_cast<unsigned>(many))
        std::printf("note: fewer than %d cores; the %d-thread figures share %u cores\n", many, many, cores);
    const Files files = MakeFiles();

    // The two input files read once.
    std::vector<double> reads;
    // This runs before the first SetThreadCount, so the library's default thread count applies.
    // Allocating and freeing both pictures is part of the time, and the median later serves as the
    // yardstick for tandor-cut.
    for (int i = 0; i < repeats; ++i)
        reads.push_back(Milliseconds([&] {
            MyImage image, companion;
            image.Read(files.image);
            companion.Read(files.companion);
        }));
    const double readMs = Median(reads);
    std::printf("read image + companion once: %8.1f ms\n", readMs);

    MyImage image, companion;
    if (image.Read(files.image) == 0 || companion.Read(files.companion) == 0) {
        std::fprintf(stderr, "threads_bench: could not read %s or %s\n", files.image.c_str(), files.companion.c_str());
        return 1;
    }
    CutSeeds seeds;
    {
        // The inner block frees the scribble before anything is timed; at three floats a pixel it
        // holds about 192 MB.
        MyImage scribble;
        scribble.Read(files.seeds);
        for (int y = 0; y < scribble.height; ++y)
            for (int x = 0; x < scribble.width; ++x) {
                const float* p = scribble.data[y] + 3 * x;
                // Exact comparison of floats works because the samples come from whole 8-bit
                // values. Black pixels match neither test and leave no seed.
                if (p[0] == 255 && p[1] == 0 && p[2] == 0) seeds.object.push_back({x, y});
                if (p[0] == 0 && p[1] == 255 && p[2] == 0) seeds.background.push_back({x, y});
            }
    }

    std::map<int, double> engineMs;
    // 1 and many threads in turn, repeat after repeat, so that a change in
    // the machine's load falls on both.
    std::map<int, std::map<std::string, std::vector<double>>> stages;
    // Holds the sum of the three stages for each repeat, so the engine's figure is a median of
    // whole runs and not a sum of stage medians.
    std::map<int, std::vector<double>> totals;
    for (int i = 0; i < repeats; ++i) {
        for (int threads : {1, many}) {
            // The setting holds for the whole process until the next call, so it must come before
            // the stages it is meant for.
            SetThreadCount(threads);
            auto& stage = stages[threads];
            std::string error;
            std::unique_ptr<CutSession> session;
            CutResult result;
            std::unique_ptr<MyImage> picture;  // kept, as a caller keeps it: letting it go is not the engine's work
            double total = 0;
            // emplace_back returns the stored time, so one statement both records the stage and
            // adds it to the total. The stages must run in this order, as the cut needs the
            // session and the picture needs the cut's result.
            total += stage["session"].emplace_back(Milliseconds([&] { session = CutSession::FromSegmentedImage(image, companion, error); }));
            total += stage["cut"].emplace_back(Milliseconds([&] { result = session->Cut(seeds); }));
            total += stage["result"].emplace_back(Milliseconds([&] { picture = MakeCutResultImage(image, result); }));
            totals[threads].push_back(total);
        }
    }
    // The session's parts, for the profile.
    for (int i = 0; i < repeats; ++i) {
        for (int threads : {1, many}) {
            SetThreadCount(threads);
            auto& stage = stages[threads];
            UniformRegions regions;
            RegionStatistics statistics;
            GreyStatistics grey;
            // The leading space sorts these parts ahead of "cut", "result" and "session" in the
            // printed profile. They are not added to the totals, because the session stage already
            // stands for that work. Statistics need the regions, and weights need both statistics.
            stage[" regions"].push_back(Milliseconds([&] { regions = ExtractUniformRegions(companion); }));
            stage[" statistics"].push_back(Milliseconds([&] { statistics = ComputeRegionStatistics(regions, image); }));
            stage[" grey"].push_back(Milliseconds([&] { grey = InteriorGreyStatistics(image); }));
            stage[" weights"].push_back(Milliseconds([&] { PairLinkWeights(regions.lowerOffsets, regions.lowerIds, statistics, grey); }));
        }
    }
    for (int threads : {1, many}) {
        engineMs[threads] = Median(totals[threads]);
        std::printf("engine, images loaded, %d thread%s: %8.1f ms  (", threads, threads > 1 ? "s" : "", engineMs[threads]);
        // Each figure is a median of its own, so cut, result and session need not add up exactly
        // to the total before them.
        for (const auto& [name, ms] : stages[threads]) std::printf(" %s %.1f", name.c_str(), Median(ms));
        std::printf(" )\n");
    }
    // The speed-up is the 1-thread median over the 8-thread one: 1200 ms against 300 ms prints
    // 4.00x.
    std::printf("engine on %d threads: %.1f ms (goal <= 400 ms: %s), %.2fx faster than 1 thread\n", many, engineMs[many],
                engineMs[many] <= 400 ? "met" : "NOT met", engineMs[1] / engineMs[many]);

    std::map<int, double> processMs;
    const std::string out = DataDir() + "/threads_bench_out.bmp";
    std::map<int, std::vector<double>> processRuns;
    for (int i = 0; i < repeats; ++i)
        for (int threads : {1, many}) {
            // The count goes on the command line because SetThreadCount reaches only this process,
            // not a child.
            const std::string command = Tool("tandor-cut") + " '" + files.image + "' '" + files.seeds + "' --presegmented '" +
                                        files.companion + "' -o '" + out + "' --threads " + std::to_string(threads) + " >/dev/null";
            processRuns[threads].push_back(Milliseconds([&] { Shell(command); }));
        }
    for (int threads : {1, many}) {
        processMs[threads] = Median(processRuns[threads]);
        std::printf("tandor-cut, whole process, %d thread%s: %8.1f ms = %.1fx reading the two files\n", threads,
                    threads > 1 ? "s" : "", processMs[threads], processMs[threads] / readMs);
    }
    // Two separate goals. With a read of 300 ms, 6600 ms on 1 thread and 2000 ms on 8, it prints
    // 6.7x the read and 3.30x faster, both met.
    std::printf("tandor-cut on %d threads: %.1fx the read (goal <= 10x: %s); %.2fx faster than 1 thread (goal >= 3x: %s)\n",
                many, processMs[many] / readMs, processMs[many] / readMs <= 10 ? "met" : "NOT met",
                processMs[1] / processMs[many], processMs[1] / processMs[many] >= 3 ? "met" : "NOT met");

    // Here all repeats of one thread count run together, so a change in load can fall on one side
    // only.
    for (int threads : {1, many}) {
        std::vector<double> runs;
        // Writes to a file of its own, so the kept companion that the other measurements read is
        // not replaced.
        const std::string command = Tool("tandor-presegment") + " '" + files.image + "' -n " + std::to_string(REGIONS) +
                                    " -o '" + DataDir() + "/threads_bench_s.bmp' --threads " + std::to_string(threads) +
                                    " >/dev/null 2>&1";
        for (int i = 0; i < repeats; ++i) runs.push_back(Milliseconds([&] { Shell(command); }));
        // The goal applies to 8 threads only, so the 1-thread line ends without one.
        std::printf("tandor-presegment, %d thread%s: %8.1f ms%s\n", threads, threads > 1 ? "s" : "", Median(runs),
                    threads == many ? (Median(runs) <= 1000 ? " (goal <= 1000 ms: met)" : " (goal <= 1000 ms: NOT met)") : "");
    }
    return 0;
}
