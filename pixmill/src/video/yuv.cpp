// Raw planar YUV video (4:2:0 or 4:2:2, unsigned bytes) to a colour AVI
// sequence, with the ITU-R BT.601 video-range conversion.

#include "pixmill/video.h"

#include "pixmill/image.h"
#include "pixmill/settings.h"

#include "framework/message.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <memory>
#include <vector>

namespace {

constexpr const char* kCantOpen = "VideoFromYUV: Can't open file";
constexpr const char* kBadChroma = "VideoFromYUV: The chroma layout must be 0 (4:2:0) or 1 (4:2:2)";
constexpr const char* kBadSize = "VideoFromYUV: The frame size does not suit the chroma layout";
// The index of the first incomplete frame, counted from zero, is appended before the message is
// shown.
constexpr const char* kShortFile = "VideoFromYUV: The file ends before frame ";
constexpr const char* kNoPlanes = "VideoFromYUV: Can't bring the planes to the frame size";

// Both layouts halve the chroma columns, and only 4:2:0 halves the chroma rows too: a 480 x 640
// frame has 240 x 320 or 480 x 320 chroma planes.
enum Chroma : int { CHROMA_420 = 0, CHROMA_422 = 1 };

// One plane of unsigned bytes, row by row, into a grey image of its size.
bool ReadPlane(std::FILE* file, CImage& plane, std::vector<unsigned char>& bytes) {
    // The caller lends one buffer for all planes, so after the first frame the resizing needs no
    // new memory. A short read returns before the plane is touched.
    bytes.resize(static_cast<std::size_t>(plane.rows) * plane.cols);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
    const unsigned char* p = bytes.data();
    for (int r = 0; r < plane.rows; ++r)
        for (int c = 0; c < plane.cols; ++c) plane.data[r][c] = static_cast<float>(*p++);
    return true;
}

// A copy, or the plane scaled by the row and column factors.
CImage* Resize(const CImage& plane, float rowFactor, float colFactor) {
    // The exact comparison works because the factors are literals such as 1.0f and 0.5f. Either
    // way the caller owns the returned image.
    if (rowFactor == 1.0f && colFactor == 1.0f) return new CImage(&plane);
    return plane.Scale(rowFactor, colFactor);
}

float Clamp(float v) {
    // Negated because every comparison with NaN is false: "v < 0" would let NaN through. Values in
    // range keep their fraction.
    if (!(v >= 0.0f)) return 0.0f;  // also NaN
    return v > 255.0f ? 255.0f : v;
}

// Guards the unchecked indexing of the conversion loop, and also takes a null image from a failed
// scaling.
bool HasSize(const CImage* image, int rows, int cols) {
    return image && image->data && image->color == COLOR_GREY && image->rows == rows && image->cols == cols;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Each frame is read as Y, U and V, brought to the output size, converted and appended to a
// temporary video. Once that video exists, every exit goes through FinishTemporary, with false
// when the work was cut short.
CVideo* VideoFromYUV(const char* path, int rows, int cols, int frames, int chroma, int half) {
    if (chroma != CHROMA_420 && chroma != CHROMA_422) {
        fw::MessageBox(kBadChroma);
        return nullptr;
    }
    const int outRows = half ? rows / 2 : rows;
    const int outCols = half ? cols / 2 : cols;
    const int chromaRows = chroma == CHROMA_420 ? rows / 2 : rows;
    // Chroma planes doubled to the full size cover it only where the halved side was even.
    const bool doubledFit = cols % 2 == 0 && (chroma == CHROMA_422 || rows % 2 == 0);
    // With 5 columns a chroma row has 2 samples, which double to 4 and leave one pixel bare.
    // Halved output accepts odd sizes, since 5 / 2 is 2 for both planes.
    if (outRows < 1 || outCols < 1 || chromaRows < 1 || cols / 2 < 1 || (!half && !doubledFit)) {
        fw::MessageBox(kBadSize);
        return nullptr;
    }
    // The limits and the file's length are checked before anything of the claimed size is made.
    const unsigned long long pixels = static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(cols);
    if (pixels > GetMaxFramePixels()) {
        fw::MessageBox("VideoFromYUV: The frames exceed the frame pixel limit (PIXMILL_MAX_FRAME_PIXELS)");
        return nullptr;
    }
    if (pixels * 3 * sizeof(float) > GetMaxAllocationBytes()) {
        fw::MessageBox("VideoFromYUV: A frame exceeds the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)");
        return nullptr;
    }
    std::unique_ptr<std::FILE, FileCloser> file(path ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        fw::MessageBox(kCantOpen);
        return nullptr;
    }
    // For 480 x 640 this gives 460800 bytes in 4:2:0 and 614400 in 4:2:2.
    const unsigned long long frameBytes = pixels + 2ull * static_cast<unsigned long long>(chromaRows) * (cols / 2);
    struct stat info{};
    // Only a regular file has a meaningful length here; a pipe passes and is judged by the reads.
    // The test covers the first frame, later ones are checked as they are read.
    if (frames > 0 && fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<unsigned long long>(info.st_size) < frameBytes) {
        fw::MessageBox(kShortFile + std::string("0"));
        return nullptr;
    }
    std::unique_ptr<CVideo> video = CVideo::MakeTemporary(outRows, outCols, frames, VIDEO_AVI, PIXEL_NONE, COLOR_RGB);
    if (!video) return nullptr;
    CImage output(outRows, outCols, COLOR_RGB, FORMAT_MPJ, PIXEL_UINT8);
    CImage y(rows, cols, COLOR_GREY, FORMAT_MPJ, PIXEL_UINT8);
    CImage u(chromaRows, cols / 2, COLOR_GREY, FORMAT_MPJ, PIXEL_UINT8);
    CImage v(chromaRows, cols / 2, COLOR_GREY, FORMAT_MPJ, PIXEL_UINT8);
    if (!output.data || !y.data || !u.data || !v.data) return CVideo::FinishTemporary(std::move(video), false);

    // No frames requested is a success with an empty video, not an error.
    if (frames <= 0) return CVideo::FinishTemporary(std::move(video), true);

    // Factors that bring Y and the chroma planes to the output size.
    const float yFactor = half ? 0.5f : 1.0f;
    // Halved 4:2:0 output already has the size of the chroma planes, so they are copied unscaled;
    // 4:2:2 still has to lose half its rows.
    const float chromaRowFactor = chroma == CHROMA_420 ? (half ? 1.0f : 2.0f) : (half ? 0.5f : 1.0f);
    const float chromaColFactor = half ? 1.0f : 2.0f;

    std::vector<unsigned char> bytes;
    for (int frame = 0; frame < frames; ++frame) {
        // The planes lie one after another in the file, so this order of reads must stay.
        if (!ReadPlane(file.get(), y, bytes) || !ReadPlane(file.get(), u, bytes) || !ReadPlane(file.get(), v, bytes)) {
            fw::MessageBox(kShortFile + std::to_string(frame));
            return CVideo::FinishTemporary(std::move(video), false);
        }
        const std::unique_ptr<CImage> ys(Resize(y, yFactor, yFactor));
        const std::unique_ptr<CImage> us(Resize(u, chromaRowFactor, chromaColFactor));
        const std::unique_ptr<CImage> vs(Resize(v, chromaRowFactor, chromaColFactor));
        if (!HasSize(ys.get(), outRows, outCols) || !HasSize(us.get(), outRows, outCols) ||
            !HasSize(vs.get(), outRows, outCols)) {
            fw::MessageBox(kNoPlanes);
            return CVideo::FinishTemporary(std::move(video), false);
        }
        for (int r = 0; r < outRows; ++r) {
            float* out = output.data[r];
            for (int c = 0; c < outCols; ++c, out += 3) {
                const float d = us->data[r][c] - 128.0f;
                const float e = vs->data[r][c] - 128.0f;
                // The coefficients are scaled by 256, and 0.00390625 is 1/256. Y 81, U 90, V 240
                // gives l = 19375.3, d = -38, e = 112, hence 254.4 for the first channel; the
                // others come out just below zero and are clamped to 0.
                const float l = (ys->data[r][c] - 16.0f) * 298.082f;
                out[0] = Clamp((l + 408.583f * e) * 0.00390625f);
                out[1] = Clamp((l - 100.291f * d - 208.12f * e) * 0.00390625f);
                out[2] = Clamp((l + 516.411f * d) * 0.00390625f);
            }
        }
        if (!video->WriteCurrentFrame(&output)) return CVideo::FinishTemporary(std::move(video), false);
    }
    return CVideo::FinishTemporary(std::move(video), true);
}
