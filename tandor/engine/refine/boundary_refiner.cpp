#include "boundary_refiner.h"

#include "colour_model.h"
#include "contrast_terms.h"
#include "enclosed_parts.h"
#include "local_models.h"
#include "near_object_strokes.h"
#include "new_parts.h"
#include "slot_graph.h"
#include "square_dilation.h"
#include "stray_parts.h"
#include "uninitialized.h"
#include "pixel_view.h"
#include "pixmill/settings.h"
#include "item_team.h"
#include "row_blocks.h"
#include "texture_features.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>

namespace refine {

namespace {

// Capacities are integers: this many per unit of cost (nats or contrast weight).
constexpr double CAPACITY_UNIT = 32.0;
// A pixel's colour evidence is capped so that one odd colour cannot outweigh
// every neighbour.
constexpr double MAX_COST_DIFFERENCE = 100.0;
// Colour samples per side for the mixtures: plenty for five components, and the
// fit's time stays the same for large images.
constexpr std::size_t MAX_SAMPLES = 20000;
// The seeds are the user's own word on the colours of each side, where the
// region cut's labels are only a first guess: in the mixtures they count this
// many times (at most a quarter of MAX_SAMPLES of them, repeated).
constexpr int SEED_WEIGHT = 3;
constexpr std::size_t MAX_SEED_SAMPLES = MAX_SAMPLES / 4;
// The background near object strokes the object's fit may learn from: enough
// for a part's colours to get a component, and the fit's time barely grows.
constexpr std::size_t MAX_NEAR_OBJECT_SAMPLES = MAX_SAMPLES / 4;
// Where the region cut gave the object a whole region of the background, the
// object's mixture learns those colours and keeps the region. So a pixel the
// cut calls object is left out of the object's fit when mixtures of the seeds
// alone give its colour to the background by more than this many nats.
constexpr float SEED_DOUBT_MARGIN = 3.0f;
// A pixel of a part the strokes disown (stray_parts.h) is drawn to the
// background by at least this many nats, the doubt's own margin.
constexpr float STRAY_PULL = SEED_DOUBT_MARGIN;
// A pixel of a doubted object part that the object's own colours surround
// (enclosed_parts.h) is drawn to the object by at least as much. Its colour
// is still left out of the fit: taught it, the mixture gives it a component
// that other object colours then lack.
constexpr float ENCLOSED_PULL = SEED_DOUBT_MARGIN;
// Colour alone cannot tell grey coins from grey gravel, nor wood grain from
// a ground of its colours: each side also has a mixture of its pixels'
// texture (texture_features.h), whose costs add to the colours' as a second,
// independent piece of evidence.
// A part the cut adds farther than this from everything the first labels
// called object, holding no object seed, is a look-alike and goes back.
constexpr int NEW_PART_REACH = 16;
// An object part with no object seed farther than this share of the
// picture's larger side from every part that has one is a stray speck.
constexpr double FAR_PART_REACH = 0.1;
// Another pass around where the cut met the band's edge only follows a pass
// that moved at least this share of its nodes.
constexpr double MIN_MOVED_SHARE = 0.05;
constexpr int COST_CHUNK = 256;
// The block solve: below this many nodes a thread costs more than it saves.
constexpr long long SOLVE_NODES_PER_THREAD = 1 << 13;
constexpr int SOLVE_BLOCKS_PER_THREAD = 4;
constexpr float MAX_COST_DIFFERENCE_F = static_cast<float>(MAX_COST_DIFFERENCE);
constexpr float CAPACITY_UNIT_F = static_cast<float>(CAPACITY_UNIT);

using PixelGraph = SlotGraph<std::int32_t, std::int32_t, std::int64_t>;

// std::lround for |v| < 2^23, inline rather than a library call per node:
// v - trunc(v) is exact there.
std::int32_t RoundHalfAway(float v) {
    const std::int32_t whole = static_cast<std::int32_t>(v);
    const float rest = v - static_cast<float>(whole);
    return whole + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
}
static_assert(MAX_COST_DIFFERENCE * CAPACITY_UNIT < (1 << 23), "the costs must stay where RoundHalfAway is exact");

// The graph's slots: the 8 neighbours in an order where opposite directions
// mirror (slot s and 7 - s), as the graph needs.
constexpr int SLOT_DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int SLOT_DY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
// Where each slot's weight is kept: a forward direction of this pixel or of
// the neighbour (the slots that look back).
constexpr int SLOT_WEIGHT[8] = {DOWN_RIGHT, DOWN, DOWN_LEFT, RIGHT, RIGHT, DOWN_LEFT, DOWN, DOWN_RIGHT};
constexpr bool SLOT_LOOKS_BACK[8] = {true, true, true, true, false, false, false, false};

// The variance floor follows the sample range, so 16-bit images get the same
// relative floor as 8-bit ones.
double VarianceFloor(const CImage& image, const PixelView& pixels, int threads) {
    // The highest sample per block of rows, then of the blocks: a maximum
    // does not depend on the order. An infinite sample has no colour to
    // scale by (nor has NaN, which no comparison lets in).
    constexpr float HIGHEST_FINITE = std::numeric_limits<float>::max();
    const RowBlocks blocks(pixels.rows, pixels.cols);
    std::vector<float> blockHigh(static_cast<std::size_t>(blocks.Count()), 0.0f);
    blocks.ForEach(threads, [&](int b, int y0, int y1) {
        float high = 0.0f;
        for (int y = y0; y < y1; ++y) {
            const float* row = pixels.rowSamples[y];
            for (int i = 0; i < pixels.cols * pixels.dims; ++i)
                if (row[i] > high && row[i] <= HIGHEST_FINITE) high = row[i];
        }
        blockHigh[static_cast<std::size_t>(b)] = high;
    });
    double high = 0.0;
    for (const float h : blockHigh)
        if (h > high) high = h;
    const double unit = high > 255.0 ? high / 255.0 : 1.0;
    return unit * unit;
}

// The texture mixtures of both sides and what they model.
struct TextureTerm {
    const PixelView& view;
    const ColourModel& object;
    const ColourModel& background;
};

class BoundaryRefiner {
public:
    BoundaryRefiner(const CImage& image, const RefineSettings& settings)
        : image_(image),
          pixels_(PixelView::Of(image)),
          settings_(settings),
          threads_(settings.threads > 0 ? settings.threads : GetThreadCount()),
          count_(pixels_.PixelCount()) {}

