// The tandor extension: the cut session, superpixels and the result writers on
// NumPy arrays. Sessions are built and cuts run without the GIL.

#include "image_arrays.h"
#include "messages.h"

#include "companion_names.h"
#include "cut_refinement.h"
#include "cut_session.h"
#include "myimage.h"
#include "seed_input.h"
#include "slic.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

namespace py = pybind11;
using pyglue::MessageScope;

namespace {

// The engine's own copy of the image (it keeps samples in a MyImage).
std::unique_ptr<MyImage> ImageFromArray(const py::array& array) {
    // The borrowed view ends with this function, so the samples are copied into an image that owns
    // its memory. The caller may change or free the array afterwards without touching a session
    // built from it.
    pyglue::BorrowedImage lent(array, "the image");
    const CImage& source = lent.image();
    if (source.rows <= 0 || source.cols <= 0) throw py::value_error("the image has no pixels");
    auto image = std::make_unique<MyImage>(source.rows, source.cols, source.color, source.format, PIXEL_UINT8);
    // Null sample rows mean that the allocation failed. pybind11 turns bad_alloc into Python's
    // MemoryError.
    if (!image->data) throw std::bad_alloc();
    const auto length = static_cast<std::size_t>(source.RowLength());
    // Both images have the same size and colour, so one row length serves both. It counts samples,
    // not bytes, and going through the row pointers needs no contiguous rows.
    for (int r = 0; r < source.rows; ++r) std::memcpy(image->data[r], source.data[r], sizeof(float) * length);
    return image;
}

std::unique_ptr<MyImage> ImageFromPath(const std::string& path) {
    MessageScope scope;
    auto image = std::make_unique<MyImage>();
    int ok = 0;
    {
        // The inner block ends the release before the failure branch, which needs the GIL to raise
        // a Python exception.
        py::gil_scoped_release nogil;
        ok = image->Read(path);
    }
    if (!ok) pyglue::RaiseOSError(scope, "Can't open image " + path + " (it might be a type problem)", path);
    return image;
}

std::shared_ptr<const MyImage> ImageFrom(const py::object& image) {
    std::unique_ptr<MyImage> result;
    // os.fsdecode turns a str or a path object into a str. Anything else, plain bytes included,
    // has no __fspath__ and is treated as an array.
    if (py::isinstance<py::str>(image) || py::hasattr(image, "__fspath__"))
        result = ImageFromPath(py::module_::import("os").attr("fsdecode")(image).cast<std::string>());
    else
        result = ImageFromArray(py::array::ensure(image));
    // This matters for images read from a path; those made from an array have passed the same test
    // in ImageFromArray.
    if (result->width <= 0 || result->height <= 0) throw py::value_error("the image has no pixels");
    return result;
}

std::string SizeText(int cols, int rows) { return std::to_string(cols) + " x " + std::to_string(rows); }

// Seeds from a seed file (as tandor-cut reads it), a scribble array (colour:
// pure red object, pure green background; grey or integer: 1 object,
// 2 background) or a sequence of (x, y, label).
CutSeeds SeedsFrom(const py::object& seeds, const MyImage& image) {
    CutSeeds result;
    // Points go to one of two lists in the order they arrive, duplicates included. A label other
    // than these two is dropped silently, which is why the triples below are checked before they
    // get here.
    auto add = [&result](Point p, int label) {
        if (label == SEED_OBJECT) result.object.push_back(p);
        if (label == SEED_BACKGROUND) result.background.push_back(p);
    };
    if (py::isinstance<py::str>(seeds) || py::hasattr(seeds, "__fspath__")) {
        const std::string path = py::module_::import("os").attr("fsdecode")(seeds).cast<std::string>();
        MessageScope scope;
        std::string problem;
        {
            py::gil_scoped_release nogil;
            // `add` only touches C++ vectors, so it can be called back while the GIL is released.
            problem = ReadSeedsFromFile(path, image, add);
        }
        if (!problem.empty()) {
            // A path that doesn't exist becomes an OSError; a file that is there but can't be used
            // as seeds becomes a ValueError.
            if (!std::filesystem::exists(path)) pyglue::RaiseOSError(scope, problem, path);
            throw py::value_error(problem);
        }
        return result;
    }
    // An array of the image's size is a scribble; any other array is a list of triples.
    if (py::isinstance<py::array>(seeds) &&
        !(py::reinterpret_borrow<py::array>(seeds).ndim() == 2 && py::reinterpret_borrow<py::array>(seeds).shape(1) == 3 &&
          py::reinterpret_borrow<py::array>(seeds).shape(0) != image.height)) {
        // With an image 100 pixels high, a 50 x 3 array skips this block and is read as triples
        // below. An array that does get here must match the image's height and width.
        const py::array array = py::reinterpret_borrow<py::array>(seeds);
        const int channels = pyglue::ChannelsOf(array, "the seed array");
        if (array.shape(0) != image.height || array.shape(1) != image.width)
            throw py::value_error("the seed array is " + SizeText(int(array.shape(1)), int(array.shape(0))) +
                                  " pixels, the image is " + SizeText(image.width, image.height));
        // The conversion gives packed row-major floats whatever the dtype and strides were, so one
        // pointer can walk the pixels in steps of `channels`. `samples` must outlive that pointer.
        const auto samples = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
        const float* p = samples.data();
        // Row by row, as a scribble file is read.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x, p += channels) {
                if (channels == 3) {
                    // The match is exact: (255, 0, 0) marks the object, while (254, 0, 0) or (1,
                    // 0, 0) is skipped without an error.
                    if (p[0] == 255.0f && p[1] == 0.0f && p[2] == 0.0f) add(Point{x, y}, SEED_OBJECT);
                    else if (p[0] == 0.0f && p[1] == 255.0f && p[2] == 0.0f) add(Point{x, y}, SEED_BACKGROUND);
                } else if (p[0] == 1.0f || p[0] == 2.0f) {
                    add(Point{x, y}, static_cast<int>(p[0]));
                }
            }
        return result;
    }
    int index = 0;
    for (const py::handle item : py::iter(seeds)) {
        // The wide type lets a coordinate too large for int reach the range check and get its
        // message, instead of failing in the cast.
        const auto triple = py::cast<std::tuple<long long, long long, long long>>(item);
        const auto [x, y, label] = triple;
        const std::string where = "seed " + std::to_string(index++);
        if (label != SEED_OBJECT && label != SEED_BACKGROUND)
            throw py::value_error(where + ": the label must be 1 (object) or 2 (background)");
        if (x < 0 || y < 0 || x >= image.width || y >= image.height)
            throw py::value_error(where + ": the point (" + std::to_string(x) + ", " + std::to_string(y) +
                                  ") lies outside the " + SizeText(image.width, image.height) + " image");
        // The narrowing loses nothing, since the checks above have bounded the point by the
        // image's size and the label to 1 or 2.
        add(Point{static_cast<int>(x), static_cast<int>(y)}, static_cast<int>(label));
    }
    return result;
}

