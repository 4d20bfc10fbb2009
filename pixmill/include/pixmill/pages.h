#pragma once
// Memory pages of large blocks. The kernel takes pages back about as slowly
// as it gives them, one after another on the thread that frees the block (or
// on the one that ends the process); a caller that is done with a large
// block can hand its pages back from the library's threads at once.
//
//   pixmill::ReturnPages(order.data(), order.size() * sizeof(std::uint32_t));
//   order = {};                                  // freed with its pages gone

#include "pixmill/export.h"

#include <cstddef>

namespace pixmill {

// Returns the whole pages inside [block, block + bytes) to the system, shared
// among the library's threads (GetThreadCount()) when it has more than one
// and the block is large; the bytes on pages the block shares with its
// neighbours keep their values. Afterwards the block reads as zeros where its
// pages went. Nothing is done on one thread or inside a caller's parallel
// region.
PIXMILL_API void ReturnPages(void* block, std::size_t bytes);

}  // namespace pixmill
