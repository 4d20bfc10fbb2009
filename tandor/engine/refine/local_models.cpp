/*
 * Turns the user's strokes into colour evidence that depends on place. The StrokeEvidence
 * constructor samples each side's seeds as colour plus scaled position and queues one fit a side;
 * the caller runs those fits, and only then can Prepare derive the mixtures over position alone
 * and store a clamped cost difference for each node near strokes of both sides. A coarse chamfer
 * grid decides which nodes are near, and Blend reads the same grid to fade the evidence out with
 * distance.
 */
#include "local_models.h"

#include "boundary_refiner.h"
#include "row_blocks.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace refine {

namespace {

// Bounds the stack buffers below. DifferencesAt splits longer lists into pieces of this size, and
// Prepare gathers at most one piece before each call.
constexpr int CHUNK = 256;
// Position against colour: the picture's larger side spans this many
// colour units, so a component covers a stroke's part of the picture.
constexpr double POSITION_SPAN = 2.0 * 255.0;
constexpr int COMPONENTS = 10;
constexpr std::size_t MAX_SAMPLES = 20000;
// Steps of the coarse distance grid across the reach: enough for a smooth fade.
constexpr int STEPS_PER_REACH = 16;

}  // namespace

PositionedMixtures::PositionedMixtures(const PixelView& pixels, double scale)
    : pixels_(pixels), scale_(static_cast<float>(scale)) {}

std::vector<float> PositionedMixtures::Samples(const std::uint8_t* sides, std::uint8_t side,
                                               std::size_t limit) const {
    return GatherPlacedSamples(pixels_, sides, side, limit, scale_);
}

// Has to run after both fits and before DifferencesAt, which subtracts these marginals. Position
// follows the colour values in each point, so it starts at index dims.
void PositionedMixtures::Fitted() {
    for (int side = 0; side < 2; ++side) positions_[side] = models_[side].Marginal(pixels_.dims, 2);
}

// Taking the place's cost from the joint cost leaves the cost of the colour given the place. With
// joint costs 12 (background) and 9 (object) and place costs 4 and 6, the result is (12 - 4) - (9
// - 6) = 5; a positive value speaks for the object.
void PositionedMixtures::DifferencesAt(int y, const int* xs, int count, float* out) const {
    const int dims = pixels_.dims, wide = Dims();
    float points[CHUNK * ColourModel::MAX_DIMS];
    float places[CHUNK * 2];
    float background[CHUNK], backgroundPlace[CHUNK], objectPlace[CHUNK];
    for (int start = 0; start < count; start += CHUNK) {
        const int m = std::min(CHUNK, count - start);
        for (int i = 0; i < m; ++i) {
            const int x = xs[start + i];
            const float* v = pixels_.Pixel(y, x);
            float* p = points + i * wide;
            std::copy(v, v + dims, p);
            p[dims] = places[2 * i] = scale_ * static_cast<float>(x);
            p[dims + 1] = places[2 * i + 1] = scale_ * static_cast<float>(y);
        }
        // The output doubles as the buffer for the object's joint costs; the last loop reads each
        // entry before overwriting it.
        float* object = out + start;
        models_[0].RowCosts(points, m, background);
        models_[1].RowCosts(points, m, object);
        positions_[0].RowCosts(places, m, backgroundPlace);
        positions_[1].RowCosts(places, m, objectPlace);
        for (int i = 0; i < m; ++i) object[i] = (background[i] - backgroundPlace[i]) - (object[i] - objectPlace[i]);
    }
}

SeedDistances SeedDistances::Coarse(std::span<const std::uint8_t> seeds, int rows, int cols, int threads) {
    // The cell size is rounded up, so the grid never exceeds this many cells a side: 1000 pixels
    // give cells of 4 and 250 of them.
    constexpr int GRID_CELLS = 256;
    return SeedDistances(seeds, rows, cols, (std::max(rows, cols) + GRID_CELLS - 1) / GRID_CELLS, threads);
}

