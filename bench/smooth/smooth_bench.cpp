// smooth_image on a 4096 x 4096 grey image at sigma 1, 4 and 16, beside
// OpenCV's GaussianBlur on the same float samples (one thread, and OpenCV's
// own thread pool). The recursive filter's time should not grow with sigma.
//
//   smooth_bench [--benchmark_repetitions=N ...]
#include "pixmill/image.h"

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

void SetCounters(benchmark::State& state) {
    state.counters["sigma"] = SigmaOf(state);
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_SmoothImage(benchmark::State& state) {
    const CImage& image = TestImage();
    for (auto _ : state) {
        std::unique_ptr<CImage> smooth(image.smooth_image(SigmaOf(state)));
        benchmark::DoNotOptimize(smooth->data[kSize / 2][kSize / 2]);
    }
    SetCounters(state);
}

void OpenCvBlur(benchmark::State& state, int threads) {
    const cv::Mat& mat = TestMat();
    const int previous = cv::getNumThreads();
    cv::setNumThreads(threads);
    cv::Mat out;
    for (auto _ : state) {
        cv::GaussianBlur(mat, out, cv::Size(0, 0), SigmaOf(state), SigmaOf(state), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(previous);
    SetCounters(state);
}

void BM_OpenCvGaussianBlur_1thread(benchmark::State& state) { OpenCvBlur(state, 1); }
void BM_OpenCvGaussianBlur_allThreads(benchmark::State& state) { OpenCvBlur(state, -1); }

BENCHMARK(BM_SmoothImage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvGaussianBlur_1thread)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvGaussianBlur_allThreads)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        auto time = [&](const std::string& name, int s) {
            const auto it = times_.find(name + "/" + std::to_string(s) + "/real_time");
            return it == times_.end() ? NAN : it->second;
        };
        std::printf("\nsmooth_image sigma 16 / sigma 1: %.2fx (goal <= 1.2x)\n",
                    time("BM_SmoothImage", 2) / time("BM_SmoothImage", 0));
        for (int s = 0; s < 3; ++s) {
            const double ours = time("BM_SmoothImage", s);
            std::printf("sigma %4.1f: smooth_image %7.1f ms | OpenCV 1 thread %7.1f ms (ours/OpenCV %.2fx)"
                        " | OpenCV all threads %7.1f ms (%.2fx)\n",
                        kSigmas[s], ours, time("BM_OpenCvGaussianBlur_1thread", s),
                        ours / time("BM_OpenCvGaussianBlur_1thread", s), time("BM_OpenCvGaussianBlur_allThreads", s),
                        ours / time("BM_OpenCvGaussianBlur_allThreads", s));
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TestImage();
    TestMat();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
