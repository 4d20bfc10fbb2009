// Every threaded operation gives the same bytes for any thread count. The
// images are large enough that every count here really splits the work
// (a thread takes at least 64 K samples) and of sizes that split unevenly.

#include "pixmill/image.h"
#include "pixmill/settings.h"
#include "kestrel/kestrel.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRows = 733;
constexpr int kCols = 761;

// Smooth structure, noise, flat zero patches and a few negative samples: the
// kinds of values that show a changed order of sums or a changed tie.
std::unique_ptr<CImage> Picture(int color) {
    auto image = std::make_unique<CImage>(kRows, kCols, color, FORMAT_PPM, PIXEL_UINT8);
    std::mt19937 generator(1234);
    std::uniform_real_distribution<float> noise(-12.0f, 12.0f);
    const int channels = color == COLOR_RGB ? 3 : 1;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            for (int k = 0; k < channels; ++k) {
                float v = 128.0f + 90.0f * std::sin(r * 0.021f + k) * std::cos(c * 0.017f) + noise(generator);
                if ((r / 40 + c / 50) % 7 == 0) v = 0.0f;
                if (r == 300 && c > 100 && c < 200) v = -3.5f;
                image->data[r][c * channels + k] = std::round(v);
            }
    return image;
}

// Sparse non-zero pixels for the distance transform.
std::unique_ptr<CImage> Seeds(int color) {
    auto image = std::make_unique<CImage>(kRows, kCols, color, FORMAT_PGM, PIXEL_UINT8);
    std::mt19937 generator(99);
    std::bernoulli_distribution set(0.002);
    const int length = image->RowLength();
    for (int r = 0; r < kRows; ++r)
        for (int i = 0; i < length; ++i) image->data[r][i] = set(generator) ? 255.0f : 0.0f;
    return image;
}

std::string Describe(const CImage& image) {
    return std::to_string(image.rows) + " x " + std::to_string(image.cols) + " colour " + std::to_string(image.color);
}

// Sizes, codes and every sample's bits, of data and of the mag plane.
::testing::AssertionResult SameBytes(const CImage& expected, const CImage& actual) {
    if (expected.rows != actual.rows || expected.cols != actual.cols || expected.color != actual.color ||
        expected.format != actual.format || expected.type != actual.type)
        return ::testing::AssertionFailure() << Describe(expected) << " vs " << Describe(actual);
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(expected.RowLength());
    for (int r = 0; r < expected.rows; ++r) {
        if (std::memcmp(expected.data[r], actual.data[r], bytes) != 0) return ::testing::AssertionFailure() << "row " << r;
        if ((expected.mag == nullptr) != (actual.mag == nullptr)) return ::testing::AssertionFailure() << "mag plane";
        if (expected.mag && std::memcmp(expected.mag[r], actual.mag[r], sizeof(float) * expected.cols) != 0)
            return ::testing::AssertionFailure() << "mag row " << r;
    }
    return ::testing::AssertionSuccess();
}

struct Case {
    const char* name;
    std::function<CImage*(const CImage& grey, const CImage& colour, const CImage& seeds, const CImage& colourSeeds)> run;
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }

// Test names for the table below: letters and digits only.
std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

CImage* Normalized(const CImage& source) {
    auto copy = std::make_unique<CImage>(source);
    copy->Normalize(0.0f, 255.0f);
    return copy.release();
}

CImage* WithMagnitude(const CImage& source, int factor, int mode) {
    CImage copy(source);
    copy.mag = make_2D_float_array(copy.rows, copy.cols);
    for (int r = 0; r < copy.rows; ++r)
        for (int c = 0; c < copy.cols; ++c) copy.mag[r][c] = source.data[r][c] * 0.25f - 7.0f;
    return copy.Reduce(factor, mode);
}

// The expensive operations run on a corner, still big enough to split.
std::unique_ptr<CImage> Crop(const CImage& source, int rows, int cols) {
    return std::unique_ptr<CImage>(source.Extract(0, 0, rows, cols));
}

class ThreadCountGuard {
public:
    ~ThreadCountGuard() { SetThreadCount(-1); }
};

