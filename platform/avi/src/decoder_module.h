#pragma once
// The boundary between libpixmill-avi and its FFmpeg decoding module.

namespace avi {

inline constexpr const char* kDecoderModuleName = "libpixmill-avi-decode.so";
// extern "C" bool pixmill_avi_open_for_reading(const char* path, std::shared_ptr<FileState>* state)
inline constexpr const char* kDecoderEntryName = "pixmill_avi_open_for_reading";

}  // namespace avi
