#pragma once
#include "formats/codec.h"

namespace pixmill::codec {
extern const Entry kPngEntry;
// 8-bit (16-bit for 16-bit images) grey + alpha or RGBA.
bool WritePngAlpha(const CImage& image, const std::uint8_t* alpha, const char* path, std::string& error);
}  // namespace pixmill::codec
