// The one entry point of the decoding module (see decoder_module.cpp).

#include "internal.h"

extern "C" __attribute__((visibility("default"))) bool pixmill_avi_open_for_reading(
    const char* path, std::shared_ptr<avi::FileState>* state) {
    if (!state) return false;
    *state = avi::OpenForReading(path);
    return *state != nullptr;
}
