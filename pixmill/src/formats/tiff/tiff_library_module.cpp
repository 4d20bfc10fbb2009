// libpixmill-tiff.so: libtiff's functions for the TIFF reader and writer.
#include "formats/tiff/tiff_library.h"

// Hands out one constant table of libtiff entry points through an unmangled, exported C symbol, so
// that a caller can look it up by name and reach libtiff through the returned pointer.
extern "C" [[gnu::visibility("default")]] const pixmill::codec::tiff::Library* pixmill_tiff_library() {
    // Addresses bind to Library by position, so this order must follow its declaration.
    static constexpr pixmill::codec::tiff::Library library{
        &TIFFOpenOptionsAlloc, &TIFFOpenOptionsFree, &TIFFOpenOptionsSetErrorHandlerExtR,
        &TIFFOpenOptionsSetWarningHandlerExtR, &TIFFOpenOptionsSetMaxSingleMemAlloc, &TIFFClientOpenExt,
        &TIFFClose, &TIFFGetField, &TIFFGetFieldDefaulted, &TIFFSetField, &TIFFIsTiled, &TIFFScanlineSize,
        &TIFFStripSize, &TIFFTileSize, &TIFFTileRowSize, &TIFFComputeStrip, &TIFFComputeTile,
        &TIFFReadEncodedStrip, &TIFFReadEncodedTile, &TIFFReadDirectory, &TIFFWriteScanline, &TIFFWriteDirectory,
    };
    return &library;
}
