// What a write through CFile does to what the path names: regular files are
// replaced atomically keeping their permission bits and owner, links are
// followed, devices, FIFOs and sockets are written through, protected files
// are refused, and a killed write leaves nothing behind.

#include "framework/file.h"
#include "framework/last_error.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <grp.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteText;
using Bytes = std::vector<unsigned char>;

constexpr uid_t kNobody = 65534;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Writes `text` through CFile; the result of Close, or false if Open failed.
bool WriteThrough(const std::string& path, const std::string& text, int* error = nullptr) {
    CFile file;
    bool ok = file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    if (ok) {
        file.Write(text.data(), text.size());
        ok = file.Close();
    }
    if (error) *error = file.GetError();
    return ok;
}

struct stat Lstat(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::size_t EntriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

void ExpectDevicesIntact() {
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/full"}) {
        struct stat info{};
        ASSERT_EQ(lstat(device, &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << device;
    }
}

// Reads everything a FIFO or a connected socket delivers, on its own thread,
// until the writer is done and the data stop.
class Collector {
public:
    explicit Collector(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~Collector() {
        if (thread_.joinable()) Finish();
    }
    Bytes Finish() {
        writerDone_ = true;
        thread_.join();
        ::close(fd_);
        return bytes_;
    }

private:
    void Run() {
        unsigned char buffer[4096];
        int idleAfterDone = 0;
        while (idleAfterDone < 20) {
            pollfd wait{fd_, POLLIN, 0};
            poll(&wait, 1, 10);
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                bytes_.insert(bytes_.end(), buffer, buffer + n);
                continue;
            }
            if (writerDone_) ++idleAfterDone;
            else if (n == 0) usleep(1000);
        }
    }

    int fd_;
    Bytes bytes_;
    std::atomic<bool> writerDone_{false};
    std::thread thread_;
};

// Runs `body` in a child process as the unprivileged user `nobody` when this
// test runs as root, else as ourselves; returns the child's exit status.
int RunUnprivileged(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(77);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(CFileTargets, ReplacedFileKeepsItsPermissionBitsAndOwner) {
    TempDir dir;
    for (const mode_t mode : {0600, 0640, 0751, 0604}) {
        const std::string path = dir.file("kept" + std::to_string(mode));
        WriteText(path, "old");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(WriteThrough(path, "new contents"));
        EXPECT_EQ(ReadBytes(path), Text("new contents"));
        EXPECT_EQ(Lstat(path).st_mode & 07777, mode) << std::oct << mode;
    }
    // A new file gets what the user's mask leaves of 0666.
    const mode_t mask = umask(027);
    ASSERT_TRUE(WriteThrough(dir.file("fresh"), "x"));
    umask(mask);
    EXPECT_EQ(Lstat(dir.file("fresh")).st_mode & 07777, 0640u);

    if (geteuid() != 0) return;  // only root may give a file away
    const std::string owned = dir.file("owned");
    WriteText(owned, "old");
    ASSERT_EQ(chown(owned.c_str(), kNobody, kNobody), 0);
    ASSERT_TRUE(WriteThrough(owned, "new"));
    EXPECT_EQ(Lstat(owned).st_uid, kNobody);
    EXPECT_EQ(Lstat(owned).st_gid, kNobody);
    EXPECT_EQ(EntriesIn(dir.path()), 6u);
}

TEST(CFileTargets, SymbolicLinksAreFollowedAndStayLinks) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    const std::string real = dir.file("real/picture.bin");
    WriteText(real, "old");
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    fs::create_symlink("real/picture.bin", dir.path() / "link");  // relative to the link's folder
    fs::create_symlink(dir.file("link"), dir.path() / "link-to-link");
    fs::create_symlink("real/later.bin", dir.path() / "dangling");

    ASSERT_TRUE(WriteThrough(dir.file("link"), "through one link"));
    EXPECT_EQ(ReadBytes(real), Text("through one link"));
    ASSERT_TRUE(WriteThrough(dir.file("link-to-link"), "through two"));
    EXPECT_EQ(ReadBytes(real), Text("through two"));
    EXPECT_EQ(Lstat(real).st_mode & 07777, 0600u);
    ASSERT_TRUE(WriteThrough(dir.file("dangling"), "made where it points"));
    EXPECT_EQ(ReadBytes(dir.file("real/later.bin")), Text("made where it points"));

    for (const char* link : {"link", "link-to-link", "dangling"}) EXPECT_TRUE(S_ISLNK(Lstat(dir.file(link)).st_mode)) << link;
    EXPECT_EQ(EntriesIn(dir.path()), 4u);  // the links and the folder: no temporary file left anywhere
    EXPECT_EQ(EntriesIn(dir.path() / "real"), 2u);
}

// Chosen: the named link is replaced atomically like any file, so the other
// names keep the whole old contents rather than a half-written new one.
TEST(CFileTargets, HardLinkReplacesOnlyTheNamedLink) {
    TempDir dir;
    const std::string first = dir.file("first"), second = dir.file("second");
    WriteText(first, "shared");
    ASSERT_EQ(chmod(first.c_str(), 0640), 0);
    ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
    ASSERT_TRUE(WriteThrough(first, "replaced"));
    EXPECT_EQ(ReadBytes(first), Text("replaced"));
    EXPECT_EQ(ReadBytes(second), Text("shared"));
    EXPECT_EQ(Lstat(first).st_nlink, 1u);
    EXPECT_EQ(Lstat(second).st_nlink, 1u);
    EXPECT_EQ(Lstat(first).st_mode & 07777, 0640u);
}

TEST(CFileTargets, DevicesFifosAndSocketsAreWrittenThroughNotReplaced) {
    TempDir dir;
    const std::string payload(200000, 'p');  // more than a pipe holds at once

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        Collector reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        EXPECT_TRUE(WriteThrough(fifo, payload));
        EXPECT_EQ(reader.Finish().size(), payload.size());
    }
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));

    const std::string socketPath = dir.file("socket");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    {
        std::atomic<int> accepted{-1};
        std::thread acceptor([&] {
            pollfd wait{listener, POLLIN, 0};  // a writer that replaced the socket never connects
            if (poll(&wait, 1, 10000) == 1) accepted = accept(listener, nullptr, nullptr);
        });
        CFile file;
        ASSERT_TRUE(file.Open(socketPath.c_str(), CFile::modeCreate | CFile::modeWrite));
        acceptor.join();
        ASSERT_GE(accepted.load(), 0);
        Collector reader(accepted);
        file.Write(payload.data(), payload.size());
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(reader.Finish().size(), payload.size());
    }
    ::close(listener);
    EXPECT_TRUE(S_ISSOCK(Lstat(socketPath).st_mode));

    // Character devices, reached through links in our own folder.
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    fs::create_symlink("/dev/full", dir.path() / "full");
    EXPECT_TRUE(WriteThrough(dir.file("zero"), payload));
    int error = 0;
    fw::SetLastError(0);
    EXPECT_FALSE(WriteThrough(dir.file("full"), payload, &error));
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(fw::GetLastError(), ENOSPC);
    EXPECT_EQ(fw::ErrorText(error), "disk full");
    for (const char* link : {"zero", "full"}) EXPECT_TRUE(S_ISLNK(Lstat(dir.file(link)).st_mode)) << link;
    EXPECT_EQ(EntriesIn(dir.path()), 4u);
    ExpectDevicesIntact();
}