// A cut session with the image it was made from.
class Session {
public:
    // `regions`: None (superpixels, n of them or the default count), a
    // companion file path, a label array (rows x cols) or a companion image
    // array (rows x cols x 3).
    Session(const py::object& image, const py::object& regions, int n) : image_(ImageFrom(image)) {
        // The image is converted in the initialiser list, so a bad image fails before the regions
        // are looked at. One of the branches below then fills session_, or leaves it null for the
        // test at the end.
        const MyImage& im = *image_;
        std::string error;
        MessageScope scope;
        if (regions.is_none()) {
            // Zero or a negative n asks for the default. The width is widened before multiplying
            // because 50000 x 50000 pixels, 2500000000, would overflow a 32-bit int.
            const int count = n > 0 ? n : DefaultRegionCount(static_cast<long long>(im.width) * im.height);
            py::gil_scoped_release nogil;
            session_ = CutSession::FromSuperpixels(im, count, error);
        } else if (py::isinstance<py::str>(regions) || py::hasattr(regions, "__fspath__")) {
            const std::string path = py::module_::import("os").attr("fsdecode")(regions).cast<std::string>();
            {
                py::gil_scoped_release nogil;
                session_ = CutSession::FromCompanionFile(im, path, error);
            }
            // Only a missing file is reported here as an OSError. A file that exists but was
            // rejected falls through to the ValueError at the end.
            if (!session_ && !std::filesystem::exists(path)) pyglue::RaiseOSErrorWith(scope, error, path);
        } else {
            const py::array array = py::array::ensure(regions);
            // On failure `ensure` returns an empty handle and clears the Python error, so the
            // failure has to be tested for here.
            if (!array) throw py::type_error("regions must be None, a companion file or an array");
            // The dimension count is tested first because asking a 1-D array for shape(1) would
            // throw an index error in place of this message.
            if (array.ndim() < 2 || array.shape(0) != im.height || array.shape(1) != im.width)
                throw py::value_error("the regions are " +
                                      (array.ndim() >= 2 ? SizeText(int(array.shape(1)), int(array.shape(0)))
                                                         : std::string("not an image")) +
                                      ", the image is " + SizeText(im.width, im.height));
            if (array.ndim() == 2) {
                // Signed and unsigned integers pass. Float and bool arrays are refused, as the
                // forced cast below would otherwise turn 1.7 into label 1 without notice.
                if (array.dtype().kind() != 'i' && array.dtype().kind() != 'u')
                    throw py::type_error("a label array holds integers, not " +
                                         py::str(static_cast<py::handle>(array.dtype())).cast<std::string>());
                const auto labels = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(array);
                // Declared after `labels`, so it is destroyed first: the GIL is held again before
                // the array's reference is dropped. The span only borrows the array's memory,
                // which must last through the call.
                py::gil_scoped_release nogil;
                session_ = CutSession::FromLabels(
                    im, std::span<const std::int32_t>(labels.data(), static_cast<std::size_t>(labels.size())), error);
            } else {
                // The view is made while the GIL is still held and, being declared before the
                // release, is also destroyed with it held.
                pyglue::BorrowedImage segmented(array, "the companion image");
                py::gil_scoped_release nogil;
                session_ = CutSession::FromSegmentedImage(im, segmented.image(), error);
            }
        }
        // The branches' scopes have closed by now, so the GIL is held for the throw. A constructed
        // Session therefore always has a non-null session_, which the methods below use without
        // testing.
        if (!session_) throw py::value_error(scope.Combined(error.empty() ? "can't make the regions" : error));
    }

