#include "formats/tiff/tiff_library.h"

#include "formats/tiff/tiff.h"

#include <dlfcn.h>

#include <mutex>

namespace pixmill::codec::tiff {

const Library* Load(std::string& why) {
    static const Library* library = nullptr;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        // Beside this library first, where it is installed and built.
        std::string path = kModuleName;
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&kTiffEntry), &info) != 0 && info.dli_fname) {
            const std::string self = info.dli_fname;
            const auto slash = self.rfind('/');
            if (slash != std::string::npos) path = self.substr(0, slash + 1) + kModuleName;
        }
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) module = dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL);
        if (module)
            if (const auto entry = reinterpret_cast<ModuleEntry>(dlsym(module, kModuleEntryName))) library = entry();
        if (!library) {
            const char* reason = dlerror();
            failure = std::string("TIFF is not available: ") + (reason ? reason : kModuleName);
        }
    });
    why = failure;
    return library;
}

}  // namespace pixmill::codec::tiff
