#pragma once
#include "formats/codec.h"

#include <deque>

namespace pixmill::codec {
extern const Entry kDicomEntry;
// Every frame of a multi-frame file, frame 0 first.
bool ReadDicomFrames(Bytes file, std::deque<CImage>& frames, std::string& error);
// The sort key of a slice of a series: Instance Number, when the file has one.
bool DicomInstanceNumber(Bytes file, long long& number);
}  // namespace pixmill::codec
