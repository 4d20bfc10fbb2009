/*
 * Builds, copies, frees and edits an image held as rows of float samples, with up to three more
 * planes beside them. Both copy constructors and the assignment end in CopyFrom, which duplicates
 * the arrays, so two images share none and the destructor can free its own. Empty images and
 * unknown colour layouts have null data. Normalize and WindowCenter rewrite the samples in place,
 * while ComputeRGB writes into three other images.
 */
#include "pixmill/image.h"

#include "fresh_pages.h"
#include "parallel.h"
#include "kestrel/kestrel.h"
#include "framework/message.h"

#include <cstring>
#include <string>
#include <initializer_list>

FW_IMPLEMENT_DYNCREATE(CImage, CObject)

namespace {

constexpr float kOneThird = 0.33333334f;

// Copies row by row through both pointer tables, so the source rows need not be adjacent in
// memory.
float** copyPlane(float** source, int rows, int length) {
    if (!source || rows <= 0 || length <= 0) return nullptr;  // an empty image has no arrays
    float** copy = pixmill::MakeWrittenPlane(rows, length);
    if (!copy) return nullptr;
    for (int r = 0; r < rows; ++r) std::memcpy(copy[r], source[r], sizeof(float) * static_cast<std::size_t>(length));
    return copy;
}

}  // namespace

CImage::CImage()
    : rows(0), cols(0), color(COLOR_GREY), type(PIXEL_FLOAT), format(FORMAT_MPJ),
      data(nullptr), mag(nullptr), dir(nullptr), sigma(nullptr) {}

CImage::CImage(int rows_, int cols_, int color_, int format_, int type_)
    : rows(rows_), cols(cols_), color(color_), type(type_), format(format_),
      data(nullptr), mag(nullptr), dir(nullptr), sigma(nullptr) {
    if (rows < 0 || cols < 0) {
        fw::MessageBox("CImage: The size can't be negative (" + std::to_string(rows) + " rows, " +
                       std::to_string(cols) + " columns)");
        // Both sizes are cleared even if only one was negative: -1 by 5 becomes 0 by 0, whereas 0
        // by 5 keeps its 5 columns.
        rows = cols = 0;
        return;
    }
    if (rows == 0 || cols == 0) return;  // an empty image has no arrays
    // Any other colour value keeps its rows and columns but gets no samples.
    if (color == COLOR_GREY || color == COLOR_RGB) {
        data = make_2D_float_array(rows, RowLength());
        // A new image's samples are nearly always all written next.
        if (data) pixmill::TakeFreshPages(data[0], sizeof(float) * static_cast<std::size_t>(rows) * RowLength());
    }
}

// Needs `rows` row pointers, each to RowLength() floats; the samples are copied, so the caller
// keeps its array.
CImage::CImage(int rows_, int cols_, int color_, float** samples, int format_, int type_)
    : CImage(rows_, cols_, color_, format_, type_) {
    if (!data || !samples) return;
    const std::size_t length = static_cast<std::size_t>(RowLength());
    for (int r = 0; r < rows; ++r) std::memcpy(data[r], samples[r], sizeof(float) * length);
}

// Delegating to the default constructor nulls the pointers first; a null source leaves an empty
// grey image.
CImage::CImage(const CImage* source) : CImage() {
    if (source) CopyFrom(*source);
}

CImage::CImage(const CImage& source) : CImage(&source) {}

CImage::~CImage() { ReleaseArrays(); }

void CImage::operator=(const CImage& source) {
    // Without this test, self-assignment would free the very planes CopyFrom is about to read.
    if (&source == this) return;
    ReleaseArrays();
    CopyFrom(source);
}

void CImage::ReleaseArrays() {
    for (float*** plane : {&data, &mag, &dir, &sigma}) {
        pixmill::FreePlane(*plane);
        *plane = nullptr;
    }
}

