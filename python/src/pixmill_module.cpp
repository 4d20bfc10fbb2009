// The pixmill extension: files, filters, edges, ridges, colour, operators,
// histograms, video and volumes on NumPy arrays. Every library call runs
// without the GIL.

#include "image_arrays.h"
#include "messages.h"

#include "kestrel/kestrel.h"
#include "pixmill/colour.h"
#include "pixmill/files.h"
#include "pixmill/filters.h"
#include "pixmill/histogram.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"
#include "pixmill/video.h"
#include "pixmill/volume.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

namespace py = pybind11;
using pyglue::BorrowedImage;
using pyglue::MessageScope;

namespace {

using ImagePtr = std::unique_ptr<CImage>;

// Runs a library call that returns a new image, without the GIL.
template <typename Call>
py::array ImageResult(const char* name, Call call) {
    // Constructing the scope drops texts that an earlier call left on this thread, so an error
    // below can only quote messages of this call.
    MessageScope scope;
    ImagePtr result;
    {
        // The inner block ends before the result is checked, because raising an exception and
        // building the array both need the GIL again.
        py::gil_scoped_release nogil;
        result.reset(call());
    }
    // An image without samples counts as a failure too: ImageToArray would read the first row
    // pointer of a null plane.
    if (!result || !result->data) pyglue::RaiseRuntimeError(scope, std::string(name) + " failed");
    return pyglue::ImageToArray(std::move(result));
}

// ---- files

// Float samples to file values: truncation toward zero, the low bits kept, as
// the library's writers store them (NaN and values beyond 32 bits give 0).
template <typename Out>
py::array SamplesAs(const py::array_t<float>& samples) {
    // The shape is copied whatever the number of dimensions, so grey and colour samples take the
    // same path.
    py::array_t<Out> out(std::vector<py::ssize_t>(samples.shape(), samples.shape() + samples.ndim()));
    // The loop walks the samples as one run, which needs a dense C-order array. Read passes the
    // one ImageToArray makes, whose strides are dense.
    const float* in = samples.data();
    Out* dst = out.mutable_data();
    const auto n = static_cast<std::size_t>(samples.size());
    // The pointers and the count are fetched beforehand, so the loop touches no Python object
    // while the GIL is released.
    py::gil_scoped_release nogil;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = in[i];
        // NaN fails both comparisons and takes the minimum, as do values out of range. That
        // minimum has only its top bit set, so its low 8 or 16 bits are 0. The test also keeps the
        // cast defined, since converting a float that does not fit an int32 is undefined
        // behaviour.
        const std::int32_t whole = (v < 2147483648.0f && v > -2147483648.0f) ? static_cast<std::int32_t>(v)
                                                                               : std::numeric_limits<std::int32_t>::min();
        // Going through uint32 makes the narrowing a plain modulo. For uint8, 300.7 becomes 300
        // and then 44, and -1.5 becomes -1 and then 255.
        dst[i] = static_cast<Out>(static_cast<std::uint32_t>(whole));
    }
    return out;
}

py::array Read(const std::string& path, const py::object& dtype) {
    MessageScope scope;
    auto image = std::make_unique<CImage>();
    int ok = 0;
    {
        py::gil_scoped_release nogil;
        ok = image->ReadImage(path.c_str());
    }
    // Passing the path lets RaiseOSError tell a missing file (FileNotFoundError) from one that
    // exists but can't be decoded.
    if (!ok || !image->data) pyglue::RaiseOSError(scope, "can't read the image " + path, path);
    py::array samples = pyglue::ImageToArray(std::move(image));
    // Without a dtype the caller gets the library's own float32 block, not a copy.
    if (dtype.is_none()) return samples;
    const py::dtype wanted = py::dtype::from_args(dtype);
    // from_args has turned names and types such as "uint8" into dtype objects, and NumPy keeps one
    // object for each built-in dtype, so identity is enough. A byte-swapped float32 is a different
    // object and ends in the TypeError below.
    if (wanted.is(py::dtype::of<float>())) return samples;
    if (wanted.is(py::dtype::of<std::uint8_t>())) return SamplesAs<std::uint8_t>(samples);
    if (wanted.is(py::dtype::of<std::uint16_t>())) return SamplesAs<std::uint16_t>(samples);
    // The dtype is looked at only after the file has been read, so an unreadable file is reported
    // before an unsupported dtype.
    throw py::type_error("dtype must be float32, uint8 or uint16, not " + py::str(static_cast<const py::handle&>(wanted)).cast<std::string>());
}