    std::vector<std::uint8_t> Run(std::span<const std::uint8_t> labels, std::span<const std::uint8_t> seeds) {
        std::vector<std::uint8_t> sides(count_);
        for (std::size_t i = 0; i < count_; ++i) {
            const std::uint8_t seed = seeds.empty() ? SEED_MAP_NONE : seeds[i];
            sides[i] = seed == SEED_MAP_OBJECT ? 1 : seed == SEED_MAP_BACKGROUND ? 0 : (labels[i] != 0 ? 1 : 0);
        }
        const int rounds = std::max(settings_.rounds, 0);
        if (rounds == 0) return sides;

        const double floor = VarianceFloor(image_, pixels_, LightThreads());
        const ColourModelSettings modelSettings{settings_.components, floor};
        ColourModel object, background;
        ColourModel seedObject, seedBackground;
        const TextureFeatures texture(pixels_, threads_);
        ColourModel objectTexture, backgroundTexture;
        // Near strokes of both sides, the seeds' colours there are a third opinion.
        std::optional<StrokeEvidence> strokes;
        if (!seeds.empty()) {
            strokes.emplace(pixels_, seeds, floor, threads_);
            FitSeedModels(seeds, modelSettings, seedObject, seedBackground, strokes->Jobs());
        }
        const bool doubt = !seedObject.IsEmpty() && !seedBackground.IsEmpty();

        // The seeds' samples, the same in every round.
        std::vector<float> seedSamples[2], seedTexture[2];
        if (!seeds.empty()) {
            const Gather gathers[4] = {
                {&pixels_, seeds.data(), SEED_MAP_BACKGROUND, MAX_SEED_SAMPLES, &seedSamples[0]},
                {&pixels_, seeds.data(), SEED_MAP_OBJECT, MAX_SEED_SAMPLES, &seedSamples[1]},
                {&texture.View(), seeds.data(), SEED_MAP_BACKGROUND, MAX_SEED_SAMPLES, &seedTexture[0]},
                {&texture.View(), seeds.data(), SEED_MAP_OBJECT, MAX_SEED_SAMPLES, &seedTexture[1]}};
            GatherEach(gathers);
        }
        if (doubt) {
            const SeedDistances between = SeedDistances::Coarse(seeds, pixels_.rows, pixels_.cols, LightThreads());
            // Scenery the first labels joined to the object, that the strokes disown.
            strayParts_ = MarkStrayParts(pixels_, seeds, sides, seedObject, seedSamples[1], between);
            // Object parts of a doubted colour that the object's own colours surround
            // (two mixtures' costs a pixel of the object: on the whole team).
            enclosedParts_ = MarkEnclosedDoubtedParts(pixels_, seeds, sides, seedObject, seedBackground, SEED_DOUBT_MARGIN,
                                                      threads_);
            // Where the object probably lies though the first labels left it out.
            nearObject_ = MarkNearObjectStrokes(seeds, pixels_.rows, pixels_.cols, between, LightThreads());
        }

        // More than all of a pixel's neighbour terms together, in the graph or
        // pulling from fixed pixels: no cut pays it.
        const std::int32_t hard = 16 * static_cast<std::int32_t>(std::lround(settings_.smoothness * CAPACITY_UNIT)) + 1;
        const double beta = ContrastBeta(pixels_, threads_);

        // The band keeps the cut near the first labels, where a wrong colour
        // model does least harm; but a wrongly labelled area wider than the
        // band is then only mended at its rim. Where the cut's boundary ends
        // on the band's edge, another pass opens a band around those places.
        std::vector<std::size_t> earlierNodes;  // of the passes before the last
        for (int pass = 0;; ++pass) {
            ChooseNodes(sides);
            const std::size_t nodes = pixelOf_.size();
            if (nodes == 0) break;
            std::vector<std::uint8_t> startSides(nodes);  // by node
            for (std::size_t n = 0; n < nodes; ++n) startSides[n] = sides[pixelOf_[n]];
            // Arcs are numbered node * 8 + slot in 32 bits.
            if (nodes > static_cast<std::size_t>(INT32_MAX) / 8) throw std::length_error("the image is too large to refine");
            if (Stopped()) return {};

            PixelGraph graph(static_cast<int>(nodes));
            // On several threads each solve starts in bands of rows, a few per
            // thread (the flow gathers in some bands, and small bands spread it
            // over the team), each solved alone, then joined pairwise; the cut is
            // the same. Small graphs stay on one thread.
            const int solveTeam =
                static_cast<int>(std::min<long long>(threads_, static_cast<long long>(nodes) / SOLVE_NODES_PER_THREAD));
            const int solveBlocks = solveTeam * SOLVE_BLOCKS_PER_THREAD;
            const bool solveInBlocks = solveTeam > 1;
            UninitializedVector<std::int32_t> pull(nodes);  // every node's is set with its arcs
            BuildArcs(graph, beta, sides, pull);
            if (Stopped()) return {};

            // By node; set by the threads that work them out.
            UninitializedVector<std::int32_t> costs(nodes);
            UninitializedVector<std::int32_t> previous(nodes);
            if (strokes && !strokes->Prepare(nodeOf_.data(), nodes, threads_)) strokes.reset();

            for (int round = 0; round < rounds; ++round) {
                // The two sides' samples (colours and texture) are gathered one
                // thread each (on large pictures one side after the other, each on
                // the team), then all four models fitted at the same time.
                ColourModel* models[4] = {&background, &object, &backgroundTexture, &objectTexture};
                FitJob jobs[4];
                std::exception_ptr failures[2];
                const int gatherThreads = LightThreads();
                // The background near object strokes is probably object: it
                // teaches the background's fit nothing.
                if (!nearObject_.empty()) MarkNearObject(sides, gatherThreads);
                const std::uint8_t* fitSides = nearObject_.empty() ? sides.data() : fitSides_.data();
                ForEachItem(2, gatherThreads == 1 ? threads_ : 1, [&](int side) {
                    try {
                        const std::uint8_t label = static_cast<std::uint8_t>(side);
                        // The same pixels' texture, so that the doubt drops both.
                        auto [samples, looks] =
                            GatherSamplesAlongside(pixels_, texture.View(), fitSides, label, MAX_SAMPLES, gatherThreads);
                        if (side == 1 && doubt) DropDoubted(seedObject, seedBackground, samples, looks, TextureFeatures::DIMS);
                        // It teaches the object's fit the colours the seeds' own
                        // mixtures favour the object for.
                        if (side == 1 && !nearObject_.empty()) {
                            auto [more, moreLooks] = GatherSamplesAlongside(pixels_, texture.View(), fitSides, NEAR_OBJECT,
                                                                            MAX_NEAR_OBJECT_SAMPLES, gatherThreads);
                            DropDoubted(seedObject, seedBackground, more, moreLooks, TextureFeatures::DIMS, 0.0f);
                            samples.insert(samples.end(), more.begin(), more.end());
                            looks.insert(looks.end(), moreLooks.begin(), moreLooks.end());
                        }
                        // The labels' samples hold the seeds too; these copies add to them.
                        for (int copy = 1; copy < SEED_WEIGHT; ++copy) {
                            samples.insert(samples.end(), seedSamples[side].begin(), seedSamples[side].end());
                            looks.insert(looks.end(), seedTexture[side].begin(), seedTexture[side].end());
                        }
                        jobs[side] = {models[side], std::move(samples), pixels_.dims, modelSettings, round > 0};
                        jobs[2 + side] = {models[2 + side], std::move(looks), TextureFeatures::DIMS, modelSettings, round > 0};
                    } catch (...) {
                        failures[side] = std::current_exception();  // no exception may leave a parallel region
                    }
                });
                for (const std::exception_ptr& failure : failures)
                    if (failure) std::rethrow_exception(failure);
                FitModels(jobs, threads_);
                if (object.IsEmpty() || background.IsEmpty()) break;  // nothing to tell the sides apart

                const TextureTerm textureTerm{texture.View(), objectTexture, backgroundTexture};
                TerminalCosts(object, background, textureTerm, strokes ? &*strokes : nullptr, seeds, hard, costs);
                if (Stopped()) return {};
                // The terminal capacities of a block solve's nodes are set by
                // the thread that solves them, right before.
                if (round == 0) {
                    const auto setCapacities = [&](std::int32_t first, std::int32_t end) {
                        for (std::int32_t n = first; n < end; ++n) {
                            const std::int32_t c = costs[n] + pull[n];
                            graph.set_terminal_cap(n, c);
                            previous[n] = c;
                        }
                    };
                    if (solveInBlocks) {
                        graph.maxflow_in_blocks(solveBlocks, threads_, setCapacities);
                    } else {
                        setCapacities(0, static_cast<std::int32_t>(nodes));
                        graph.maxflow(false);
                    }
                } else {
                    const auto changeCapacities = [&](std::int32_t first, std::int32_t end) {
                        for (std::int32_t n = first; n < end; ++n) {
                            const std::int32_t c = costs[n] + pull[n];
                            const std::int32_t change = c - previous[n];
                            previous[n] = c;
                            if (change == 0) continue;
                            graph.set_terminal_cap(n, graph.terminal_cap(n) + change);
                            if (!solveInBlocks) graph.flag_for_reuse(n);
                        }
                    };
                    // The residual graph solved afresh in blocks beats reusing the
                    // trees, which is one long walk on one thread.
                    if (solveInBlocks) {
                        graph.maxflow_in_blocks(solveBlocks, threads_, changeCapacities);
                    } else {
                        changeCapacities(0, static_cast<std::int32_t>(nodes));
                        graph.maxflow(true);
                    }
                }

                bool changed = false;
                for (std::size_t n = 0; n < nodes; ++n) {
                    const std::uint8_t side = graph.segment_of(static_cast<int>(n)) == PixelGraph::SOURCE_SIDE ? 1 : 0;
                    std::uint8_t& current = sides[pixelOf_[n]];
                    changed |= side != current;
                    current = side;
                }
                if (Stopped()) return {};
                if (settings_.progress && pass == 0) settings_.progress(round + 1, rounds);
                if (!changed) break;  // the next fit would be the same
            }
            std::size_t moved = 0;
            for (std::size_t n = 0; n < nodes; ++n) moved += startSides[n] != sides[pixelOf_[n]];
            // A pass that moved few of its pixels found the boundary: what
            // still meets the band's edge is its rim, not a wrong area.
            if (pass + 1 >= settings_.passes || settings_.band <= 0 ||
                static_cast<double>(moved) < MIN_MOVED_SHARE * static_cast<double>(nodes) ||
                !ReopenWhereTheCutMetTheBandsEdge(sides))
                break;
            earlierNodes.insert(earlierNodes.end(), pixelOf_.begin(), pixelOf_.end());
        }
        // Every pass's nodes: any of them may hold a made-up part.
        if (!earlierNodes.empty()) earlierNodes.insert(earlierNodes.end(), pixelOf_.begin(), pixelOf_.end());
        const std::span<const std::size_t> changeable = earlierNodes.empty() ? std::span<const std::size_t>(pixelOf_)
                                                                               : std::span<const std::size_t>(earlierNodes);
        DropNewParts(labels, seeds, changeable, pixels_.rows, pixels_.cols, NEW_PART_REACH, sides);
        DropFarUnseededParts(seeds, pixels_.rows, pixels_.cols,
                             static_cast<int>(FAR_PART_REACH * std::max(pixels_.rows, pixels_.cols)), sides);
        return sides;
    }

private:
    bool Stopped() const { return settings_.stop.stop_requested(); }

