#pragma once
// A loop over a few items of work, one a thread. When it runs on one thread
// it runs outside any parallel region: libgomp starts fresh threads for
// every team opened inside a region, even a region of one thread, while the
// teams of the outermost level reuse its pool.

namespace refine {

// body(item) for every item in [0, count), on `threads` threads when there
// are more than one and more than one item. The body must not throw.
template <typename Body>
void ForEachItem(int count, int threads, Body&& body) {
    if (threads > 1 && count > 1) {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int item = 0; item < count; ++item) body(item);
    } else {
        for (int item = 0; item < count; ++item) body(item);
    }
}

}  // namespace refine
