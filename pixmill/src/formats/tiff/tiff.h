#pragma once
#include "formats/codec.h"

#include <deque>

namespace pixmill::codec {
extern const Entry kTiffEntry;
// Every page of the file, page 0 first; all of one size and layout, or an error.
bool ReadTiffPages(Bytes file, std::deque<CImage>& pages, std::string& error);
}  // namespace pixmill::codec
