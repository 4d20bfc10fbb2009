// Median(5) and Chamfer on a 4096 x 4096 grey image; the "s_per_MP" counter
// is the time per megapixel. OpenCV's 5 x 5 float median and 3 x 3 chamfer
// distance transform run on the same data as peers.
#include "pixmill/image.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <random>

namespace {

constexpr int kSide = 4096;

const CImage& noiseImage() {
    static const std::unique_ptr<CImage> image = [] {
        auto made = std::make_unique<CImage>(kSide, kSide, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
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
        std::bernoulli_distribution set(0.001);
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c) made->data[r][c] = set(generator) ? 255.0f : 0.0f;
        return made;
    }();
    return *image;
}

cv::Mat asMat(const CImage& image) {
    // The rows are one contiguous block in the library's allocator.
    return cv::Mat(image.rows, image.cols, CV_32F, image.data[0]).clone();
}

void perMegapixel(benchmark::State& state) {
    const double megapixels = static_cast<double>(kSide) * kSide / 1e6;
    state.counters["s_per_MP"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Median5(benchmark::State& state) {
    const CImage& source = noiseImage();
    for (auto _ : state) {
        std::unique_ptr<CImage> result(source.Median(5));
        benchmark::DoNotOptimize(result->data[0][0]);
    }
    perMegapixel(state);
}

void BM_Chamfer(benchmark::State& state) {
    const CImage& source = seedImage();
    for (auto _ : state) {
        std::unique_ptr<CImage> result(source.Chamfer());
        benchmark::DoNotOptimize(result->data[0][0]);
    }
    perMegapixel(state);
}

void BM_OpenCV_MedianBlur5_Float(benchmark::State& state) {
    const cv::Mat source = asMat(noiseImage());
    cv::Mat result;
    for (auto _ : state) {
        cv::medianBlur(source, result, 5);
        benchmark::DoNotOptimize(result.data);
    }
    perMegapixel(state);
}

void BM_OpenCV_DistanceTransform3(benchmark::State& state) {
    cv::Mat seeds;
    asMat(seedImage()).convertTo(seeds, CV_8U);
    const cv::Mat background = seeds == 0;  // OpenCV measures to the nearest zero pixel
    cv::Mat result;
    for (auto _ : state) {
        cv::distanceTransform(background, result, cv::DIST_L2, 3);
        benchmark::DoNotOptimize(result.data);
    }
    perMegapixel(state);
}

}  // namespace

BENCHMARK(BM_Median5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_MedianBlur5_Float)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chamfer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_DistanceTransform3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
