// The GraphCut pipeline end to end on 1, 4 and 16 megapixel colour images with
// about 2,000, 8,000 and 32,000 regions (made by tandor-presegment) and scribbled
// seeds, every stage timed; the literal passes (fresh graph per pass, every
// search repeated) are measured beside the incremental ones.
//
//   engine_bench [--benchmark_filter=...]
//   TANDOR_BENCH_DATA=/some/dir engine_bench   # where the generated images are kept

#include "framework/message.h"
#include "myimage.h"
#include "segmentation.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

// One square test picture: its edge in pixels, and the region count asked of tandor-presegment
// through -n.
struct Size {
    int side;
    int regions;
};
// Each size works out at 500 pixels to a region (1000 x 1000 / 2000, 4000 x 4000 / 32000), so the
// growth ratios compare size and not grain. Keep that proportion when adding a size.
constexpr Size SIZES[] = {{1000, 2000}, {2000, 8000}, {4000, 32000}};

// Pipeline milliseconds by benchmark name, for the ratios printed at the end.
std::map<std::string, double>& Totals() {
    // Lives as long as the process, so the times that Pipeline leaves here are still there when
    // main prints its ratios.
    static std::map<std::string, double> totals;
    return totals;
}

std::string DataDir() {
    const char* custom = std::getenv("TANDOR_BENCH_DATA");
    return custom ? custom : std::string(TANDOR_BINARY_DIR) + "/bench-data";
}

// The result file of one benchmark: Pipeline/literal/1MP -> Tandor-literal-1MP.bmp.
std::string ResultPath(std::string name) {
    // Erases "Pipeline/" up to and including the first slash. A name without a slash stays whole,
    // because npos + 1 wraps round to 0.
    name.erase(0, name.find('/') + 1);
    std::replace(name.begin(), name.end(), '/', '-');
    return DataDir() + "/Tandor-" + name + ".bmp";
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// demo<side>.ppm and its companion, made once and kept.
std::string ImagePath(const Size& size) {
    const std::string dir = DataDir();
    std::filesystem::create_directories(dir);
    // Files are found by side alone, for example plasma1000.ppm and plasma1000_s.bmp. After
    // changing a region count or the convert arguments, delete the kept files, or the old ones go
    // on being used.
    const std::string stem = dir + "/plasma" + std::to_string(size.side);
    const std::string image = stem + ".ppm";
    const std::string companion = stem + "_s.bmp";
    if (!std::filesystem::exists(image)) {
        // The fixed seed makes the random plasma repeatable, so a picture made again later stays
        // comparable.
        const std::string make = "/usr/bin/convert -seed 4242 -size " + std::to_string(size.side) + "x" +
                                 std::to_string(size.side) + " plasma:fractal -blur 0x2 -depth 8 PPM:'" + image + "'";
        // A failure is only reported here; Pipeline finds out when it cannot read the image and
        // skips the benchmark.
        if (std::system(make.c_str()) != 0) std::fprintf(stderr, "engine_bench: could not make %s\n", image.c_str());
    }
    if (!std::filesystem::exists(companion)) {
        // No output name is passed, so this relies on the tool writing its result beside the image
        // as the stem plus _s.bmp, the name tested above.
        const std::string make = std::string(TANDOR_BINARY_DIR) + "/tools/tandor-presegment/tandor-presegment '" +
                                 image + "' -n " + std::to_string(size.regions) + " >/dev/null";
        if (std::system(make.c_str()) != 0) std::fprintf(stderr, "engine_bench: could not make %s\n", companion.c_str());
    }
    return image;
}

// Strokes of the 7 x 7 brush as the view paints them: object strokes across
// the centre, background strokes along the four sides.
void Scribble(Segmentation& engine, int width, int height) {
    auto stroke = [&](int x0, int y0, int x1, int y1, int label) {
        // The longer axis sets the number of steps, so x and y each move at most 2 pixels between
        // stamps and the 7 pixel brush leaves no gaps. From (300, 500) to (700, 500) that is 400
        // steps and 201 stamps, with many points seeded repeatedly. The max with 1 below keeps a
        // stroke of a single point from dividing by zero.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int s = 0; s <= steps; s += 2) {
            const int x = x0 + (x1 - x0) * s / std::max(steps, 1);
            const int y = y0 + (y1 - y0) * s / std::max(steps, 1);
            for (int dx = -3; dx <= 3; ++dx)
                for (int dy = -3; dy <= 3; ++dy) engine.AddSeed(Point(x + dx, y + dy), label);
        }
    };
    stroke(width * 3 / 10, height / 2, width * 7 / 10, height / 2, SEED_OBJECT);
    stroke(width / 2, height * 3 / 10, width / 2, height * 7 / 10, SEED_OBJECT);
    // The margin of a twentieth keeps the brush inside the picture: at 1000 pixels the line runs
    // at 50 and the brush reaches 47.
    stroke(width / 20, height / 20, width * 19 / 20, height / 20, SEED_BACKGROUND);
    stroke(width / 20, height * 19 / 20, width * 19 / 20, height * 19 / 20, SEED_BACKGROUND);
    stroke(width / 20, height / 20, width / 20, height * 19 / 20, SEED_BACKGROUND);
    stroke(width * 19 / 20, height / 20, width * 19 / 20, height * 19 / 20, SEED_BACKGROUND);
}

