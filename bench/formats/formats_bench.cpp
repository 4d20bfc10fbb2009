// MPJ and medical reading against a plain read of the same bytes in the same
// run, MPJ writing, and the histogram's counting, smoothing and fitting.
//
//   formats_bench [--benchmark_repetitions=5]      (files go to $TMPDIR or /tmp)

#include "pixmill/files.h"
#include "pixmill/histogram.h"
#include "pixmill/image.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// At 4096 x 4096 an image has 16,777,216 samples, and four bytes for each come to 64 MiB, the size
// PlainRead bases its buffer on.
constexpr int kSide = 4096;
constexpr int kMedicalSide = 512;

// An unset and an empty TMPDIR both fall back to /tmp. With an empty one, the paths would
// otherwise start at the root directory.
std::string Folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

// The process id in the name keeps two runs at the same time from writing over each other's files.
std::string PathFor(const std::string& name) {
    return Folder() + "/formats-bench-" + std::to_string(getpid()) + "-" + name;
}

// A smooth test pattern of grey values 0 .. 255.
std::unique_ptr<CImage> Pattern(int type) {
    auto image = std::make_unique<CImage>(kSide, kSide, COLOR_GREY, FORMAT_MPJ, type);
    // The pattern wraps at 256: in row 0, column 85 gives 255.25 and column 86 gives 258 % 256 +
    // 0.25 = 2.25. The added quarter gives the samples a fractional part.
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) image->data[r][c] = static_cast<float>((r * 7 + c * 3) % 256) + 0.25f;
    return image;
}

// Owns the input files of the read benchmarks: the constructor writes them and the destructor
// removes them, so the paths are good for as long as the object lives.
class Files {
public:
    Files() {
        // The hook answers with OK at once, so a message raised through it does not wait for a
        // user.
        fw::SetMessageHook([](const std::string&, fw::Buttons, fw::Icon) { return static_cast<int>(fw::IDOK); });
        for (int type : {PIXEL_UINT8, PIXEL_FLOAT}) {
            const std::string path = PathFor(type == PIXEL_FLOAT ? "floats.mpj" : "bytes.mpj");
            auto image = Pattern(type);
            write_mpj_image(image->data, path.c_str(), kSide, kSide, COLOR_GREY, type);
            // The comparison gives index 0 for bytes and 1 for floats, the same mapping Mpj() uses
            // for its bool.
            mpj_[type == PIXEL_FLOAT] = path;
        }
        std::FILE* file = std::fopen(medical_.c_str(), "wb");
        // The file is 6144 + 2 * 512 * 512 = 530,432 bytes long, two bytes for each pixel after
        // the first 6144.
        for (int i = 0; i < 6144 + 2 * kMedicalSide * kMedicalSide; ++i) std::fputc(i % 16, file);
        std::fclose(file);
    }
    ~Files() {
        for (const std::string& path : mpj_) unlink(path.c_str());
        unlink(medical_.c_str());
    }
    const std::string& Mpj(bool floats) const { return mpj_[floats]; }
    const std::string& Medical() const { return medical_; }

private:
    std::string mpj_[2];
    // Member initialisers run before the constructor's body, so this path is ready when the body
    // opens the file.
    std::string medical_ = PathFor("m.ima");
};

// The files are written on the first call and shared by later ones. They are removed when the
// static is destroyed at normal program exit.
const Files& TheFiles() {
    static Files files;
    return files;
}

void PlainRead(benchmark::State& state, const std::string& path) {
    // One buffer of 67,112,960 bytes serves for the smaller files too, since fread stops at the
    // end of the file. It is allocated and zeroed before the loop, outside the measured time.
    std::vector<char> bytes(static_cast<std::size_t>(4) * kSide * kSide + 4096);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        benchmark::DoNotOptimize(n);
    }
}

