#pragma once
// The pages of a large block that nothing reads any more, handed back to the
// system from the library's threads at once (GetThreadCount(), a fixed share
// each) before the block is freed or the process ends. The kernel takes
// pages back about as slowly as it gives them, and on its own it does that
// one page after another on the thread that frees the block (or on the one
// that ends the process). With one thread nothing is done here.
//
// The block reads as zeros afterwards.
//
//   ReturnPages(order.data(), order.size() * sizeof(std::uint32_t));
//   order = {};                                  // freed with its pages gone

#include <cstddef>

void ReturnPages(void* block, std::size_t bytes);
