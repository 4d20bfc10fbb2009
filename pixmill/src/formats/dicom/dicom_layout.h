#pragma once
// The element structure of a DICOM file, walked before GDCM sees the file:
// GDCM trusts element lengths (it allocates what they say) and asserts on
// some malformed structures, so only files whose every element and item lies
// inside the file, in a sane nesting, are handed to it.

#include <cstdint>
#include <span>
#include <string>

namespace pixmill::codec::dicom {

inline constexpr std::size_t kPreambleBytes = 128;
inline constexpr int kMaxNesting = 16;

// "" when the structure is sound, else what is wrong with it.
std::string CheckStructure(std::span<const std::uint8_t> file);

}  // namespace pixmill::codec::dicom
