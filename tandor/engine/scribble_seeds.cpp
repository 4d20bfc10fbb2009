/*
 * Splits the picture into fixed bands of rows and lets threads collect each band's marked pixels
 * into that band's own vector. No two threads touch the same vector, so no lock is needed, and
 * joining the vectors in band order at the end hides which thread took which band.
 */
#include "scribble_seeds.h"

#include "region_states.h"
#include "work_threads.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>

namespace {

constexpr int BAND_ROWS = 64;  // a fixed partition, the same for any number of threads

}  // namespace

std::vector<ScribbleSeed> ScribbleSeeds(const CImage& scribble) {
    // The scan steps three floats a pixel, so a picture without data or with another layout has to
    // leave here.
    if (!scribble.data || scribble.color != COLOR_RGB || scribble.rows <= 0 || scribble.cols <= 0) return {};
    const int rows = scribble.rows;
    const int cols = scribble.cols;
    // Rounds up: 130 rows give (130 + 63) / 64 = 3 bands, the last holding rows 128 and 129.
    const int bandCount = (rows + BAND_ROWS - 1) / BAND_ROWS;
    std::vector<std::vector<ScribbleSeed>> bands(static_cast<std::size_t>(bandCount));
    const int threads = WorkThreads(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), PIXEL_GRAIN);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int band = 0; band < bandCount; ++band) {
        std::vector<ScribbleSeed>& found = bands[static_cast<std::size_t>(band)];
        const int end = std::min(rows, (band + 1) * BAND_ROWS);
        for (int y = band * BAND_ROWS; y < end; ++y) {
            const float* row = scribble.data[y];
            for (int x = 0; x < cols; ++x) {
                const float* p = row + 3 * x;
                if (p[0] == 255.0f && p[1] == 0.0f && p[2] == 0.0f)
                    found.push_back({Point{x, y}, SEED_OBJECT});
                else if (p[0] == 0.0f && p[1] == 255.0f && p[2] == 0.0f)
                    found.push_back({Point{x, y}, SEED_BACKGROUND});
            }
        }
    }
    std::size_t total = 0;
    for (const auto& found : bands) total += found.size();
    std::vector<ScribbleSeed> seeds;
    seeds.reserve(total);
    for (const auto& found : bands) seeds.insert(seeds.end(), found.begin(), found.end());
    return seeds;
}
