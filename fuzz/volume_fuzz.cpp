// libFuzzer target: ReadVolume on arbitrary descriptions. The run works in a
// private folder holding a few slice files and a raw data file that the
// descriptions can name by relative paths ("s1.pgm", "data.raw"); a
// description that names device or process files is skipped, since reading
// those could block.
#include "fuzz_input.h"

#include "pixmill/image.h"
#include "pixmill/volume.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

void PrepareFolder() {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/pixmill-volume-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) std::abort();
    for (int n = 1; n <= 3; ++n) {
        CImage slice(4, 5, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
        slice.data[1][1] = static_cast<float>(n);
        slice.WriteImage(("s" + std::to_string(n) + ".pgm").c_str());
    }
    WriteFile("data.raw", std::vector<unsigned char>(4 * 5 * 3 * 4, 7));
}

bool NamesSystemFiles(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* forbidden : {"/dev", "/proc", "/sys", "/run"})
        if (text.find(forbidden) != std::string::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::Input();  // silences the message hooks
    PrepareFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (NamesSystemFiles(data, size)) return 0;
    CVolume volume;
    if (volume.ReadVolume(fuzzing::Input().Write(data, size)) && volume.nslices > 0 && volume.rows < 64 &&
        volume.cols < 64 && volume.nslices < 16) {
        volume.ridges(1.0f, 0.0f, 0, 0, 0);
    }
    return 0;
}