void BM_MpjReadBytes(benchmark::State& state) {
    // Asking for the path before the loop keeps the writing of the files, which the first call
    // does, out of the measured time.
    const std::string& path = TheFiles().Mpj(false);
    for (auto _ : state) {
        int rows, cols, color, type;
        float** samples = read_mpj_image(path.c_str(), &rows, &cols, &color, &type);
        benchmark::DoNotOptimize(samples);
        // The array belongs to the caller and is freed in each iteration, so the time covers its
        // release as well as the read.
        free_2D_float_array(samples);
    }
}
void BM_MpjReadBytesPlain(benchmark::State& state) { PlainRead(state, TheFiles().Mpj(false)); }

void BM_MpjReadFloats(benchmark::State& state) {
    const std::string& path = TheFiles().Mpj(true);
    for (auto _ : state) {
        int rows, cols, color, type;
        float** samples = read_mpj_image(path.c_str(), &rows, &cols, &color, &type);
        benchmark::DoNotOptimize(samples);
        free_2D_float_array(samples);
    }
}
void BM_MpjReadFloatsPlain(benchmark::State& state) { PlainRead(state, TheFiles().Mpj(true)); }

void BM_MpjWriteInt16(benchmark::State& state) {
    auto image = Pattern(PIXEL_INT16);
    const std::string path = PathFor("w.mpj");
    // Each iteration writes to the same path, so one unlink after the loop is enough.
    for (auto _ : state) benchmark::DoNotOptimize(write_mpj_image(image->data, path.c_str(), kSide, kSide, 0, 7));
    unlink(path.c_str());
}

void BM_MedicalRead(benchmark::State& state) {
    const std::string& path = TheFiles().Medical();
    for (auto _ : state) {
        int rows, cols;
        float** samples = read_medical_image(path.c_str(), &rows, &cols);
        benchmark::DoNotOptimize(samples);
        free_2D_float_array(samples);
    }
}
void BM_MedicalReadPlain(benchmark::State& state) { PlainRead(state, TheFiles().Medical()); }

void BM_HistogramCount(benchmark::State& state) {
    auto image = Pattern(PIXEL_UINT8);
    for (auto _ : state) {
        // The histogram is built and destroyed inside the loop, so both count towards the time.
        CHistogram histogram(image.get(), 0);
        benchmark::DoNotOptimize(histogram.counts);
    }
}

void BM_HistogramSmoothAndFit(benchmark::State& state) {
    auto image = std::make_unique<CImage>(512, 512, COLOR_GREY, FORMAT_MPJ, PIXEL_UINT8);
    // Two bells of grey values, drawn deterministically.
    unsigned seed = 1;
    for (int r = 0; r < 512; ++r)
        for (int c = 0; c < 512; ++c) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same in each run. Seed
            // 1 is followed by 1103527590.
            seed = seed * 1103515245u + 12345u;
            // The shift keeps the upper 24 bits and the divisor is 2^24, so u lies in [0, 1). The
            // first value is 4310654 / 16777216, about 0.257.
            const double u = (seed >> 8) / 16777216.0;
            // About 60% of the samples fall around 60 and the rest around 170. The angle stays
            // within -1.5 .. 1.5, short of pi/2, so the tangent stays finite. The first u, 0.257,
            // gives about 58.98.
            image->data[r][c] = static_cast<float>(u < 0.6 ? 60 + 14 * std::tan(3.0 * (u / 0.6 - 0.5)) / 3
                                                           : 170 + 25 * std::tan(3.0 * ((u - 0.6) / 0.4 - 0.5)) / 3);
        }
    const CHistogram source(image.get(), 0);
    for (auto _ : state) {
        // Smoothing and fitting work on a new copy, so each iteration starts from the same counts.
        // The copy is part of the time.
        CHistogram histogram(source);
        histogram.Smooth(9);
        float* errors = histogram.FitGaussians(1, 5, 0.1f);
        benchmark::DoNotOptimize(errors);
        free_1D_float_array(errors);
    }
}

}  // namespace

BENCHMARK(BM_MpjReadBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpjReadBytesPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpjReadFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpjReadFloatsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpjWriteInt16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedicalRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedicalReadPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramSmoothAndFit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
