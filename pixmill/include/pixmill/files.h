#pragma once
// Image file readers and writers. Readers return a new sample array from
// make_2D_float_array (release it with free_2D_float_array) or null;
// writers return 1 on success and 0 on failure.
//
//   int rows = 0, cols = 0;
//   float** grey = read_pgm_image("in.pgm", &rows, &cols);
//   if (grey) { write_ppm_image(grey, "out.ppm", rows, cols, 0); free_2D_float_array(grey); }

#include "pixmill/export.h"

#include <cstdint>
#include <cstdio>
#include <vector>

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

// PNG, TIFF, JPEG and DICOM come through ReadImage and WriteImage like the
// formats above. What a file holds beyond its samples comes through
// ReadImageInfo, and the format a file name asks for through
// FormatForFileName:
//
//   CImage image;
//   ImageFileInfo info;
//   if (ReadImageInfo(image, "scan.dcm", info, false) && info.hasWindow)
//       ShowWindow(info.windowCenter, info.windowWidth);
//   image.format = FormatForFileName("out.png");      // FORMAT_PNG
//   if (image.format != FORMAT_NONE) image.WriteImage("out.png");
struct ImageFileInfo {
    int format = 0;             // the FileFormat code the file was read as
    int bitsPerSample = 0;      // as the file stores them (PNG, TIFF, JPEG, DICOM; 0 otherwise)
    bool hasWindow = false;     // DICOM Window Center / Width (the first pair)
    float windowCenter = 0.0f;  // in sample units, after the rescale
    float windowWidth = 0.0f;
    bool hasAlpha = false;      // the file has an alpha channel or a transparent colour
    // rows x cols alpha values, row 0 first (0 to 255, or to 65535 for 16-bit
    // files): filled only when asked for and the file has alpha.
    std::vector<float> alpha;
};

// ReadImage, also filling `info`; with `wantAlpha` the alpha plane too.
PIXMILL_API int ReadImageInfo(CImage& image, const char* path, ImageFileInfo& info, bool wantAlpha);

// The writable format an output file name asks for by its extension, case
// ignored: .png, .tif/.tiff, .jpg/.jpeg, .bmp, .ppm, .pgm. FORMAT_NONE for
// anything else, which callers refuse.
PIXMILL_API int FormatForFileName(const char* path);

// An 8-bit PNG with an alpha channel: grey + alpha or RGBA as the image is
// grey or colour; `alpha` holds rows x cols values (0 transparent, 255
// opaque), row 0 first. Samples convert as WriteImage converts them. 1 or 0.
PIXMILL_API int WritePngWithAlpha(const CImage& image, const std::uint8_t* alpha, const char* path);
