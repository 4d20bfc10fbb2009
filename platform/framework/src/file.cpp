#include "framework/file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kStreamBuffer = 1 << 16;

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

mode_t creationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

CFile::~CFile() {
    if (writing_)
        Abort();
    else
        Close();
}

bool CFile::Open(const char* path, unsigned flags) {
    if (stream_ || !path || !*path) return false;
    path_ = path;
    failed_ = false;
    writing_ = (flags & (modeWrite | modeCreate)) != 0;
    if (!writing_) {
        stream_ = std::fopen(path, "rb");
        if (stream_) std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
        return stream_ != nullptr;
    }
    // Refuse a folder or a missing parent up front, as creating would.
    struct stat info{};
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return false;
    std::string base = path_;
    const auto slash = base.rfind('/');
    const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    std::string pattern = folderOf(path_) + "." + name + ".XXXXXX";
    if (slash == std::string::npos) pattern = "." + name + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return false;
    fchmod(fd, creationMode());
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return false;
    }
    std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
    temporaryPath_ = pattern;
    return true;
}

std::size_t CFile::Read(void* buffer, std::size_t count) {
    if (!stream_ || writing_ || count == 0) return 0;
    return std::fread(buffer, 1, count, stream_);
}

bool CFile::ReadString(char* buffer, int size) {
    if (!stream_ || writing_ || size <= 0) return false;
    return std::fgets(buffer, size, stream_) != nullptr;
}

bool CFile::Write(const void* buffer, std::size_t count) {
    if (!stream_ || !writing_) return false;
    if (count > 0 && std::fwrite(buffer, 1, count, stream_) != count) failed_ = true;
    return !failed_;
}

bool CFile::Seek(std::uint64_t position) {
    if (!stream_) return false;
    return fseeko(stream_, static_cast<off_t>(position), SEEK_SET) == 0;
}

std::uint64_t CFile::GetLength() const {
    if (!stream_) return 0;
    struct stat info{};
    if (fstat(fileno(stream_), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

bool CFile::Close() {
    if (!stream_) return !failed_;
    if (!writing_) {
        std::fclose(stream_);
        stream_ = nullptr;
        return true;
    }
    bool ok = !failed_ && std::fflush(stream_) == 0 && fsync(fileno(stream_)) == 0;
    ok = (std::fclose(stream_) == 0) && ok;
    stream_ = nullptr;
    if (ok) ok = std::rename(temporaryPath_.c_str(), path_.c_str()) == 0;
    if (!ok) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    writing_ = false;
    failed_ = !ok;
    return ok;
}

void CFile::Abort() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (writing_ && !temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    writing_ = false;
}
