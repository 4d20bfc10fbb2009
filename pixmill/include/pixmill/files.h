#pragma once
// Image file readers and writers. Readers return a new sample array from
// make_2D_float_array (release it with free_2D_float_array) or null;
// writers return 1 on success and 0 on failure.
//
//   int rows = 0, cols = 0;
//   float** grey = read_pgm_image("in.pgm", &rows, &cols);
//   if (grey) { write_ppm_image(grey, "out.ppm", rows, cols, 0); free_2D_float_array(grey); }

#include "pixmill/export.h"

#include <cstdio>

class CImage;

// 1 when `text` begins with every character of `prefix` (also an empty one).
PIXMILL_API int are_equal(const char* text, const char* prefix);

// Binary PGM, binary PPM and BMP.
PIXMILL_API float** read_pgm_image(const char* path, int* rows, int* cols);
PIXMILL_API float** read_ppm_image(const char* path, int* rows, int* cols);
PIXMILL_API float** read_bmp_image(const char* path, int* rows, int* cols, int* color);
PIXMILL_API int write_pgm_image(float** samples, const char* path, int rows, int cols, int color);
PIXMILL_API int write_ppm_image(float** samples, const char* path, int rows, int cols, int color);
PIXMILL_API int write_bmp_image(float** samples, const char* path, int rows, int cols, int color);

// The library's own MPJ format, the medical 16-bit reader, DUTA, raw and ArgusWIP.
PIXMILL_API float** read_mpj_image(const char* path, int* rows, int* cols, int* color, int* type);
PIXMILL_API int write_mpj_image(float** samples, const char* path, int rows, int cols, int color, int type);
PIXMILL_API float** read_medical_image(const char* path, int* rows, int* cols);
PIXMILL_API int write_duta_image(float** samples, const char* path, int rows, int cols);
PIXMILL_API int write_raw_image(float** samples, const char* path, int rows, int cols, int type);
PIXMILL_API int write_arguswip_image(float** samples, const char* path, int rows, int cols);
PIXMILL_API CImage* Raw2Img(const char* path, int rows, int cols, int color, int kind, int swap, int offset);
PIXMILL_API int acr_nema(const char* text);

// Big-endian byte order.
PIXMILL_API short getshort(std::FILE* file);
PIXMILL_API int getint(std::FILE* file);
PIXMILL_API float getfloat(std::FILE* file);
PIXMILL_API void putshort(short value, std::FILE* file);