    // Threads for passes of a few operations per pixel: starting a team costs
    // more than such a pass over fewer pixels than this per thread.
    // All the threads or one, as every team (row_blocks.h).
    int LightThreads() const {
        constexpr long long PIXELS_PER_LIGHT_THREAD = 1 << 18;
        return static_cast<long long>(count_) / PIXELS_PER_LIGHT_THREAD >= 2 ? threads_ : 1;
    }

    // After a pass: where a node's side differs from a fixed 8-neighbour's,
    // the cut's boundary ended on the band's edge. Then the next pass's band
    // is around those places, and true. Background that no band reached stays
    // background: the band's other work is to keep far look-alikes out.
    bool ReopenWhereTheCutMetTheBandsEdge(const std::vector<std::uint8_t>& sides) {
        const int rows = pixels_.rows, cols = pixels_.cols;
        std::vector<std::uint8_t> met(count_);
        const RowBlocks blocks(rows, cols);
        std::vector<std::uint8_t> blockMet(static_cast<std::size_t>(blocks.Count()), 0);
        blocks.ForEach(LightThreads(), [&](int b, int y0, int y1) {
            std::uint8_t any = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < cols; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * cols + x;
                    std::uint8_t differs = 0;
                    if (isNode_[i])
                        for (int ny = std::max(0, y - 1); ny <= std::min(rows - 1, y + 1); ++ny)
                            for (int nx = std::max(0, x - 1); nx <= std::min(cols - 1, x + 1); ++nx) {
                                const std::size_t q = static_cast<std::size_t>(ny) * cols + nx;
                                // Settled background stays: no pass opens it.
                                differs |= static_cast<std::uint8_t>(!isNode_[q] && sides[q] != sides[i] &&
                                                                     (settled_.empty() || !settled_[q]));
                            }
                    met[i] = differs;
                    any |= differs;
                }
            blockMet[static_cast<std::size_t>(b)] = any;
        });
        if (std::find(blockMet.begin(), blockMet.end(), 1) == blockMet.end()) return false;
        if (settled_.empty()) settled_.assign(count_, 0);
        for (std::size_t i = 0; i < count_; ++i) settled_[i] |= static_cast<std::uint8_t>(!isNode_[i] && sides[i] == 0);
        reopen_ = std::move(met);
        return true;
    }

