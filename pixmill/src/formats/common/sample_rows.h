#pragma once
// Writers of the 16-bit and raw layouts: sample rows through a file object.

#include "formats/common/samples.h"

#include "framework/file.h"
#include "framework/message.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pixmill::formats {

inline bool HasSamples(float** samples, int rows, int cols) { return samples && rows > 0 && cols > 0; }

// Every sample as a big-endian 16-bit word, row 0 first.
inline void WriteBigEndianSamples(CFile& file, float** samples, int rows, int cols) {
    if (!HasSamples(samples, rows, cols)) return;
    std::vector<std::uint8_t> bytes(2 * static_cast<std::size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        EncodeBigEndian16(samples[r], bytes.data(), cols);
        file.Write(bytes.data(), bytes.size());
    }
}

// Closes the file; false with "<who>: Can't write file" when a write failed.
inline bool Finish(CFile& file, const char* who, std::string& error) {
    if (file.Close()) return true;
    error = std::string(who) + ": Can't write file";
    return false;
}

// The exported form of a writer: its message shown, 1 or 0.
template <typename Write>
int ShowingErrors(Write write) {
    std::string error;
    if (write(error)) return 1;
    if (!error.empty()) fw::MessageBox(error);
    return 0;
}

}  // namespace pixmill::formats
