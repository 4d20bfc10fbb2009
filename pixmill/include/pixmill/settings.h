#pragma once
// Library settings. Each has an environment variable and a setter; the setter
// wins, and setting null or "" returns to the environment or the default.
//
//   SetVideoTempDir("/scratch");            // video editing writes its files here
//   std::string tpl = GetArgusWipTemplate();

#include "pixmill/export.h"

#include <string>

// Template file whose header write_arguswip_image copies. Environment:
// PIXMILL_ARGUSWIP_TEMPLATE; default "$XDG_DATA_HOME/pixmill/arguswip.template"
// (XDG_DATA_HOME defaulting to "$HOME/.local/share").
PIXMILL_API void SetArgusWipTemplate(const char* path);
PIXMILL_API std::string GetArgusWipTemplate();

// Directory of the temporary sequence files of the video editing operations.
// Environment: PIXMILL_VIDEO_TMPDIR, then TMPDIR; default "/tmp".
PIXMILL_API void SetVideoTempDir(const char* directory);
PIXMILL_API std::string GetVideoTempDir();

// Resource limits, in the manner of an image library's policy file: a file or
// request over a limit is refused with a message that names the limit. Each
// getter reads its setter's value, then the environment, then the default;
// setting 0 returns to the environment or the default.
//
//   SetMaxImagePixels(50'000'000);          // refuse pictures over 50 megapixels
//   if (w * h > GetMaxImagePixels()) ...    // "image exceeds the pixel limit ..."

// Pixels of one image (rows x cols, whatever the channels). Environment:
// PIXMILL_MAX_IMAGE_PIXELS; default 1,000,000,000 (one gigapixel).
PIXMILL_API void SetMaxImagePixels(unsigned long long pixels);
PIXMILL_API unsigned long long GetMaxImagePixels();

// Pixels of one frame of a video or one slice of a volume. Environment:
// PIXMILL_MAX_FRAME_PIXELS; default 1,000,000,000.
PIXMILL_API void SetMaxFramePixels(unsigned long long pixels);
PIXMILL_API unsigned long long GetMaxFramePixels();

// Bytes of one allocation that a file's header asks for. Environment:
// PIXMILL_MAX_ALLOCATION_BYTES; default 16 GiB.
PIXMILL_API void SetMaxAllocationBytes(unsigned long long bytes);
PIXMILL_API unsigned long long GetMaxAllocationBytes();

// Quality (1 to 100) of the JPEG files WriteImage writes. Environment:
// PIXMILL_JPEG_QUALITY; default 95. Values outside 1 to 100 are clamped.
PIXMILL_API void SetJpegQuality(int quality);
PIXMILL_API int GetJpegQuality();

// Threads that one library call may use. 1 keeps every call on the caller's
// thread, so that a caller running one job per thread gets no more threads
// than it asked for; 0 means every core, a negative count returns to the
// environment or the default. Environment: PIXMILL_THREADS; default 1.
// Results never depend on it.
PIXMILL_API void SetThreadCount(int threads);
PIXMILL_API int GetThreadCount();