TEST(CFileTargets, FileTheUserMayNotWriteIsRefusedNotReplaced) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the folder is writable: only the file's bits protect it
    const std::string locked = dir.file("locked");
    WriteText(locked, "keep me");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    fs::create_directory(dir.path() / "closed");
    ASSERT_EQ(chmod((dir.path() / "closed").c_str(), 0555), 0);

    const int status = RunUnprivileged([&] {
        int failures = 0;
        for (const std::string& path : {locked, dir.file("closed/new")}) {
            int error = 0;
            fw::SetLastError(0);
            const bool written = WriteThrough(path, "overwritten", &error);
            failures += written || error != EACCES || fw::GetLastError() != EACCES ||
                        fw::ErrorText(error) != "permission denied";
        }
        return failures;
    });
    if (status == 77) GTEST_SKIP() << "cannot drop root privileges to user nobody here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadBytes(locked), Text("keep me"));
    EXPECT_EQ(Lstat(locked).st_mode & 07777, 0444u);
    EXPECT_EQ(EntriesIn(dir.path() / "closed"), 0u);
}

TEST(CFileTargets, WriteKilledBeforeClosingLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("result.bin");
    WriteText(path, "old");
    const Bytes chunk(1 << 20, 7);
    for (int run = 0; run < 3; ++run) {
        const pid_t child = fork();
        if (child == 0) {
            CFile file;
            if (!file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite)) _exit(1);
            for (int i = 0; i < 4; ++i) file.Write(chunk.data(), chunk.size());
            raise(SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer could not open its file";
    }
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
    EXPECT_EQ(ReadBytes(path), Text("old"));
}
