#pragma once
// The program's image: a CImage that also knows its inclusive pixel extent and
// keeps copies of its height and width. Code that walks an image takes the size
// from `height` and `width`.

#include "pixmill/files.h"
#include "pixmill/image.h"
#include "point.h"

#include <string>

class MyImage : public CImage {
public:
    MyImage();
    MyImage(int rows, int cols, int color, int format, int type);
    ~MyImage() override;

    // Reads through ReadImage; the extent follows whatever was read (an empty
    // one after a failure). 1 when the file was read, 0 when not.
    int Read(const std::string& fileName);
    // The same, also filling what the file says beyond its samples (a DICOM
    // window, say) from the one reading.
    int Read(const std::string& fileName, ImageFileInfo& info);

    bool Contains(Point point) const {
        return left <= point.x && point.x <= right && top <= point.y && point.y <= bottom;
    }

    int bottom;
    int top;
    int right;
    int left;
    int height;
    int width;

private:
    void UpdateExtent();
};
