#pragma once
// Colour evidence that depends on where a pixel lies. A side's colours are
// often found on the other side too, elsewhere in the picture; the user's
// strokes say which colours belong where. Each side's seeds get a mixture
// over colour and position, (colour, s x, s y), so that a component covers a
// stroke's part of the picture, and a pixel near strokes of both sides gets
// the cost of its colour given where it lies, blended with the global one.
//
//   StrokeEvidence strokes(pixels, seeds, floor, threads);
//   FitModels(strokes.Jobs(), threads);      // once: the seeds never change
//   strokes.Prepare(isNode, threads);
//   difference = strokes.Blend(i, y, x, difference);  // background cost - object cost

#include "colour_model.h"
#include "pixel_view.h"
#include "uninitialized.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace refine {

// Mixtures of each side over (colour, s x, s y).
class PositionedMixtures {
public:
    // `scale` is the weight of one pixel of position against one colour unit.
    PositionedMixtures(const PixelView& pixels, double scale);

    int Dims() const { return pixels_.dims + 2; }
    ColourModel& Model(int side) { return models_[side]; }
    bool IsEmpty() const { return models_[0].IsEmpty() || models_[1].IsEmpty(); }

    // The pixels whose entry in `sides` equals `side`, every k-th of them in
    // raster order so that at most about `limit` are taken, as (colour, s x, s y).
    std::vector<float> Samples(const std::uint8_t* sides, std::uint8_t side, std::size_t limit) const;

    // After a fit: the mixtures over position alone, so that a pixel's cost
    // is that of its colour given its place (how many seeds lie near it is
    // no evidence of its side).
    void Fitted();

    // For the `count` pixels (y, xs[i]): the background's cost minus the object's.
    void DifferencesAt(int y, const int* xs, int count, float* out) const;

private:
    PixelView pixels_;
    float scale_;
    ColourModel models_[2];     // background, object
    ColourModel positions_[2];  // their marginals over position
};

// Per cell of a coarse grid, the chamfer distance (3 a step, 4 a diagonal
// step) to the nearest cell holding a seed of each side, capped. Cells are
// `cell` pixels square, so the grid stays small on large pictures.
class SeedDistances {
public:
    SeedDistances(std::span<const std::uint8_t> seeds, int rows, int cols, int cell, int threads);
    // On a grid of about 256 cells along the picture's larger side: where a
    // pixel lies between the strokes, not how far its own colours reach.
    static SeedDistances Coarse(std::span<const std::uint8_t> seeds, int rows, int cols, int threads);

    // The larger of the two distances at pixel (y, x), in pixels.
    float Farther(int y, int x) const {
        const std::size_t c = rowStart_[static_cast<std::size_t>(y)] + columnCell_[static_cast<std::size_t>(x)];
        return static_cast<float>(std::max(distance_[0][c], distance_[1][c])) * static_cast<float>(cell_) / 3.0f;
    }
    // The distance at pixel (y, x) to the nearest seed of `side` (1 object,
    // 0 background), in chamfer steps of cells.
    std::uint16_t Steps(int side, int y, int x) const {
        return distance_[side][rowStart_[static_cast<std::size_t>(y)] + columnCell_[static_cast<std::size_t>(x)]];
    }

private:
    int cell_;
    std::vector<std::size_t> rowStart_;    // by pixel row: its cell row's first cell
    std::vector<std::uint32_t> columnCell_;  // by pixel column: its cell column
    std::vector<std::uint16_t> distance_[2];  // background, object
};

class StrokeEvidence {
public:
    StrokeEvidence(const PixelView& pixels, std::span<const std::uint8_t> seeds, double varianceFloor, int threads);

    // The two fits, for a batch; none when a side has no seeds.
    std::span<FitJob> Jobs() { return jobs_; }
    // After the fits: the strokes' evidence for every node near strokes of
    // both sides (`nodeOf`: by pixel, its node or -1; `nodes` of them).
    // False when there is none to give.
    bool Prepare(const std::int32_t* nodeOf, std::size_t nodes, int threads);

    // A node's colour evidence (background cost - object cost), given its
    // share of the strokes'; (y, x) is its pixel.
    float Blend(std::int32_t node, int y, int x, float difference) const {
        const float near = near_[static_cast<std::size_t>(node)];
        if (std::isnan(near)) return difference;  // the strokes say nothing here
        const float share = WEIGHT * std::clamp(2.0f * (reach_ - distances_.Farther(y, x)) / reach_, 0.0f, 1.0f);
        return (1.0f - share) * std::clamp(difference, -MAX_DIFFERENCE, MAX_DIFFERENCE) + share * near;
    }

private:
    // How far the strokes' evidence reaches, against the picture's larger
    // side: full within half of it, fading to none at the whole.
    static constexpr double REACH = 0.06;
    // Its share where it is full; the global mixtures keep the rest.
    static constexpr float WEIGHT = 0.5f;
    // Both opinions are capped as the refiner caps its costs.
    static constexpr float MAX_DIFFERENCE = 100.0f;

    PixelView pixels_;
    std::span<const std::uint8_t> seeds_;
    float reach_;
    PositionedMixtures mixtures_;
    SeedDistances distances_;
    std::vector<FitJob> jobs_;
    // By node (only nodes read it): the strokes' evidence, NaN where they
    // give none; each set by the thread of its row.
    UninitializedVector<float> near_;
};

}  // namespace refine
