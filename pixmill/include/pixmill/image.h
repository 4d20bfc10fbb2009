#pragma once
// CImage: the float image container. Samples are floats whatever the file
// held; `type` and `format` remember what they stand for and how to write
// them back.
//
//   CImage image;
//   if (image.ReadImage("photo.ppm")) {
//       CImage* smooth = image.smooth_image(2.0f);
//       smooth->WriteImage("smooth.ppm");
//       delete smooth;
//   }

#include "framework/object.h"
#include "pixmill/export.h"

#include <cstdint>

// Pixel type codes (`type`).
enum PixelType : int {
    PIXEL_NONE = 0,    // no pixel type (L*u*v* images)
    PIXEL_UINT8 = 4,   // unsigned 8-bit samples
    PIXEL_INT32 = 5,   // signed 32-bit samples
    PIXEL_FLOAT = 6,   // 32-bit float samples
    PIXEL_INT16 = 7,   // signed 16-bit samples
};

// File format codes (`format`): the writer WriteImage uses.
enum FileFormat : int {
    FORMAT_NONE = 0,
    FORMAT_PGM = 1,
    FORMAT_PPM = 2,
    FORMAT_BMP = 3,
    FORMAT_MPJ = 4,
    FORMAT_MEDICAL = 6,  // read only
    FORMAT_DUTA = 7,
    FORMAT_RAW = 8,
    FORMAT_ARGUSWIP = 9,
    FORMAT_PNG = 10,
    FORMAT_TIFF = 11,
    FORMAT_JPEG = 12,
    FORMAT_DICOM = 13,  // read only
};

// Colour layout codes (`color`).
enum ColorLayout : int {
    COLOR_GREY = 0,
    COLOR_RGB = 1,
};

class PIXMILL_API CImage : public CObject {
    FW_DECLARE_DYNCREATE(CImage)

public:
    int rows;
    int cols;
    int color;
    int type;
    int format;
    float** data;
    float** mag;
    float** dir;
    float** sigma;

    // Construction, copying, destruction
    CImage();
    CImage(int rows, int cols, int color, int format, int type);
    CImage(int rows, int cols, int color, float** samples, int format, int type);
    explicit CImage(const CImage* source);
    ~CImage() override;
    void operator=(const CImage& source);
    CImage(const CImage& source);  // deep copy, like the pointer form

    // Samples per row: cols for grey, 3 * cols for colour, 0 without samples.
    int RowLength() const { return color == COLOR_GREY ? cols : color == COLOR_RGB ? 3 * cols : 0; }

    // Pixels and window/center
    void SetPixel(int row, int col, float value);
    void SetPixel(int row, int col, std::uint32_t packedColor);
    void Normalize(float low, float high);
    void WindowCenter(const int* table);
    void ComputeRGB(CImage* red, CImage* green, CImage* blue) const;

    // Files
    int ReadImage(const char* path);
    int WriteImage(const char* path);

    // Recursive Gaussian filters; `coefficients` is a 5 x 5 table from ga / fdga
    CImage* apply_IIR4_filter_x(float** coefficients) const;
    CImage* apply_IIR4_filter_y(float** coefficients) const;
    CImage* first_derivative_x(float sigma) const;
    CImage* first_derivative_y(float sigma) const;
    CImage* smooth_image(float sigma) const;

    // Colour conversions
    CImage* MakeGray() const;
    CImage* MakeColor(int scale) const;
    CImage* RGB_to_LUV() const;

    // Edges and ridges
    void edges_mag_dir(float sigma);
    CImage* non_maximum_suppression() const;
    CImage* hysteresis_thresholding(float high, float low) const;
    void follow_edge(CImage* target, int row, int col, float low) const;
    void SobelFilter();
    void ridges(float firstSigma, float lastSigma, int scales, int bright, int dark, CImage* mask);

    // Pixel-wise, logical, rank and distance operators
    CImage* Invert() const;
    CImage* Multseq(const CImage* operand) const;
    CImage* Addseq(const CImage* operand) const;
    CImage* Orseq(const CImage* mask) const;
    CImage* Andseq(const CImage* mask) const;
    CImage* Superpose(const CImage* mask) const;
    CImage* Maxseq(const CImage* operand) const;
    CImage* Minseq(const CImage* operand) const;
    CImage* Median(int window) const;
    CImage* Threshold(float threshold) const;
    CImage* DistanceFilter(int window) const;
    CImage* Chamfer() const;
    CImage* GNoise(float sigma) const;

    // Geometry and drawing
    CImage* Extract(int firstRow, int firstCol, int nrows, int ncols) const;
    CImage* Reduce(int factor, int mode) const;
    CImage* Enlarge(int factor, int mode) const;
    CImage* Translate(int rowShift, int colShift) const;
    CImage* Rotate(int degrees) const;
    CImage* Scale(float rowFactor, float colFactor) const;
    CImage* Scale(int nrows, int ncols) const;
    void DrawLine(int row1, int col1, int row2, int col2, float value);
    void DrawCircle(int centreRow, int centreCol, float radius, float value);
    void DrawCross(int centreRow, int centreCol, float value, int halfLength);
    void FillObject(int seedRow, int seedCol, float value, float boundary);
    void FillConvexObject(float value);

private:
    void ReleaseArrays();
    void CopyFrom(const CImage& source);
};
