/*
 * Paints the seed points into a map the size of the cut's result and has RefineBoundary replace
 * the result's mask, guided by that map.
 */
#include "cut_refinement.h"

std::vector<std::uint8_t> SeedMapOf(const CutSeeds& seeds, int rows, int cols) {
    std::vector<std::uint8_t> map(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), refine::SEED_MAP_NONE);
    auto paint = [&](const std::vector<Point>& points, std::uint8_t label) {
        for (const Point& p : points)
            if (p.x >= 0 && p.x < cols && p.y >= 0 && p.y < rows)
                map[static_cast<std::size_t>(p.y) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(p.x)] = label;
    };
    // Background is painted last so that it overwrites the object label where a pixel is in both
    // lists.
    paint(seeds.object, refine::SEED_MAP_OBJECT);
    paint(seeds.background, refine::SEED_MAP_BACKGROUND);
    return map;
}

void RefineCutResult(const CImage& image, const CutSeeds& seeds, CutResult& result,
                     const refine::RefineSettings& settings) {
    if (result.cancelled || result.mask.empty()) return;
    const std::vector<std::uint8_t> seedMap = SeedMapOf(seeds, result.rows, result.cols);
    std::vector<std::uint8_t> refined = refine::RefineBoundary(image, result.mask, seedMap, settings);
    // The mask going in was not empty, so an empty one coming back is taken as a stopped
    // refinement, not as a result.
    if (refined.empty()) {
        result.cancelled = true;
        result.mask.clear();
        return;
    }
    result.mask = std::move(refined);
}
