/*
 * Makes an empty temporary file for a new sequence and copies finished sequence files. The
 * temporary file is created at once to reserve its name, then closed, so the caller reopens it by
 * path and must remove it if it goes unused.
 */
#include "video/sequence_files.h"

#include "pixmill/settings.h"

#include "framework/file.h"
#include "framework/message.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pixmill::video {
std::string MakeTemporarySequencePath() {
    std::string directory = GetVideoTempDir();
    if (directory.empty()) directory.push_back('.');
    if (directory.back() != '/') directory += '/';
    // The time keeps the names in creation order; the random part and the
    // exclusive creation keep two sequences of the same second apart.
    std::string name = directory + "temp" + std::to_string(static_cast<long long>(std::time(nullptr))) + "XXXXXX.avi";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // The 4 is the length of ".avi", which has to stay behind the XXXXXX; the call writes the
    // chosen name into the buffer.
    const int fd = mkstemps(buffer.data(), 4);
    if (fd < 0) {
        fw::MessageBox("CVideo: Can't create a temporary sequence file in " + directory);
        return {};
    }
    close(fd);
    return std::string(buffer.data());
}

bool CopyFile(const char* from, const char* to) {
    std::FILE* in = std::fopen(from, "rb");
    if (!in) return false;
    CFile out;
    bool ok = out.Open(to, CFile::modeCreate | CFile::modeWrite);
    std::vector<unsigned char> buffer(1 << 16);
    while (ok) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) break;
        ok = out.Write(buffer.data(), n);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror keeps a broken
    // read from passing as a full copy.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (!ok) {
        out.Abort();
        return false;
    }
    return out.Close();
}

}  // namespace pixmill::video
