#pragma once
// Recursive (Deriche) Gaussian smoothing and first-derivative filters: the
// cost per sample does not depend on sigma.
//
//   float** table = make_2D_float_array(5, 5);
//   ga(2.0f, table);                              // Gaussian, sigma 2
//   CImage* rowsDone = image.apply_IIR4_filter_x(table);
//   CImage* smooth = rowsDone->apply_IIR4_filter_y(table);
//   delete rowsDone;
//   free_2D_float_array(table);
//
// or simply image.smooth_image(2.0f), image.first_derivative_x(2.0f).
//
// Table layout (5 x 5 floats): row 0 causal feed-forward f0..f3, row 1 causal
// feedback d1..d4 (columns 1-4), row 2 the divisor K (column 0) and the
// anti-causal feed-forward g1..g4, row 3 the anti-causal feedback d1..d4.

#include "pixmill/export.h"
#include "pixmill/image.h"

// Fills `table` with the coefficients of the Gaussian of scale `sigma`.
PIXMILL_API void ga(float sigma, float** table);
// Fills `table` with the coefficients of the Gaussian's first derivative.
PIXMILL_API void fdga(float sigma, float** table);
