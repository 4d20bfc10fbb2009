#pragma once
// What the picture looks like around each pixel, beside its colour: three
// measures of the brightness in small windows, which the refinement models
// with one joint mixture per side.
//   0  the standard deviation in a 7 x 7 window: smooth coins on rough gravel
//      of the same grey, black parts against a black sky with stars;
//   1  the same in a 9 x 9 window, for grain coarser than the first;
//   2  the coherence of the gradients in a 5 x 5 window, 0 to 100: how much
//      they share one direction (wood grain, hair, grass, cells' walls are
//      oriented; coins, sky and cups are not).
// The two deviations say much the same on most pictures, and the coherence
// is large where the deviation is, so they are modelled together (full
// covariance), not as independent pieces of evidence that count it twice.
//
//   TextureFeatures texture(pixels, threads);
//   model.Fit(GatherSamples(texture.View(), sides, 1, limit), TextureFeatures::DIMS, settings);

#include "nearest_centres.h"
#include "pixel_view.h"
#include "uninitialized.h"

#include <vector>

namespace refine {

class TextureFeatures {
public:
    static constexpr int DIMS = 3;
    static constexpr int FINE_RADIUS = 3;
    static constexpr int COARSE_RADIUS = 4;
    static constexpr int COHERENCE_RADIUS = 2;
    // Added to the gradients' energy (squared brightness steps a pixel) below
    // the coherence's fraction, so that a flat window's faint noise does not
    // count as a direction.
    static constexpr double COHERENCE_FLOOR = 100.0;

    // Windows are cut off at the image's edges; a pixel's brightness is the
    // mean of its samples. The same bits for any thread count. Throws
    // std::bad_alloc when the measures or their sums do not fit.
    TextureFeatures(const PixelView& pixels, int threads);
    // The same with the given instruction set (which the processor must
    // have): the same bits with any.
    TextureFeatures(const PixelView& pixels, int threads, KernelIsa isa);

    TextureFeatures(const TextureFeatures&) = delete;
    TextureFeatures& operator=(const TextureFeatures&) = delete;

    // DIMS samples per pixel.
    const PixelView& View() const { return view_; }

private:
    // The measures of rows [y0, y1), from the rows around them alone.
    void FillBlock(const PixelView& pixels, int y0, int y1, KernelIsa isa);
    void FillBlockIn(const PixelView& pixels, int y0, int y1);
    void FillBlockScalar(const PixelView& pixels, int y0, int y1);
    void FillBlockAvx2(const PixelView& pixels, int y0, int y1);
    void FillBlockAvx512(const PixelView& pixels, int y0, int y1);

    UninitializedVector<float> values_;  // rows x cols x DIMS, each set by the thread of its block
    std::vector<const float*> rows_;  // into values_
    PixelView view_;
};

}  // namespace refine