void Write(const std::string& path, const py::array& array, int format) {
    // Borrowing may convert the array and raise, so it happens while the GIL is held; the borrowed
    // image then keeps the samples alive through the write.
    BorrowedImage image(array, "the image");
    // This replaces the PPM or PGM format that BorrowedImage chose from the number of channels.
    image.image().format = format;
    MessageScope scope;
    int ok = 0;
    {
        py::gil_scoped_release nogil;
        ok = image.image().WriteImage(path.c_str());
    }
    // The empty path makes this a plain OSError: RaiseOSError then neither looks for the file nor
    // adds its name to the text.
    if (!ok) pyglue::RaiseOSError(scope, "can't write the image " + path, "");
}

py::tuple ReadWithInfo(const std::string& path, bool wantAlpha) {
    MessageScope scope;
    auto image = std::make_unique<CImage>();
    ImageFileInfo info;
    int ok = 0;
    {
        py::gil_scoped_release nogil;
        ok = ReadImageInfo(*image, path.c_str(), info, wantAlpha);
    }
    if (!ok || !image->data) pyglue::RaiseOSError(scope, "can't read the image " + path, path);
    const int rows = image->rows, cols = image->cols;
    py::dict details;
    details["format"] = info.format;
    details["bits_per_sample"] = info.bitsPerSample;
    // The window is a (centre, width) pair, or None when the file gives none.
    details["window"] = info.hasWindow ? py::object(py::make_tuple(info.windowCenter, info.windowWidth)) : py::none();
    details["has_alpha"] = info.hasAlpha;
    // The alpha entry is filled only when it was asked for, the file has one and its size is
    // exactly rows * cols; the last test keeps memcpy within both buffers. In all other cases the
    // key is still present, with None.
    if (wantAlpha && info.hasAlpha && info.alpha.size() == static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {
        py::array_t<float> alpha(std::vector<py::ssize_t>{rows, cols});
        std::memcpy(alpha.mutable_data(), info.alpha.data(), sizeof(float) * info.alpha.size());
        details["alpha"] = alpha;
    } else {
        details["alpha"] = py::none();
    }
    return py::make_tuple(pyglue::ImageToArray(std::move(image)), details);
}

void WritePngAlpha(const std::string& path, const py::array& array, const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>& alpha) {
    BorrowedImage image(array, "the image");
    // The writer gets alpha as a bare pointer without a size, so its shape must be checked here.
    // The argument type has already made it dense uint8 in C order. Testing ndim first keeps
    // shape(1) from being asked of a one-dimensional array.
    if (alpha.ndim() != 2 || alpha.shape(0) != image.image().rows || alpha.shape(1) != image.image().cols)
        throw py::value_error("the alpha plane must have the image's rows x cols");
    MessageScope scope;
    int ok = 0;
    {
        py::gil_scoped_release nogil;
        ok = WritePngWithAlpha(image.image(), alpha.data(), path.c_str());
    }
    if (!ok) pyglue::RaiseOSError(scope, "can't write the image " + path, "");
}

// ---- filters

py::array Smooth(const py::array& a, float sigma) {
    BorrowedImage image(a, "the image");
    // The lambda may capture by reference because ImageResult runs it before it returns, while
    // image still exists. The other wrappers built on ImageResult rely on the same order.
    return ImageResult("smooth", [&] { return image.image().smooth_image(sigma); });
}
py::array DerivativeX(const py::array& a, float sigma) {
    BorrowedImage image(a, "the image");
    return ImageResult("derivative_x", [&] { return image.image().first_derivative_x(sigma); });
}
py::array DerivativeY(const py::array& a, float sigma) {
    BorrowedImage image(a, "the image");
    return ImageResult("derivative_y", [&] { return image.image().first_derivative_y(sigma); });
}

py::tuple Edges(const py::array& a, float sigma) {
    BorrowedImage image(a, "the image");
    MessageScope scope;
    {
        py::gil_scoped_release nogil;
        // The call has no result to test: it leaves its output in the mag and dir planes of the
        // image, and a null plane afterwards is the sign of failure.
        image.image().edges_mag_dir(sigma);
    }
    CImage& im = image.image();
    if (!im.mag || !im.dir) pyglue::RaiseRuntimeError(scope, "edges failed");
    // Taking the planes out of the image passes their ownership to the arrays; left in place, they
    // would have two owners.
    float** mag = std::exchange(im.mag, nullptr);
    float** dir = std::exchange(im.dir, nullptr);
    return py::make_tuple(pyglue::PlaneToArray(mag, im.rows, im.cols, 1), pyglue::PlaneToArray(dir, im.rows, im.cols, 1));
}

py::array NonMaximumSuppression(const py::array& magnitude, const py::array& direction) {
    BorrowedImage image(magnitude, "magnitude", false);
    // The magnitude array serves twice, as the samples of the image and as its mag plane.
    // LendPlane requires direction to have the same rows x cols, and the destructor of
    // BorrowedImage takes both planes back.
    image.LendPlane(&image.image().mag, magnitude, "magnitude");
    image.LendPlane(&image.image().dir, direction, "direction");
    return ImageResult("non_maximum_suppression", [&] { return image.image().non_maximum_suppression(); });
}

py::array Hysteresis(const py::array& a, float high, float low) {
    // The false refuses colour input with a ValueError.
    BorrowedImage image(a, "the image", false);
    return ImageResult("hysteresis", [&] { return image.image().hysteresis_thresholding(high, low); });
}

py::array EdgeMap(const py::array& a, float sigma, float high, float low) {
    BorrowedImage image(a, "the image");
    MessageScope scope;
    ImagePtr edges;
    {
        py::gil_scoped_release nogil;
        // This must come first: it fills the mag and dir planes that the suppression works on. The
        // three steps share one stretch without the GIL, and the intermediate images never become
        // arrays.
        image.image().edges_mag_dir(sigma);
        ImagePtr thin(image.image().non_maximum_suppression());
        // If the suppression returns nothing, edges stays empty and the check below raises with
        // the messages collected so far.
        if (thin) edges.reset(thin->hysteresis_thresholding(high, low));
    }
    if (!edges || !edges->data) pyglue::RaiseRuntimeError(scope, "edge_map failed");
    return pyglue::ImageToArray(std::move(edges));
}

py::tuple Ridges(const py::array& a, float firstSigma, float lastSigma, int scales, bool bright, bool dark,
                 const py::object& mask) {
    BorrowedImage image(a, "the image");
    // The mask lives in a pointer of this function so that its rows outlast the library call;
    // without a mask the library is given null.
    std::unique_ptr<BorrowedImage> maskImage;
    if (!mask.is_none()) maskImage = std::make_unique<BorrowedImage>(mask.cast<py::array>(), "mask", false);
    MessageScope scope;
    CImage& im = image.image();
    {
        py::gil_scoped_release nogil;
        im.ridges(firstSigma, lastSigma, scales, bright ? 1 : 0, dark ? 1 : 0, maskImage ? &maskImage->image() : nullptr);
    }
    // All three planes must be there before the first is handed over, so a partial result ends in
    // an exception and not in a tuple with gaps.
    if (!im.mag || !im.dir || !im.sigma) pyglue::RaiseRuntimeError(scope, "ridges failed");
    return py::make_tuple(pyglue::PlaneToArray(std::exchange(im.mag, nullptr), im.rows, im.cols, 1),
                          pyglue::PlaneToArray(std::exchange(im.dir, nullptr), im.rows, im.cols, 1),
                          pyglue::PlaneToArray(std::exchange(im.sigma, nullptr), im.rows, im.cols, 1));
}

// ---- colour and operators

py::array RgbToLuv(const py::array& a) {
    BorrowedImage image(a, "the image");
    return ImageResult("rgb_to_luv", [&] { return image.image().RGB_to_LUV(); });
}

py::array LuvToRgb(const py::array& a) {
    // A grey array is refused here, since the loop below reads three floats for each pixel.
    if (pyglue::ChannelsOf(a, "the image") != 3) throw py::value_error("the image must be rows x cols x 3 (L*, u*, v*)");
    // The result is dense float32 in C order, the same object if the input already was, which lets
    // one pointer walk through all pixels: the pixel at row r and column c starts at float 3 * (r
    // * cols + c).
    auto luv = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!luv) throw py::error_already_set();
    py::array_t<float> rgb(std::vector<py::ssize_t>{luv.shape(0), luv.shape(1), 3});
    const float* in = luv.data();
    float* out = rgb.mutable_data();
    const auto pixels = static_cast<std::size_t>(luv.shape(0) * luv.shape(1));
    {
        py::gil_scoped_release nogil;
        for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 3) LUV_to_RGB(in[0], in[1], in[2], out, out + 1, out + 2);
    }
    return rgb;
}

