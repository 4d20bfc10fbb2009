// The files a cut writes: the result picture, the mask and the cut-out.
#include "framework/last_error.h"

#include <cstdlib>
#include <sys/stat.h>
#include "cut_session.h"

#include "work_threads.h"

#include "pixmill/files.h"

#include <omp.h>


namespace {

// Run before the mask or the samples are indexed, as the loops below take their bounds from the
// result and index the image with them.
bool Fits(const MyImage& image, const CutResult& result, std::string& error) {
    if (result.cancelled || result.mask.empty()) {
        error = "the cut has no result";
        return false;
    }
    if (image.height != result.rows || image.width != result.cols || !image.data) {
        error = "the cut was made for another image size";
        return false;
    }
    return true;
}

// WriteImage returns 0 on failure. The last error is cleared beforehand so that the reason added
// to the text belongs to this write; when it is still 0, the text ends after the path.
bool Write(CImage& picture, const std::string& path, std::string& error) {
    fw::SetLastError(0);
    if (picture.WriteImage(path.c_str()) != 0) return true;
    const int reason = fw::GetLastError();
    error = "can't write " + path + (reason ? ": " + fw::ErrorText(reason) : std::string());
    return false;
}

}  // namespace

// The name decides first, and the file system is asked only when the name tells nothing.
// FORMAT_NONE means that the path gives no format, which the writers turn into a refusal.
int OutputFormatFor(const std::string& path) {
    if (const int format = FormatForFileName(path.c_str()); format != FORMAT_NONE) return format;
    // A link goes by the name of what it names; a device, FIFO or socket, or
    // a link to one (-o /dev/stdout), has no name to go by: the result's own format.
    struct stat named{}, target{};
    // lstat looks at the path itself, stat at what it leads to. A file that does not exist yet, a
    // dangling link and a directory all end here without a format.
    if (lstat(path.c_str(), &named) != 0 || stat(path.c_str(), &target) != 0 || S_ISDIR(target.st_mode))
        return FORMAT_NONE;
    if (S_ISLNK(named.st_mode)) {
        // realpath allocates the string when given a null buffer, so it is freed here, after its
        // name has been looked at.
        if (char* real = realpath(path.c_str(), nullptr)) {
            const int format = FormatForFileName(real);
            std::free(real);
            if (format != FORMAT_NONE) return format;
        }
        // Reached when the target's name tells no format or can't be resolved, so even a link to a
        // regular file with an unknown extension gives BMP.
        return FORMAT_BMP;
    }
    // An existing regular file with an unknown extension is refused just like a new one; devices,
    // FIFOs and sockets get BMP.
    return S_ISREG(target.st_mode) ? FORMAT_NONE : FORMAT_BMP;
}

// PGM passes here whatever the image's colour; WriteCutResult refuses it for colour images
// afterwards.
bool IsResultFormat(int format) {
    return format == FORMAT_BMP || format == FORMAT_PPM || format == FORMAT_PGM || format == FORMAT_PNG ||
           format == FORMAT_TIFF || format == FORMAT_JPEG;
}

// Narrower than the result formats: no PPM and no JPEG, whose lossy compression would not keep the
// samples at exactly 0 and 255.
bool IsMaskFormat(int format) {
    return format == FORMAT_PGM || format == FORMAT_BMP || format == FORMAT_PNG || format == FORMAT_TIFF;
}

// Paints the background white and copies the object's samples. The picture is RGB even for a grey
// image, whose sample goes into all three channels. Null means either a result that does not fit
// or a lack of memory.
std::unique_ptr<MyImage> MakeCutResultImage(const MyImage& image, const CutResult& result) {
    std::string error;
    if (!Fits(image, result, error)) return nullptr;
    auto picture = std::make_unique<MyImage>(result.rows, result.cols, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    if (!picture->data) return nullptr;
    const bool colour = image.color == COLOR_RGB;
    // Both factors are widened before multiplying: 50000 x 50000 pixels would overflow an int.
    // Each row writes only its own samples, so the rows can run in any order.
    const int threads = WorkThreads(static_cast<std::size_t>(result.rows) * static_cast<std::size_t>(result.cols), PIXEL_GRAIN);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int y = 0; y < result.rows; ++y) {
        const std::uint8_t* object = result.mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(result.cols);
        const float* in = image.data[y];
        float* out = picture->data[y];
        for (int x = 0; x < result.cols; ++x, out += 3) {
            if (!object[x]) {
                out[0] = out[1] = out[2] = 255.0f;
            } else if (colour) {
                out[0] = in[3 * x];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x + 2];
            } else {
                out[0] = out[1] = out[2] = in[x];
            }
        }
    }
    return picture;
}

std::string ResultFormatRefusal(const std::string& path) {
    return "the result is written as .bmp, .png, .ppm, .tif or .jpg (.pgm for grey images), not " + path;
}

