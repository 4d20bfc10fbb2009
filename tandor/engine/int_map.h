#pragma once
// A rows x cols map of 32-bit integers in one contiguous block, read as
// map[y][x]. Empty until allocated; Release gives the memory back.

#include <cstdint>
#include <memory>

class IntMap {
public:
    IntMap() = default;

    // Zero-filled.
    void Allocate(int rows, int cols) {
        rows_ = rows > 0 ? rows : 0;
        cols_ = cols > 0 ? cols : 0;
        cells_ = std::make_unique<std::int32_t[]>(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_));
    }
    void Release() {
        cells_.reset();
        rows_ = cols_ = 0;
    }

    bool IsAllocated() const { return cells_ != nullptr; }
    int Rows() const { return rows_; }
    int Cols() const { return cols_; }

    std::int32_t* operator[](int y) { return cells_.get() + static_cast<std::size_t>(y) * cols_; }
    const std::int32_t* operator[](int y) const { return cells_.get() + static_cast<std::size_t>(y) * cols_; }

private:
    std::unique_ptr<std::int32_t[]> cells_;
    int rows_ = 0;
    int cols_ = 0;
};