    // The pixels that get a node: every pixel, or those within the band
    // (chessboard distance) of a pixel with an 8-neighbour of the other side
    // (after the first pass: of a place where the cut met the band's edge,
    // but no settled background). The others keep their labels. Nodes are
    // numbered in raster order; the numbering on the team, unlike the other
    // light passes: it is the first write of two arrays of a few bytes a
    // pixel, whose page faults one thread would take one by one.
    void ChooseNodes(const std::vector<std::uint8_t>& sides) {
        const int band = std::min(settings_.band, pixels_.rows + pixels_.cols);  // no distance is longer
        isNode_.assign(count_, band > 0 ? 0 : 1);
        if (band > 0 && !reopen_.empty()) {
            isNode_ = DilateSquare(reopen_, pixels_.rows, pixels_.cols, band, LightThreads());
            for (std::size_t i = 0; i < count_; ++i) isNode_[i] &= static_cast<std::uint8_t>(!settled_[i]);
        } else if (band > 0) {
            MarkBand(sides, band);
        }
        const RowBlocks blocks(pixels_.rows, pixels_.cols);
        const int cols = pixels_.cols;
        std::vector<std::size_t> firstNode(static_cast<std::size_t>(blocks.Count()) + 1, 0);
        blocks.ForEach(LightThreads(), [&](int b, int y0, int y1) {
            const std::uint8_t* flags = isNode_.data() + static_cast<std::size_t>(y0) * cols;
            firstNode[static_cast<std::size_t>(b) + 1] =
                static_cast<std::size_t>(std::count(flags, flags + static_cast<std::size_t>(y1 - y0) * cols, 1));
        });
        for (std::size_t b = 1; b < firstNode.size(); ++b) firstNode[b] += firstNode[b - 1];
        nodeOf_.resize(count_);
        pixelOf_.resize(firstNode.back());
        blocks.ForEach(threads_, [&](int b, int y0, int y1) {
            std::size_t node = firstNode[static_cast<std::size_t>(b)];
            for (std::size_t i = static_cast<std::size_t>(y0) * cols; i < static_cast<std::size_t>(y1) * cols; ++i) {
                if (!isNode_[i]) {
                    nodeOf_[i] = -1;
                    continue;
                }
                nodeOf_[i] = static_cast<std::int32_t>(node);
                pixelOf_[node++] = i;
            }
        });
    }