void Pipeline(benchmark::State& state, const Size size, PassStrategy strategy, const std::string& name) {
    // An empty hook, so that handling trace messages adds next to nothing to the times.
    fw::SetTraceHook([](const std::string&) {});
    const std::string path = ImagePath(size);
    MyImage image;
    if (image.Read(path) == 0) {
        state.SkipWithError("no bench image");
        return;
    }
    // Swaps the four characters ".ppm" for "_s.bmp"; this must agree with the names built in
    // ImagePath.
    const std::string companion = path.substr(0, path.size() - 4) + "_s.bmp";
    const std::string result = ResultPath(name);
    std::map<std::string, double> seconds;
    std::size_t regions = 0;
    for (auto _ : state) {
        // A new engine each time, so no iteration profits from the one before. Building and
        // seeding it come before the clock starts and stay out of the stage counters, though the
        // framework's own time includes them.
        Segmentation engine(&image);
        Scribble(engine, image.width, image.height);
        engine.passStrategy = strategy;
        engine.resultFileName = result;
        engine.smoothnessWeight = 20;
        auto clock = std::chrono::steady_clock::now();
        // Books the time since the previous lap under the stage just finished and restarts the
        // clock, so each stage call needs its lap right after it.
        auto lap = [&](const char* stage) {
            const auto now = std::chrono::steady_clock::now();
            seconds[stage] += std::chrono::duration<double>(now - clock).count();
            clock = now;
        };
        engine.OpenSegmentedImage(companion);
        // The leading digits make the map's alphabetical order the order in which the stages run.
        lap("1_open");
        engine.ExtractRegions();
        lap("2_extract");
        engine.PrepareSeedMap();
        lap("3_seedmap");
        regions = engine.regionIds.GetCount();
        engine.RunGraphCut();
        lap("4_graphcut");
        engine.ReleaseRegions();
        lap("5_release_regions");
        engine.ReleaseSeedMap();
        lap("6_release_seedmap");
    }
    double total = 0;
    for (const auto& [stage, s] : seconds) {
        state.counters[stage + "_ms"] = 1000.0 * s / static_cast<double>(state.iterations());
        total += s;
    }
    state.counters["pipeline_ms"] = 1000.0 * total / static_cast<double>(state.iterations());
    // The best repetition: other processes on the machine only ever add time.
    const double ms = 1000.0 * total / static_cast<double>(state.iterations());
    // emplace leaves an existing entry alone, so a later repetition replaces it only when faster:
    // 210, 195 and 202 ms leave 195.
    auto [entry, fresh] = Totals().emplace(name, ms);
    if (!fresh && ms < entry->second) entry->second = ms;
    state.counters["regions"] = static_cast<double>(regions);
    state.counters["megapixels"] = static_cast<double>(image.width) * image.height / 1e6;
}

void RegisterAll() {
    for (const Size& size : SIZES) {
        // Gives 1MP, 4MP and 16MP by whole-number division; main looks the results up by these
        // same labels.
        const std::string mp = std::to_string(size.side * size.side / 1000000) + "MP";
        const std::string incremental = "Pipeline/incremental/" + mp;
        const std::string literal = "Pipeline/literal/" + mp;
        // The name is passed twice, to the framework and to Pipeline, which derives the result
        // file and the Totals key from it.
        benchmark::RegisterBenchmark(incremental.c_str(), Pipeline, size, PassStrategy::Incremental, incremental)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size.side >= 4000 ? 2 : 5)
            ->Repetitions(3)
            ->UseRealTime();
        // The literal passes get fewer runs as the picture grows: 2, 1 and 1 iterations, with 3, 3
        // and 1 repetitions.
        benchmark::RegisterBenchmark(literal.c_str(), Pipeline, size, PassStrategy::Literal, literal)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size.side >= 2000 ? 1 : 2)
            ->Repetitions(size.side >= 4000 ? 1 : 3)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Growth with the pixels, and what the incremental passes save (best
    // repetitions).
    auto find = [](const std::string& strategy, const std::string& mp) {
        // Returns 0 for a benchmark that was filtered out or skipped, which the callers test
        // before dividing. The slashes and the unit keep 1MP from matching 16MP.
        for (const auto& [name, ms] : Totals())
            if (name.find("/" + strategy + "/" + mp) != std::string::npos) return ms;
        return 0.0;
    };
    const double one = find("incremental", "1MP");
    // Time growing in step with the pixels would print 4.0x and 16.0x.
    for (const char* mp : {"4MP", "16MP"})
        if (one > 0 && find("incremental", mp) > 0)
            std::printf("incremental %s / 1MP: %.1fx the time\n", mp, find("incremental", mp) / one);
    for (const char* mp : {"1MP", "4MP", "16MP"}) {
        // Without a time for both strategies nothing is compared, so result files left by an
        // earlier invocation are not taken for this one's.
        if (find("incremental", mp) <= 0 || find("literal", mp) <= 0) continue;
        const bool same = Slurp(ResultPath(std::string("Pipeline/incremental/") + mp)) ==
                          Slurp(ResultPath(std::string("Pipeline/literal/") + mp));
        std::printf("literal / incremental at %s: %.1fx; result files %s\n", mp, find("literal", mp) / find("incremental", mp),
                    same ? "identical" : "DIFFER");
    }
    return 0;
}
