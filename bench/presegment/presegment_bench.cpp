// tandor-presegment on a 16 megapixel photograph into about 32,000 regions,
// on 1 and 8 threads taken in turn: the whole process against its goal, and
// the same work in process stage by stage (read, the Lab conversion with the
// seeds and the first iteration, each later iteration, the connectivity pass,
// painting, writing the companion). Medians; the two thread counts' companions
// are compared byte for byte.
//
//   presegment_bench [REPEATS]
//   TANDOR_BENCH_DATA=/some/dir presegment_bench     # where the photograph is kept

#include "bench_machine.h"
#include "framework/message.h"
#include "label_colours.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"
#include "slic.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int SIDE = 4000;
constexpr int REGIONS = 32000;
constexpr double GOAL_MS = 1000.0;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

std::string DataDir() {
    const char* custom = std::getenv("TANDOR_BENCH_DATA");
    return custom ? custom : std::string(TANDOR_BINARY_DIR) + "/bench-data";
}

std::string Tool(const char* name) { return std::string(TANDOR_BINARY_DIR) + "/tools/" + name + "/" + name; }

// The photograph threads_bench uses too: scikit-image's astronaut where
// installed, else ImageMagick's rose, enlarged.
std::string MakePhoto() {
    const std::string dir = DataDir();
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/photo" + std::to_string(SIDE) + ".ppm";
    const std::string astronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    const std::string source = std::filesystem::exists(astronaut) ? "'" + astronaut + "'" : "rose:";
    if (!std::filesystem::exists(path))
        std::system(("/usr/bin/convert " + source + " -resize " + std::to_string(SIDE) + "x" + std::to_string(SIDE) +
                     "! -depth 8 PPM:'" + path + "'").c_str());
    return path;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Stages = std::map<std::string, std::vector<double>>;

// One in-process run; false when a step fails.
bool RunInProcess(const std::string& photo, const std::string& out, Stages& stages) {
    auto start = Clock::now();
    CImage image;
    if (image.ReadImage(photo.c_str()) == 0 || !image.data) return false;
    stages["1 read"].push_back(Since(start));

    start = Clock::now();
    std::vector<double> marks;
    const SlicResult slic = ComputeSlic(image, REGIONS, [&](int, int) { marks.push_back(Since(start)); });
    const double slicMs = Since(start);
    if (marks.empty()) return false;
    stages["2 Lab, seeds, iteration 1"].push_back(marks.front());
    std::vector<double> later;
    for (std::size_t i = 1; i < marks.size(); ++i) later.push_back(marks[i] - marks[i - 1]);
    stages["3 one later iteration"].push_back(Median(later));
    stages["4 connectivity"].push_back(slicMs - marks.back());
    stages["5 SLIC in all"].push_back(slicMs);

    start = Clock::now();
    const std::unique_ptr<CImage> painted = PaintLabels(slic.labels.data(), image.rows, image.cols);
    if (!painted) return false;
    stages["6 paint"].push_back(Since(start));
    start = Clock::now();
    painted->format = FORMAT_BMP;
    if (painted->WriteImage(out.c_str()) == 0) return false;
    stages["7 write"].push_back(Since(start));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    fw::SetTraceHook([](const std::string&) {});
    bench::PrintMachine();
    const std::string photo = MakePhoto();
    const int many = bench::Threads(8);
    const std::vector<int> counts = {1, many};

    std::map<int, Stages> stages;
    std::map<int, std::vector<double>> process;
    std::map<int, std::string> companions;
    // The whole processes first, then the stages in process: a process
    // started right after the in-process work was found to run up to twice as
    // long, for reasons outside it.
    for (int i = 0; i < repeats; ++i) {
        for (const int threads : counts) {
            const std::string out = DataDir() + "/presegment_bench_" + std::to_string(threads) + "_s.bmp";
            const std::string command = Tool("tandor-presegment") + " '" + photo + "' -n " + std::to_string(REGIONS) +
                                        " -o '" + out + "' --threads " + std::to_string(threads) + " >/dev/null 2>&1";
            const auto start = Clock::now();
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "presegment_bench: %s failed\n", command.c_str());
                return 1;
            }
            process[threads].push_back(Since(start));
            if (i == 0) companions[threads] = Contents(out);
        }
    }
    for (int i = 0; i < repeats; ++i) {
        for (const int threads : counts) {
            SetThreadCount(threads);
            if (!RunInProcess(photo, DataDir() + "/presegment_bench_in_process_s.bmp", stages[threads])) {
                std::fprintf(stderr, "presegment_bench: the in-process run failed on %d threads\n", threads);
                return 1;
            }
        }
    }

    std::printf("tandor-presegment, %d x %d pixels, -n %d, medians of %d runs (ms):\n", SIDE, SIDE, REGIONS, repeats);
    std::printf("  %-30s", "stage");
    for (const int threads : counts) std::printf(" %8d thr", threads);
    std::printf("\n");
    for (const auto& [name, values] : stages[1]) {
        std::printf("  %-30s", name.c_str() + 2);
        for (const int threads : counts) std::printf(" %12.1f", Median(stages[threads][name]));
        std::printf("\n");
    }
    std::printf("  %-30s", "whole process");
    for (const int threads : counts) std::printf(" %12.1f", Median(process[threads]));
    std::printf("\n");
    const double manyMs = Median(process[many]);
    std::printf("Goals:\n");
    bench::PrintGoal("tandor-presegment 16 MP, 8 threads (ms)", manyMs, "<= 1000", manyMs <= GOAL_MS, "ms");
    std::printf("  %-58s %9.2fx\n", "speed-up, 1 to 8 threads", Median(process[1]) / manyMs);
    const bool same = !companions[1].empty() && companions[1] == companions[many];
    std::printf("  companions of 1 and %d threads byte for byte the same: %s\n", many, same ? "yes" : "NO");
    return same ? 0 : 1;
}
