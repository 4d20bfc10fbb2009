#pragma once
// The seeds a scribble picture marks: pure red (255, 0, 0) is object, pure
// green (0, 255, 0) background, every other colour nothing. Rows are scanned
// on threads (GetThreadCount()); the points come in row-major order whatever
// their number.
//
//   for (const ScribbleSeed& s : ScribbleSeeds(scribble)) add(s.point, s.label);

#include "pixmill/image.h"
#include "point.h"

#include <vector>

struct ScribbleSeed {
    Point point;
    int label;  // SEED_OBJECT or SEED_BACKGROUND
};

// None for a grey picture, which has no red or green pixel.
std::vector<ScribbleSeed> ScribbleSeeds(const CImage& scribble);
