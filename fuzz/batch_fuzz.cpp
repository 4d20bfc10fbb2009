// libFuzzer target: tandor-cut --batch on arbitrary case lists. The run works
// in a private folder holding a small picture, its companion, a seed list, a
// scribble and a picture without companion (cut on superpixels), which the
// lines can name by plain file names. A list with a '/' is skipped: the cases
// write their results, and must stay inside the folder. Whatever a unit
// wrote is removed after it, and the fixtures are written again.
#include "engine_fixture.h"
#include "fuzz_input.h"

#include "batch.h"
#include "cut_session.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

constexpr int kRows = 12;
constexpr int kCols = 16;
const std::set<std::string> kFixtures = {"img.ppm", "img_s.bmp", "seeds.txt", "scribble.ppm", "plain.ppm"};

void WriteFixtures() {
    MyImage picture = fuzzing::Picture(kRows, kCols);
    picture.WriteImage("img.ppm");
    picture.WriteImage("plain.ppm");
    CImage companion(kRows, kCols, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kCols; ++x)
            for (int k = 0; k < 3; ++k) companion.data[y][3 * x + k] = static_cast<float>(((x / 4) * 50 + (y / 3) * 13 + k) % 256);
    companion.WriteImage("img_s.bmp");
    std::ofstream("seeds.txt") << "8 6 1\n0 0 2\n15 11 2\n";
    CImage scribble(kRows, kCols, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kCols; ++x) scribble.data[y][3 * x + (x < 3 ? 1 : 0)] = (x < 3 || (x == 8 && y == 6)) ? 255.0f : 0.0f;
    scribble.WriteImage("scribble.ppm");
}

void RemoveWhatTheUnitWrote() {
    std::vector<std::filesystem::path> written;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (!kFixtures.count(entry.path().filename().string())) written.push_back(entry.path());
    for (const auto& path : written) std::filesystem::remove_all(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::Input();
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/pixmill-batch-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) std::abort();
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    WriteFixtures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (std::find(data, data + size, '/') != data + size) return 0;
    if (size > 4096) return 0;  // a few dozen cases are plenty
    {
        std::ofstream list("cases.tsv", std::ios::binary);
        list.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    BatchOptions options;
    options.list = "cases.tsv";
    options.jobs = 2;
    options.refine = size % 2 == 1;
    options.regions = 6;
    RunBatch(options);
    RemoveWhatTheUnitWrote();
    WriteFixtures();
    return 0;
}