py::array Median(const py::array& a, int window) {
    BorrowedImage image(a, "the image");
    return ImageResult("median", [&] { return image.image().Median(window); });
}

py::array Chamfer(const py::array& a) {
    BorrowedImage image(a, "the image");
    return ImageResult("chamfer", [&] { return image.image().Chamfer(); });
}

// ---- histograms

class Histogram {
public:
    Histogram(const py::array& a, bool ignoreZero, const py::object& mask) {
        // The borrowed image and mask last only as long as this constructor, so their rows can be
        // read only while the CHistogram is being built.
        BorrowedImage image(a, "the image", false);
        std::unique_ptr<BorrowedImage> maskImage;
        if (!mask.is_none()) {
            maskImage = std::make_unique<BorrowedImage>(mask.cast<py::array>(), "mask", false);
            // Image and mask are handed over as separate images, so equal size is enforced before
            // the library sees them.
            if (maskImage->image().rows != image.image().rows || maskImage->image().cols != image.image().cols)
                throw py::value_error("the mask must have the image's rows x cols");
        }
        MessageScope scope;
        // Declared last, this is destroyed first: the GIL is back before the borrowed images give
        // up their references to NumPy arrays, also when the construction throws.
        py::gil_scoped_release nogil;
        // With a mask, ignoreZero has no effect; it is passed on only when there is none.
        histogram_ = maskImage ? std::make_unique<CHistogram>(&image.image(), &maskImage->image())
                               : std::make_unique<CHistogram>(&image.image(), ignoreZero ? 1 : 0);
    }

