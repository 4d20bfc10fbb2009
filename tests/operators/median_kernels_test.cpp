// The small medians' row kernel in every instruction set this processor has,
// against its one-lane form: the same bits, ties between -0 and +0 included.
#include "median_small.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using pixmill::median::Isa;

// Asks the running processor, since executing an instruction it lacks would end the whole test
// program. Sse and Scalar fall to the default and run without a query.
bool Supported(Isa isa) {
    switch (isa) {
        case Isa::Avx512: return __builtin_cpu_supports("avx512f");
        case Isa::Avx: return __builtin_cpu_supports("avx");
        default: return true;
    }
}

TEST(MedianKernels, EveryInstructionSetGivesTheOneLaneBits) {
    std::mt19937 generator(5);
    // Few distinct values, signed zeros among them: many ties.
    const float values[] = {-0.0f, 0.0f, 1.0f, 2.0f, -7.5f, 1e30f};
    // The bounds are the first and last index of values, so they must change with that array.
    std::uniform_int_distribution<int> pick(0, 5);
    // The widths fall below, on and just past 4 and 16 floats, the lanes of an SSE and an AVX-512
    // register, so full vectors and leftovers of several lengths both occur.
    for (int window : {3, 5})
        for (int cols : {1, 2, 3, 4, 5, 7, 15, 16, 17, 31, 33, 70}) {
            std::vector<std::vector<float>> rows(static_cast<std::size_t>(window), std::vector<float>(static_cast<std::size_t>(cols)));
            const float* rowPointers[5];
            for (int i = 0; i < window; ++i) {
                for (float& v : rows[static_cast<std::size_t>(i)]) v = values[pick(generator)];
                rowPointers[i] = rows[static_cast<std::size_t>(i)].data();
            }
            // One block serves all scratch columns, each cols + window - 1 floats long: for window
            // 5 and 70 columns, 5 runs of 74.
            std::vector<float> memory(static_cast<std::size_t>(window) * (cols + window - 1));
            pixmill::median::RowScratch scratch{};
            for (int i = 0; i < window; ++i) scratch.columns[i] = memory.data() + static_cast<std::size_t>(i) * (cols + window - 1);
            std::vector<float> expected(static_cast<std::size_t>(cols));
            pixmill::median::MedianRow(window, rowPointers, cols, scratch, expected.data(), Isa::Scalar);
            for (Isa isa : {Isa::Sse, Isa::Avx, Isa::Avx512}) {
                if (!Supported(isa)) continue;
                // 99 is not among the input values, so an element the kernel leaves unwritten
                // shows as a difference.
                std::vector<float> actual(static_cast<std::size_t>(cols), 99.0f);
                pixmill::median::MedianRow(window, rowPointers, cols, scratch, actual.data(), isa);
                // Compares bytes because == would accept -0 in place of +0.
                EXPECT_EQ(0, std::memcmp(expected.data(), actual.data(), sizeof(float) * cols))
                    << "window " << window << ", " << cols << " columns, instruction set " << static_cast<int>(isa);
            }
        }
}

}  // namespace