    int Rows() const { return session_->Rows(); }
    int Cols() const { return session_->Cols(); }
    int RegionCount() const { return session_->RegionCount(); }

    py::array RegionMap() const {
        const auto map = session_->RegionMap();
        py::array_t<std::int32_t> out(std::vector<py::ssize_t>{Rows(), Cols()});
        // The byte count comes from the map and the room from Rows() and Cols(), so the two must
        // agree. As this is a copy, writing to the array doesn't change the session.
        std::memcpy(out.mutable_data(), map.data(), map.size_bytes());
        return out;
    }

    CutResult Run(const py::object& seeds, bool refine) const {
        // Reading the seeds handles Python objects, so it comes before the GIL is released. From
        // there to the return only C++ values are used.
        const CutSeeds cutSeeds = SeedsFrom(seeds, *image_);
        MessageScope scope;
        py::gil_scoped_release nogil;
        CutResult result = session_->Cut(cutSeeds);
        // Refinement starts from the finished cut, so it must come second; it gets the same seeds
        // and the full image.
        if (refine) RefineCutResult(*image_, cutSeeds, result);
        return result;
    }

    // Hands the mask to NumPy without copying pixels. The vector moves to the heap and a capsule
    // owns it; as the array's base object, the capsule deletes the vector when the last array
    // using it goes. The result's mask is no longer usable afterwards.
    static py::array Mask(CutResult&& result) {
        auto* bytes = new std::vector<std::uint8_t>(std::move(result.mask));
        py::capsule owner(bytes, [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
        return py::array_t<std::uint8_t>({py::ssize_t(result.rows), py::ssize_t(result.cols)}, bytes->data(), owner);
    }

    py::array Cut(const py::object& seeds, bool refine) const { return Mask(Run(seeds, refine)); }

    py::tuple CutToFiles(const py::object& seeds, const std::string& output, const std::string& mask,
                         const std::string& cutout, bool refine) const {
        // Bad seeds raise here, before a file is written.
        CutResult result = Run(seeds, refine);
        MessageScope scope;
        std::string error;
        bool ok = true;
        {
            py::gil_scoped_release nogil;
            // An empty path skips that file. The chain stops at the first failure, so `error`
            // belongs to that writer, and files finished before it stay on disk.
            ok = (output.empty() || WriteCutResult(*image_, result, output, error)) &&
                 (mask.empty() || WriteCutMask(result, mask, error)) &&
                 (cutout.empty() || WriteCutout(*image_, result, cutout, error));
        }
        if (!ok) pyglue::RaiseOSErrorWith(scope, error, "");
        return py::make_tuple(result.regionCount, result.objectRegionCount, result.seconds);
    }

private:
    // Declared before session_, so it is built first and destroyed last; the session never
    // outlives the image it was made from.
    std::shared_ptr<const MyImage> image_;
    std::unique_ptr<CutSession> session_;
};

py::array Presegment(const py::object& image, int n) {
    const auto im = ImageFrom(image);
    // The same rule as in Session: n of zero or less gives the default count for the image's size.
    const int count = n > 0 ? n : DefaultRegionCount(static_cast<long long>(im->width) * im->height);
    MessageScope scope;
    SlicResult result;
    {
        py::gil_scoped_release nogil;
        result = ComputeSlic(*im, count);
    }
    // The labels are handed over as in Mask, with a capsule as owner. This creates Python objects
    // and so has to follow the block that released the GIL.
    auto* labels = new std::vector<std::int32_t>(std::move(result.labels));
    py::capsule owner(labels, [](void* p) { delete static_cast<std::vector<std::int32_t>*>(p); });
    return py::array_t<std::int32_t>({py::ssize_t(im->height), py::ssize_t(im->width)}, labels->data(), owner);
}

std::string CompanionName(const std::string& path) { return CompanionNames::For(path).segmentedImageName; }

}  // namespace

PYBIND11_MODULE(_tandor, m) {
    m.doc() = "Native part of tandor; use the tandor package.";
    const py::capsule api = py::module_::import("pixmill._pixmill").attr("_messages");
    // The message functions come from the pixmill extension through a capsule. They are installed
    // before the bindings exist, so they are in place when a call first opens a MessageScope. If
    // that import fails, so does this one.
    pyglue::UseMessageApi(static_cast<const pyglue::MessageApi*>(api.get_pointer()));

    // No binding below declares default values, so callers must pass each argument, including `n`
    // and `refine`.
    py::class_<Session>(m, "Session")
        .def(py::init<const py::object&, const py::object&, int>(), py::arg("image"), py::arg("regions"), py::arg("n"))
        .def_property_readonly("rows", &Session::Rows)
        .def_property_readonly("cols", &Session::Cols)
        .def_property_readonly("region_count", &Session::RegionCount)
        .def("region_map", &Session::RegionMap)
        .def("cut", &Session::Cut, py::arg("seeds"), py::arg("refine"))
        .def("cut_to_files", &Session::CutToFiles, py::arg("seeds"), py::arg("output"), py::arg("mask"),
             py::arg("cutout"), py::arg("refine"));
    m.def("presegment", &Presegment, py::arg("image"), py::arg("n"));
    m.def("companion_name", &CompanionName, py::arg("path"));
}
