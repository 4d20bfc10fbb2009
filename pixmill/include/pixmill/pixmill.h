#pragma once
// Everything Pixmill exports.
#include "pixmill/image.h"
#if __has_include("pixmill/files.h")
#include "pixmill/files.h"
#endif
#if __has_include("pixmill/dib.h")
#include "pixmill/dib.h"
#endif
#if __has_include("pixmill/filters.h")
#include "pixmill/filters.h"
#endif
#if __has_include("pixmill/colour.h")
#include "pixmill/colour.h"
#endif
#if __has_include("pixmill/edges.h")
#include "pixmill/edges.h"
#endif
#if __has_include("pixmill/histogram.h")
#include "pixmill/histogram.h"
#endif
#if __has_include("pixmill/video.h")
#include "pixmill/video.h"
#endif
#if __has_include("pixmill/volume.h")
#include "pixmill/volume.h"
#endif
