#pragma once
// Collects converted pixel rows and hands them to the file in large pieces,
// so that the bytes go to the system in few calls and without another copy.

#include "framework/file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pixmill::formats {

class ChunkWriter {
public:
    static constexpr std::size_t kChunkBytes = std::size_t(1) << 20;

    // Every row handed out must be filled whole: the buffer is not cleared
    // (a cleared megabyte costs a page fault for every 4 KiB of it).
    ChunkWriter(CFile& file, std::size_t rowBytes, std::size_t rows)
        : file_(file),
          rowBytes_(rowBytes),
          capacity_(rowBytes * std::min(rows, std::max<std::size_t>(1, kChunkBytes / rowBytes))),
          buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_)) {}
    ~ChunkWriter() { Flush(); }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Room for the next row; it counts as written once NextRow is called again or on Flush.
    std::uint8_t* NextRow() {
        if (used_ + rowBytes_ > capacity_) Flush();
        std::uint8_t* row = buffer_.get() + used_;
        used_ += rowBytes_;
        return row;
    }
    void Flush() {
        if (used_) file_.Write(buffer_.get(), used_);
        used_ = 0;
    }

private:
    CFile& file_;
    std::size_t rowBytes_;
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace pixmill::formats
