// Median(5) and Chamfer on a 4096 x 4096 grey image, on 1 and 8 threads; the
// "s_per_MP" counter is the time per megapixel. OpenCV's 5 x 5 float median
// and 3 x 3 chamfer distance transform run on the same data as peers, held to
// the same number of threads.
#include "bench_machine.h"

#include "pixmill/image.h"
#include "pixmill/settings.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

// The goal table at the end prints "4096 x 4096" as fixed text, so a new side length has to be
// changed there too.
constexpr int kSide = 4096;

// Built on the first call and kept until the process ends, so every benchmark that asks for it
// reads the same pixels. The callers fetch it before their timing loop, which keeps the
// construction out of the measured time.
const CImage& noiseImage() {
    static const std::unique_ptr<CImage> image = [] {
        auto made = std::make_unique<CImage>(kSide, kSide, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
        // A fixed seed repeats the same noise on each run, so times from separate runs stay
        // comparable.
        std::mt19937 generator(7);
        std::uniform_int_distribution<int> value(0, 255);
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c) made->data[r][c] = static_cast<float>(value(generator));
        return made;
    }();
    return *image;
}

// Sparse seeds: about one pixel in a thousand is set.
const CImage& seedImage() {
    static const std::unique_ptr<CImage> image = [] {
        auto made = std::make_unique<CImage>(kSide, kSide, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
        std::mt19937 generator(11);
        // With 4096 x 4096 = 16,777,216 pixels this sets about 16,777 of them.
        std::bernoulli_distribution set(0.001);
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c) made->data[r][c] = set(generator) ? 255.0f : 0.0f;
        return made;
    }();
    return *image;
}

// The Mat constructor gets one pointer and no step, so it takes each row to start right after the
// one before; padded or separate rows would be read wrongly. clone() then gives the Mat its own
// samples, independent of the image.
cv::Mat asMat(const CImage& image) {
    // The rows are one contiguous block in the library's allocator.
    return cv::Mat(image.rows, image.cols, CV_32F, image.data[0]).clone();
}

// The rate flag gives megapixels x iterations / seconds and kInvert turns that over, leaving
// seconds per megapixel. At 16.78 megapixels, an iteration of 100 ms shows as 0.1 / 16.78, about
// 0.006.
void perMegapixel(benchmark::State& state) {
    const double megapixels = static_cast<double>(kSide) * kSide / 1e6;
    state.counters["s_per_MP"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

int threadsOf(const benchmark::State& state) { return bench::Threads(static_cast<int>(state.range(0))); }

// Both libraries held to the benchmark's thread count while it runs.
class ThreadScope {
public:
    // OpenCV's count is saved in the initialiser, before the body changes it, so that the
    // destructor can put it back.
    explicit ThreadScope(benchmark::State& state) : previous_(cv::getNumThreads()) {
        SetThreadCount(threadsOf(state));
        cv::setNumThreads(threadsOf(state));
        state.counters["threads"] = threadsOf(state);
    }
    ~ThreadScope() {
        SetThreadCount(-1);
        cv::setNumThreads(previous_);
    }

private:
    int previous_;
};

void BM_Median5(benchmark::State& state) {
    const CImage& source = noiseImage();
    ThreadScope threads(state);
    for (auto _ : state) {
        // The result is deleted at the end of each pass, so the time covers allocating and freeing
        // the output as well as filtering.
        std::unique_ptr<CImage> result(source.Median(5));
        benchmark::DoNotOptimize(result->data[0][0]);
    }
    perMegapixel(state);
}

void BM_Chamfer(benchmark::State& state) {
    const CImage& source = seedImage();
    ThreadScope threads(state);
    for (auto _ : state) {
        std::unique_ptr<CImage> result(source.Chamfer());
        benchmark::DoNotOptimize(result->data[0][0]);
    }
    perMegapixel(state);
}

void BM_OpenCV_MedianBlur5_Float(benchmark::State& state) {
    const cv::Mat source = asMat(noiseImage());
    ThreadScope threads(state);
    // Declared outside the loop: OpenCV reuses the buffer while size and type stay the same, so
    // only the first pass allocates it.
    cv::Mat result;
    for (auto _ : state) {
        cv::medianBlur(source, result, 5);
        benchmark::DoNotOptimize(result.data);
    }
    perMegapixel(state);
}

void BM_OpenCV_DistanceTransform3(benchmark::State& state) {
    cv::Mat seeds;
    // distanceTransform takes 8-bit input; the samples are only 0 or 255, so nothing is lost in
    // the conversion.
    asMat(seedImage()).convertTo(seeds, CV_8U);
    const cv::Mat background = seeds == 0;  // OpenCV measures to the nearest zero pixel
    ThreadScope threads(state);
    cv::Mat result;
    for (auto _ : state) {
        cv::distanceTransform(background, result, cv::DIST_L2, 3);
        benchmark::DoNotOptimize(result.data);
    }
    perMegapixel(state);
}

// Arg and UseRealTime become part of the registered name, as in "BM_Median5/8/real_time", and
// GoalReporter looks times up by that name. Wall time is needed because the main thread's CPU time
// would leave out work done on other threads. The unit matters as well: the goal table prints the
// stored times as milliseconds.
BENCHMARK(BM_Median5)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_MedianBlur5_Float)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chamfer)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_DistanceTransform3)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time (the median when repeated) for the goals at the end.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    // Without repetitions there is one iteration run per benchmark and its time is kept. With
    // them, the single runs overwrite one another under the same name, and the median, reported
    // after them, replaces the last.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // `threads` is the Arg value from the registration, 1 or 8, not the count bench::Threads made
    // of it. A benchmark that did not run, for example because a filter left it out, gives NAN.
    double Time(const char* name, int threads) const {
        const auto it = times_.find(std::string(name) + "/" + std::to_string(threads) + "/real_time");
        return it == times_.end() ? NAN : it->second;
    }
    void PrintGoals() const {
        std::printf("\n4096 x 4096 grey, ms (same thread count for both libraries):\n");
        for (int threads : {1, 8})
            std::printf("  %d thread%s: Median(5) %7.1f | medianBlur %7.1f | Chamfer %7.1f | distanceTransform %7.1f\n",
                        bench::Threads(threads), threads == 1 ? " " : "s", Time("BM_Median5", threads),
                        Time("BM_OpenCV_MedianBlur5_Float", threads), Time("BM_Chamfer", threads),
                        Time("BM_OpenCV_DistanceTransform3", threads));
        std::printf("Goals:\n");
        for (int threads : {1, 8}) {
            // If either time is missing the ratio is NAN, and the comparison below is then false,
            // so a goal that was not measured does not count as met.
            const double ratio = Time("BM_Median5", threads) / Time("BM_OpenCV_MedianBlur5_Float", threads);
            const std::string label = "Median(5) / medianBlur, " + std::to_string(bench::Threads(threads)) + " thread" +
                                      (threads == 1 ? "" : "s");
            bench::PrintGoal(label.c_str(), ratio, "<= 1.00", ratio <= 1.0);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes the library's own flags out of argv, so whatever remains is unknown and
    // ends the program before anything is timed.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::PrintMachine();
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintGoals();
    bench::PrintMachine();
    benchmark::Shutdown();
    return 0;
}
