// Additive Gaussian noise (Box-Muller), reseeded from the clock on every call.
#include "operators/operator_support.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace ops = pixmill::operators;

namespace {

// rand() reduced to 15 bits, 0..32767, whatever RAND_MAX the C library has:
// the scale below maps exactly that range onto (0, 1].
int draw15() { return static_cast<int>(static_cast<unsigned>(std::rand()) / ((RAND_MAX / 32768u) + 1u)); }

double uniformNonZero() {
    int value;
    do value = draw15();
    while (value == 0);
    return value * 3.0518509e-05;
}

}  // namespace

CImage* CImage::GNoise(float sigma) const {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (color != COLOR_GREY || !ops::HasLayout(*this)) return nullptr;
    auto result = ops::MakeResult(rows, cols, COLOR_GREY, format, PIXEL_FLOAT);
    if (!result) return nullptr;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const double u1 = uniformNonZero();
            const double u2 = uniformNonZero();
            result->data[r][c] =
                static_cast<float>(data[r][c] + sigma * std::sqrt(-2.0 * std::log(u1)) * std::sin(6.2831855 * u2));
        }
    }
    return result.release();
}
