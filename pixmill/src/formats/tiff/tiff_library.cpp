/*
 * Loads the libtiff module on the first call and keeps the outcome, including a failure's reason,
 * which later calls return unchanged.
 */
#include "formats/tiff/tiff_library.h"

#include "module_loader.h"

namespace pixmill::codec::tiff {

const Library* Load(std::string& why) {
    static std::string failure;
    static const Library* const library = [] {
        const auto entry = reinterpret_cast<ModuleEntry>(LoadModuleEntry(kModuleName, kModuleEntryName, "TIFF", failure));
        return entry ? entry() : nullptr;
    }();
    why = failure;
    return library;
}

}  // namespace pixmill::codec::tiff
