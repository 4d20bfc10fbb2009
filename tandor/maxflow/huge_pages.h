// Memory for large arrays that are written in full soon after they are made
// (a graph's nodes and arcs, a cost per pixel): mapped afresh in whole
// 2 MiB pieces with transparent huge pages advised, so that the first writes
// fault once per 2 MiB instead of once per 4 KiB page. On a picture of a few
// hundred thousand pixels those faults took longer than building the graph.
// Where the system gives no huge pages, the mapping works as ordinary pages.
//
// Like Uninitialized (engine), new elements of trivial types are left unset:
// the pages come zeroed from the system, and the first write is the filler's.
//
//   std::vector<std::int32_t, HugePages<std::int32_t>> costs(pixels);
//   HugePageArray<Node> nodes(count);
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define HUGE_PAGES_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HUGE_PAGES_SANITIZED 1
#endif
#endif

namespace huge_pages {

inline constexpr std::size_t PIECE = std::size_t{1} << 21;
// Smaller arrays come from the ordinary heap: a 2 MiB piece for them would
// mostly stay unused.
inline constexpr std::size_t SMALLEST = std::size_t{1} << 20;

inline std::size_t Mapped(std::size_t bytes) { return (bytes + PIECE - 1) / PIECE * PIECE; }

// Throws std::bad_alloc.
inline void* Allocate(std::size_t bytes) {
#if defined(HUGE_PAGES_SANITIZED)
    return ::operator new(bytes);  // so that the sanitizer sees every access
#endif
    if (bytes < SMALLEST) return ::operator new(bytes);
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * PIECE) throw std::bad_alloc();
    const std::size_t size = Mapped(bytes);
    // One piece more, so that an aligned run of pieces fits; the rest goes back.
    void* raw = mmap(nullptr, size + PIECE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + PIECE - 1) / PIECE * PIECE;
    if (aligned > start) munmap(raw, aligned - start);
    if (const std::uintptr_t end = start + size + PIECE; end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* place = reinterpret_cast<void*>(aligned);
    madvise(place, size, MADV_HUGEPAGE);  // advice only: without it the pages are ordinary ones
    return place;
}

inline void Free(void* place, std::size_t bytes) noexcept {
    if (!place) return;
#if defined(HUGE_PAGES_SANITIZED)
    ::operator delete(place);
    return;
#endif
    if (bytes < SMALLEST) ::operator delete(place);
    else munmap(place, Mapped(bytes));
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
