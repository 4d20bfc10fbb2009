#pragma once
// Files of the sequences: new temporary sequence paths, files written beside
// their final name and moved into place on closing, plain copies.

#include <cstdio>
#include <string>

namespace pixmill::video {

// A new, exclusively created empty file "temp<seconds>XXXXXX.avi" in the
// video temporary directory; empty (after a message) when none can be made.
std::string MakeTemporarySequencePath();

// Opens a new uniquely named file beside `path` for binary writing; its name
// goes to `pending`. Null when it cannot be created.
std::FILE* OpenPendingFile(const std::string& path, std::string& pending);
// Closes `file` and moves `pending` to `path`; with `keep` false, or when
// closing fails, removes `pending` instead. True when the file is in place.
bool FinishPendingFile(std::FILE* file, const std::string& pending, const std::string& path, bool keep);

// Copies the file `from` to `to`, replacing `to` only once the copy is complete.
bool CopyFile(const char* from, const char* to);

}  // namespace pixmill::video