    py::array Counts() const {
        // Waiting here with the GIL held can't deadlock: the methods that run the library under
        // mutex_ have released the GIL and ask for it again only after unlocking.
        const std::lock_guard lock(mutex_);
        // Without bins the result is an empty array, and the null or unused counts pointer is not
        // touched.
        py::array_t<int> counts(histogram_->nbins > 0 ? histogram_->nbins : 0);
        if (histogram_->nbins > 0)
            std::memcpy(counts.mutable_data(), histogram_->counts, sizeof(int) * static_cast<std::size_t>(histogram_->nbins));
        return counts;
    }
    int MaxCount() const { return histogram_->maxcount; }

    void Smooth(int width) {
        if (width < 1) throw py::value_error("the smoothing width must be at least 1");
        py::gil_scoped_release nogil;
        // The order matters: GIL released first, mutex taken second, and the reverse on return.
        // Asking for the GIL while still holding mutex_ could deadlock with Counts or Bells, which
        // hold the GIL while they wait for the mutex.
        const std::lock_guard lock(mutex_);
        histogram_->Smooth(width);
    }

    py::array Bells() const {
        const std::lock_guard lock(mutex_);
        // Each bell takes three consecutive floats of params, so 6 parameters make a 2 x 3 array.
        // Before any fit has set params the array has no rows.
        const int bells = histogram_->params ? histogram_->nparams / 3 : 0;
        py::array_t<float> out(std::vector<py::ssize_t>{bells, 3});
        if (bells > 0) std::memcpy(out.mutable_data(), histogram_->params, sizeof(float) * 3 * static_cast<std::size_t>(bells));
        return out;
    }

    float FitN(int n) {
        if (n < 1) throw py::value_error("n must be at least 1");
        MessageScope scope;
        // The argument check above raises while the GIL is held. The scope was made before this
        // line, so it ends after the GIL has been taken back.
        py::gil_scoped_release nogil;
        const std::lock_guard lock(mutex_);
        return histogram_->FitNGaussians(n);
    }