// Overwrites the plane pointers without freeing them, so it may only run on an image that holds no
// arrays. Colour and columns are set before RowLength() is used for the copy.
void CImage::CopyFrom(const CImage& source) {
    rows = source.rows;
    cols = source.cols;
    color = source.color;
    format = source.format;
    type = source.type;
    // Only the two known layouts carry samples.
    data = color == COLOR_GREY || color == COLOR_RGB ? copyPlane(source.data, rows, RowLength()) : nullptr;
    mag = copyPlane(source.mag, rows, cols);
    dir = copyPlane(source.dir, rows, cols);
    sigma = copyPlane(source.sigma, rows, cols);
}

void CImage::SetPixel(int row, int col, float value) {
    if (color == COLOR_GREY) {
        data[row][col] = value;
    } else if (color == COLOR_RGB) {
        float* pixel = data[row] + 3 * col;
        pixel[0] = pixel[1] = pixel[2] = value;
    }
}

// Red sits in the lowest byte: 0x102030 gives red 48, green 32 and blue 16, which a grey image
// stores as their mean, about 32.
void CImage::SetPixel(int row, int col, std::uint32_t packedColor) {
    const float red = static_cast<float>(packedColor & 0xFFu);
    const float green = static_cast<float>((packedColor >> 8) & 0xFFu);
    const float blue = static_cast<float>((packedColor >> 16) & 0xFFu);
    if (color == COLOR_RGB) {
        float* pixel = data[row] + 3 * col;
        pixel[0] = red;
        pixel[1] = green;
        pixel[2] = blue;
    } else if (color == COLOR_GREY) {
        data[row][col] = (red + green + blue) * kOneThird;
    }
}

void CImage::Normalize(float low, float high) {
    // Only the first `cols` samples of a row are scanned and mapped, also in a
    // colour image: stored files and callers rely on that stretch.
    if (data) {
        const pixmill::Extremes extremes = pixmill::FindExtremes(data, rows, cols);
        const float minimum = extremes.minimum, maximum = extremes.maximum;
        const int threads = pixmill::ThreadsFor(static_cast<std::int64_t>(rows) * cols);
        if (maximum > minimum) {
            // The differences are taken in double because two finite floats of opposite sign can
            // lie further apart than a float can hold. With extremes 10 and 20 mapped to 0 and
            // 255, a sample of 15 becomes 127.5.
            const double range = static_cast<double>(maximum) - static_cast<double>(minimum);
            const double span = static_cast<double>(high) - static_cast<double>(low);
            pixmill::ForRanges(rows, threads, [&](int first, int last) {
                for (int r = first; r < last; ++r)
                    for (int c = 0; c < cols; ++c)
                        data[r][c] = static_cast<float>((static_cast<double>(data[r][c]) - minimum) / range * span + low);
            });
        } else {
            // A constant image has no range to stretch: every sample becomes low.
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) data[r][c] = low;
        }
    }
    // Only the label changes, also without data: the samples stay floats and keep their fractions.
    type = PIXEL_UINT8;
}

// Samples are cut toward zero to index the table, so 12.9 reads entry 12; the table must cover
// every value that occurs.
void CImage::WindowCenter(const int* table) {
    if (!data) return;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) data[r][c] = static_cast<float>(table[static_cast<int>(data[r][c])]);
}

// Needs a three-sample source and targets that already hold rows by cols samples. Each row is
// written by one range only.
void CImage::ComputeRGB(CImage* red, CImage* green, CImage* blue) const {
    pixmill::ForRanges(rows, pixmill::ThreadsFor(static_cast<std::int64_t>(rows) * cols * 3), [&](int first, int last) {
        for (int r = first; r < last; ++r) {
            const float* pixel = data[r];
            for (int c = 0; c < cols; ++c, pixel += 3) {
                red->data[r][c] = pixel[0];
                green->data[r][c] = pixel[1];
                blue->data[r][c] = pixel[2];
            }
        }
    });
}
