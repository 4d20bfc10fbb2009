#pragma once
// Large working arrays of SLIC. They are left uninitialised, so that the
// parallel loop that fills them is the first to touch their pages, and their
// pages go back to the system from the library's threads before they are
// freed: the kernel takes pages back about as slowly as it gives them, one
// after another on the freeing thread.
//
//   superpixels::LargeArray<float> plane(pixels);   // contents undefined
//   plane[i] = ...;

#include "pixmill/pages.h"

#include <cstddef>
#include <memory>

namespace superpixels {

template <typename T>
class LargeArray {
public:
    explicit LargeArray(std::size_t size) : values_(new T[size]), size_(size) {}
    ~LargeArray() { pixmill::ReturnPages(values_.get(), size_ * sizeof(T)); }
    LargeArray(LargeArray&&) noexcept = default;
    LargeArray& operator=(LargeArray&&) = delete;
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;

    T* data() { return values_.get(); }
    const T* data() const { return values_.get(); }
    T& operator[](std::size_t i) { return values_[i]; }
    const T& operator[](std::size_t i) const { return values_[i]; }

private:
    std::unique_ptr<T[]> values_;
    std::size_t size_;
};

}  // namespace superpixels