    py::array Fit(int nmin, int nmax, float threshold) {
        // nmax is exclusive for the result array, so the smallest valid request is nmin 1 with
        // nmax 2.
        if (nmin < 1 || nmax <= nmin) throw py::value_error("fit_gaussians needs 1 <= nmin < nmax");
        MessageScope scope;
        float* errors = nullptr;
        {
            py::gil_scoped_release nogil;
            const std::lock_guard lock(mutex_);
            errors = histogram_->FitGaussians(nmin, nmax, threshold);
        }
        // The lock and the released GIL have ended with the block, so raising is possible here.
        if (!errors) pyglue::RaiseRuntimeError(scope, "fit_gaussians failed");
        py::array_t<float> out(nmax);
        auto view = out.mutable_unchecked<1>();
        // The index into errors is kept and the entries below nmin become NaN: nmin 2 and nmax 5
        // give five values, NaN, NaN, errors[2], errors[3] and errors[4].
        for (int i = 0; i < nmax; ++i) view(i) = i < nmin ? std::numeric_limits<float>::quiet_NaN() : errors[i];
        // The block comes from the library, so it goes back through the library's own function
        // once its values are copied.
        free_1D_float_array(errors);
        return out;
    }

private:
    std::unique_ptr<CHistogram> histogram_;
    // Mutable, so that the const readers Counts and Bells can lock it as well.
    mutable std::mutex mutex_;
};

// ---- video

class Video {
public:
    explicit Video(const std::string& path) : path_(path) {
        MessageScope scope;
        int ok = 0;
        {
            py::gil_scoped_release nogil;
            ok = video_.OpenVideo(path.c_str());
        }
        // A failed open throws out of the constructor, so Python never gets a Video that was not
        // opened.
        if (!ok) pyglue::RaiseOSError(scope, "can't open the video " + path, path);
        open_ = true;
    }

    int Rows() const { return video_.rows; }
    int Cols() const { return video_.cols; }
    // A closed video reports no frames, whatever count the library object still holds.
    int Frames() const { return open_ ? video_.frames : 0; }
    bool Colour() const { return video_.color == COLOR_RGB; }

    py::array Frame(int index) {
        if (!open_) throw py::value_error("the video " + path_ + " is closed");
        // Negative indices count from the end as in Python: of 100 frames, -1 becomes 99. An index
        // of -101 becomes -1 and is refused, and the error text shows that adjusted number.
        if (index < 0) index += video_.frames;
        if (index < 0 || index >= video_.frames)
            throw py::index_error("frame " + std::to_string(index) + " of a video of " + std::to_string(video_.frames) +
                                  " frames");
        MessageScope scope;
        ImagePtr copy;
        {
            py::gil_scoped_release nogil;
            const std::lock_guard lock(mutex_);
            // frame_image belongs to the video and is shared by all callers, so the copy is made
            // while the lock is still held; after that, another thread may ask for its own frame.
            if (video_.GetFrame(index) && video_.frame_image && video_.frame_image->data)
                copy = std::make_unique<CImage>(video_.frame_image);
        }
        // A null copy covers each way to fail above: the frame could not be read, or it came
        // without an image or samples.
        if (!copy || !copy->data) pyglue::RaiseOSError(scope, "can't read frame " + std::to_string(index) + " of " + path_, "");
        return pyglue::ImageToArray(std::move(copy));
    }

    void Close() {
        py::gil_scoped_release nogil;
        const std::lock_guard lock(mutex_);
        // The flag is tested and cleared under the lock, so closing twice calls CloseVideo once.
        if (open_) video_.CloseVideo();
        open_ = false;
    }

private:
    std::string path_;
    CVideo video_;
    bool open_ = false;
    std::mutex mutex_;
};

// ---- volumes

class Volume {
public:
    explicit Volume(std::unique_ptr<CVolume> volume) : volume_(std::move(volume)) {}

    static std::unique_ptr<Volume> Read(const std::string& path) {
        MessageScope scope;
        auto volume = std::make_unique<CVolume>();
        int ok = 0;
        {
            py::gil_scoped_release nogil;
            ok = volume->ReadVolume(path.c_str());
        }
        // This tests only the return value; slices that lack samples show up later, when Plane
        // copies them.
        if (!ok) pyglue::RaiseOSError(scope, "can't read the volume " + path, path);
        return std::make_unique<Volume>(std::move(volume));
    }