    // isNode_ for the pixels within `band` of an edge pixel: a pixel with an
    // 8-neighbour of the other side.
    void MarkBand(const std::vector<std::uint8_t>& sides, int band) {
        const int rows = pixels_.rows, cols = pixels_.cols;
        UninitializedVector<std::uint8_t> edges(count_);  // every one is set
        const RowBlocks blocks(rows, cols);
        blocks.ForEach(LightThreads(), [&](int, int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* row = sides.data() + static_cast<std::size_t>(y) * cols;
                // Outside the picture the row itself stands in: it adds no difference.
                const std::uint8_t* above = y > 0 ? row - cols : row;
                const std::uint8_t* below = y + 1 < rows ? row + cols : row;
                std::uint8_t* out = edges.data() + static_cast<std::size_t>(y) * cols;
                const auto edgeAt = [&](int x) {  // with the picture's left and right ends
                    bool differs = false;
                    for (int nx = std::max(0, x - 1); nx <= std::min(cols - 1, x + 1); ++nx)
                        differs |= row[nx] != row[x] || above[nx] != row[x] || below[nx] != row[x];
                    return static_cast<std::uint8_t>(differs);
                };
                out[0] = edgeAt(0);
                // Inside, without branches, so that it vectorises.
                for (int x = 1; x + 1 < cols; ++x) {
                    const std::uint8_t c = row[x];
                    const bool differs = (row[x - 1] != c) | (row[x + 1] != c) | (above[x - 1] != c) | (above[x] != c) |
                                         (above[x + 1] != c) | (below[x - 1] != c) | (below[x] != c) | (below[x + 1] != c);
                    out[x] = differs;
                }
                if (cols > 1) out[cols - 1] = edgeAt(cols - 1);
            }
        });
        isNode_ = DilateSquare(edges, rows, cols, band, LightThreads());
    }

