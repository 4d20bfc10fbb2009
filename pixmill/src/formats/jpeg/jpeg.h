/*
 * Declares the entry through which the JPEG probe, reader and writer are reached.
 */
#pragma once
#include "formats/codec.h"

namespace pixmill::codec {
extern const Entry kJpegEntry;
}