    static std::unique_ptr<Volume> FromArray(const py::array& a) {
        if (a.ndim() != 3) throw py::value_error("a volume array is slices x rows x cols");
        auto samples = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
        if (!samples) throw py::error_already_set();
        // The limits are tested on the 64-bit NumPy sizes, before the casts to int below could cut
        // them off.
        if (samples.shape(0) > CVolume::kMaxSlices || samples.shape(1) > std::numeric_limits<int>::max() ||
            samples.shape(2) > std::numeric_limits<int>::max())
            throw py::value_error("the volume is too large");
        const int n = static_cast<int>(samples.shape(0));
        const int rows = static_cast<int>(samples.shape(1));
        const int cols = static_cast<int>(samples.shape(2));
        MessageScope scope;
        auto volume = std::make_unique<CVolume>(n, rows, cols, COLOR_GREY, VOLUME_RAW, PIXEL_FLOAT);
        // A volume of no slices may come without a slice array; only a missing array for n > 0 is
        // a failure.
        if (n > 0 && !volume->slices) pyglue::RaiseRuntimeError(scope, "can't allocate the volume");
        const float* in = samples.data();
        for (int z = 0; z < n; ++z) {
            if (!volume->slices[z].data) pyglue::RaiseRuntimeError(scope, "can't allocate the volume");
            // Each slice is copied in one piece into the block at data[0], which relies on the
            // rows of a slice lying one after another. The cast makes the offset a size_t product:
            // slice 600 of 2000 x 2000 samples starts at 2400000000, beyond the range of int.
            std::memcpy(volume->slices[z].data[0], in + static_cast<std::size_t>(z) * rows * cols,
                        sizeof(float) * static_cast<std::size_t>(rows) * cols);
        }
        return std::make_unique<Volume>(std::move(volume));
    }

    py::tuple Shape() const { return py::make_tuple(volume_->nslices, volume_->rows, volume_->cols); }

    // Slices are separate blocks in the library, so the array is a copy.
    py::array Plane(float** CImage::*plane, const char* what) const {
        // The member pointer selects which plane of each slice is copied, so the samples and the
        // three ridge planes share this code.
        const int n = volume_->nslices, rows = volume_->rows, cols = volume_->cols;
        py::array_t<float> out(std::vector<py::ssize_t>{n, rows, cols});
        float* dst = out.mutable_data();
        const std::size_t slice = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
        for (int z = 0; z < n; ++z) {
            const CImage& s = volume_->slices[z];
            float** p = s.*plane;
            // Slices are images of their own and may differ from the volume in size or colour, or
            // lack the plane. Each is checked before its rows are copied, because the copy trusts
            // the volume's rows and cols.
            if (!p || s.rows != rows || s.cols != cols || s.color != COLOR_GREY)
                throw py::value_error(std::string("slice ") + std::to_string(z) + " has no " + what + " of the volume's size");
            // Copying goes through the row pointers, so the rows of a plane need not be adjacent.
            // With 480 x 640 slices, row 2 of slice 1 lands at float 307200 + 1280 = 308480.
            for (int r = 0; r < rows; ++r)
                std::memcpy(dst + z * slice + static_cast<std::size_t>(r) * cols, p[r], sizeof(float) * static_cast<std::size_t>(cols));
        }
        return out;
    }

    py::array Samples() const { return Plane(&CImage::data, "samples"); }

    std::unique_ptr<Volume> Smooth(float sigma) const {
        MessageScope scope;
        std::unique_ptr<CVolume> result;
        {
            py::gil_scoped_release nogil;
            // The library returns a new volume, which becomes a Volume of its own for Python.
            result.reset(volume_->smooth_volume(sigma));
        }
        if (!result) pyglue::RaiseRuntimeError(scope, "smooth failed");
        return std::make_unique<Volume>(std::move(result));
    }

    py::tuple Ridges(float sigma) {
        MessageScope scope;
        {
            py::gil_scoped_release nogil;
            // The results land in the mag, dir and sigma planes of this volume's own slices and
            // are copied from there. If a slice lacks one of them, Plane raises a ValueError that
            // names the slice.
            volume_->ridges(sigma, 0.0f, 0, 0, 0);
        }
        return py::make_tuple(Plane(&CImage::mag, "ridge values"), Plane(&CImage::dir, "ridge values"),
                              Plane(&CImage::sigma, "ridge values"));
    }

private:
    std::unique_ptr<CVolume> volume_;
};

}  // namespace

