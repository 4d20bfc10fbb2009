#pragma once
// The files a user takes away from a cut, and the seeds as a scribble image.
//
// Seeds: the image tandor-cut reads, pure red (255, 0, 0) object, pure green
// (0, 255, 0) background (a pixel seeded both ways is background, as the cut
// takes it), black elsewhere; PNG or BMP by the name's extension.
// Mask: 8-bit grey, 255 object, 0 background; PNG, PGM or BMP.
// Cut-out: PNG with alpha, the object's pixels opaque, alpha 0 elsewhere.
// Each returns false with a one-line error text.

#include "cut_session.h"
#include "mylist.h"

#include <QImage>

#include <string>

bool WriteSeedImage(const PointList& object, const PointList& background, int cols, int rows,
                    const std::string& path, std::string& error);
// Replaces `seeds` by those of the scribble at `path`, which must have the
// image's size; rows top to bottom, each left to right.
bool ReadSeedImage(const std::string& path, int cols, int rows, CutSeeds& seeds, std::string& error);

bool WriteMaskFile(const CutResult& result, const std::string& path, std::string& error);
bool WriteCutoutFile(const MyImage& image, const CutResult& result, const std::string& path, std::string& error);
// The cut-out as an image with alpha (for the clipboard); null when the result does not fit.
QImage MakeCutoutImage(const MyImage& image, const CutResult& result);
