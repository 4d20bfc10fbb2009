// What a large new image costs before and after its samples are written:
// its fresh pages and, when it is freed, giving them back. A 4096 x 4096
// colour image (201 MB) is made, written whole and freed, on 1 and 8 library
// threads, by one writer (as a decoder fills rows) and by 8 writers (as the
// threaded filters do); beside it, the same bytes from calloc, written and
// freed with nothing taken ahead or given back early. Interleaved runs,
// medians.
//
//   fresh_image_bench [SIDE] [RUNS]     (default 4096, 11 runs)

#include "bench_machine.h"

#include "pixmill/image.h"
#include "pixmill/settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

// Rows [0, rows) of `length` samples written by `writers` threads, each its own band.
void Write(float* const* rows, int count, int length, int writers) {
    const auto band = [=](int first, int last) {
        for (int r = first; r < last; ++r)
            for (int i = 0; i < length; ++i) rows[r][i] = static_cast<float>(i & 255);
    };
    if (writers <= 1) return band(0, count);
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t)
        threads.emplace_back(band, static_cast<int>(static_cast<long long>(count) * t / writers),
                             static_cast<int>(static_cast<long long>(count) * (t + 1) / writers));
    for (auto& t : threads) t.join();
}

double PlainBlock(int side, int writers) {
    const std::size_t length = 3 * static_cast<std::size_t>(side);
    const auto start = std::chrono::steady_clock::now();
    auto* block = static_cast<float*>(std::calloc(length * side, sizeof(float)));
    std::vector<float*> rows(static_cast<std::size_t>(side));
    for (int r = 0; r < side; ++r) rows[static_cast<std::size_t>(r)] = block + length * r;
    Write(rows.data(), side, static_cast<int>(length), writers);
    std::free(block);
    return Since(start);
}

double Image(int side, int writers) {
    const auto start = std::chrono::steady_clock::now();
    {
        CImage image(side, side, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
        Write(image.data, side, image.RowLength(), writers);
    }
    return Since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::max(256, std::atoi(argv[1])) : 4096;
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 11;
    bench::PrintMachine();
    const int many = bench::Threads(8);
    std::printf("%d x %d colour image (%.0f MB) made, written whole and freed; medians of %d interleaved runs, ms:\n",
                side, side, 12.0 * side * side / 1e6, runs);
    std::printf("  %-34s %12s %12s %8s\n", "", "calloc/free", "CImage", "ratio");
    for (const int writers : {1, many})
        for (const int threads : {1, many}) {
            std::vector<double> plain, image;
            SetThreadCount(threads);
            for (int i = 0; i < runs; ++i) {
                plain.push_back(PlainBlock(side, writers));
                image.push_back(Image(side, writers));
            }
            const std::string label = std::to_string(threads) + " library thread" + (threads == 1 ? ", " : "s, ") +
                                      std::to_string(writers) + " writer" + (writers == 1 ? "" : "s");
            std::printf("  %-34s %12.1f %12.1f %7.2fx\n", label.c_str(), Median(plain), Median(image),
                        Median(image) / Median(plain));
        }
    SetThreadCount(-1);
    bench::PrintMachine();
    return 0;
}
