#pragma once
// File object. A file opened with modeCreate is written to a uniquely named
// temporary file in the same folder and moved into place by Close(), so a
// write that fails never damages an existing file of that name.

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

private:
    std::FILE* stream_ = nullptr;
    std::string path_;
    std::string temporaryPath_;
    bool writing_ = false;
    bool failed_ = false;
};
