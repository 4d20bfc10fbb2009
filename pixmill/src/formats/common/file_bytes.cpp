#include "formats/common/file_bytes.h"

#include "pixmill/settings.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pixmill::formats {

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr std::size_t kReadChunk = std::size_t(1) << 20;

// A mapping ends on a page boundary and a vector may hold more than it uses:
// a reader that runs past the file's end reads silently there. The fuzzing
// build hands the readers a heap copy of exactly the file's size instead, so
// that the address sanitizer catches every such read.
#ifdef PIXMILL_FUZZING
constexpr bool kExactBuffers = true;
#else
constexpr bool kExactBuffers = false;
#endif

}  // namespace

FileBytes::FileBytes(const char* path) {
    Open(path);
    if (kExactBuffers && open_ && size_ > 0) {
        exact_.reset(new std::uint8_t[size_]);
        std::copy(data_, data_ + size_, exact_.get());
        data_ = exact_.get();
    }
}

void FileBytes::Open(const char* path) {
    if (!path) return;
    Descriptor file{::open(path, O_RDONLY | O_CLOEXEC)};
    struct stat info{};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode)) return;
    if (S_ISREG(info.st_mode)) {
        size_ = static_cast<std::size_t>(info.st_size);
        if (size_ > 0) {
            void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
            if (mapped == MAP_FAILED) {
                size_ = 0;
                return;
            }
            ::madvise(mapped, size_, MADV_SEQUENTIAL);
            mapping_ = mapped;
            data_ = static_cast<const std::uint8_t*>(mapped);
        }
        open_ = true;
        return;
    }
    // A pipe or a device has no length to map: read it to its end.
    const unsigned long long limit = GetMaxAllocationBytes();
    for (;;) {
        const std::size_t used = buffer_.size();
        if (used >= limit) {
            error_ = "the file is larger than the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)";
            buffer_.clear();
            return;
        }
        const std::size_t chunk = std::min<unsigned long long>(kReadChunk, limit - used);
        buffer_.resize(used + chunk);
        const ssize_t got = ::read(file.fd, buffer_.data() + used, chunk);
        if (got < 0 && errno == EINTR) {
            buffer_.resize(used);
            continue;
        }
        if (got <= 0) {
            buffer_.resize(used);
            if (got < 0) return;
            break;
        }
        buffer_.resize(used + static_cast<std::size_t>(got));
    }
    data_ = buffer_.data();
    size_ = buffer_.size();
    open_ = true;
}

FileBytes::~FileBytes() {
    if (mapping_) ::munmap(mapping_, size_);
}

}  // namespace pixmill::formats
