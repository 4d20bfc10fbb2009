#pragma once
// Codecs whose libraries bring many more with them live in modules of their
// own, loaded the first time a file needs them, so that every program that
// links the library does not pay for them at start-up.

#include <string>

namespace pixmill {

// The entry `entry` of the module `module`, looked for beside this library
// first (the build tree, the installed tree), then on the loader's path. The
// module stays loaded for the life of the process. Null, with "`feature` is
// not available: " and the loader's reason in `why`, when either is missing.
void* LoadModuleEntry(const char* module, const char* entry, const char* feature, std::string& why);

}  // namespace pixmill
