#pragma once
// Everything Pixmill exports.
#include "pixmill/image.h"
#include "pixmill/files.h"
#include "pixmill/dib.h"
#include "pixmill/filters.h"
#include "pixmill/colour.h"
#include "pixmill/edges.h"
#include "pixmill/histogram.h"
#include "pixmill/video.h"
#include "pixmill/volume.h"
#include "pixmill/settings.h"
