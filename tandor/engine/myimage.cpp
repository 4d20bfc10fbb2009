/*
 * Copies the base image's rows and cols into the extent fields after construction and after each
 * read, before the result is returned.
 */
#include "myimage.h"

MyImage::MyImage() : CImage() { UpdateExtent(); }

MyImage::MyImage(int rows_, int cols_, int color_, int format_, int type_)
    : CImage(rows_, cols_, color_, format_, type_) {
    UpdateExtent();
}

MyImage::~MyImage() = default;

int MyImage::Read(const std::string& fileName) {
    const int result = ReadImage(fileName.c_str());
    UpdateExtent();
    return result;
}

int MyImage::Read(const std::string& fileName, ImageFileInfo& info) {
    const int result = ReadImageInfo(*this, fileName.c_str(), info, false);
    UpdateExtent();
    return result;
}

// With 0 rows, bottom is -1 and Contains rejects every point.
void MyImage::UpdateExtent() {
    bottom = rows - 1;
    top = 0;
    right = cols - 1;
    left = 0;
    height = rows;
    width = cols;
}