const Case kCases[] = {
    {"smooth_image grey sigma 1", [](auto& g, auto&, auto&, auto&) { return g.smooth_image(1.0f); }},
    {"smooth_image grey sigma 16", [](auto& g, auto&, auto&, auto&) { return g.smooth_image(16.0f); }},
    {"smooth_image colour sigma 2", [](auto&, auto& c, auto&, auto&) { return c.smooth_image(2.0f); }},
    {"first_derivative_x", [](auto& g, auto&, auto&, auto&) { return g.first_derivative_x(1.5f); }},
    {"first_derivative_y", [](auto& g, auto&, auto&, auto&) { return g.first_derivative_y(1.5f); }},
    {"Median 5 grey", [](auto& g, auto&, auto&, auto&) { return g.Median(5); }},
    {"Median 3 colour", [](auto&, auto& c, auto&, auto&) { return c.Median(3); }},
    {"Median 10 grey (selection)", [](auto& g, auto&, auto&, auto&) { return Crop(g, 240, 203)->Median(10); }},
    {"DistanceFilter 5", [](auto& g, auto&, auto&, auto&) { return g.DistanceFilter(5); }},
    {"Chamfer grey", [](auto&, auto&, auto& s, auto&) { return s.Chamfer(); }},
    {"Chamfer colour", [](auto&, auto&, auto&, auto& s) { return s.Chamfer(); }},
    {"MakeGray", [](auto&, auto& c, auto&, auto&) { return c.MakeGray(); }},
    {"MakeColor 1", [](auto& g, auto&, auto&, auto&) { return g.MakeColor(1); }},
    {"MakeColor 0", [](auto& g, auto&, auto&, auto&) { return g.MakeColor(0); }},
    {"RGB_to_LUV", [](auto&, auto& c, auto&, auto&) { return c.RGB_to_LUV(); }},
    {"Normalize", [](auto& g, auto&, auto&, auto&) { return Normalized(g); }},
    {"Reduce 2 smoothed, mag", [](auto& g, auto&, auto&, auto&) { return WithMagnitude(g, 2, 1); }},
    {"Reduce 3 block, mag", [](auto& g, auto&, auto&, auto&) { return WithMagnitude(g, 3, 0); }},
    {"Reduce 2 colour", [](auto&, auto& c, auto&, auto&) { return c.Reduce(2, 1); }},
    {"Enlarge 3 bilinear", [](auto& g, auto&, auto&, auto&) { return Crop(g, 301, 287)->Enlarge(3, 1); }},
    {"Enlarge 2 copies colour", [](auto&, auto& c, auto&, auto&) { return Crop(c, 257, 263)->Enlarge(2, 0); }},
    {"Scale factors", [](auto& g, auto&, auto&, auto&) { return g.Scale(1.37f, 0.61f); }},
    {"Scale size colour", [](auto&, auto& c, auto&, auto&) { return c.Scale(500, 900); }},
    {"Rotate", [](auto& g, auto&, auto&, auto&) { return g.Rotate(33); }},
};

