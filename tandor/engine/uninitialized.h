#pragma once
// A vector allocator that leaves new elements of trivial types unset, for
// arrays that the next step writes in full anyway: their pages are then first
// touched by the threads that fill them, not zeroed once beforehand.
//
//   std::vector<std::uint32_t, Uninitialized<std::uint32_t>> order(pixels);  // not zeroed

#include <memory>
#include <type_traits>
#include <vector>

template <typename T>
class Uninitialized : public std::allocator<T> {
public:
    template <typename U>
    struct rebind {
        using other = Uninitialized<U>;
    };
    Uninitialized() = default;
    template <typename U>
    Uninitialized(const Uninitialized<U>&) noexcept {}

    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

template <typename T>
using UninitializedVector = std::vector<T, Uninitialized<T>>;
