#pragma once
// CDib: a device-independent bitmap in memory. `header` holds the 40-byte
// info header and the colour table; `bits` holds the pixel rows bottom-up,
// 8 bits a pixel through the colour table or 24 bits a pixel as blue, green,
// red, every row padded to whole 32-bit words.
//
//   CDib dib(&image, 0, 0.0f, 0.0f);       // samples become bytes by truncation
//   CFile file;
//   if (file.Open("out.bmp", CFile::modeCreate | CFile::modeWrite)) dib.Write(&file);
//
//   CDib shown(&image, table, tableSize, mask);   // what the workbench displays
//   shown.Draw(dc, 0, 0, zoom * shown.dibWidth, zoom * shown.dibHeight);
//
// A bitmap without rows or columns cannot be built: such a constructor leaves
// the bitmap empty (no header, no bits), and Draw and Write then refuse it.

#include "framework/object.h"
#include "pixmill/export.h"

#include <cstddef>
#include <cstdint>

class CDC;
class CFile;
class CImage;
class CPalette;

class PIXMILL_API CDib : public CObject {
    FW_DECLARE_DYNCREATE(CDib)

public:
    std::uint8_t* header;  // info header + colorCount entries (blue, green, red, 0); new[]
    std::uint8_t* bits;    // imageSize bytes, first stored row = last image row; new[]
    CPalette* palette;     // made from the colour table, or the device's, for drawing
    int imageSize;
    int colorCount;  // 256 for 8-bit bitmaps built here, 0 for 24-bit ones
    int dibWidth;
    int dibHeight;
    int rowBytes;  // imageSize / dibHeight
    int bytesPerPixel;

    CDib();
    // Header for the size; bits allocated (zeroed), colour table and pixels left to the caller.
    CDib(int width, int height, int bitsPerPixel);
    // Colour: 24-bit. Grey: 8-bit with the grey table; with `scale` set the samples are
    // stretched from low..high (both 0: the image's own range) to 0..255.
    CDib(const CImage* image, int scale, float low = 0.0f, float high = 0.0f);
    // Grey through `table` (tableSize entries) indexed by the rounded sample; samples
    // outside the table use its first or last entry. A colour image converts as above.
    CDib(const CImage* image, const int* table, std::size_t tableSize);
    // 24-bit display bitmap; `mask` is indexed [column][row], non-zero pixels are
    // highlighted (grey: tinted red, colour: shown grey). Table indices are clamped.
    CDib(const CImage* image, const int* table, std::size_t tableSize, const unsigned char* const* mask);
    // Like the image conversion, from a row-pointer sample array; `scale` always uses
    // the samples' own range.
    CDib(int rows, int cols, int color, float** samples, int scale);
    ~CDib() override;

    CDib(const CDib&) = delete;
    CDib& operator=(const CDib&) = delete;

    // Reads a BMP file from the start of `file` into an empty bitmap: 1 or 0 (after a message).
    int Read(CFile* file);
    // Writes the bitmap as a BMP file and closes `file`: 1, or 0 when the bitmap is empty
    // or the file object reports a failed write (the old file then stays as it was).
    int Write(CFile* file);
    int MakePalette();
    int SetSystemPalette(CDC* dc);
    int Draw(CDC* dc, int x, int y, int width, int height);
    // New sample array (grey when every pixel is grey, else colour); null for bit counts
    // other than 8 and 24. Palette indices past the colour table read as black.
    float** MakeFloatImage(int* rows, int* cols, int* color) const;
    // Fills the caller's array: mode 0 grey, 1 colour. Always 1.
    int MakeKnownFloatImage(float** array, int mode) const;

    int BitsPerPixel() const;
    const std::uint8_t* ColorTable() const;  // colorCount entries, or null

private:
    void Release();
    bool Allocate(int width, int height, int bitsPerPixel, int colors);
    void FillGreyColorTable();
    void FromSamples(int rows, int cols, int color, float* const* samples, int scale, float low, float high,
                     bool findRange);
};
