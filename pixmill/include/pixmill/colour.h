#pragma once
// Conversions between RGB (0 to 255) and CIE 1976 L*u*v* (Rec. 709 primaries,
// D65 white, no gamma). Whole images convert with CImage::RGB_to_LUV,
// MakeGray and MakeColor; these two convert one colour.
//
//   float L, u, v;
//   RGB_to_LUV(255.0f, 255.0f, 255.0f, &L, &u, &v);   // 100, 0, 0
//   float r, g, b;
//   LUV_to_RGB(L, u, v, &r, &g, &b);                   // about 254.86, 255, 255

#include "pixmill/export.h"

// L, u and v come out rounded to whole numbers.
PIXMILL_API void RGB_to_LUV(float R, float G, float B, float* L, float* u, float* v);
// R, G and B come out clamped to 0..255, not rounded.
PIXMILL_API void LUV_to_RGB(float L, float u, float v, float* R, float* G, float* B);
