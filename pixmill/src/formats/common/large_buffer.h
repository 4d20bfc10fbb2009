#pragma once
// Large pixel buffers are touched once, front to back, right after they are
// made: asking the kernel for huge pages saves most of the page-fault work.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "kestrel/huge_pages.h"

namespace pixmill {

using kestrel::AdviseHugePages;
using kestrel::kHugePage;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// Uninitialised bytes, huge-page aligned when large; null when memory runs out.
inline ByteBuffer MakeByteBuffer(std::size_t bytes) {
    if (bytes < 2 * kHugePage) return ByteBuffer(static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1)));
    const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded));
    if (p) AdviseHugePages(p, rounded);
    return ByteBuffer(p);
}

}  // namespace pixmill
