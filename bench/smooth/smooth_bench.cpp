// smooth_image on a 4096 x 4096 grey image at sigma 1, 4 and 16, on 1 and 8
// threads, beside OpenCV's GaussianBlur on the same float samples with
// OpenCV held to the same number of threads. The recursive filter's time
// should not grow with sigma. smooth_image makes a new image each call;
// GaussianBlur is timed both into a new image each call (the same work) and
// into one destination kept across calls.
//
//   smooth_bench [--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true ...]
#include "bench_machine.h"

#include "pixmill/image.h"
#include "pixmill/settings.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int kSize = 4096;
const float kSigmas[] = {1.0f, 4.0f, 16.0f};
const int kThreadCounts[] = {1, 8};

// A smooth pattern plus noise, 0..255, shared by every benchmark.
const CImage& TestImage() {
    static const std::unique_ptr<CImage> image = [] {
        auto im = std::make_unique<CImage>(kSize, kSize, COLOR_GREY, FORMAT_MPJ, PIXEL_FLOAT);
        std::mt19937 generator(42);
        std::uniform_real_distribution<float> noise(-20.0f, 20.0f);
        for (int r = 0; r < kSize; ++r)
            for (int c = 0; c < kSize; ++c)
                im->data[r][c] = std::fmin(255.0f, std::fmax(0.0f, 128.0f + 100.0f * std::sin(r * 0.01f) *
                                                                             std::cos(c * 0.013f) + noise(generator)));
        return im;
    }();
    return *image;
}

const cv::Mat& TestMat() {
    static const cv::Mat mat = [] {
        cv::Mat m(kSize, kSize, CV_32F);
        for (int r = 0; r < kSize; ++r)
            for (int c = 0; c < kSize; ++c) m.at<float>(r, c) = TestImage().data[r][c];
        return m;
    }();
    return mat;
}

float SigmaOf(const benchmark::State& state) { return kSigmas[state.range(0)]; }
int ThreadsOf(const benchmark::State& state) { return bench::Threads(static_cast<int>(state.range(1))); }

void SetCounters(benchmark::State& state) {
    state.counters["sigma"] = SigmaOf(state);
    state.counters["threads"] = ThreadsOf(state);
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_SmoothImage(benchmark::State& state) {
    const CImage& image = TestImage();
    SetThreadCount(ThreadsOf(state));
    for (auto _ : state) {
        std::unique_ptr<CImage> smooth(image.smooth_image(SigmaOf(state)));
        benchmark::DoNotOptimize(smooth->data[kSize / 2][kSize / 2]);
    }
    SetThreadCount(-1);
    SetCounters(state);
}

void BM_OpenCvGaussianBlur(benchmark::State& state) {
    const cv::Mat& mat = TestMat();
    const int previous = cv::getNumThreads();
    cv::setNumThreads(ThreadsOf(state));
    cv::Mat out;
    for (auto _ : state) {
        cv::GaussianBlur(mat, out, cv::Size(0, 0), SigmaOf(state), SigmaOf(state), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(previous);
    SetCounters(state);
}

// The same with a new output image every call, as smooth_image returns one:
// both then pay for fresh memory.
void BM_OpenCvGaussianBlurNewImage(benchmark::State& state) {
    const cv::Mat& mat = TestMat();
    const int previous = cv::getNumThreads();
    cv::setNumThreads(ThreadsOf(state));
    for (auto _ : state) {
        cv::Mat out;
        cv::GaussianBlur(mat, out, cv::Size(0, 0), SigmaOf(state), SigmaOf(state), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(previous);
    SetCounters(state);
}

// Each figure beside its peers, in turn, so that a change of load on the
// machine falls on all of them alike.
void RegisterInTurn() {
    for (int threads : kThreadCounts)
        for (int s = 0; s < 3; ++s) {
            benchmark::RegisterBenchmark("BM_SmoothImage", BM_SmoothImage)->Args({s, threads})
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark("BM_OpenCvGaussianBlur", BM_OpenCvGaussianBlur)->Args({s, threads})
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            if (s == 0)
                benchmark::RegisterBenchmark("BM_OpenCvGaussianBlurNewImage", BM_OpenCvGaussianBlurNewImage)
                    ->Args({s, threads})->Unit(benchmark::kMillisecond)->UseRealTime();
        }
}

// Keeps each run's time (the median when repeated) to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const char* name, int sigma, int threads) const {
        const auto it = times_.find(std::string(name) + "/" + std::to_string(sigma) + "/" + std::to_string(threads) +
                                    "/real_time");
        return it == times_.end() ? NAN : it->second;
    }
    void PrintRatios() const {
        std::printf("\nsmooth_image (4096 x 4096 grey) beside OpenCV GaussianBlur, same thread count, ms:\n");
        for (int threads : kThreadCounts)
            for (int s = 0; s < 3; ++s)
                std::printf("  %d thread%s, sigma %4.1f: smooth_image %7.1f | GaussianBlur %7.1f\n",
                            bench::Threads(threads), threads == 1 ? " " : "s", kSigmas[s],
                            Time("BM_SmoothImage", s, threads), Time("BM_OpenCvGaussianBlur", s, threads));
        for (int threads : kThreadCounts)
            std::printf("  %d thread%s, sigma  1.0: GaussianBlur into a new image each call %7.1f (smooth_image / it %.2fx)\n",
                        bench::Threads(threads), threads == 1 ? " " : "s", Time("BM_OpenCvGaussianBlurNewImage", 0, threads),
                        Time("BM_SmoothImage", 0, threads) / Time("BM_OpenCvGaussianBlurNewImage", 0, threads));
        // smooth_image returns a new image by its interface, so each call pays
        // for fresh pages (and for giving them back when the caller frees the
        // image). GaussianBlur into a new image each call does the same work;
        // into one destination kept across calls it pays for neither.
        std::printf("Goals, like for like (GaussianBlur into a new image each call, as smooth_image returns one):\n");
        for (int threads : kThreadCounts) {
            const double ratio = Time("BM_SmoothImage", 0, threads) / Time("BM_OpenCvGaussianBlurNewImage", 0, threads);
            const std::string label = "smooth_image / GaussianBlur new image, sigma 1, " +
                                      std::to_string(bench::Threads(threads)) + " thread" + (threads == 1 ? "" : "s");
            bench::PrintGoal(label.c_str(), ratio, "<= 1.00", ratio <= 1.0);
        }
        std::printf("The same against GaussianBlur writing into one destination kept across calls:\n");
        for (int threads : kThreadCounts) {
            const double ratio = Time("BM_SmoothImage", 0, threads) / Time("BM_OpenCvGaussianBlur", 0, threads);
            const std::string label = "smooth_image / GaussianBlur kept image, sigma 1, " +
                                      std::to_string(bench::Threads(threads)) + " thread" + (threads == 1 ? "" : "s");
            bench::PrintGoal(label.c_str(), ratio, "<= 1.00", ratio <= 1.0);
        }
        std::printf("Stretches of sigma:\n");
        for (int threads : kThreadCounts) {
            const double ratio = Time("BM_SmoothImage", 2, threads) / Time("BM_SmoothImage", 0, threads);
            const std::string label = "smooth_image sigma 16 / sigma 1, " + std::to_string(bench::Threads(threads)) +
                                      " thread" + (threads == 1 ? "" : "s");
            bench::PrintGoal(label.c_str(), ratio, "<= 1.20", ratio <= 1.2);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    RegisterInTurn();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::PrintMachine();
    TestImage();
    TestMat();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    bench::PrintMachine();
    benchmark::Shutdown();
    return 0;
}
