#pragma once
// CVolume: a three-dimensional grey volume, a stack of equally sized slices.
// Voxel (z, r, c) is slices[z].data[r][c].
//
//   CVolume volume;
//   if (volume.ReadVolume("head.vol")) {       // a "V1" series or a "V2" raw description
//       volume.ridges(1.5f, 0.0f, 0, 0, 0);    // sorted Hessian eigenvalue magnitudes
//       float weakest = volume.slices[z].mag[r][c];
//   }
//
// Series description ("V1"), one value a line, each a word of at most 99 characters:
//   V1
//   directory=/data/head
//   prefix=slice
//   start slice=5
//   end slice=7
//   suffix=.pgm              -> /data/head/slice5.pgm ... slice7.pgm
// Raw description ("V2"): the slices back to back, little-endian:
//   V2
//   file=/data/head.raw
//   nbf=64                   (slices)
//   row=256
//   col=256
//   size=2                   (1 byte, 2 signed 16-bit, 4 signed 32-bit, 40 float)
// Image stacks: volume.ReadImageStack("scan.tif"), a multi-frame "ct.dcm" or a
// folder "series/" of DICOM slices.

#include "framework/object.h"
#include "pixmill/export.h"

class CImage;

// File format codes of volumes (`format`).
enum VolumeFormat : int {
    VOLUME_SERIES = 20,  // read from a series description
    VOLUME_RAW = 21,     // read from a raw description
    VOLUME_STACK = 22,   // read from a multi-page image file or a DICOM folder
};

class PIXMILL_API CVolume : public CObject {
    FW_DECLARE_DYNCREATE(CVolume)

public:
    static constexpr int kMaxValueLength = 99;  // characters of a description value or slice name
    static constexpr int kMaxSlices = 100000;   // slices a description may name

    int rows;
    int cols;
    int nslices;
    int color;
    int type;
    int format;
    CImage* slices;  // nslices images, one array; owned

    CVolume();
    // nslices zero-filled slices of rows x cols (colour layout as `color` says) and `type`.
    CVolume(int nslices, int rows, int cols, int color, int format, int type);
    ~CVolume() override;
    CVolume(const CVolume&) = delete;
    CVolume& operator=(const CVolume&) = delete;

    // Reads the volume a description names; 1, or 0 (the volume unchanged).
    int ReadVolume(const char* path);
    int ReadV1Volume(const char* path);
    int ReadV2Volume(const char* path);
    // Reads a multi-page TIFF (page 0 first), a multi-frame DICOM file (frame
    // 0 first) or a folder of DICOM files (a series, by Instance Number, else
    // by file name) as slices; every slice of one size and colour. 1, or 0
    // with a message (the volume unchanged).
    int ReadImageStack(const char* path);

    // A new volume, this one smoothed by the Gaussian of scale sigma along
    // rows, columns and slices; owned by the caller; null for a volume whose
    // slices are not all rows x cols.
    CVolume* smooth_volume(float sigma) const;
    // Fills every slice's mag, dir and sigma planes with the smallest, middle
    // and largest eigenvalue magnitude of the Hessian of the smoothed volume.
    // The last four arguments have no effect.
    void ridges(float sigma, float unused1, int unused2, int unused3, int unused4);

private:
    void ReplaceSlices(CImage* newSlices, int count);
};

// Filters the n floats of `line` in place with one recursive pass of the
// table's filter (filled by ga or fdga).
PIXMILL_API void apply_IIR4_filter_z(float** table, float* line, int n);
