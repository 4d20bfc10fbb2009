#pragma once
// Fresh memory from the system costs a page fault for every 4 KiB on its
// first write, and that price is paid one fault at a time by whichever
// thread writes first. A large block that is about to be written whole takes
// its pages here first, spread over the library's threads when it may use
// several: faults from several threads are paid several times faster.
// Contents never change. Unmapping a large block is likewise a walk over
// every page, which several threads share when the pages of a block that
// free() would unmap are returned first.
//
//   float** plane = pixmill::MakeWrittenPlane(rows, cols);   // make_2D_float_array, pages taken
//   for (...) plane[r][c] = ...;                              // every sample written, by one thread
//   pixmill::FreePlane(plane);                                // free_2D_float_array, pages returned in parallel

#include "pixmill/image.h"

#include <cstddef>
#include <memory>

namespace pixmill {

// Blocks below this size take their faults as they come.
inline constexpr std::size_t kFreshPagesMinimum = std::size_t(4) << 20;

// Takes the pages of [block, block + bytes) now on the library's threads
// when it has more than one, for a block that one thread fills next; the
// bytes keep their values.
void TakeFreshPages(void* block, std::size_t bytes);

// make_2D_float_array(rows, cols) for a plane the library itself fills
// next, on `writers` threads. Several writers take the faults in parallel as
// they go, each page once (a page taken ahead would be zeroed by the kernel,
// leave the cache and be fetched again by its writer). For one writer the
// pages are taken ahead: on the library's threads, or with one thread in a
// single call to the kernel, cheaper than a fault a page. Null (and
// make_2D_float_array's message) when memory runs out.
float** MakeWrittenPlane(int rows, int cols, int writers = 1);

// A zeroed image as CImage(rows, cols, color, format, type) makes it, for a
// result the library fills next on ThreadsFor(its samples) threads; its
// samples are taken as MakeWrittenPlane takes them.
std::unique_ptr<CImage> MakeWrittenImage(int rows, int cols, int color, int format, int type);

// free_2D_float_array(plane); when free() would unmap a large block, its
// pages are first returned to the system from the library's threads (a
// block that stays in the allocator's heap keeps its pages for the next one).
void FreePlane(float** plane);

}  // namespace pixmill
