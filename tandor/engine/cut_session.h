#pragma once
// The engine's entry point: a cut session of one image and its regions.
//
// Everything that depends only on the image and its over-segmentation (the
// regions, their adjacency, the link weights from the histograms, the means)
// is computed once when the session is made; a cut then runs only the seed
// classification and the graph-cut passes. A cut gives exactly the labels,
// and the writers exactly the bytes, of the GraphCut command's pipeline
// (Segmentation's stages) on the same seeds.
//
//   std::string error;
//   std::unique_ptr<CutSession> session = CutSession::FromCompanionFile(image, "rose_s.bmp", error);
//   if (!session) session = CutSession::FromSuperpixels(image, DefaultRegionCount(pixels), error);
//   CutSeeds seeds;
//   seeds.object.push_back({10, 20});
//   seeds.background.push_back({3, 4});
//   CutResult result = session->Cut(seeds);            // result.mask[y * cols + x]: 1 object
//   WriteCutResult(image, result, "Tandor.bmp", error);  // what GraphCut writes
//   WriteCutMask(result, "mask.pgm", error);             // 0 / 255
//   WriteCutout(image, result, "object.png", error);     // RGBA, alpha 0 outside
//
// Threads: a session does not change after it is made, and Cut is const and
// keeps its working data on its own stack, so any number of cuts may run at
// once on other threads (each with its own seeds) while the session lives.
// The session keeps no reference to the image. A newer edit supersedes a
// running cut through the stop token: the cut returns early, marked
// cancelled, at the next pass.
//
//   std::jthread worker([&](std::stop_token stop) { result = session->Cut(seedsCopy, stop); });
//   worker.request_stop();                               // result.cancelled

#include "graphcut_passes.h"
#include "myimage.h"
#include "point.h"
#include "region_states.h"
#include "uniform_regions.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

// Seeds in the image's coordinates (x column, y row), in the order painted;
// repeats are allowed. A pixel in both lists is a background seed; points
// outside the image are ignored.
struct CutSeeds {
    std::vector<Point> object;
    std::vector<Point> background;
};

struct CutOptions {
    std::int32_t smoothnessWeight = 20;  // the GraphCut command's weight
    PassStrategy strategy = PassStrategy::Incremental;
};

struct CutResult {
    int rows = 0;
    int cols = 0;
    int regionCount = 0;
    int objectRegionCount = 0;
    std::vector<std::int32_t> regionState;  // by region number 1..N (element 0 unused)
    std::vector<std::uint8_t> mask;         // rows x cols, row-major: 1 object, 0 background
    double seconds = 0.0;                   // the cut itself, from seeds to mask
    bool cancelled = false;                 // stopped early: states and mask are empty
};

class CutSession {
public:
    // Regions from the companion image file (a colour image of the image's
    // size, every region in one uniform colour). Null with the error text
    // (the GraphCut command's message) when the file can't be used.
    static std::unique_ptr<CutSession> FromCompanionFile(const MyImage& image, const std::string& path,
                                                         std::string& error);
    // Regions from a companion image in memory.
    static std::unique_ptr<CutSession> FromSegmentedImage(const MyImage& image, const CImage& segmented,
                                                          std::string& error);
    // Regions from a label array of rows x cols entries (row-major): every
    // 4-connected set of one label is a region, as if each label were painted
    // in its own colour.
    static std::unique_ptr<CutSession> FromLabels(const MyImage& image, std::span<const std::int32_t> labels,
                                                  std::string& error);
    // Regions made in memory by SLIC with about `regions` superpixels.
    static std::unique_ptr<CutSession> FromSuperpixels(const MyImage& image, int regions, std::string& error);

    // Its large arrays give their pages back on the library's threads.
    ~CutSession();
    CutSession(const CutSession&) = delete;
    CutSession& operator=(const CutSession&) = delete;

    CutResult Cut(const CutSeeds& seeds, std::stop_token stop = {}, const CutOptions& options = {}) const;

    int Rows() const { return rows_; }
    int Cols() const { return cols_; }
    int RegionCount() const { return tables_.regionCount; }
    // The region number (1..N) of every pixel, row-major: for drawing boundaries.
    std::span<const std::int32_t> RegionMap() const { return regionMap_; }

    // Writes the regions as a companion image (each region in its own colour)
    // that gives this session's regions again when read back.
    bool WriteCompanion(const std::string& path, std::string& error) const;

private:
    CutSession() = default;
    // `greySum` is InteriorGreySum(image), found alongside the regions.
    static std::unique_ptr<CutSession> Build(const MyImage& image, UniformRegions regions, double greySum,
                                             std::string& error);

    int rows_ = 0;
    int cols_ = 0;
    RegionTables tables_;
    UninitializedVector<std::int32_t> regionMap_;  // region number by pixel
    UninitializedVector<std::uint32_t> fillPosition_;  // place of the pixel in the regions' fill order
};

// The file format a written file gets from its name's extension (case
// ignored), FORMAT_NONE when the extension names none that is written. A
// link goes by the file it names; a device, FIFO or socket gets BMP.
int OutputFormatFor(const std::string& path);
// The formats the result and the mask are written in.
bool IsResultFormat(int format);
bool IsMaskFormat(int format);
// Why `path` names no format the result is written in.
std::string ResultFormatRefusal(const std::string& path);

// The picture GraphCut writes: object pixels in the image's colours (a grey
// image's sample in all three channels), every other pixel white. Null when
// memory runs out.
std::unique_ptr<MyImage> MakeCutResultImage(const MyImage& image, const CutResult& result);

// The writers; each gives false with a one-line error text.
// The result picture, as a colour file (.bmp, .png, .ppm, .tif, .jpg; .pgm
// for grey images).
// Named "Tandor.bmp" it has the bytes that GraphCut writes.
bool WriteCutResult(const MyImage& image, const CutResult& result, const std::string& path, std::string& error);
// The same file, painted into the image itself (which then holds the result)
// instead of a copy: for a caller that needs the image no more.
bool WriteCutResultOver(MyImage& image, const CutResult& result, const std::string& path, std::string& error);
// An 8-bit grey mask, 255 object and 0 background (.png, .pgm, .bmp, .tif).
bool WriteCutMask(const CutResult& result, const std::string& path, std::string& error);
// The object's pixels with alpha 255, everything else 0 with alpha 0 (.png).
bool WriteCutout(const MyImage& image, const CutResult& result, const std::string& path, std::string& error);
