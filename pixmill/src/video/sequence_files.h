#pragma once
// Files of the sequences: new temporary sequence paths and plain copies.

#include <cstdio>
#include <string>

namespace pixmill::video {

// A new, exclusively created empty file "temp<seconds>XXXXXX.avi" in the
// video temporary directory; empty (after a message) when none can be made.
std::string MakeTemporarySequencePath();

// Copies the file `from` to `to`, replacing `to` only once the copy is complete.
bool CopyFile(const char* from, const char* to);

}  // namespace pixmill::video
