// Reading and writing a 4096 x 4096 colour image as PPM and BMP, against a
// plain read and write of the same bytes in the same run. The plain write
// does what the library's file object does for safety: a temporary file,
// fsync, rename.
//
//   io_bench [--benchmark_repetitions=5] [--folder=DIR]   (default: $TMPDIR or /tmp)

#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSide = 4096;

// Prepare fills this once before the benchmarks run. Both maps use the format constant as key,
// which is also the argument the benchmarks are registered with.
struct Fixture {
    std::string folder;
    std::unique_ptr<CImage> image;
    std::map<int, std::string> files;          // format -> path of a file the library wrote
    std::map<int, std::vector<char>> bytes;    // format -> its bytes

    std::string Path(const std::string& name) const { return folder + "/" + name; }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

std::vector<char> Slurp(const std::string& path) {
    // The buffer gets the file's full size first, so the single fread below can be checked against
    // it.
    std::vector<char> out(std::filesystem::file_size(path));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A missing or short file ends the program here, so no benchmark measures against incomplete
    // bytes.
    if (!file || std::fread(out.data(), 1, out.size(), file) != out.size()) std::abort();
    std::fclose(file);
    return out;
}

// Must run before the benchmarks: they look up their format with at(), which throws if the entry
// is not there.
void Prepare(const std::string& folder) {
    Fixture& f = TheFixture();
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/pixmill-io-bench-XXXXXX", folder.c_str());
    // mkdtemp replaces the six X in place, so it needs a writable array, and the array holds the
    // real folder name only after the call.
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    f.folder = pattern;
    f.image = std::make_unique<CImage>(kSide, kSide, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    // A row has three samples a pixel, 12,288 in all. The i >> 7 term moves the pattern on by one
    // every 128 samples, so it does not simply repeat every 256. For r = 1 and i = 128 the sum is
    // 7 + 1664 + 1 = 1672, and the mask leaves 136.
    for (int r = 0; r < kSide; ++r)
        for (int i = 0; i < 3 * kSide; ++i) f.image->data[r][i] = static_cast<float>((r * 7 + i * 13 + (i >> 7)) & 0xFF);
    // The same samples are written once in each format; the image's format field is set before
    // each write to choose it.
    for (const auto& [format, name] : {std::pair{FORMAT_PPM, "source.ppm"}, std::pair{FORMAT_BMP, "source.bmp"}}) {
        f.image->format = format;
        const std::string path = f.Path(name);
        if (!f.image->WriteImage(path.c_str())) std::exit(1);
        f.files[format] = path;
        f.bytes[format] = Slurp(path);
    }
}

// Removes the folder with everything in it, the benchmarks' own output files included.
void Cleanup() { std::filesystem::remove_all(TheFixture().folder); }

int FormatOf(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// One bulk read of the whole file into a buffer, as a program that only wants the
// bytes would do it: the buffer is new each time (a reader's result is new memory too).
void PlainRead(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const std::string& path = f.files.at(FormatOf(state));
    const std::size_t size = f.bytes.at(FormatOf(state)).size();
    for (auto _ : state) {
        // new char[size] leaves the memory uninitialised, so fread is the first to touch it and
        // the cost of mapping new pages falls into the measured time. A vector would zero it
        // first.
        std::unique_ptr<char[]> buffer(new char[size]);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        const std::size_t got = std::fread(buffer.get(), 1, size, file);
        std::fclose(file);
        benchmark::DoNotOptimize(buffer.get());
        if (got != size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The same into a buffer that is already mapped: the bare cost of the bytes.
void PlainReadWarm(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const std::string& path = f.files.at(FormatOf(state));
    const std::size_t size = f.bytes.at(FormatOf(state)).size();
    // The vector zeroes its memory here, so the pages are already mapped when the timing starts.
    std::vector<char> buffer(size);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        const std::size_t got = std::fread(buffer.data(), 1, size, file);
        std::fclose(file);
        benchmark::DoNotOptimize(buffer.data());
        if (got != size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void PlainWrite(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const std::vector<char>& bytes = f.bytes.at(FormatOf(state));
    const std::string target = f.Path("plain.out");
    for (auto _ : state) {
        // The temporary file lies in the same folder as the target, so the rename stays within one
        // file system. The name is built anew each time because mkstemp replaces its X in place.
        std::string temporary = f.Path(".plain.XXXXXX");
        const int fd = mkstemp(temporary.data());
        std::FILE* file = fdopen(fd, "wb");
        // The order matters: fflush hands the stream's buffered bytes to the kernel, and only then
        // can fsync bring them to the disk. The first step that fails stops the chain.
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0 &&
                        fsync(fd) == 0;
        // fclose also closes fd, which the stream took over in fdopen, so there is no separate
        // close.
        std::fclose(file);
        if (!ok || std::rename(temporary.c_str(), target.c_str()) != 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void ReadImage(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const std::string& path = f.files.at(FormatOf(state));
    for (auto _ : state) {
        // A new image for each iteration means that its destruction is timed along with the read.
        CImage image;
        if (!image.ReadImage(path.c_str())) state.SkipWithError("ReadImage failed");
        benchmark::DoNotOptimize(image.data);
    }
    // The rate counts the bytes of the file, not the samples in memory, so it compares directly
    // with the plain read.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.at(FormatOf(state)).size()));
}

void WriteImage(benchmark::State& state) {
    Fixture& f = TheFixture();
    // The image is shared, and its format is whatever the last write left there, so it has to be
    // set before the loop.
    f.image->format = FormatOf(state);
    const std::string target = f.Path("pixmill.out");
    for (auto _ : state)
        if (!f.image->WriteImage(target.c_str())) state.SkipWithError("WriteImage failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.at(FormatOf(state)).size()));
}

// Keeps the console output and remembers each run's time, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With --benchmark_repetitions the median counts, otherwise the single run.
            if (run.error_occurred) continue;
            // With repetitions the single runs arrive first and are stored too. The median comes
            // after them under the same name and replaces their value.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // Built from the function name and argument alone, this leaves out suffixes such as
            // "/real_time" and matches the keys PrintRatios makes.
            std::string name = run.run_name.function_name + "/" + run.run_name.args;
            seconds_[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\n%-12s %-6s %10s %10s %8s   (goal: ratio <= 2)\n", "operation", "format", "MB/s", "plain MB/s",
                    "ratio");
        const Fixture& f = TheFixture();
        for (const char* operation : {"Read", "Write"})
            for (const auto& [format, name] : {std::pair{FORMAT_PPM, "PPM"}, std::pair{FORMAT_BMP, "BMP"}}) {
                // Rebuilds the names ReportRuns stored: "Read" and "Image" give "ReadImage/" plus
                // the format number, "Plain" and "Read" give "PlainRead/" plus the same. The
                // benchmark functions' names are therefore part of this lookup, and renaming one
                // drops its row.
                auto key = [format = format](const char* prefix, const char* what) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%s%s/%d", prefix, what, format);
                    return std::string(text);
                };
                const auto ours = seconds_.find(key(operation, "Image"));
                const auto plain = seconds_.find(key("Plain", operation));
                // A filter on the command line can leave either side out, and a ratio needs both.
                if (ours == seconds_.end() || plain == seconds_.end()) continue;
                // Adjusted times are in the benchmark's unit (ms); the ratio does not care.
                const double megabytes = static_cast<double>(f.bytes.at(format).size()) / 1e6;
                // Megabytes by milliseconds times 1000 is MB/s: 50 MB in 25 ms is 2000 MB/s. With
                // 30 ms for the library and 20 ms for the plain run the ratio is 1.50.
                std::printf("%-12s %-6s %10.1f %10.1f %8.2f", operation, name, megabytes / ours->second * 1e3,
                            megabytes / plain->second * 1e3, ours->second / plain->second);
                const auto warm = seconds_.find(key("PlainReadWarm", ""));
                if (std::string(operation) == "Read" && warm != seconds_.end())
                    std::printf("   (into a mapped buffer: %.1f MB/s, ratio %.2f)", megabytes / warm->second * 1e3,
                                ours->second / warm->second);
                std::printf("\n");
            }
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

// Real time is used because waiting for the disk takes no processor time and would otherwise be
// missing from the rates. The unit must stay milliseconds for the MB/s in PrintRatios.
BENCHMARK(PlainReadWarm)->Arg(FORMAT_PPM)->Arg(FORMAT_BMP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainRead)->Arg(FORMAT_PPM)->Arg(FORMAT_BMP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadImage)->Arg(FORMAT_PPM)->Arg(FORMAT_BMP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainWrite)->Arg(FORMAT_PPM)->Arg(FORMAT_BMP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteImage)->Arg(FORMAT_PPM)->Arg(FORMAT_BMP)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // This option is taken out of the list, since the benchmark library does not know it and
        // would report it as unrecognized. The prefix is 9 characters long, so the folder starts
        // at index 9.
        if (std::strncmp(argv[i], "--folder=", 9) == 0)
            folder = argv[i] + 9;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    // Initialize removes the options it knows and lowers count, so what is left after the program
    // name is unknown.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    // The folder is made only once the arguments are accepted, so a mistyped option leaves nothing
    // behind.
    Prepare(folder);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The table needs both the stored times and the fixture's byte counts, so it comes after the
    // runs.
    reporter.PrintRatios();
    Cleanup();
    return 0;
}