SeedDistances::SeedDistances(std::span<const std::uint8_t> seeds, int rows, int cols, int cell, int threads)
    : cell_(std::max(1, cell)) {
    // Rounded up so that a partial cell at the edge still counts: 10 columns in cells of 4 make 3
    // grid columns.
    const int gridRows = (rows + cell_ - 1) / cell_, gridCols = (cols + cell_ - 1) / cell_;
    const std::size_t cells = static_cast<std::size_t>(gridRows) * static_cast<std::size_t>(gridCols);
    // Stands for no seed reached. Sums are formed in int and each result is a minimum with the old
    // 16-bit value, so FAR + 3 cannot wrap; a side without seeds stays FAR everywhere.
    constexpr std::uint16_t FAR = std::numeric_limits<std::uint16_t>::max();
    rowStart_.resize(static_cast<std::size_t>(rows));
    columnCell_.resize(static_cast<std::size_t>(cols));
    for (int y = 0; y < rows; ++y) rowStart_[static_cast<std::size_t>(y)] = static_cast<std::size_t>(y / cell_) * gridCols;
    for (int x = 0; x < cols; ++x) columnCell_[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(x / cell_);
    // One side a thread: each pass is a chain along the rows.
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int side = 0; side < 2; ++side) {
        const std::uint8_t mark = side == 1 ? SEED_MAP_OBJECT : SEED_MAP_BACKGROUND;
        std::vector<std::uint16_t>& d = distance_[side];
        d.assign(cells, FAR);
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t* row = seeds.data() + static_cast<std::size_t>(y) * cols;
            std::uint16_t* cellRow = d.data() + rowStart_[static_cast<std::size_t>(y)];
            for (int x = 0; x < cols; ++x)
                if (row[x] == mark) cellRow[columnCell_[static_cast<std::size_t>(x)]] = 0;
        }
        // Each pass takes the row before it (a loop that vectorises), then
        // sweeps along the row; min is order-free, so this is the usual
        // raster chamfer.
        const int w = gridCols;
        // Reads only the other row, so no element depends on its neighbours in this one. The end
        // cells have a single diagonal and a grid one cell wide has none. With other = 6, 0, 9 and
        // row all FAR, the row becomes 4, 3, 4.
        const auto fromRow = [w](std::uint16_t* __restrict row, const std::uint16_t* __restrict other) {
            const auto step = [&](int x, int best) { return std::min<int>(best, other[x] + 3); };
            if (w == 1) {
                row[0] = static_cast<std::uint16_t>(step(0, row[0]));
                return;
            }
            row[0] = static_cast<std::uint16_t>(std::min<int>(step(0, row[0]), other[1] + 4));
            for (int x = 1; x + 1 < w; ++x)
                row[x] = static_cast<std::uint16_t>(
                    std::min(std::min<int>(step(x, row[x]), other[x - 1] + 4), other[x + 1] + 4));
            row[w - 1] = static_cast<std::uint16_t>(std::min<int>(step(w - 1, row[w - 1]), other[w - 2] + 4));
        };
        // Downward pass: the row above must be final for this pass before it is read, so rows go
        // in order, and the sweep then carries distances rightwards.
        for (int y = 0; y < gridRows; ++y) {
            std::uint16_t* row = d.data() + static_cast<std::size_t>(y) * w;
            if (y > 0) fromRow(row, row - w);
            for (int x = 1, last = row[0]; x < w; ++x) row[x] = static_cast<std::uint16_t>(last = std::min<int>(row[x], last + 3));
        }
        // Upward pass, starting from the first pass's results: it brings in seeds that lie below
        // or to the right.
        for (int y = gridRows - 1; y >= 0; --y) {
            std::uint16_t* row = d.data() + static_cast<std::size_t>(y) * w;
            if (y + 1 < gridRows) fromRow(row, row + w);
            for (int x = w - 2, last = row[w - 1]; x >= 0; --x)
                row[x] = static_cast<std::uint16_t>(last = std::min<int>(row[x], last + 3));
        }
    }
}