    // Every node's slots: an arc to each neighbouring node; a node beside a
    // fixed pixel is pulled toward that pixel's side by their term instead.
    // Each thread takes its rows a few at a time, with the weights of those
    // rows and the row above worked out on the spot, so that the weights
    // need no memory beside the graph's (nor a pass to clear it); each row's
    // nodes are filled by one thread, which is also the first to write their
    // memory (the nodes' own too: their pages are not faulted in one by one
    // on one thread when the terminal capacities are set).
    void BuildArcs(PixelGraph& graph, double beta, const std::vector<std::uint8_t>& sides,
                   std::span<std::int32_t> pull) const {
        constexpr int ROWS_AT_A_TIME = 16;
        const int rows = pixels_.rows, cols = pixels_.cols;
        const std::size_t rowWeights = static_cast<std::size_t>(cols) * FORWARD_NEIGHBOURS;
        const int pieces = (rows + ROWS_AT_A_TIME - 1) / ROWS_AT_A_TIME;
        const int team = RowBlocks::Team(threads_, pieces, static_cast<long long>(count_));
        std::exception_ptr failure;
#pragma omp parallel num_threads(team) if (team > 1)
        {
            std::vector<std::int32_t> weights;
#pragma omp for schedule(static)
            for (int piece = 0; piece < pieces; ++piece) {
                const int y0 = piece * ROWS_AT_A_TIME, y1 = std::min(rows, y0 + ROWS_AT_A_TIME);
                const int first = std::max(0, y0 - 1);  // the row above too
                try {
                    ContrastWeights(pixels_, settings_.smoothness, beta, CAPACITY_UNIT, first, y1, 1, isNode_.data(),
                                    weights);
                } catch (...) {
#pragma omp critical(refine_arcs_failure)
                    failure = std::current_exception();  // no exception may leave a parallel region
                    continue;
                }
                for (int y = y0; y < y1; ++y) {
                    // The forward weights of the row above and of this row.
                    const std::int32_t* weightRows[2] = {
                        y > 0 ? weights.data() + static_cast<std::size_t>(y - 1 - first) * rowWeights : nullptr,
                        weights.data() + static_cast<std::size_t>(y - first) * rowWeights};
                    for (int x = 0; x < cols; ++x) {
                        const std::int32_t np = nodeOf_[static_cast<std::size_t>(y) * cols + x];
                        if (np < 0) continue;
                        std::int32_t pulled = 0;
                        for (int s = 0; s < 8; ++s) {
                            const int ny = y + SLOT_DY[s], nx = x + SLOT_DX[s];
                            std::int32_t w = 0;
                            if (ny >= 0 && ny < rows && nx >= 0 && nx < cols) {
                                // The pixel that keeps the weight: the neighbour, or this one.
                                const int row = SLOT_LOOKS_BACK[s] ? ny - y + 1 : 1, column = SLOT_LOOKS_BACK[s] ? nx : x;
                                w = weightRows[row][static_cast<std::size_t>(column) * FORWARD_NEIGHBOURS + SLOT_WEIGHT[s]];
                            }
                            const std::size_t q = static_cast<std::size_t>(ny) * cols + nx;
                            const std::int32_t nq = w == 0 ? -1 : nodeOf_[q];
                            if (w != 0 && nq < 0) pulled += sides[q] ? w : -w;
                            graph.set_arc(np, s, nq, w);
                        }
                        pull[static_cast<std::size_t>(np)] = pulled;
                        graph.set_terminal_cap(np, 0);  // the node's first write too: its capacity comes later
                    }
                }
            }
        }
        if (failure) std::rethrow_exception(failure);
    }

    // Mixtures of the seeds alone; either stays empty when its side has no
    // seeds. `others` are fitted in the same batch.
    void FitSeedModels(std::span<const std::uint8_t> seeds, const ColourModelSettings& modelSettings,
                       ColourModel& object, ColourModel& background, std::span<FitJob> others) const {
        std::vector<FitJob> jobs;
        jobs.push_back({&object, GatherSamples(pixels_, seeds.data(), SEED_MAP_OBJECT, MAX_SAMPLES, LightThreads()),
                        pixels_.dims, modelSettings});
        jobs.push_back({&background,
                        GatherSamples(pixels_, seeds.data(), SEED_MAP_BACKGROUND, MAX_SAMPLES, LightThreads()),
                        pixels_.dims, modelSettings});
        for (FitJob& job : others) jobs.push_back(std::move(job));
        FitModels(jobs, threads_);
    }

