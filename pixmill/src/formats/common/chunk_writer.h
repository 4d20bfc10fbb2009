#pragma once
// Collects converted pixel rows and hands them to the file in large pieces,
// so that the bytes go to the system in few calls and without another copy.

#include "framework/file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixmill::formats {

class ChunkWriter {
public:
    static constexpr std::size_t kChunkBytes = std::size_t(1) << 20;

    ChunkWriter(CFile& file, std::size_t rowBytes)
        : file_(file), rowBytes_(rowBytes), buffer_(rowBytes > kChunkBytes ? rowBytes : kChunkBytes / rowBytes * rowBytes) {}
    ~ChunkWriter() { Flush(); }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Room for the next row; it counts as written once NextRow is called again or on Flush.
    std::uint8_t* NextRow() {
        if (used_ + rowBytes_ > buffer_.size()) Flush();
        std::uint8_t* row = buffer_.data() + used_;
        used_ += rowBytes_;
        return row;
    }
    void Flush() {
        if (used_) file_.Write(buffer_.data(), used_);
        used_ = 0;
    }

private:
    CFile& file_;
    std::size_t rowBytes_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

}  // namespace pixmill::formats
