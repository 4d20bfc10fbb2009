// Live re-cut: after one more stroke, the cut session (regions, adjacency and
// statistics cached) against a fresh run of the GraphCut command's stages on
// the same seeds, on a photograph of 1 and 16 megapixels with about 2,000 and
// 32,000 regions. Prints both medians, their ratio and the goals.
//
//   recut_bench [--benchmark_filter=...]
//   TANDOR_BENCH_DATA=/some/dir recut_bench   # where the generated images are kept

#include "cut_session.h"
#include "framework/message.h"
#include "myimage.h"
#include "segmentation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace {

struct Size {
    int side;
    int regions;
    const char* name;
    double goalMs;     // absolute goal, 0 for none
    double goalRatio;  // goal as a share of the fresh cut, 0 for none
};
constexpr Size SIZES[] = {{1000, 2000, "1MP", 30.0, 0.0}, {4000, 32000, "16MP", 0.0, 0.30}};

// Medians in milliseconds by benchmark name.
std::map<std::string, double>& Medians() {
    static std::map<std::string, double> medians;
    return medians;
}

std::string DataDir() {
    const char* custom = std::getenv("TANDOR_BENCH_DATA");
    return custom ? custom : std::string(TANDOR_BINARY_DIR) + "/bench-data";
}

// A photograph (scikit-image's astronaut where installed, else ImageMagick's
// rose) enlarged to side x side, and its companion, made once and kept.
std::string ImagePath(const Size& size) {
    const std::string dir = DataDir();
    std::filesystem::create_directories(dir);
    const std::string stem = dir + "/photo" + std::to_string(size.side);
    const std::string image = stem + ".ppm";
    const std::string companion = stem + "_s.bmp";
    const std::string astronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    const std::string source = std::filesystem::exists(astronaut) ? "'" + astronaut + "'" : "rose:";
    if (!std::filesystem::exists(image)) {
        const std::string side = std::to_string(size.side);
        const std::string make = "/usr/bin/convert " + source + " -resize " + side + "x" + side + "! -depth 8 PPM:'" + image + "'";
        if (std::system(make.c_str()) != 0) std::fprintf(stderr, "recut_bench: could not make %s\n", image.c_str());
    }
    if (!std::filesystem::exists(companion)) {
        const std::string make = std::string(TANDOR_BINARY_DIR) + "/tools/tandor-presegment/tandor-presegment '" +
                                 image + "' -n " + std::to_string(size.regions) + " >/dev/null";
        if (std::system(make.c_str()) != 0) std::fprintf(stderr, "recut_bench: could not make %s\n", companion.c_str());
    }
    return image;
}

// Strokes of the 7 x 7 brush as the view paints them.
void Stroke(CutSeeds& seeds, int x0, int y0, int x1, int y1, bool object) {
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int s = 0; s <= steps; s += 2) {
        const int x = x0 + (x1 - x0) * s / std::max(steps, 1);
        const int y = y0 + (y1 - y0) * s / std::max(steps, 1);
        for (int dx = -3; dx <= 3; ++dx)
            for (int dy = -3; dy <= 3; ++dy) (object ? seeds.object : seeds.background).push_back(Point(x + dx, y + dy));
    }
}

// Object across the face and the suit, background along the sides, and the
// one stroke of the edit: a short background drag in the upper right.
CutSeeds Scribble(int w, int h, bool withEdit) {
    CutSeeds seeds;
    Stroke(seeds, w * 3 / 10, h / 2, w * 6 / 10, h / 2, true);
    Stroke(seeds, w * 4 / 10, h * 3 / 10, w * 4 / 10, h * 8 / 10, true);
    Stroke(seeds, w / 20, h / 20, w * 19 / 20, h / 20, false);
    Stroke(seeds, w / 20, h / 20, w / 20, h * 19 / 20, false);
    if (withEdit) Stroke(seeds, w * 8 / 10, h * 2 / 10, w * 9 / 10, h * 3 / 10, false);
    return seeds;
}

