/*
 * Reads a file through one buffered stdio stream shared by text lines and binary blocks, so each
 * call continues where the last one stopped. After a failed open the stream stays null and reads
 * report the end or failure.
 */
#include "formats/common/input_file.h"

#include <cstring>
#include <sys/stat.h>

namespace pixmill::files {

namespace {
constexpr std::size_t kStreamBuffer = 1 << 16;
}

InputFile::InputFile(const char* path) {
    if (!path) return;
    stream_ = std::fopen(path, "rb");
    if (stream_) std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
}

InputFile::~InputFile() {
    if (stream_) std::fclose(stream_);
}

InputFile::Line InputFile::ReadLine(char* buffer, bool skipRest) {
    buffer[0] = '\0';
    if (!stream_ || !std::fgets(buffer, kLineBuffer, stream_)) return Line::End;
    const std::size_t length = std::strlen(buffer);
    // An empty string passes the first test, so length - 1 never wraps below 0.
    if (length + 1 < static_cast<std::size_t>(kLineBuffer) || buffer[length - 1] == '\n' || std::feof(stream_))
        return Line::Read;
    // Full buffer without a newline: is the newline simply next?
    const int next = std::fgetc(stream_);
    // A line of exactly 255 characters still counts as Read, but its newline is consumed without
    // being stored.
    if (next == '\n' || next == EOF) return Line::Read;
    if (skipRest) {
        int c = next;
        while (c != '\n' && c != EOF) c = std::fgetc(stream_);
    } else {
        std::ungetc(next, stream_);
    }
    return Line::TooLong;
}

bool InputFile::ReadExact(void* buffer, std::size_t count) {
    if (!stream_) return false;
    return std::fread(buffer, 1, count, stream_) == count;
}

std::uint64_t InputFile::Remaining() const {
    if (!stream_) return 0;
    struct stat info{};
    const off_t position = ftello(stream_);
    // Pipes have no position, so ftello fails and they give 0, just like the end of a file.
    if (position < 0 || fstat(fileno(stream_), &info) != 0 || info.st_size < position) return 0;
    return static_cast<std::uint64_t>(info.st_size - position);
}

}  // namespace pixmill::files
