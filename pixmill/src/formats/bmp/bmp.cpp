// BMP files, read and written through CDib: 8-bit grey with the grey colour
// table, or 24-bit blue, green, red; rows bottom-up.
#include "formats/bmp/bmp_layout.h"
#include "formats/format_table.h"

#include "pixmill/dib.h"
#include "pixmill/files.h"
#include "pixmill/image.h"

#include "framework/file.h"
#include "framework/message.h"

namespace {

float** ReadBmp(const char* path, CImage& image) {
    image.format = FORMAT_BMP;
    image.type = PIXEL_UINT8;
    return read_bmp_image(path, &image.rows, &image.cols, &image.color);
}

int WriteBmp(const CImage& image, const char* path) {
    return write_bmp_image(image.data, path, image.rows, image.cols, image.color);
}

}  // namespace

namespace pixmill::files {
const ImageFormat kBmpFormat{FORMAT_BMP, bmp::kMagic, &ReadBmp, &WriteBmp};
}

float** read_bmp_image(const char* path, int* rows, int* cols, int* color) {
    CFile file;
    if (!file.Open(path, CFile::modeRead)) {
        fw::MessageBox("read_bmp_image: Can't open file");
        return nullptr;
    }
    CDib dib;
    if (!dib.Read(&file)) return nullptr;
    int height = 0, width = 0, layout = COLOR_GREY;
    float** samples = dib.MakeFloatImage(&height, &width, &layout);
    if (!samples) return nullptr;
    *rows = height;
    *cols = width;
    *color = layout;
    return samples;
}

int write_bmp_image(float** samples, const char* path, int rows, int cols, int color) {
    if (!samples || rows <= 0 || cols <= 0 || (color != COLOR_GREY && color != COLOR_RGB)) {
        fw::MessageBox("write_bmp_image: A bitmap needs samples and at least one row and one column");
        return 0;
    }
    CDib dib(rows, cols, color, samples, 0);
    if (!dib.header) {
        fw::MessageBox("write_bmp_image: Image too large for a bitmap");
        return 0;
    }
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        fw::MessageBox("write_bmp_image: Can't create file");
        return 0;
    }
    if (!dib.Write(&file)) {
        fw::MessageBox("write_bmp_image: Can't write file");
        return 0;
    }
    return 1;
}
