#pragma once
// Text headers (PNM, MPJ) read from a file's bytes as the C library's line
// reading reads them: lines through a 256-byte buffer, the newline kept, a
// longer line reported as such. Numbers are read as "%d" reads them but
// refuse values that do not fit an int.

#include "formats/common/file_bytes.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pixmill::formats {

inline bool ScanInt(const char*& text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN) return false;
    value = static_cast<int>(parsed);
    text = end;
    return true;
}

class HeaderReader {
public:
    static constexpr int kLineBuffer = 256;  // at most 255 characters a line

    enum class Line { Read, TooLong, End };

    explicit HeaderReader(Bytes bytes) : bytes_(bytes) {}

    // One line into `buffer` (kLineBuffer bytes, newline kept). A line that does not fit
    // is TooLong; with `skipRest` the rest of it is consumed as well, otherwise the rest
    // is the next line.
    Line ReadLine(char* buffer, bool skipRest = false) {
        buffer[0] = '\0';
        if (position_ >= bytes_.size()) return Line::End;
        std::size_t n = 0;
        while (n + 1 < static_cast<std::size_t>(kLineBuffer) && position_ < bytes_.size()) {
            const char c = static_cast<char>(bytes_[position_++]);
            buffer[n++] = c;
            if (c == '\n') break;
        }
        buffer[n] = '\0';
        // Measured as a C string, so a NUL byte ends the line early as it does for fgets.
        const std::size_t length = std::strlen(buffer);
        if (length + 1 < static_cast<std::size_t>(kLineBuffer) || buffer[length - 1] == '\n' ||
            position_ >= bytes_.size())
            return Line::Read;
        if (bytes_[position_] == '\n') {
            ++position_;
            return Line::Read;
        }
        if (skipRest) {
            while (position_ < bytes_.size() && bytes_[position_++] != '\n') {
            }
        }
        return Line::TooLong;
    }

    std::size_t Position() const { return position_; }
    void Seek(std::size_t position) { position_ = position < bytes_.size() ? position : bytes_.size(); }
    std::uint64_t Remaining() const { return bytes_.size() - position_; }
    // The next `count` bytes, which the caller has checked against Remaining().
    const std::uint8_t* Take(std::size_t count) {
        const std::uint8_t* p = bytes_.data() + position_;
        position_ += count;
        return p;
    }
    Bytes All() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t position_ = 0;
};

}  // namespace pixmill::formats
