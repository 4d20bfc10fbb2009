#pragma once
// Shared by the fuzz targets: each input is written to a private temporary
// file (the readers take paths) and message boxes are silenced. Pictures are
// limited to 4 megapixels, as a service reading untrusted files would limit
// them, so that run-length bombs cost the fuzzer no gigabytes.

#include "framework/message.h"
#include "pixmill/settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzing {

class InputFile {
public:
    static constexpr unsigned long long kMaxPixels = 1ull << 22;

    InputFile() {
        const char* folder = std::getenv("TMPDIR");
        path_ = std::string(folder && *folder ? folder : "/tmp") + "/pixmill-fuzz-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) std::abort();
        close(fd);
        fw::SetMessageHook([](const std::string&, fw::Buttons, fw::Icon) { return static_cast<int>(fw::IDOK); });
        fw::SetTraceHook([](const std::string&) {});
        SetMaxImagePixels(kMaxPixels);
    }
    ~InputFile() {
        unlink(path_.c_str());
        unlink(Scratch().c_str());
    }

    // A second file beside the input, for targets that also write.
    std::string Scratch() const { return path_ + ".out"; }

    const char* Write(const std::uint8_t* data, std::size_t size) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (!file) std::abort();
        if (size && std::fwrite(data, 1, size, file) != size) std::abort();
        std::fclose(file);
        return path_.c_str();
    }

private:
    std::string path_;
};

inline InputFile& Input() {
    static InputFile input;
    return input;
}

}  // namespace fuzzing