// The initialisers rely on the members' declaration order, since distances_ reads reach_. For a
// larger side of 1000 pixels the reach is 60 and a cell is 60 / 16 = 3 pixels; small pictures fall
// back to cells of one pixel.
StrokeEvidence::StrokeEvidence(const PixelView& pixels, std::span<const std::uint8_t> seeds, double varianceFloor,
                               int threads)
    : pixels_(pixels),
      seeds_(seeds),
      reach_(static_cast<float>(REACH * std::max(pixels.rows, pixels.cols))),
      mixtures_(pixels, POSITION_SPAN * std::sqrt(varianceFloor) / std::max(pixels.rows, pixels.cols)),
      distances_(seeds, pixels.rows, pixels.cols, std::max(1, static_cast<int>(reach_) / STEPS_PER_REACH), threads) {
    const ColourModelSettings settings{COMPONENTS, varianceFloor};
    // One side a thread: each is a pass over the whole picture.
    std::vector<float> samples[2];
    // One slot a side, so the threads share none; a failure is rethrown once the region has ended.
    std::exception_ptr failures[2];
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int side = 0; side < 2; ++side) {
        try {
            samples[side] = mixtures_.Samples(seeds.data(), side == 1 ? SEED_MAP_OBJECT : SEED_MAP_BACKGROUND, MAX_SAMPLES);
        } catch (...) {
            failures[side] = std::current_exception();  // no exception may leave a parallel region
        }
    }
    for (int side = 0; side < 2; ++side) {
        if (failures[side]) std::rethrow_exception(failures[side]);
        // Without seeds on both sides there is nothing to compare, so no job is queued, not even
        // for the side that has samples.
        if (samples[side].empty()) return;
    }
    for (int side = 0; side < 2; ++side)
        jobs_.push_back({&mixtures_.Model(side), std::move(samples[side]), mixtures_.Dims(), settings, false});
}

// Clearing the jobs ends the span that Jobs gave out, so the fits must be over by now. After a
// false return near_ has not been filled for these nodes, and Blend must not be called.
bool StrokeEvidence::Prepare(const std::int32_t* nodeOf, std::size_t nodes, int threads) {
    jobs_.clear();
    if (mixtures_.IsEmpty()) return false;
    mixtures_.Fitted();
    const int cols = pixels_.cols;
    near_.resize(nodes);
    const RowBlocks blocks(pixels_.rows, cols);
    // The pixels near the strokes gather in some rows.
    blocks.ForEachDealt(threads, [&](int y0, int y1) {
        int xs[CHUNK], at[CHUNK];
        float found[CHUNK];
        for (int y = y0; y < y1; ++y)
            for (int x0 = 0; x0 < cols; x0 += CHUNK) {
                const int m = std::min(CHUNK, cols - x0);
                int n = 0;
                for (int k = 0; k < m; ++k) {
                    const std::size_t i = static_cast<std::size_t>(y) * cols + x0 + k;
                    const std::int32_t node = nodeOf[i];
                    if (node < 0) continue;
                    // Written for each node's pixel before any test, because resizing leaves the
                    // storage unset and Blend takes NaN to mean no evidence.
                    near_[static_cast<std::size_t>(node)] = std::numeric_limits<float>::quiet_NaN();
                    // Testing the farther side demands strokes of both sides within reach. At the
                    // reach itself Blend's share would be zero anyway; with a reach of 60, a pixel
                    // 45 away gets 0.5 * (2 * 15 / 60) = 0.25.
                    if (seeds_[i] != SEED_MAP_NONE || !(distances_.Farther(y, x0 + k) < reach_)) continue;
                    xs[n] = x0 + k;
                    at[n++] = node;
                }
                mixtures_.DifferencesAt(y, xs, n, found);
                for (int j = 0; j < n; ++j)
                    near_[static_cast<std::size_t>(at[j])] = std::clamp(found[j], -MAX_DIFFERENCE, MAX_DIFFERENCE);
            }
    });
    return true;
}

}  // namespace refine
