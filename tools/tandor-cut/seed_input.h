#pragma once
// Seeds for tandor-cut, from a scribble image or from a seed list.

#include "segmentation.h"

#include <string>

// Adds the seeds in `path` to `engine`, whose image they must fit. A name
// ending in ".txt" is a seed list of lines "x y label" (label 1 object, 2
// background; blank lines and lines starting with '#' are skipped); anything
// else is a scribble image of the image's size, read by ReadImage, in which
// pure red (255, 0, 0) marks object and pure green (0, 255, 0) background
// seeds. Returns an empty string on success, else a one-line error.
std::string AddSeedsFromFile(const std::string& path, Segmentation& engine);
