#include "label_colours.h"

#include "pixmill/settings.h"

#include <algorithm>

void LabelColour(int label, float* rgb) {
    // Odd multipliers are bijective modulo 2^24, so no two labels share a
    // colour, and neighbouring numbers land far apart in the colour cube.
    const auto mixed = (static_cast<std::uint32_t>(label) * 0x9E3779u + 0x3C6EF3u) & 0xFFFFFFu;
    rgb[0] = static_cast<float>((mixed >> 16) & 0xFFu);
    rgb[1] = static_cast<float>((mixed >> 8) & 0xFFu);
    rgb[2] = static_cast<float>(mixed & 0xFFu);
}

std::unique_ptr<CImage> PaintLabels(const std::int32_t* labels, int rows, int cols) {
    auto painted = std::make_unique<CImage>(rows, cols, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    if (!painted->data) return nullptr;
    const long long pixels = static_cast<long long>(rows) * cols;
    // Every thread or one: libgomp ends its pool's surplus threads whenever a
    // region asks for fewer than the last one did.
    const int threads = pixels / 65536 >= 2 ? std::max(1, GetThreadCount()) : 1;
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int y = 0; y < rows; ++y) {
        const std::int32_t* row = labels + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols);
        float* out = painted->data[y];
        for (int x = 0; x < cols; ++x) LabelColour(row[x], out + 3 * x);
    }
    return painted;
}
