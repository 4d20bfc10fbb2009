#pragma once
// The engine's containers: MyList, a growable array list whose positions count
// from 1 (reading outside 1..count gives the zero value instead of failing),
// and MyStack, a last-in-first-out stack on top of it.
//
//   MyList<int> ids;
//   ids.Append(7);            // position 1
//   ids.Get(1);               // 7
//   ids.Get(2);               // 0: outside the list
//
// A list of pointers does not own what they point to.

#include "point.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

template <typename T>
class MyList {
public:
    static constexpr std::uint32_t INITIAL_CAPACITY = 200;

    MyList() : items(new T[INITIAL_CAPACITY]), capacity(INITIAL_CAPACITY), count(0) {}
    ~MyList() { delete[] items; }
    MyList(const MyList&) = delete;
    MyList& operator=(const MyList&) = delete;

    std::uint32_t GetCount() const { return count; }
    bool IsEmpty() const { return count == 0; }

    T Get(std::uint32_t i) const { return (i >= 1 && i <= count) ? items[i - 1] : T{}; }
    T Last() const { return Get(count); }

    bool Insert(std::uint32_t i, T value) {
        if (i == 0 || i > count + 1) return false;
        if (count == capacity) Grow();
        for (std::uint32_t k = count; k >= i; --k) items[k] = std::move(items[k - 1]);
        items[i - 1] = std::move(value);
        ++count;
        return true;
    }
    bool Append(T value) { return Insert(count + 1, std::move(value)); }
    bool Insert(std::uint32_t i, std::int32_t x, std::int32_t y)
        requires std::same_as<T, Point>
    {
        return Insert(i, Point{x, y});
    }
    bool Append(std::int32_t x, std::int32_t y)
        requires std::same_as<T, Point>
    {
        return Append(Point{x, y});
    }

    T RemoveAt(std::uint32_t i) {
        if (count == 0 || i == 0 || i > count) return T{};
        T removed = std::move(items[i - 1]);
        for (std::uint32_t k = i; k < count; ++k) items[k - 1] = std::move(items[k]);
        --count;
        return removed;
    }
    T RemoveLast() { return RemoveAt(count); }

    // Contiguous view of positions 1..count, for loops that walk the whole list.
    const T* begin() const { return items; }
    const T* end() const { return items + count; }

    std::uint32_t Capacity() const { return capacity; }

private:
    void Grow() {
        if (capacity > std::numeric_limits<std::uint32_t>::max() / 2 ||
            std::size_t{capacity} * 2 > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        T* grown = new T[std::size_t{capacity} * 2];
        for (std::uint32_t k = 0; k < count; ++k) grown[k] = std::move(items[k]);
        delete[] items;
        items = grown;
        capacity *= 2;
    }

    T* items;
    std::uint32_t capacity;
    std::uint32_t count;
};

template <typename T>
class MyStack {
public:
    MyStack() : depth(0), list(new MyList<T>) {}
    ~MyStack() { delete list; }
    MyStack(const MyStack&) = delete;
    MyStack& operator=(const MyStack&) = delete;

    bool IsEmpty() const { return depth == 0; }
    std::uint32_t GetDepth() const { return depth; }

    bool Push(T value) {
        ++depth;
        const bool inserted = list->Insert(depth, std::move(value));
        if (!inserted) --depth;  // keeps depth equal to the list's count
        return inserted;
    }
    bool Push(std::int32_t x, std::int32_t y)
        requires std::same_as<T, Point>
    {
        return Push(Point{x, y});
    }

    T Pop() {
        if (depth == 0) return T{};
        T top = list->RemoveAt(depth);
        --depth;
        return top;
    }

private:
    std::uint32_t depth;
    MyList<T>* list;
};

using PointList = MyList<Point>;
using IndexList = MyList<std::int32_t>;