    // Gathers over the whole picture: each its own pass, so one a thread
    // (on large pictures one after the other, each on the team).
    struct Gather {
        const PixelView* pixels;
        const std::uint8_t* sides;
        std::uint8_t side;
        std::size_t limit;
        std::vector<float>* samples;
    };
    void GatherEach(std::span<const Gather> gathers) const {
        const int gatherThreads = LightThreads();
        std::vector<std::exception_ptr> failures(gathers.size());
        ForEachItem(static_cast<int>(gathers.size()), gatherThreads == 1 ? threads_ : 1, [&](int g) {
            const Gather& gather = gathers[static_cast<std::size_t>(g)];
            try {
                *gather.samples = GatherSamples(*gather.pixels, gather.sides, gather.side, gather.limit, gatherThreads);
            } catch (...) {
                failures[static_cast<std::size_t>(g)] = std::current_exception();  // no exception may leave a parallel region
            }
        });
        for (const std::exception_ptr& failure : failures)
            if (failure) std::rethrow_exception(failure);
    }

    // fitSides_: the sides, but NEAR_OBJECT where they say background and
    // the pixel lies much nearer an object stroke.
    void MarkNearObject(const std::vector<std::uint8_t>& sides, int threads) {
        fitSides_.resize(count_);
        RowBlocks(pixels_.rows, pixels_.cols).ForEach(threads, [&](int, int y0, int y1) {
            const std::size_t first = static_cast<std::size_t>(y0) * pixels_.cols, end = static_cast<std::size_t>(y1) * pixels_.cols;
            for (std::size_t i = first; i < end; ++i)
                fitSides_[i] = static_cast<std::uint8_t>(sides[i] | ((nearObject_[i] & (sides[i] ^ 1)) * NEAR_OBJECT));
        });
    }

