#pragma once
// How rough the picture is around each pixel: the standard deviation of the
// brightness in a square window. Where both sides share their colours (grey
// coins on grey gravel, black parts against a black sky with stars) the
// smooth side and the rough side still differ here.
//
//   Roughness roughness(pixels, 3, threads);        // 7 x 7 windows
//   model.Fit(GatherSamples(roughness.View(), sides, 1, limit), 1, settings);

#include "pixel_view.h"
#include "uninitialized.h"

#include <vector>

namespace refine {

class Roughness {
public:
    // The window is (2 radius + 1) squared, cut off at the image's edges; a
    // pixel's brightness is the mean of its samples. The same bits for any
    // thread count. Throws std::bad_alloc when its sums do not fit.
    Roughness(const PixelView& pixels, int radius, int threads);

    Roughness(const Roughness&) = delete;
    Roughness& operator=(const Roughness&) = delete;

    // One sample per pixel.
    const PixelView& View() const { return view_; }

private:
    // The values of rows [y0, y1), from the rows within `radius` around them.
    void SumBlock(const PixelView& pixels, int radius, int y0, int y1);

    UninitializedVector<float> values_;  // rows x cols, each set by the thread of its block
    std::vector<const float*> rows_;  // into values_
    PixelView view_;
};

}  // namespace refine