class ThreadCount : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadCount, SameBytesForOneTwoThreeAndEightThreads) {
    const auto grey = Picture(COLOR_GREY), colour = Picture(COLOR_RGB);
    const auto seeds = Seeds(COLOR_GREY), colourSeeds = Seeds(COLOR_RGB);
    const Case& test = GetParam();
    ThreadCountGuard restore;
    SetThreadCount(1);
    const std::unique_ptr<CImage> reference(test.run(*grey, *colour, *seeds, *colourSeeds));
    ASSERT_TRUE(reference) << test.name;
    for (int threads : {2, 3, 8}) {
        SetThreadCount(threads);
        const std::unique_ptr<CImage> result(test.run(*grey, *colour, *seeds, *colourSeeds));
        ASSERT_TRUE(result) << test.name << ", " << threads << " threads";
        EXPECT_TRUE(SameBytes(*reference, *result)) << test.name << ", " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ThreadCount, ::testing::ValuesIn(kCases), NameOf);

// The readers convert rows on the library's threads: a file of every layout
// they convert that way reads back to the same samples on any thread count.
TEST(ThreadCountReading, FilesReadToTheSameSamplesForOneTwoThreeAndEightThreads) {
    testing_support::TempDir dir;
    const auto colour = Picture(COLOR_RGB), grey = Picture(COLOR_GREY);
    struct File {
        const CImage* image;
        int format;
        const char* name;
    };
    // The colour files decode into blocks large enough to take their pages on the threads.
    const File files[] = {{colour.get(), FORMAT_PPM, "colour.ppm"}, {colour.get(), FORMAT_BMP, "colour.bmp"},
                          {colour.get(), FORMAT_PNG, "colour.png"}, {colour.get(), FORMAT_TIFF, "colour.tif"},
                          {colour.get(), FORMAT_MPJ, "colour.mpj"}, {grey.get(), FORMAT_PGM, "grey.pgm"},
                          {grey.get(), FORMAT_BMP, "grey.bmp"}};
    ThreadCountGuard restore;
    for (const File& file : files) {
        CImage stored(file.image);
        stored.format = file.format;
        for (int r = 0; r < stored.rows; ++r)  // file samples are bytes
            for (int i = 0; i < stored.RowLength(); ++i) stored.data[r][i] = std::fabs(stored.data[r][i]);
        ASSERT_TRUE(stored.WriteImage(dir.file(file.name).c_str())) << file.name;
        SetThreadCount(1);
        CImage reference;
        ASSERT_TRUE(reference.ReadImage(dir.file(file.name).c_str())) << file.name;
        for (int threads : {2, 3, 8}) {
            SetThreadCount(threads);
            CImage read;
            ASSERT_TRUE(read.ReadImage(dir.file(file.name).c_str())) << file.name;
            EXPECT_TRUE(SameBytes(reference, read)) << file.name << ", " << threads << " threads";
        }
    }
}

// Large blocks take their pages on the threads before they are filled and
// give them back on the threads before they are freed: a new image still
// reads as zeros, a copy equals its source, and releasing an image leaves
// every other image alone, whatever size it claims by then.
TEST(ThreadCountMemory, LargeImagesStartAtZeroCopyWholeAndAreReleasedAlone) {
    ThreadCountGuard restore;
    SetThreadCount(8);
    constexpr int kSide = 1500;  // 27 MB of colour samples
    CImage(kSide, kSide, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);  // the threads' stacks now lie elsewhere
    // Made in this order, the first block lies just below the second.
    CImage second(kSide, kSide, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    auto first = std::make_unique<CImage>(kSide, kSide, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    ASSERT_TRUE(first->data && second.data);
    const int length = second.RowLength();
    bool allZero = true;
    for (int r = 0; r < kSide; ++r)
        for (int i = 0; i < length; ++i) allZero = allZero && second.data[r][i] == 0.0f;
    EXPECT_TRUE(allZero);
    for (int r = 0; r < kSide; ++r)
        for (int i = 0; i < length; ++i) {
            first->data[r][i] = static_cast<float>((r * 31 + i) % 251);
            second.data[r][i] = static_cast<float>((r + i * 7) % 253);
        }
    const CImage copy(*first), secondBefore(second);
    EXPECT_TRUE(SameBytes(*first, copy));
    first->rows = 2 * kSide;  // the release must go by the block, not by the image's claim
    first.reset();
    EXPECT_TRUE(SameBytes(secondBefore, second));
    bool copyIntact = true;
    for (int r = 0; r < kSide; ++r)
        for (int i = 0; i < length; ++i) copyIntact = copyIntact && copy.data[r][i] == static_cast<float>((r * 31 + i) % 251);
    EXPECT_TRUE(copyIntact);
}

// The exit status of a child, or none when it had to be killed for taking
// longer than `limit` (or ended by a signal).
std::optional<int> ExitStatusWithin(pid_t child, std::chrono::seconds limit) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// A process that has run threaded filters can fork, and the child can filter
// too: the runtime's worker threads do not cross fork(), so the child must
// not wait for them (it keeps to its own thread, with the same bytes).
TEST(ThreadCountFork, AChildForkedAfterThreadedWorkFiltersToTheSameBytes) {
    const auto grey = Picture(COLOR_GREY);
    ThreadCountGuard restore;
    SetThreadCount(4);
    const std::unique_ptr<CImage> before(grey->smooth_image(1.0f));
    ASSERT_TRUE(before);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const std::unique_ptr<CImage> again(grey->smooth_image(1.0f));
        const std::unique_ptr<CImage> median(grey->Median(5));
        _exit(again && median && SameBytes(*before, *again) ? 0 : 1);
    }
    const std::optional<int> status = ExitStatusWithin(child, std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the forked child hung in a threaded filter";
    EXPECT_EQ(*status, 0) << "the child's result differs";
}

// Code outside the library's filters (the engine's own parallel loops) sizes
// its teams by GetThreadCount(): in a child forked after such a team ran, the
// count must be one, or the child's next team waits for threads it lacks.
TEST(ThreadCountFork, AChildForkedAfterAnOpenMpTeamIsGivenOneThread) {
    ThreadCountGuard restore;
    SetThreadCount(4);
    const int threads = GetThreadCount();
    ASSERT_EQ(threads, 4);
    std::vector<int> work(1000, 1);
    long long parentSum = 0;
#pragma omp parallel for num_threads(threads) reduction(+ : parentSum)
    for (int i = 0; i < static_cast<int>(work.size()); ++i) parentSum += work[i];
    ASSERT_EQ(parentSum, 1000);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const int childThreads = GetThreadCount();
        long long sum = 0;
#pragma omp parallel for num_threads(childThreads) if (childThreads > 1) reduction(+ : sum)
        for (int i = 0; i < static_cast<int>(work.size()); ++i) sum += work[i];
        _exit(childThreads == 1 && sum == 1000 ? 0 : 1);
    }
    const std::optional<int> status = ExitStatusWithin(child, std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the forked child hung in its parallel loop";
    EXPECT_EQ(*status, 0) << "the child was given more than one thread";
}

}  // namespace
