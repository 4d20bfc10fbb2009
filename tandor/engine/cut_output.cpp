// The files a cut writes: the result picture, the mask and the cut-out.
#include "framework/last_error.h"
#include "cut_session.h"

#include "work_threads.h"

#include <omp.h>

#include <algorithm>
#include <cctype>

namespace {

std::string LowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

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

bool Write(CImage& picture, const std::string& path, std::string& error) {
    fw::SetLastError(0);
    if (picture.WriteImage(path.c_str()) != 0) return true;
    const int reason = fw::GetLastError();
    error = "can't write " + path + (reason ? ": " + fw::ErrorText(reason) : std::string());
    return false;
}

}  // namespace

int OutputFormatFor(const std::string& path) {
    const std::string extension = LowerExtension(path);
    if (extension == "bmp") return FORMAT_BMP;
    if (extension == "ppm") return FORMAT_PPM;
    if (extension == "pgm") return FORMAT_PGM;
    return FORMAT_NONE;
}

std::unique_ptr<MyImage> MakeCutResultImage(const MyImage& image, const CutResult& result) {
    std::string error;
    if (!Fits(image, result, error)) return nullptr;
    auto picture = std::make_unique<MyImage>(result.rows, result.cols, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    if (!picture->data) return nullptr;
    const bool colour = image.color == COLOR_RGB;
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

bool WriteCutResult(const MyImage& image, const CutResult& result, const std::string& path, std::string& error) {
    if (!Fits(image, result, error)) return false;
    const int format = OutputFormatFor(path);
    if (format != FORMAT_BMP && format != FORMAT_PPM && format != FORMAT_PGM) {
        error = "the result is written as .bmp, .ppm or .pgm, not " + path;
        return false;
    }
    if (format == FORMAT_PGM && image.color == COLOR_RGB) {
        error = "a .pgm holds grey samples; the result of a colour image needs .bmp or .ppm, not " + path;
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
        for (int y = 0; y < result.rows; ++y)
            for (int x = 0; x < result.cols; ++x) grey.data[y][x] = picture->data[y][3 * x];
        return Write(grey, path, error);
    }
    picture->format = format;
    return Write(*picture, path, error);
}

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
        for (int x = 0; x < result.cols; ++x)
            if (!object[x]) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 255.0f;
    }
    const int format0 = image.format;
    image.format = format;
    const bool written = Write(image, path, error);
    image.format = format0;
    return written;
}

bool WriteCutMask(const CutResult& result, const std::string& path, std::string& error) {
    if (result.cancelled || result.mask.empty()) {
        error = "the cut has no result";
        return false;
    }
    const int format = OutputFormatFor(path);
    if (format != FORMAT_PGM && format != FORMAT_BMP) {
        error = "the mask is written as .pgm or .bmp, not " + path;
        return false;
    }
    CImage mask(result.rows, result.cols, COLOR_GREY, format, PIXEL_UINT8);
    if (!mask.data) {
        error = "not enough memory for the mask";
        return false;
    }
    for (int y = 0; y < result.rows; ++y) {
        const std::uint8_t* object = result.mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(result.cols);
        for (int x = 0; x < result.cols; ++x) mask.data[y][x] = object[x] ? 255.0f : 0.0f;
    }
    return Write(mask, path, error);
}

bool WriteCutout(const MyImage& image, const CutResult& result, const std::string& path, std::string& error) {
    if (!Fits(image, result, error)) return false;
    if (LowerExtension(path) != "png") {
        error = "the cut-out is written as a PNG with alpha (.png), not " + path;
        return false;
    }
    error = "this build has no PNG writer for the cut-out " + path;
    return false;
}
