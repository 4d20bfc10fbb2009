// libFuzzer target: CVideo::OpenVideo on arbitrary bytes (MPJ sequences and
// AVI files), then a few steps each way through what opened.
#include "fuzz_input.h"

#include "pixmill/image.h"
#include "pixmill/settings.h"
#include "pixmill/video.h"

// Real frames of many megapixels take seconds each under the sanitizers;
// the limit keeps the units to what finds faults.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetMaxFramePixels(1 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CVideo video;
    if (!video.OpenVideo(fuzzing::Input().Write(data, size))) return 0;
    for (int i = 0; i < 4; ++i) video.GetNextFrame();
    for (int i = 0; i < 2; ++i) video.GetPreviousFrame();
    video.GetFrame(video.frames - 1);
    video.GetFrame(video.frames);
    video.CloseVideo();
    return 0;
}
