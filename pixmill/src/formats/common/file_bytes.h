#pragma once
// The one file abstraction of the readers: a file's whole contents, read once.
// Regular files are mapped; pipes and other streams are read into memory, up
// to the allocation limit of pixmill/settings.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pixmill::formats {

using Bytes = std::span<const std::uint8_t>;

class FileBytes {
public:
    explicit FileBytes(const char* path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // False when the file could not be opened or read; Error() then says why.
    bool IsOpen() const { return open_; }
    const std::string& Error() const { return error_; }
    Bytes bytes() const { return {data_, size_}; }

private:
    void Open(const char* path);

    bool open_ = false;
    std::string error_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    std::unique_ptr<std::uint8_t[]> exact_;  // fuzzing builds only, see the source
};

}  // namespace pixmill::formats
