#pragma once
// NumPy arrays and CImage. An input array is lent to the library without a
// copy when it is float32 with contiguous rows; results are handed to NumPy
// without a copy, the array owning the library's sample block.

#include "pixmill/image.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

namespace pyglue {

namespace py = pybind11;
using FloatArray = py::array_t<float, py::array::forcecast>;

// Samples of one pixel: 1 for a rows x cols array, 3 for rows x cols x 3.
int ChannelsOf(const py::array& array, const char* what);

// A CImage whose rows point into a NumPy array. The array (or the float32
// copy made of it when its dtype or layout does not allow lending) stays
// alive as long as this object.
class BorrowedImage {
public:
    // `what` names the argument in error messages.
    BorrowedImage(const py::array& array, const char* what, bool allowColour = true);
    ~BorrowedImage();
    BorrowedImage(const BorrowedImage&) = delete;
    BorrowedImage& operator=(const BorrowedImage&) = delete;

    CImage& image() { return image_; }
    const CImage& image() const { return image_; }
    // Lends a second array of the same rows x cols as one of the image's planes.
    void LendPlane(float*** plane, const py::array& array, const char* what);

private:
    static float** RowPointers(const FloatArray& array, int rows, std::vector<float*>& pointers);

    FloatArray samples_;
    std::vector<float*> rows_;
    std::vector<FloatArray> planeArrays_;
    std::vector<std::vector<float*>> planeRows_;
    std::vector<float***> lentPlanes_;
    CImage image_;
};

// Hands a plane (rows x length floats from make_2D_float_array) to NumPy;
// the array frees it. channels 3 gives rows x cols x 3.
py::array PlaneToArray(float** plane, int rows, int cols, int channels);

// The samples of a library-made image, without a copy; the image is released.
py::array ImageToArray(std::unique_ptr<CImage> image);

// Pixel type code for a NumPy dtype when writing.
int PixelTypeOf(const py::dtype& dtype);

}  // namespace pyglue
