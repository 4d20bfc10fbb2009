// The roughness is each window's standard deviation whatever the blocks of
// rows it is worked out in: the same bits for any thread count, and windows
// across the blocks' seams and the picture's edges are whole. A picture whose
// sums do not fit in memory: the refinement promises std::bad_alloc then, so
// the threads that sum the windows must hand the failure on, not end the
// program.

#include "roughness.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <vector>

namespace {

using refine::PixelView;
using refine::Roughness;

// The standard deviation of the brightness in the window, cut off at the edges.
double WindowDeviation(const PixelView& pixels, int y, int x, int radius) {
    double sum = 0.0, square = 0.0;
    int n = 0;
    for (int v = std::max(0, y - radius); v <= std::min(pixels.rows - 1, y + radius); ++v)
        for (int u = std::max(0, x - radius); u <= std::min(pixels.cols - 1, x + radius); ++u) {
            double b = 0.0;
            for (int d = 0; d < pixels.dims; ++d) b += pixels.Pixel(v, u)[d];
            b /= pixels.dims;
            sum += b;
            square += b * b;
            ++n;
        }
    const double mean = sum / n, variance = square / n - mean * mean;
    return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

TEST(Roughness, EachWindowsDeviationWithTheSameBitsForAnyThreadCount) {
    // Tall enough for several blocks on 2, 3 and 8 threads; noise whose
    // spread changes every few rows, so that a window reading the wrong rows
    // near a seam is seen.
    struct Case {
        int rows, cols, dims, radius;
    };
    for (const Case c : {Case{203, 251, 1, 3}, Case{331, 157, 3, 3}, Case{260, 200, 3, 0}, Case{97, 401, 1, 5}}) {
        std::mt19937 random(static_cast<unsigned>(c.rows * 7 + c.dims));
        std::vector<float> planes(static_cast<std::size_t>(c.rows) * c.cols * c.dims);
        for (int y = 0; y < c.rows; ++y) {
            std::normal_distribution<float> noise(128.0f, static_cast<float>(1 + (y / 5) % 9 * 8));
            for (int i = 0; i < c.cols * c.dims; ++i)
                planes[(static_cast<std::size_t>(y) * c.cols) * c.dims + i] = std::round(noise(random));
        }
        std::vector<const float*> rows(static_cast<std::size_t>(c.rows));
        for (int y = 0; y < c.rows; ++y)
            rows[static_cast<std::size_t>(y)] = planes.data() + static_cast<std::size_t>(y) * c.cols * c.dims;
        const PixelView pixels{rows.data(), c.rows, c.cols, c.dims};

        const Roughness one(pixels, c.radius, 1);
        int wrong = 0;
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.cols; ++x)
                wrong += std::abs(one.View().Pixel(y, x)[0] - WindowDeviation(pixels, y, x, c.radius)) > 1e-3;
        EXPECT_EQ(wrong, 0) << c.rows << " x " << c.cols;
        for (const int threads : {2, 3, 8}) {
            const Roughness many(pixels, c.radius, threads);
            int differ = 0;
            for (int y = 0; y < c.rows; ++y)
                differ += std::memcmp(one.View().Pixel(y, 0), many.View().Pixel(y, 0), sizeof(float) * c.cols) != 0;
            EXPECT_EQ(differ, 0) << c.rows << " x " << c.cols << ", " << threads << " threads";
        }
    }
}

// The process's address space now, in bytes.
long long AddressSpace() {
    long long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const int read = std::fscanf(statm, "%lld", &pages);
    std::fclose(statm);
    return read == 1 ? pages * sysconf(_SC_PAGESIZE) : -1;
}

TEST(Roughness, SumsThatDoNotFitThrowBadAlloc) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address space limit does not mix with the sanitizer's shadow memory";
#else
    // Two long rows: 64 MB of samples, and 128 MB of running sums a block.
    constexpr int ROWS = 2, COLS = 8 << 20;
    std::vector<float> samples(static_cast<std::size_t>(ROWS) * COLS, 1.0f);
    const float* rows[ROWS] = {samples.data(), samples.data() + COLS};
    const refine::PixelView view{rows, ROWS, COLS, 1};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for the roughness itself (64 MB), not for its sums.
        const rlimit limit{static_cast<rlim_t>(AddressSpace() + (96 << 20)), RLIM_INFINITY};
        if (AddressSpace() < 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
        try {
            const refine::Roughness roughness(view, 3, 1);
            _exit(2);
        } catch (const std::bad_alloc&) {
            _exit(0);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: it fitted after all; 3: another exception; 4: no limit set";
#endif
}

}  // namespace
