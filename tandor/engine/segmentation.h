#pragma once
// The segmentation engine of a document. It collects the painted seeds and, on
// every GraphCut, turns the pre-segmented companion image into regions, gives
// each region colour statistics from the document's image, and labels the
// regions object or background by graph cuts that grow one ring of regions per
// pass outward from the seeded ones. The labelling is written as a BMP file.
//
//   Segmentation engine(&image);           // refers to the image, does not own it
//   engine.AddSeed(Point{10, 20}, SEED_OBJECT);
//   engine.smoothnessWeight = 20;
//   if (engine.OpenSegmentedImage("rose_s.bmp")) {
//       engine.ExtractRegions();
//       engine.PrepareSeedMap();
//       engine.RunGraphCut();               // writes "Tandor.bmp"
//       engine.ReleaseRegions();
//       engine.ReleaseSeedMap();
//   }

#include "graphcut_passes.h"
#include "int_map.h"
#include "mylist.h"
#include "myimage.h"
#include "point.h"
#include "region_states.h"
#include "uniform_regions.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>


// The message shown when the pre-segmented image can't be read.
std::string OpenFailureText(const std::string& fileName);
// Empty when `segmented` can be cut with `image` (a colour image of its size),
// else the message that says why not.
std::string SegmentedImageProblem(const CImage& image, const CImage& segmented, const std::string& fileName);

class Segmentation {
public:
    explicit Segmentation(MyImage* documentImage);
    ~Segmentation();
    Segmentation(const Segmentation&) = delete;
    Segmentation& operator=(const Segmentation&) = delete;

    bool AddSeed(Point point, int label);
    bool OpenSegmentedImage(const std::string& fileName);
    void ExtractRegions();
    void PrepareSeedMap();
    void RunGraphCut();
    void ReleaseRegions();
    void ReleaseSeedMap();

    // Histogram distance of two regions of the current run (0 for equal
    // histograms, at most 255 for grey and 765 for colour images).
    float RegionDistance(int a, int b) const;

    // The regions of the current run as the passes read them: adjacency,
    // means and the link weight of every adjacent pair.
    RegionTables BuildRegionTables() const;

    PointList objectSeeds;
    PointList backgroundSeeds;
    MyImage* image;
    std::int32_t nearestObjectDistance = 0;
    std::int32_t nearestBackgroundDistance = 0;
    std::int32_t arcHint = 0;
    float linkWeight = 1.0f;
    // The GraphCut command sets 20; a caller that sets nothing gets the same.
    std::int32_t smoothnessWeight = 20;
    MyList<PointList*> regions;
    IndexList regionIds;
    MyList<IndexList*> lowerNeighbours;
    MyList<IndexList*> neighbours;
    Point scanPoint;
    Point probePoint;
    IntMap visited;  // not needed: the region map marks the visited pixels
    RegionHistograms histograms;
    std::vector<float> meanRed;
    std::vector<float> meanBlue;
    std::vector<float> meanGreen;
    std::int32_t segWidth = 0;
    std::int32_t segHeight = 0;
    IndexList backgroundRegions;
    IndexList objectRegions;
    IndexList unseededRegions;
    std::unique_ptr<MyImage> segImage;
    IntMap regionMap;
    std::string segFileName;
    IntMap seedMap;
    std::vector<std::int32_t> regionState;

    // Where RunGraphCut writes its result, relative to the current directory.
    std::string resultFileName = "Tandor.bmp";
    // Whether the last RunGraphCut wrote its result file.
    bool resultWritten = false;
    PassStrategy passStrategy = PassStrategy::Incremental;

private:
    bool SegmentedImageFits() const;
    void PaintAndClassifySeeds();
    void WriteResult();
    static void DeleteEntries(MyList<PointList*>& lists);
    static void DeleteEntries(MyList<IndexList*>& lists);
};
