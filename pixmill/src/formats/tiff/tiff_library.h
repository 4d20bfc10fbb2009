#pragma once
// libtiff's functions that the TIFF reader and writer call, reached through
// a module of their own, libpixmill-tiff.so, loaded the first time a TIFF
// file is read or written: libtiff brings seven more libraries (WebP, Zstd,
// LZMA, LERC, JBIG, libdeflate, and libstdc++ for LERC), whose loading would
// otherwise cost every program that links the library at start-up.

#include <tiffio.h>

#include <string>

namespace pixmill::codec::tiff {

struct Library {
    decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc;
    decltype(&::TIFFOpenOptionsFree) OpenOptionsFree;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
    decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
    decltype(&::TIFFClientOpenExt) ClientOpenExt;
    decltype(&::TIFFClose) Close;
    decltype(&::TIFFGetField) GetField;
    decltype(&::TIFFGetFieldDefaulted) GetFieldDefaulted;
    decltype(&::TIFFSetField) SetField;
    decltype(&::TIFFIsTiled) IsTiled;
    decltype(&::TIFFScanlineSize) ScanlineSize;
    decltype(&::TIFFStripSize) StripSize;
    decltype(&::TIFFTileSize) TileSize;
    decltype(&::TIFFTileRowSize) TileRowSize;
    decltype(&::TIFFComputeStrip) ComputeStrip;
    decltype(&::TIFFComputeTile) ComputeTile;
    decltype(&::TIFFReadEncodedStrip) ReadEncodedStrip;
    decltype(&::TIFFReadEncodedTile) ReadEncodedTile;
    decltype(&::TIFFReadDirectory) ReadDirectory;
    decltype(&::TIFFWriteScanline) WriteScanline;
    decltype(&::TIFFWriteDirectory) WriteDirectory;
};

inline constexpr const char* kModuleName = "libpixmill-tiff.so";
inline constexpr const char* kModuleEntryName = "pixmill_tiff_library";
// extern "C" const Library* pixmill_tiff_library()
using ModuleEntry = const Library* (*)();

// The functions, from the module loaded once, for the life of the process;
// null, with the reason in `why`, when it can't be loaded.
const Library* Load(std::string& why);

}  // namespace pixmill::codec::tiff
