// Pages handed back on threads: only whole pages inside the block go, so the
// bytes around it, on the pages it shares with them, keep their values.

#include "pixmill/pages.h"
#include "pixmill/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(PageReturn, OnlyWholePagesInsideTheBlockGo) {
    constexpr std::size_t PAGE = 4096;
    constexpr std::size_t SIZE = std::size_t(48) << 20;
    std::vector<std::uint8_t> buffer(SIZE + 4 * PAGE, 7);
    // A block that starts and ends inside pages.
    const std::size_t first = PAGE * 2 + 100;
    const std::size_t last = first + SIZE - 300;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        SetThreadCount(threads);
        std::fill(buffer.begin(), buffer.end(), std::uint8_t(7));
        pixmill::ReturnPages(buffer.data() + first, last - first);
        for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(buffer[i], 7) << i;
        for (std::size_t i = last; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 7) << i;
        // With threads the pages between went and read as zeros; with one they stay.
        const std::uint8_t middle = buffer[first + SIZE / 2];
        EXPECT_EQ(middle, threads > 1 ? 0 : 7);
    }
    pixmill::ReturnPages(nullptr, 1 << 20);  // nothing to return
    SetThreadCount(-1);
}

}  // namespace