PYBIND11_MODULE(_pixmill, m) {
    m.doc() = "Native part of pixmill; use the pixmill package.";
    // The hooks are installed during import, before Python can call any function below. The
    // attribute name has to match the end of kMessageCapsule, because a capsule is imported by its
    // full dotted name.
    m.attr("_messages") = pyglue::InstallMessageHooks();
    m.def("set_verbose", &pyglue::SetVerbose, py::arg("on"));
    m.def("set_thread_count", &SetThreadCount, py::arg("threads"));
    m.def("get_thread_count", &GetThreadCount);

    m.def("read", &Read, py::arg("path"), py::arg("dtype") = py::none());
    m.def("write", &Write, py::arg("path"), py::arg("array"), py::arg("format"));
    m.def("read_info", &ReadWithInfo, py::arg("path"), py::arg("alpha"));
    m.def("write_png_alpha", &WritePngAlpha, py::arg("path"), py::arg("array"), py::arg("alpha"));
    // The lambda only adapts the Python string to the C string that the library function takes.
    m.def("format_for_file_name", [](const std::string& path) { return FormatForFileName(path.c_str()); },
          py::arg("path"));
    m.def("smooth", &Smooth, py::arg("image"), py::arg("sigma"));
    m.def("derivative_x", &DerivativeX, py::arg("image"), py::arg("sigma"));
    m.def("derivative_y", &DerivativeY, py::arg("image"), py::arg("sigma"));
    m.def("edges", &Edges, py::arg("image"), py::arg("sigma"));
    m.def("non_maximum_suppression", &NonMaximumSuppression, py::arg("magnitude"), py::arg("direction"));
    m.def("hysteresis", &Hysteresis, py::arg("image"), py::arg("high"), py::arg("low"));
    m.def("edge_map", &EdgeMap, py::arg("image"), py::arg("sigma"), py::arg("high"), py::arg("low"));
    // The mask has no default here, so a caller without one must pass None.
    m.def("ridges", &Ridges, py::arg("image"), py::arg("first_sigma"), py::arg("last_sigma"), py::arg("scales"),
          py::arg("bright"), py::arg("dark"), py::arg("mask"));
    m.def("rgb_to_luv", &RgbToLuv, py::arg("image"));
    m.def("luv_to_rgb", &LuvToRgb, py::arg("image"));
    m.def("median", &Median, py::arg("image"), py::arg("window"));
    m.def("chamfer", &Chamfer, py::arg("image"));

    py::class_<Histogram>(m, "Histogram")
        .def(py::init<const py::array&, bool, const py::object&>(), py::arg("image"), py::arg("ignore_zero"),
             py::arg("mask"))
        .def_property_readonly("counts", &Histogram::Counts)
        .def_property_readonly("maxcount", &Histogram::MaxCount)
        .def_property_readonly("bells", &Histogram::Bells)
        .def("smooth", &Histogram::Smooth, py::arg("width"))
        .def("fit_n_gaussians", &Histogram::FitN, py::arg("n"))
        .def("fit_gaussians", &Histogram::Fit, py::arg("nmin"), py::arg("nmax"), py::arg("threshold"));

    py::class_<Video>(m, "Video")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("rows", &Video::Rows)
        .def_property_readonly("cols", &Video::Cols)
        .def_property_readonly("frames", &Video::Frames)
        .def_property_readonly("colour", &Video::Colour)
        .def("frame", &Video::Frame, py::arg("index"))
        .def("close", &Video::Close);

    // No constructor is bound: Python gets volumes only from read, from_array and smooth, so each
    // one already wraps a library volume.
    py::class_<Volume>(m, "Volume")
        .def_static("read", &Volume::Read, py::arg("path"))
        .def_static("from_array", &Volume::FromArray, py::arg("array"))
        .def_property_readonly("shape", &Volume::Shape)
        .def("samples", &Volume::Samples)
        .def("smooth", &Volume::Smooth, py::arg("sigma"))
        .def("ridges", &Volume::Ridges, py::arg("sigma"));
}
