/*
 * Moves samples between NumPy arrays and CImage by passing pointers instead of copying wherever
 * the layout allows it. On the way in, a BorrowedImage checks shape and dtype, keeps a reference
 * to the array or to a float32 copy, and builds the table of row pointers the library walks. On
 * the way out, PlaneToArray wraps a library block in an array whose capsule frees it. Each block
 * therefore has one owner, and pointers are set to null wherever the CImage must not keep them.
 */
#include "image_arrays.h"

#include "kestrel/kestrel.h"

#include <limits>

namespace pyglue {

int ChannelsOf(const py::array& array, const char* what) {
    if (array.ndim() == 2) return 1;
    if (array.ndim() == 3 && array.shape(2) == 3) return 3;
    throw py::value_error(std::string(what) + " must be a rows x cols (grey) or rows x cols x 3 (colour) array, not of shape " +
                          std::string(py::str(array.attr("shape"))));
}

namespace {

int CheckedSide(py::ssize_t side, const char* what) {
    // A colour row holds 3 * cols floats, so a side may be at most 2147483647 / 3 = 715827882 for
    // that product to fit an int.
    if (side > std::numeric_limits<int>::max() / 3)
        throw py::value_error(std::string(what) + " is too large for an image");
    return static_cast<int>(side);
}

// Rows must be dense inside; the distance between rows is free.
bool RowsLendable(const py::array& array, int channels) {
    if (!py::isinstance<py::array_t<float>>(array)) return false;
    // A C-contiguous array needs no stride checks. Otherwise a view of every second row of a
    // 640-column grey array (strides 5120 and 4) can be lent, while every second column (stride 8
    // inside the row) needs a copy.
    if (!(array.flags() & py::array::c_style) && array.ndim() >= 2) {
        const py::ssize_t item = static_cast<py::ssize_t>(sizeof(float));
        if (channels == 3 && (array.strides(2) != item || array.strides(1) != 3 * item)) return false;
        if (channels == 1 && array.strides(1) != item) return false;
        // Rows in reverse order have a negative stride and are copied. The remainder test keeps
        // each row start a whole number of floats from the first.
        if (array.strides(0) <= 0 || array.strides(0) % item != 0) return false;
    }
    return true;
}

}  // namespace

float** BorrowedImage::RowPointers(const FloatArray& array, int rows, std::vector<float*>& pointers) {
    pointers.assign(static_cast<std::size_t>(rows > 0 ? rows : 1), nullptr);
    auto* base = reinterpret_cast<char*>(const_cast<float*>(array.data()));
    for (int r = 0; r < rows; ++r) pointers[static_cast<std::size_t>(r)] = reinterpret_cast<float*>(base + r * array.strides(0));
    if (rows == 0) pointers[0] = reinterpret_cast<float*>(base);
    return pointers.data();
}

BorrowedImage::BorrowedImage(const py::array& array, const char* what, bool allowColour) {
    const int channels = ChannelsOf(array, what);
    if (channels == 3 && !allowColour) throw py::value_error(std::string(what) + " must be a grey rows x cols array");
    // Complex, string and object arrays stop here, before astype could try to convert them.
    if (array.dtype().kind() != 'f' && array.dtype().kind() != 'i' && array.dtype().kind() != 'u' &&
        array.dtype().kind() != 'b')
        throw py::type_error(std::string(what) + " must hold numbers, not " + py::str(static_cast<py::handle>(array.dtype())).cast<std::string>());
    if (RowsLendable(array, channels))
        samples_ = py::reinterpret_borrow<FloatArray>(array);
    else
        samples_ = FloatArray::ensure(py::array(array).attr("astype")("float32", py::arg("order") = "C"));
    if (!samples_) throw py::error_already_set();
    image_.rows = CheckedSide(samples_.shape(0), what);
    image_.cols = CheckedSide(samples_.shape(1), what);
    // The library's own empty images have no samples; lent rows of none would
    // be walked as if they had.
    if (image_.rows == 0 || image_.cols == 0) throw py::value_error(std::string(what) + " has no pixels");
    image_.color = channels == 3 ? COLOR_RGB : COLOR_GREY;
    // The type follows the caller's dtype, not samples_, which is float32 by now.
    image_.type = PixelTypeOf(array.dtype());
    image_.format = channels == 3 ? FORMAT_PPM : FORMAT_PGM;
    image_.data = RowPointers(samples_, image_.rows, rows_);
}

void BorrowedImage::LendPlane(float*** plane, const py::array& array, const char* what) {
    if (array.ndim() != 2 || array.shape(0) != image_.rows || array.shape(1) != image_.cols)
        throw py::value_error(std::string(what) + " must be a " + std::to_string(image_.rows) + " x " +
                              std::to_string(image_.cols) + " array");
    FloatArray samples = RowsLendable(array, 1)
                             ? py::reinterpret_borrow<FloatArray>(array)
                             : FloatArray::ensure(py::array(array).attr("astype")("float32", py::arg("order") = "C"));
    // Growing planeRows_ moves the inner vectors but not their buffers, so row tables lent earlier
    // stay valid.
    planeRows_.emplace_back();
    *plane = RowPointers(samples, image_.rows, planeRows_.back());
    planeArrays_.push_back(std::move(samples));
    lentPlanes_.push_back(plane);
}

BorrowedImage::~BorrowedImage() {
    // The lent rows belong to NumPy: the image must not free them.
    image_.data = nullptr;
    // These pointers lead to fields of image_, so they must be cleared here, before the members
    // are destroyed.
    for (float*** plane : lentPlanes_) *plane = nullptr;
}

py::array PlaneToArray(float** plane, int rows, int cols, int channels) {
    // The capsule keeps the row table while the array uses plane[0], so the samples must form one
    // dense block. Made first, it also frees the plane if building the array throws.
    py::capsule owner(plane, [](void* p) { free_2D_float_array(static_cast<float**>(p)); });
    const auto item = static_cast<py::ssize_t>(sizeof(float));
    if (channels == 3)
        return py::array_t<float>({py::ssize_t(rows), py::ssize_t(cols), py::ssize_t(3)},
                                  {3 * cols * item, 3 * item, item}, plane[0], owner);
    return py::array_t<float>({py::ssize_t(rows), py::ssize_t(cols)}, {cols * item, item}, plane[0], owner);
}

py::array ImageToArray(std::unique_ptr<CImage> image) {
    // Taking data out of the image first keeps the samples alive when the image is destroyed on
    // return.
    float** plane = std::exchange(image->data, nullptr);
    return PlaneToArray(plane, image->rows, image->cols, image->color == COLOR_RGB ? 3 : 1);
}

int PixelTypeOf(const py::dtype& dtype) {
    switch (dtype.kind()) {
    case 'b': return PIXEL_UINT8;
    // Only the item size counts, not the sign: uint16 and int16 both give PIXEL_INT16, and 64-bit
    // integers give PIXEL_INT32.
    case 'u': return dtype.itemsize() == 1 ? PIXEL_UINT8 : dtype.itemsize() == 2 ? PIXEL_INT16 : PIXEL_INT32;
    case 'i': return dtype.itemsize() == 1 ? PIXEL_UINT8 : dtype.itemsize() == 2 ? PIXEL_INT16 : PIXEL_INT32;
    default: return PIXEL_FLOAT;
    }
}

}  // namespace pyglue
