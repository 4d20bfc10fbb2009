#pragma once
// Seeds for tandor-cut, from a scribble image or from a seed list.

#include "cut_session.h"
#include "segmentation.h"

#include <functional>
#include <string>

// Reads the seeds in `path` for `image`, calling `add` for each in file
// order. A name ending in ".txt" is a seed list of lines "x y label" (label 1
// object, 2 background; blank lines and lines starting with '#' are skipped);
// anything else is a scribble image of the image's size, read by ReadImage,
// in which pure red (255, 0, 0) marks object and pure green (0, 255, 0)
// background seeds. Returns an empty string on success, else a one-line error.
std::string ReadSeedsFromFile(const std::string& path, const MyImage& image,
                              const std::function<void(Point, int)>& add);

// The same into a seed set, or into an engine's seed lists.
std::string AddSeedsFromFile(const std::string& path, const MyImage& image, CutSeeds& seeds);
std::string AddSeedsFromFile(const std::string& path, Segmentation& engine);
