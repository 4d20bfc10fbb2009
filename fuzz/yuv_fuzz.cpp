// libFuzzer target: VideoFromYUV on arbitrary bytes. The first five bytes
// give what the caller would: rows and columns (1 to 48), frames (0 to 3),
// the chroma layout and halving; the rest is the raw file, often shorter or
// longer than the frames it should hold.
#include "fuzz_input.h"

#include "pixmill/video.h"

#include <cstdio>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input();
    if (size < 5) return 0;
    const int rows = 1 + data[0] % 48, cols = 1 + data[1] % 48, frames = data[2] % 4;
    const int chroma = data[3] % 3 == 2 ? -1 : data[3] % 3, half = data[4] % 2;
    const char* path = fuzzing::Input().Write(data + 5, size - 5);
    std::unique_ptr<CVideo> video(VideoFromYUV(path, rows, cols, frames, chroma, half));
    if (video) {
        video->GetFrame(0);
        video->CloseVideo();
    }
    return 0;
}