// The format is settled before the picture is built, so a refused name costs no memory for it.
bool WriteCutResult(const MyImage& image, const CutResult& result, const std::string& path, std::string& error) {
    if (!Fits(image, result, error)) return false;
    const int format = OutputFormatFor(path);
    if (!IsResultFormat(format)) {
        error = ResultFormatRefusal(path);
        return false;
    }
    if (format == FORMAT_PGM && image.color == COLOR_RGB) {
        error = "a .pgm holds grey samples; the result of a colour image needs another format, not " + path;
        return false;
    }
    std::unique_ptr<MyImage> picture = MakeCutResultImage(image, result);
    if (!picture) {
        error = "not enough memory for the result";
        return false;
    }
    if (format == FORMAT_PGM) {
        MyImage grey(result.rows, result.cols, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
        if (!grey.data) {
            error = "not enough memory for the result";
            return false;
        }
        // Only grey images get this far with PGM, so the three channels are equal and the first
        // one, at 3 * x, holds the grey value.
        for (int y = 0; y < result.rows; ++y)
            for (int x = 0; x < result.cols; ++x) grey.data[y][x] = picture->data[y][3 * x];
        return Write(grey, path, error);
    }
    // The picture was made as BMP; its format is changed to the wanted one before writing.
    picture->format = format;
    return Write(*picture, path, error);
}

// Saves the memory of a second picture by painting the background white in `image` itself. On that
// path the caller's background samples are lost, even when the write fails; the copying path
// leaves the image as it was.
bool WriteCutResultOver(MyImage& image, const CutResult& result, const std::string& path, std::string& error) {
    if (!Fits(image, result, error)) return false;
    const int format = OutputFormatFor(path);
    // The colour writers read nothing but the samples, so the image itself
    // can carry the result; anything else takes the copying way.
    if (image.color != COLOR_RGB || (format != FORMAT_BMP && format != FORMAT_PPM))
        return WriteCutResult(image, result, path, error);
    const int threads = WorkThreads(static_cast<std::size_t>(result.rows) * static_cast<std::size_t>(result.cols), PIXEL_GRAIN);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int y = 0; y < result.rows; ++y) {
        const std::uint8_t* object = result.mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(result.cols);
        float* row = image.data[y];
        // Object pixels already hold the samples the result needs, so only the background is
        // written.
        for (int x = 0; x < result.cols; ++x)
            if (!object[x]) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 255.0f;
    }
    // The image borrows the output format for the write and gets its own back whether or not that
    // succeeds; the samples are not restored.
    const int format0 = image.format;
    image.format = format;
    const bool written = Write(image, path, error);
    image.format = format0;
    return written;
}

// There is no image to compare with, so the size is the result's own. A path such as /dev/stdout
// gives BMP, which is a mask format, so the mask can be written there.
bool WriteCutMask(const CutResult& result, const std::string& path, std::string& error) {
    if (result.cancelled || result.mask.empty()) {
        error = "the cut has no result";
        return false;
    }
    const int format = OutputFormatFor(path);
    if (!IsMaskFormat(format)) {
        error = "the mask is written as .png, .pgm, .bmp or .tif, not " + path;
        return false;
    }
    CImage mask(result.rows, result.cols, COLOR_GREY, format, PIXEL_UINT8);
    if (!mask.data) {
        error = "not enough memory for the mask";
        return false;
    }
    for (int y = 0; y < result.rows; ++y) {
        const std::uint8_t* object = result.mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(result.cols);
        // Any non-zero mask value counts as object and becomes 255.
        for (int x = 0; x < result.cols; ++x) mask.data[y][x] = object[x] ? 255.0f : 0.0f;
    }
    return Write(mask, path, error);
}

bool WriteCutout(const MyImage& image, const CutResult& result, const std::string& path, std::string& error) {
    if (!Fits(image, result, error)) return false;
    // A device or FIFO without a telling name gives BMP and is refused here, as that format is not
    // the PNG the alpha needs.
    if (OutputFormatFor(path) != FORMAT_PNG) {
        error = "the cut-out is written as a PNG with alpha (.png), not " + path;
        return false;
    }
    // Outside the object the samples are 0 as well: nothing hidden stays in the file.
    const int channels = image.color == COLOR_RGB ? 3 : 1;
    CImage cutout(result.rows, result.cols, image.color, FORMAT_PNG, PIXEL_UINT8);
    // One byte per pixel, rows packed without padding: in a cut 100 pixels wide, pixel (5, 2) is
    // at 205.
    std::vector<std::uint8_t> alpha(result.mask.size());
    if (!cutout.data) {
        error = "not enough memory for the cut-out";
        return false;
    }
    const int threads = WorkThreads(result.mask.size(), PIXEL_GRAIN);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int y = 0; y < result.rows; ++y) {
        const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(result.cols);
        const float* in = image.data[y];
        float* out = cutout.data[y];
        for (int x = 0; x < result.cols; ++x) {
            const bool object = result.mask[rowStart + static_cast<std::size_t>(x)] != 0;
            alpha[rowStart + static_cast<std::size_t>(x)] = object ? 255 : 0;
            // With 3 channels, pixel 2 takes samples 6 to 8; a grey image has one sample per pixel
            // and stays grey in the file.
            for (int c = 0; c < channels; ++c) out[channels * x + c] = object ? in[channels * x + c] : 0.0f;
        }
    }
    // The same error handling as in Write, repeated because the alpha plane goes through a writer
    // of its own.
    fw::SetLastError(0);
    if (WritePngWithAlpha(cutout, alpha.data(), path.c_str()) != 0) return true;
    const int reason = fw::GetLastError();
    error = "can't write " + path + (reason ? ": " + fw::ErrorText(reason) : std::string());
    return false;
}