void Record(benchmark::State& state, const std::string& name, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    const double median = ms.empty() ? 0.0 : ms[ms.size() / 2];
    state.counters["median_ms"] = median;
    Medians()[name] = median;
}

// The GraphCut command's stages from the companion file to the result file.
void FreshCut(benchmark::State& state, const Size size, const std::string& name) {
    fw::SetTraceHook([](const std::string&) {});
    const std::string path = ImagePath(size);
    MyImage image;
    if (image.Read(path) == 0) return state.SkipWithError("no bench image");
    const std::string companion = path.substr(0, path.size() - 4) + "_s.bmp";
    const CutSeeds seeds = Scribble(image.width, image.height, true);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Segmentation engine(&image);
        for (const Point& p : seeds.object) engine.AddSeed(p, SEED_OBJECT);
        for (const Point& p : seeds.background) engine.AddSeed(p, SEED_BACKGROUND);
        engine.resultFileName = DataDir() + "/Tandor-fresh-" + size.name + ".bmp";
        engine.smoothnessWeight = 20;
        engine.OpenSegmentedImage(companion);
        engine.ExtractRegions();
        engine.PrepareSeedMap();
        engine.RunGraphCut();
        engine.ReleaseRegions();
        engine.ReleaseSeedMap();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    Record(state, name, ms);
}

// One more stroke on a session that has cut the earlier ones: the cut and
// the mask (the view's overlay), no file.
void Recut(benchmark::State& state, const Size size, const std::string& name) {
    fw::SetTraceHook([](const std::string&) {});
    const std::string path = ImagePath(size);
    MyImage image;
    if (image.Read(path) == 0) return state.SkipWithError("no bench image");
    std::string error;
    const auto session = CutSession::FromCompanionFile(image, path.substr(0, path.size() - 4) + "_s.bmp", error);
    if (!session) return state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(session->Cut(Scribble(image.width, image.height, false)));
    const CutSeeds seeds = Scribble(image.width, image.height, true);
    std::vector<double> ms;
    for (auto _ : state) {
        const CutResult result = session->Cut(seeds);
        ms.push_back(result.seconds * 1000.0);
        benchmark::DoNotOptimize(result.mask.data());
    }
    state.counters["regions"] = session->RegionCount();
    Record(state, name, ms);
}

}  // namespace

int main(int argc, char** argv) {
    for (const Size& size : SIZES) {
        const std::string fresh = std::string("FreshCut/") + size.name;
        const std::string recut = std::string("Recut/") + size.name;
        benchmark::RegisterBenchmark(fresh.c_str(), FreshCut, size, fresh)
            ->Unit(benchmark::kMillisecond)->Iterations(size.side >= 4000 ? 3 : 9)->UseRealTime();
        benchmark::RegisterBenchmark(recut.c_str(), Recut, size, recut)
            ->Unit(benchmark::kMillisecond)->Iterations(size.side >= 4000 ? 9 : 31)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    std::printf("machine: %u cores, load %s\n", std::thread::hardware_concurrency(), [] {
        static char load[64] = "?";
        if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (!std::fgets(load, sizeof load, f)) load[0] = '\0';
            std::fclose(f);
            load[std::strcspn(load, "\n")] = '\0';
        }
        return load;
    }());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const Size& size : SIZES) {
        const double fresh = Medians()[std::string("FreshCut/") + size.name];
        const double recut = Medians()[std::string("Recut/") + size.name];
        if (fresh <= 0 || recut <= 0) continue;
        std::printf("%-5s fresh cut %8.1f ms, re-cut after one stroke %7.1f ms, ratio %.3f", size.name, fresh, recut,
                    recut / fresh);
        if (size.goalMs > 0) std::printf("  (goal: re-cut <= %.0f ms: %s)", size.goalMs, recut <= size.goalMs ? "met" : "NOT met");
        if (size.goalRatio > 0)
            std::printf("  (goal: ratio <= %.2f: %s)", size.goalRatio, recut / fresh <= size.goalRatio ? "met" : "NOT met");
        std::printf("\n");
    }
    return 0;
}
