#pragma once
// Edges and ridges. The edge chain, with thresholds in units of the largest
// gradient magnitude:
//
//   image.edges_mag_dir(1.5f);                    // fills image.mag, image.dir
//   CImage* thin = image.non_maximum_suppression();
//   CImage* edges = thin->hysteresis_thresholding(0.3f, 0.1f);  // 0 / 255
//
// Ridges and valleys over scales 1 to 4: image.ridges(1, 4, 4, 1, 1, nullptr)
// fills image.mag (strength 0..1), image.dir and image.sigma.

#include "pixmill/export.h"
#include "pixmill/image.h"

// Directional derivative along `angle` at distance `distance` from (row, col),
// interpolated bilinearly from the row derivatives `rowDerivative` and the
// column derivatives `colDerivative`; angle 0 points down the rows.
PIXMILL_API float bilinear_int(float** rowDerivative, float** colDerivative, int row, int col,
                               float distance, float angle);
