// The FFmpeg side of AVI reading lives in a module of its own, loaded the
// first time a file is opened for reading: a program that never reads a video
// never loads FFmpeg and the hundred-odd libraries behind it.

#include "decoder_module.h"
#include "internal.h"

#include "framework/message.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace avi {
namespace {

using OpenFunction = bool (*)(const char* path, std::shared_ptr<FileState>* state);

// The module sits beside this library, in the build tree and once installed.
std::string ModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) != 0 && info.dli_fname) {
        const std::string self = info.dli_fname;
        const auto slash = self.rfind('/');
        if (slash != std::string::npos) return self.substr(0, slash + 1) + kDecoderModuleName;
    }
    return kDecoderModuleName;
}

// Loaded once and kept for the life of the process: the readers it makes
// carry code and tables of the module.
OpenFunction LoadOpenFunction() {
    static OpenFunction function = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) module = dlopen(kDecoderModuleName, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = dlerror();
            fw::Trace("AVI reading is not available: %s\n", why ? why : kDecoderModuleName);
            return;
        }
        function = reinterpret_cast<OpenFunction>(dlsym(module, kDecoderEntryName));
        if (!function) fw::Trace("AVI reading is not available: %s lacks %s\n", kDecoderModuleName, kDecoderEntryName);
    });
    return function;
}

}  // namespace

std::shared_ptr<FileState> OpenForReading(const char* path) {
    const OpenFunction open = LoadOpenFunction();
    if (!open) return nullptr;
    std::shared_ptr<FileState> state;
    if (!open(path, &state)) return nullptr;
    return state;
}

}  // namespace avi
