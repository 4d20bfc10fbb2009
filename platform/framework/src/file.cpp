/*
 * Reads and writes files through buffered stdio streams and keeps the last error for each thread.
 * Opening for writing first settles the real target, then either writes straight to a special file
 * or fills a temporary one beside the target. The first failure is recorded by CFile::Fail and
 * makes later writes refuse. Close flushes, syncs and names the finished file, in that order,
 * while Abort drops it.
 */
#include "framework/file.h"
#include "framework/last_error.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fw {
namespace {
thread_local int lastError = 0;
}

int GetLastError() { return lastError; }
void SetLastError(int error) { lastError = error; }

std::string ErrorText(int error) {
    switch (error) {
    case 0: return {};
    case ENOSPC:
    case EDQUOT: return "disk full";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOMEM: return "out of memory";
    default: break;
    }
    std::string text = std::strerror(error);
    // The cast matters because tolower is undefined for negative char values.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace fw

namespace {

constexpr std::size_t kStreamBuffer = 1 << 16;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit
constexpr int kNameAttempts = 100;

// "a/b" gives "a", "/b" gives "/" and "b" gives ".". The temporary file goes in this folder
// because a rename works only within one file system.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "folder/.name.XXXXXX" with a random tail, for a name made exclusively.
std::string HiddenNameBeside(const std::string& target) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = FolderOf(target) + "/." + NameOf(target) + ".";
    // The array's size includes the closing zero, which must not be picked.
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

// The file a dangling symbolic link names, so that writing creates it there.
// Empty (errno set) for a loop or an unreadable link.
std::string FollowDanglingLink(std::string path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info{};
        // A missing path ends the chain: it is the name to create.
        if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? path : std::string();
        if (!S_ISLNK(info.st_mode)) return path;
        // Some file systems report a link size of 0, so 255 is assumed then. The string is cut to
        // the length read, as readlink adds no terminator.
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return {};
        target.resize(static_cast<std::size_t>(length));
        // A relative target counts from the link's own folder: "/a/b" pointing to "c" leads to
        // "/a/c".
        path = (target.empty() || target[0] == '/') ? target : FolderOf(path) + "/" + target;
    }
    errno = ELOOP;
    return {};
}

// Reads the process's file-creation mask without changing it: changing it,
// even for a moment, would give another thread's new file the wrong bits.
mode_t CreationMask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    // Fallback when /proc gives no mask: umask returns the old value only by setting a new one, so
    // it is put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

int ConnectToSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address needs room for the terminating zero as well.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Closing may change errno, so the reason for the failure is saved around it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Gives the unnamed file `fd` the name `name`; false (errno set) if that fails.
bool LinkUnnamed(int fd, const std::string& name) {
    // Linking by descriptor alone can need a privilege, so the /proc path is tried next. A taken
    // name would fail there too, and callers look for EEXIST in errno.
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

CFile::~CFile() {
    if (writing_)
        Abort();
    else
        Close();
}

// Keeps the first error, since later ones are often its consequences; EIO stands in when errno was
// 0. Returns false so that callers can return the call itself.
bool CFile::Fail(int error) {
    if (!failed_) error_ = error ? error : EIO;
    failed_ = true;
    fw::SetLastError(error_);
    return false;
}

bool CFile::Open(const char* path, unsigned flags) {
    if (stream_ || !path || !*path) return false;
    path_ = path;
    targetPath_.clear();
    temporaryPath_.clear();
    failed_ = false;
    error_ = 0;
    direct_ = unnamed_ = false;
    writing_ = (flags & (modeWrite | modeCreate)) != 0;
    if (!writing_) {
        stream_ = std::fopen(path, "rb");
        if (!stream_) return Fail(errno);
        std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
        return true;
    }
    if (OpenForWriting()) {
        // The buffer must be set before any other operation on the stream.
        std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
        return true;
    }
    writing_ = false;
    return false;
}

bool CFile::OpenForWriting() {
    struct stat existing{};
    bool replacing = false;
    if (stat(path_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return Fail(EISDIR);
        if (!S_ISREG(existing.st_mode)) {
            // Replacing a device or a FIFO would destroy it: write to it as a shell redirection does.
            int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            // Opening a socket by its path fails with ENXIO; it has to be connected to instead.
            if (fd < 0 && errno == ENXIO && S_ISSOCK(existing.st_mode)) fd = ConnectToSocket(path_);
            if (fd < 0) return Fail(errno);
            stream_ = fdopen(fd, "wb");
            if (!stream_) {
                const int error = errno;
                ::close(fd);
                return Fail(error);
            }
            direct_ = true;
            return true;
        }
        // With the links resolved, the later rename replaces the file itself and not a link to it.
        char* resolved = realpath(path_.c_str(), nullptr);
        if (!resolved) return Fail(errno);
        targetPath_ = resolved;
        std::free(resolved);
        // Renaming over a file needs only the folder's permission; the file's own decides.
        if (faccessat(AT_FDCWD, targetPath_.c_str(), W_OK, AT_EACCESS) != 0) return Fail(errno);
        replacing = true;
    } else if (errno == ENOENT) {
        targetPath_ = FollowDanglingLink(path_);
        if (targetPath_.empty()) return Fail(errno);
    } else {
        return Fail(errno);
    }

    const std::string folder = FolderOf(targetPath_);
    // The listed errors mean that the kernel or file system lacks unnamed files; any other, such
    // as a missing permission, is final. The process's mask is applied to 0666 here.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        unnamed_ = true;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        // No unnamed files here: a named one, unique and made exclusively.
        for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
            temporaryPath_ = HiddenNameBeside(targetPath_);
            // Private to the user until the final mode is set below. O_EXCL refuses an existing
            // name, and only that failure is worth another try.
            fd = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            temporaryPath_.clear();
            return Fail(errno);
        }
        // A new file gets the bits an ordinary create would give: with a mask of 022, 0644.
        if (!replacing) fchmod(fd, 0666 & ~CreationMask());
    } else {
        return Fail(errno);
    }
    if (replacing) {
        mode_t mode = existing.st_mode & 07777;
        // The owner is set before the mode because changing it can clear the set-id bits. If it
        // can't be passed on, those bits are dropped, so that the file doesn't run with another
        // owner's rights.
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        fchmod(fd, mode);
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int error = errno;
        ::close(fd);
        if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
        return Fail(error);
    }
    return true;
}

std::size_t CFile::Read(void* buffer, std::size_t count) {
    if (!stream_ || writing_ || count == 0) return 0;
    const std::size_t got = std::fread(buffer, 1, count, stream_);
    // A short count is either the end of the file or an error; only the latter is recorded.
    if (got < count && std::ferror(stream_)) Fail(errno);
    return got;
}

bool CFile::ReadString(char* buffer, int size) {
    if (!stream_ || writing_ || size <= 0) return false;
    return std::fgets(buffer, size, stream_) != nullptr;
}

bool CFile::Write(const void* buffer, std::size_t count) {
    if (!stream_ || !writing_) return false;
    if (failed_) return false;
    if (count > 0 && std::fwrite(buffer, 1, count, stream_) != count) Fail(errno);
    return !failed_;
}

bool CFile::Seek(std::uint64_t position) {
    if (!stream_) return false;
    if (fseeko(stream_, static_cast<off_t>(position), SEEK_SET) == 0) return true;
    // A failed seek while writing is recorded, so that Close won't commit data put in the wrong
    // place. While reading it is only returned.
    if (writing_) Fail(errno);
    return false;
}

// Asks the system for the size, so bytes still in the stream's buffer are not counted. Also 0 when
// nothing is open.
std::uint64_t CFile::GetLength() const {
    if (!stream_) return 0;
    struct stat info{};
    if (fstat(fileno(stream_), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// With nothing open, returns whether the last use went without a recorded failure.
bool CFile::Close() {
    if (!stream_) return !failed_;
    if (!writing_) {
        std::fclose(stream_);
        stream_ = nullptr;
        return true;
    }
    // Flushing comes first because fsync covers only what has left the stream's buffer. Both
    // precede the rename, so that the target's name isn't given to contents not yet on disk.
    if (!failed_ && (std::fflush(stream_) != 0 || std::ferror(stream_))) Fail(errno);
    // A pipe or a terminal has nothing to sync.
    if (!failed_ && !direct_ && fsync(fileno(stream_)) != 0) Fail(errno);
    std::string linked;  // the name an unnamed file got on its way into place
    if (!failed_ && unnamed_) {
        const int fd = fileno(stream_);
        // A link can't replace an existing file. A free name is taken directly; otherwise the file
        // gets a hidden name first and is renamed over the target. This must happen before fclose,
        // since an unnamed file vanishes with its last descriptor.
        bool done = LinkUnnamed(fd, targetPath_);
        if (done) {
            targetPath_.clear();  // a new file: in place already
        } else if (errno == EEXIST) {
            for (int attempt = 0; attempt < kNameAttempts && !done; ++attempt) {
                linked = HiddenNameBeside(targetPath_);
                done = LinkUnnamed(fd, linked);
                if (!done && errno != EEXIST) break;
            }
        }
        if (!done) {
            linked.clear();
            Fail(errno);
        }
    }
    if (std::fclose(stream_) != 0 && !failed_) Fail(errno);
    stream_ = nullptr;
    // Empty for a file written straight through or linked directly under its final name, so there
    // is nothing to rename or remove.
    const std::string& placed = unnamed_ ? linked : temporaryPath_;
    if (!failed_ && !placed.empty() && std::rename(placed.c_str(), targetPath_.c_str()) != 0) Fail(errno);
    if (failed_ && !placed.empty()) ::unlink(placed.c_str());
    temporaryPath_.clear();
    targetPath_.clear();
    writing_ = direct_ = unnamed_ = false;
    return !failed_;
}

// An unnamed file disappears when closed; a named one must be removed. Bytes already sent to a
// device or pipe can't be taken back.
void CFile::Abort() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (writing_ && !temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    targetPath_.clear();
    writing_ = direct_ = unnamed_ = false;
}
