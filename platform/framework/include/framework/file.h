#pragma once
// File object. A file opened with modeCreate is written to an unnamed
// temporary file in the target's folder (a uniquely named one where the file
// system has none) and moved into place by Close(), so a write that fails or
// is killed never damages an existing file of that name. The target decides:
// a symbolic link is followed and the file it names replaced; a device, FIFO
// or socket is written straight through; a replaced file keeps its permission
// bits and, where allowed, its owner; a file the user may not write is
// refused. A hard-linked file is replaced under the given name only: its
// other names keep the old contents, as they would after a failed write.

#include "framework/export.h"

#include <cstdint>
#include <cstdio>
#include <string>

class FRAMEWORK_API CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeCreate = 0x1000,
        typeBinary = 0x0000,
    };

    CFile() = default;
    ~CFile();  // an uncommitted write is discarded
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    bool Open(const char* path, unsigned flags);
    bool IsOpen() const { return stream_ != nullptr; }

    // Returns the number of bytes read: fewer than asked at the end of the file.
    std::size_t Read(void* buffer, std::size_t count);
    // Like fgets: at most size - 1 characters up to and including a newline.
    // False at the end of the file or on an error.
    bool ReadString(char* buffer, int size);
    // Failures are remembered; Close() then reports them and keeps the old file.
    bool Write(const void* buffer, std::size_t count);
    bool Seek(std::uint64_t position);
    std::uint64_t GetLength() const;

    // Reading: closes. Writing: flushes, syncs and renames into place;
    // false (and nothing replaced) when any write failed.
    bool Close();
    // Writing: drops the temporary file, leaving any existing file untouched.
    void Abort();

    const std::string& GetFilePath() const { return path_; }
    // The open stream, for writers that format with stdio; Close() sees its errors too.
    std::FILE* GetStream() const { return stream_; }
    // The errno value of the first failure (also left in fw::GetLastError()), 0 when none.
    int GetError() const { return error_; }

private:
    std::FILE* stream_ = nullptr;
    std::string path_;
    std::string targetPath_;     // the file Close() puts in place: path_ with links followed
    std::string temporaryPath_;  // the named temporary file, when the folder takes no unnamed one
    bool writing_ = false;
    bool direct_ = false;   // written straight through: a device, FIFO or socket
    bool unnamed_ = false;  // an unnamed temporary file, linked in by Close()
    bool failed_ = false;
    int error_ = 0;

    bool OpenForWriting();
    bool Fail(int error);
};
