// Memory for large arrays that are written in full soon after they are made
// (a graph's nodes and arcs, a cost per pixel): whole 2 MiB pieces with
// transparent huge pages advised, so that the first writes fault once per
// 2 MiB instead of once per 4 KiB page. On a picture of a few hundred
// thousand pixels those faults took as long as building the graph. Where the
// system gives no huge pages, they are ordinary pages.
//
// Like Uninitialized (engine), new elements of trivial types are left unset:
// the first write is the filler's.
//
//   std::vector<std::int32_t, HugePages<std::int32_t>> costs(pixels);
//   HugePageArray<Node> nodes(count);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace huge_pages {

inline constexpr std::size_t PIECE = std::size_t{1} << 21;
// Smaller arrays come from the heap as they are: a 2 MiB piece for them
// would mostly stay unused.
inline constexpr std::size_t SMALLEST = std::size_t{1} << 20;

inline std::size_t Whole(std::size_t bytes) { return (bytes + PIECE - 1) / PIECE * PIECE; }

// Throws std::bad_alloc.
inline void* Allocate(std::size_t bytes) {
    if (bytes < SMALLEST) return ::operator new(bytes);
    if (bytes > std::numeric_limits<std::size_t>::max() - PIECE) throw std::bad_alloc();
    // Aligned whole pieces from the heap: memory it has in hand is reused
    // (and already there); fresh memory gets huge pages where it can.
    void* place = std::aligned_alloc(PIECE, Whole(bytes));
    if (!place) throw std::bad_alloc();
    madvise(place, Whole(bytes), MADV_HUGEPAGE);  // advice only: without it the pages are ordinary ones
    return place;
}

inline void Free(void* place, std::size_t bytes) noexcept {
    if (bytes < SMALLEST) ::operator delete(place);
    else std::free(place);
}

}  // namespace huge_pages

template <typename T>
class HugePages {
public:
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = HugePages<U>;
    };
    HugePages() = default;
    template <typename U>
    HugePages(const HugePages<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return static_cast<T*>(huge_pages::Allocate(n * sizeof(T)));
    }
    void deallocate(T* place, std::size_t n) noexcept { huge_pages::Free(place, n * sizeof(T)); }

    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const HugePages<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using HugePageVector = std::vector<T, HugePages<T>>;

// A fixed number of trivial elements, not set.
template <typename T>
class HugePageArray {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit HugePageArray(std::size_t count) : count_(count), data_(HugePages<T>().allocate(count)) {}
    ~HugePageArray() { HugePages<T>().deallocate(data_, count_); }
    HugePageArray(const HugePageArray&) = delete;
    HugePageArray& operator=(const HugePageArray&) = delete;

    T* get() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::size_t count_;
    T* data_;
};
