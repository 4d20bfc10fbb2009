// The texture measures are each window's own whatever the blocks of rows
// they are worked out in: the same bits for any thread count and instruction set, and windows
// across the blocks' seams and the picture's edges are whole. A picture whose
// sums do not fit in memory: the refinement promises std::bad_alloc then, so
// the threads that sum the windows must hand the failure on, not end the
// program.

#include "texture_features.h"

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
using refine::TextureFeatures;

double Brightness(const PixelView& pixels, int y, int x) {
    double b = 0.0;
    for (int d = 0; d < pixels.dims; ++d) b += pixels.Pixel(y, x)[d];
    return b / pixels.dims;
}

// The standard deviation of the brightness in the window, cut off at the edges.
double WindowDeviation(const PixelView& pixels, int y, int x, int radius) {
    double sum = 0.0, square = 0.0;
    int n = 0;
    for (int v = std::max(0, y - radius); v <= std::min(pixels.rows - 1, y + radius); ++v)
        for (int u = std::max(0, x - radius); u <= std::min(pixels.cols - 1, x + radius); ++u) {
            const double b = Brightness(pixels, v, u);
            sum += b;
            square += b * b;
            ++n;
        }
    const double mean = sum / n, variance = square / n - mean * mean;
    return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

// The window's coherence from the eigenvalues of its mean structure tensor,
// central differences inside, one-sided at the edges.
double WindowCoherence(const PixelView& pixels, int y, int x, int radius) {
    double xx = 0.0, xy = 0.0, yy = 0.0;
    int n = 0;
    for (int v = std::max(0, y - radius); v <= std::min(pixels.rows - 1, y + radius); ++v)
        for (int u = std::max(0, x - radius); u <= std::min(pixels.cols - 1, x + radius); ++u) {
            const int ua = std::max(0, u - 1), ub = std::min(pixels.cols - 1, u + 1);
            const int va = std::max(0, v - 1), vb = std::min(pixels.rows - 1, v + 1);
            const double gx = ub > ua ? (Brightness(pixels, v, ub) - Brightness(pixels, v, ua)) / (ub - ua) : 0.0;
            const double gy = vb > va ? (Brightness(pixels, vb, u) - Brightness(pixels, va, u)) / (vb - va) : 0.0;
            xx += gx * gx;
            xy += gx * gy;
            yy += gy * gy;
            ++n;
        }
    xx /= n, xy /= n, yy /= n;
    const double trace = xx + yy, root = std::sqrt((xx - yy) * (xx - yy) + 4.0 * xy * xy);
    const double l1 = (trace + root) / 2.0, l2 = (trace - root) / 2.0;
    return 100.0 * (l1 - l2) / (l1 + l2 + TextureFeatures::COHERENCE_FLOOR);
}

TEST(TextureFeatures, EachWindowsMeasuresWithTheSameBitsForAnyThreadCountAndInstructionSet) {
    // Tall enough for several blocks on 2, 3 and 8 threads; noise whose
    // spread changes every few rows, so that a window reading the wrong rows
    // near a seam is seen.
    // Stripes in some rows give the gradients a direction.
    struct Case {
        int rows, cols, dims;
    };
    for (const Case c : {Case{203, 251, 1}, Case{331, 157, 3}, Case{260, 200, 3}, Case{97, 401, 1}, Case{3, 2, 3}}) {
        std::mt19937 random(static_cast<unsigned>(c.rows * 7 + c.dims));
        std::vector<float> planes(static_cast<std::size_t>(c.rows) * c.cols * c.dims);
        for (int y = 0; y < c.rows; ++y) {
            std::normal_distribution<float> noise(128.0f, static_cast<float>(1 + (y / 5) % 9 * 8));
            const bool striped = (y / 17) % 3 == 1;
            for (int i = 0; i < c.cols * c.dims; ++i) {
                const int x = i / c.dims;
                planes[(static_cast<std::size_t>(y) * c.cols) * c.dims + i] =
                    striped ? static_cast<float>(((x + y) / 3) % 2 * 90 + 40) : std::round(noise(random));
            }
        }
        std::vector<const float*> rows(static_cast<std::size_t>(c.rows));
        for (int y = 0; y < c.rows; ++y)
            rows[static_cast<std::size_t>(y)] = planes.data() + static_cast<std::size_t>(y) * c.cols * c.dims;
        const PixelView pixels{rows.data(), c.rows, c.cols, c.dims};

        const TextureFeatures one(pixels, 1);
        int wrong[TextureFeatures::DIMS] = {};
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.cols; ++x) {
                const float* measures = one.View().Pixel(y, x);
                wrong[0] += std::abs(measures[0] - WindowDeviation(pixels, y, x, TextureFeatures::FINE_RADIUS)) > 1e-3;
                wrong[1] += std::abs(measures[1] - WindowDeviation(pixels, y, x, TextureFeatures::COARSE_RADIUS)) > 1e-3;
                wrong[2] += std::abs(measures[2] - WindowCoherence(pixels, y, x, TextureFeatures::COHERENCE_RADIUS)) > 1e-3;
            }
        for (int d = 0; d < TextureFeatures::DIMS; ++d) EXPECT_EQ(wrong[d], 0) << c.rows << " x " << c.cols << ", measure " << d;
        for (const int threads : {2, 3, 8}) {
            const TextureFeatures many(pixels, threads);
            int differ = 0;
            for (int y = 0; y < c.rows; ++y)
                differ += std::memcmp(one.View().Pixel(y, 0), many.View().Pixel(y, 0),
                                      sizeof(float) * TextureFeatures::DIMS * c.cols) != 0;
            EXPECT_EQ(differ, 0) << c.rows << " x " << c.cols << ", " << threads << " threads";
        }
        // Every instruction set the processor has gives the scalar bits.
        const TextureFeatures scalar(pixels, 3, refine::KernelIsa::Scalar);
        for (const refine::KernelIsa isa : {refine::KernelIsa::Avx2, refine::KernelIsa::Avx512}) {
            if (!refine::Supported(isa)) continue;
            const TextureFeatures wide(pixels, 3, isa);
            int differ = 0;
            for (int y = 0; y < c.rows; ++y)
                differ += std::memcmp(scalar.View().Pixel(y, 0), wide.View().Pixel(y, 0),
                                      sizeof(float) * TextureFeatures::DIMS * c.cols) != 0;
            EXPECT_EQ(differ, 0) << c.rows << " x " << c.cols << ", instruction set " << static_cast<int>(isa);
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

TEST(TextureFeatures, SumsThatDoNotFitThrowBadAlloc) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address space limit does not mix with the sanitizer's shadow memory";
#else
    // Two long rows: 64 MB of samples, 192 MB of measures, and 256 MB and more
    // of running sums a block.
    constexpr int ROWS = 2, COLS = 8 << 20;
    std::vector<float> samples(static_cast<std::size_t>(ROWS) * COLS, 1.0f);
    const float* rows[ROWS] = {samples.data(), samples.data() + COLS};
    const refine::PixelView view{rows, ROWS, COLS, 1};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for the measures themselves (192 MB), not for their sums.
        const rlimit limit{static_cast<rlim_t>(AddressSpace() + (224 << 20)), RLIM_INFINITY};
        if (AddressSpace() < 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
        try {
            const TextureFeatures texture(view, 1);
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
