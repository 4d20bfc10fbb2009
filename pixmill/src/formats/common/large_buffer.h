#pragma once
// Uninitialised byte buffers for whole files and pixel rows. No huge-page
// advice: measured on fresh and recycled memory (bench/memory), it stalls
// fresh memory for hundreds of milliseconds in about one run of three and
// gains nothing on recycled memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace pixmill {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// Uninitialised bytes; null when memory runs out.
inline ByteBuffer MakeByteBuffer(std::size_t bytes) {
    return ByteBuffer(static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1)));
}

}  // namespace pixmill
