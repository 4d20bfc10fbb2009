/*
 * Opens a shared module and looks up one symbol in it; the handle is never closed, so the returned
 * address stays valid.
 */
#include "module_loader.h"

#include <dlfcn.h>

namespace pixmill {

void* LoadModuleEntry(const char* module, const char* entry, const char* feature, std::string& why) {
    std::string path = module;
    Dl_info info{};
    // The function's own address tells which binary holds it: from /opt/lib/libx.so the module is
    // sought in /opt/lib/.
    if (dladdr(reinterpret_cast<const void*>(&LoadModuleEntry), &info) != 0 && info.dli_fname) {
        const std::string self = info.dli_fname;
        const auto slash = self.rfind('/');
        if (slash != std::string::npos) path = self.substr(0, slash + 1) + module;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    void* found = handle ? dlsym(handle, entry) : nullptr;
    if (!found) {
        // If both attempts to open fail, this describes the second one, by bare name.
        const char* reason = dlerror();
        why = std::string(feature) + " is not available: " + (reason ? reason : module);
    }
    return found;
}

}  // namespace pixmill
