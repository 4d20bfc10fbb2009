// The roughness of a picture whose sums do not fit in memory: the refinement
// promises std::bad_alloc then, so the threads that sum the windows must hand
// the failure on, not end the program.

#include "roughness.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <vector>

namespace {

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
