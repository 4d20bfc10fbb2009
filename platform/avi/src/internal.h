/*
 * FileState is the interface that both sides implement, and a Stream is only a reference back to
 * it. OpenReader yields a ReaderState that shares ownership of the file state, so frames can still
 * be read after the File is gone.
 */
#pragma once
// Shared by the reading and the writing side.

#include "avi/avi.h"

#include <memory>

namespace avi {

class Stream {
public:
    explicit Stream(FileState& owner) : owner_(owner) {}
    FileState& owner() const { return owner_; }

private:
    FileState& owner_;
};

struct FileState : std::enable_shared_from_this<FileState> {
    virtual ~FileState() = default;
    virtual int GetInfo(FileInfo& info) const = 0;
    virtual int GetStream(Stream*& stream, std::uint32_t type, int index) = 0;
    virtual int CreateStream(Stream*& stream, const StreamInfo& info) = 0;
    virtual int GetStreamInfo(StreamInfo& info) const = 0;
    virtual int SetFormat(int position, const void* format, int size) = 0;
    virtual int Write(int position, int samples, const void* data, int bytes, std::uint32_t flags) = 0;
    // The reader holds the file's state through shared_from_this().
    virtual std::unique_ptr<ReaderState> OpenReader(const BitmapInfoHeader& wanted) = 0;
    // Also runs from the File destructor, even after an explicit Finish or Abort, so an
    // implementation must accept repeated calls.
    virtual int Finish() = 0;
    virtual void Abort() {}
};

struct ReaderState {
    virtual ~ReaderState() = default;
    virtual const unsigned char* Frame(int index) = 0;
};

std::shared_ptr<FileState> OpenForReading(const char* path);
std::shared_ptr<FileState> OpenForWriting(const char* path);

}  // namespace avi