    // Removes the samples whose colour the seeds' mixtures give to the
    // background by more than `margin`, keeping the others' order.
    // `alongside` holds `alongsideDims` values per sample and loses the same ones.
    void DropDoubted(const ColourModel& object, const ColourModel& background, std::vector<float>& samples,
                     std::vector<float>& alongside, int alongsideDims, float margin = SEED_DOUBT_MARGIN) const {
        const int dims = pixels_.dims;
        const std::size_t n = samples.size() / static_cast<std::size_t>(dims);
        float objectCosts[COST_CHUNK], backgroundCosts[COST_CHUNK];
        std::size_t kept = 0;
        for (std::size_t i0 = 0; i0 < n; i0 += COST_CHUNK) {
            const int m = static_cast<int>(std::min<std::size_t>(COST_CHUNK, n - i0));
            object.RowCosts(samples.data() + i0 * dims, m, objectCosts);
            background.RowCosts(samples.data() + i0 * dims, m, backgroundCosts);
            for (int k = 0; k < m; ++k) {
                if (objectCosts[k] - backgroundCosts[k] > margin) continue;
                std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>((i0 + k) * dims), dims,
                            samples.begin() + static_cast<std::ptrdiff_t>(kept * dims));
                std::copy_n(alongside.begin() + static_cast<std::ptrdiff_t>((i0 + k) * alongsideDims), alongsideDims,
                            alongside.begin() + static_cast<std::ptrdiff_t>(kept * alongsideDims));
                ++kept;
            }
        }
        samples.resize(kept * dims);
        alongside.resize(kept * alongsideDims);
    }

    // Net terminal capacity per node: source (object) minus sink (background).
    void TerminalCosts(const ColourModel& object, const ColourModel& background, const TextureTerm& texture,
                       const StrokeEvidence* strokes, std::span<const std::uint8_t> seeds, std::int32_t hard,
                       std::span<std::int32_t> costs) const {
        const bool textured = !texture.object.IsEmpty() && !texture.background.IsEmpty();
        const RowBlocks blocks(pixels_.rows, pixels_.cols);
        const int cols = pixels_.cols;
        // Only the band's pixels cost much, and the band gathers in some rows.
        blocks.ForEachDealt(threads_, [&](int y0, int y1) {
            float objectCosts[COST_CHUNK], backgroundCosts[COST_CHUNK];
            float objectLooks[COST_CHUNK], backgroundLooks[COST_CHUNK];
            for (int y = y0; y < y1; ++y)
                for (int start = 0; start < cols; start += COST_CHUNK) {
                    // From the chunk's first node to its last: the fixed pixels
                    // beyond them cost nothing.
                    const std::uint8_t* nodeFlags = isNode_.data() + static_cast<std::size_t>(y) * cols + start;
                    const int span = std::min(COST_CHUNK, cols - start);
                    const std::uint8_t* firstNode = std::find(nodeFlags, nodeFlags + span, 1);
                    if (firstNode == nodeFlags + span) continue;  // only fixed pixels
                    int end = span;
                    while (!nodeFlags[end - 1]) --end;
                    const int x0 = start + static_cast<int>(firstNode - nodeFlags), m = start + end - x0;
                    object.RowCosts(pixels_.Pixel(y, x0), m, objectCosts);
                    background.RowCosts(pixels_.Pixel(y, x0), m, backgroundCosts);
                    // The strokes' colours by place temper the global colours' word,
                    // before the texture adds its own.
                    const std::int32_t* chunkNodes = nodeOf_.data() + static_cast<std::size_t>(y) * cols + x0;
                    if (strokes)
                        for (int k = 0; k < m; ++k) {
                            if (chunkNodes[k] < 0) continue;
                            const float blended = strokes->Blend(chunkNodes[k], y, x0 + k, backgroundCosts[k] - objectCosts[k]);
                            backgroundCosts[k] = objectCosts[k] + blended;
                        }
                    if (textured) {
                        texture.object.RowCosts(texture.view.Pixel(y, x0), m, objectLooks);
                        texture.background.RowCosts(texture.view.Pixel(y, x0), m, backgroundLooks);
                        for (int k = 0; k < m; ++k) {
                            const float d = backgroundLooks[k] - objectLooks[k];
                            if (!std::isnan(d)) backgroundCosts[k] += d;  // a NaN sample has no evidence
                        }
                    }
                    for (int k = 0; k < m; ++k) {
                        const std::int32_t node = chunkNodes[k];
                        if (node < 0) continue;
                        const std::size_t i = static_cast<std::size_t>(y) * cols + x0 + k;
                        const std::uint8_t seed = seeds.empty() ? SEED_MAP_NONE : seeds[i];
                        if (seed == SEED_MAP_OBJECT) {
                            costs[static_cast<std::size_t>(node)] = hard;
                        } else if (seed == SEED_MAP_BACKGROUND) {
                            costs[static_cast<std::size_t>(node)] = -hard;
                        } else {
                            // Labelling the pixel background cuts its source link: that
                            // costs the background's -log p, and the other way round.
                            float difference = backgroundCosts[k] - objectCosts[k];
                            if (!(difference == difference)) difference = 0.0f;  // no colour evidence
                            difference = std::clamp(difference, -MAX_COST_DIFFERENCE_F, MAX_COST_DIFFERENCE_F);
                            if (!strayParts_.empty() && strayParts_[i]) difference = std::min(difference, -STRAY_PULL);
                            if (!enclosedParts_.empty() && enclosedParts_[i]) difference = std::max(difference, ENCLOSED_PULL);
                            costs[static_cast<std::size_t>(node)] = RoundHalfAway(difference * CAPACITY_UNIT_F);
                        }
                    }
                }
        });
    }

    const CImage& image_;
    PixelView pixels_;
    const RefineSettings& settings_;
    int threads_;
    std::size_t count_;
    UninitializedVector<std::int32_t> nodeOf_;  // by pixel: its node, or -1 for a fixed pixel
    std::vector<std::uint8_t> isNode_;  // by pixel
    // By pixel, after a pass whose cut met the band's edge: those places, and
    // the background no band has reached.
    std::vector<std::uint8_t> reopen_, settled_;
    UninitializedVector<std::size_t> pixelOf_;  // by node
    std::vector<std::uint8_t> strayParts_;  // by pixel; empty when none
    std::vector<std::uint8_t> enclosedParts_;  // by pixel; empty when none
    std::vector<std::uint8_t> nearObject_;  // by pixel; empty when none
    // The sides the fits learn from: 0, 1, or NEAR_OBJECT; by pixel.
    static constexpr std::uint8_t NEAR_OBJECT = 2;
    std::vector<std::uint8_t> fitSides_;
};

}  // namespace

std::vector<std::uint8_t> RefineBoundary(const CImage& image, std::span<const std::uint8_t> labels,
                                         std::span<const std::uint8_t> seeds, const RefineSettings& settings) {
    if (!image.data || image.rows <= 0 || image.cols <= 0 || (image.color != COLOR_GREY && image.color != COLOR_RGB))
        throw std::invalid_argument("the image to refine has no samples");
    const std::size_t count = static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.cols);
    if (labels.size() != count) throw std::invalid_argument("the labels do not match the image's size");
    if (!seeds.empty() && seeds.size() != count) throw std::invalid_argument("the seeds do not match the image's size");
    if (count > static_cast<std::size_t>(INT32_MAX) / FORWARD_NEIGHBOURS)
        throw std::length_error("the image is too large to refine");
    BoundaryRefiner refiner(image, settings);
    return refiner.Run(labels, seeds);
}

}  // namespace refine
