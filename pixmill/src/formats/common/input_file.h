#pragma once
// Binary input file for the line-oriented headers: reads lines through a
// fixed line buffer, knows its position and length, closes itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pixmill::files {

class InputFile {
public:
    static constexpr int kLineBuffer = 256;  // at most 255 characters a line

    enum class Line { Read, TooLong, End };

    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool IsOpen() const { return stream_ != nullptr; }
    // One line into `buffer` (kLineBuffer bytes, newline kept). A line that does not fit
    // is TooLong; with `skipRest` the rest of it is consumed as well.
    Line ReadLine(char* buffer, bool skipRest = false);
    // Exactly `count` bytes, or false.
    bool ReadExact(void* buffer, std::size_t count);
    std::uint64_t Remaining() const;

private:
    std::FILE* stream_ = nullptr;
};

}  // namespace pixmill::files
