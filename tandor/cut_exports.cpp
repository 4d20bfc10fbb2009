/*
 * Carries seeds to and from a scribble image, and turns a cut into a mask file, a cut-out file or
 * a cut-out in memory. Seeds travel as exact colours: they are painted into a QImage and copied
 * into a CImage for the library to write, and are read back through Qt, or through the library
 * when Qt fails. The mask and cut-out files get a first check here, then go to WriteCutMask and
 * WriteCutout, which do the writing. Failure is false or a null image.
 */
#include "cut_exports.h"

#include "framework/last_error.h"
#include "pixmill/image.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cctype>

namespace {

// A dot before the last slash belongs to a folder: "my.photos/rose" gives an empty extension,
// "a/rose.PNG" gives "png".
std::string LowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    // tolower is undefined for most negative values, so the bytes of a non-ASCII name pass through
    // unsigned char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

QString Name(const std::string& path) { return QFile::decodeName(path.c_str()); }

// Clamped first, as converting a float outside the byte range is undefined; the fraction is cut
// off, so 254.9 gives 254 and 300 gives 255.
std::uint8_t ToByte(float sample) { return static_cast<std::uint8_t>(std::clamp(sample, 0.0f, 255.0f)); }

bool ResultFits(const CutResult& result, int cols, int rows, std::string& error) {
    if (result.cancelled || result.mask.empty() || result.cols != cols || result.rows != rows) {
        error = "the cut has no result for this image";
        return false;
    }
    return true;
}

}  // namespace

bool WriteSeedImage(const PointList& object, const PointList& background, int cols, int rows,
                    const std::string& path, std::string& error) {
    const std::string extension = LowerExtension(path);
    if (extension != "png" && extension != "bmp") {
        error = "seeds are saved as .png or .bmp, not " + path;
        return false;
    }
    QImage scribble(cols, rows, QImage::Format_RGB888);
    if (scribble.isNull()) {
        error = "not enough memory for the seed image";
        return false;
    }
    scribble.fill(Qt::black);
    // Seeds outside the image are skipped without an error.
    for (const Point& p : object)
        if (p.x >= 0 && p.y >= 0 && p.x < cols && p.y < rows) scribble.setPixel(p.x, p.y, qRgb(255, 0, 0));
    // Painted after the object seeds, so a pixel in both lists ends up green; swapping the loops
    // would make it object.
    for (const Point& p : background)
        if (p.x >= 0 && p.y >= 0 && p.x < cols && p.y < rows) scribble.setPixel(p.x, p.y, qRgb(0, 255, 0));
    CImage image(rows, cols, COLOR_RGB, extension == "png" ? FORMAT_PNG : FORMAT_BMP, PIXEL_UINT8);
    if (!image.data) {
        error = "not enough memory for the seed image";
        return false;
    }
    // Copied row by row because QImage pads its lines to four bytes: 5 pixels take 15 bytes in a
    // line of 16.
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* in = scribble.constScanLine(y);
        for (int x = 0; x < 3 * cols; ++x) image.data[y][x] = in[x];
    }
    // Cleared so that a failure without a reason of its own does not report an older one.
    fw::SetLastError(0);
    if (image.WriteImage(path.c_str()) != 0) return true;
    const int reason = fw::GetLastError();
    error = "could not write " + path + (reason ? ": " + fw::ErrorText(reason) : std::string());
    return false;
}

bool ReadSeedImage(const std::string& path, int cols, int rows, CutSeeds& seeds, std::string& error) {
    QImageReader reader(Name(path));
    QImage scribble = reader.read();
    if (scribble.isNull()) {
        // What Qt does not read, the library may (the formats of its own).
        CImage image;
        if (image.ReadImage(path.c_str()) == 0 || image.color != COLOR_RGB || !image.data) {
            error = "can't read the seed image " + path;
            return false;
        }
        scribble = QImage(image.cols, image.rows, QImage::Format_RGB888);
        for (int y = 0; y < image.rows; ++y) {
            std::uint8_t* out = scribble.scanLine(y);
            for (int x = 0; x < 3 * image.cols; ++x) out[x] = ToByte(image.data[y][x]);
        }
    }
    if (scribble.width() != cols || scribble.height() != rows) {
        error = "the seed image " + path + " is " + std::to_string(scribble.width()) + " x " +
                std::to_string(scribble.height()) + " pixels, the image " + std::to_string(cols) + " x " +
                std::to_string(rows);
        return false;
    }
    scribble = scribble.convertToFormat(QImage::Format_RGB32);
    // Emptied only after the checks above, so a failed read leaves the caller's seeds as they
    // were.
    seeds = {};
    for (int y = 0; y < rows; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(scribble.constScanLine(y));
        for (int x = 0; x < cols; ++x) {
            // The mask drops the alpha byte, turning 0xFFFF0000 into 0xFF0000. The match is exact:
            // (254, 0, 0) is no seed.
            const QRgb pixel = row[x] & 0xFFFFFFu;
            if (pixel == 0xFF0000u) seeds.object.push_back({x, y});
            else if (pixel == 0x00FF00u) seeds.background.push_back({x, y});
        }
    }
    return true;
}

bool WriteMaskFile(const CutResult& result, const std::string& path, std::string& error) {
    // The result is compared with its own size, so only a cancelled cut or an empty mask is
    // refused here.
    if (!ResultFits(result, result.cols, result.rows, error)) return false;
    return WriteCutMask(result, path, error);
}

QImage MakeCutoutImage(const MyImage& image, const CutResult& result) {
    std::string error;
    if (!image.data || !ResultFits(result, image.cols, image.rows, error)) return {};
    QImage cutout(image.cols, image.rows, QImage::Format_ARGB32);
    if (cutout.isNull()) return {};
    const bool colour = image.color == COLOR_RGB;
    for (int y = 0; y < image.rows; ++y) {
        const float* in = image.data[y];
        const std::uint8_t* object = result.mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.cols);
        auto* out = reinterpret_cast<QRgb*>(cutout.scanLine(y));
        for (int x = 0; x < image.cols; ++x) {
            if (!object[x]) {
                out[x] = qRgba(0, 0, 0, 0);
            } else if (colour) {
                out[x] = qRgba(ToByte(in[3 * x]), ToByte(in[3 * x + 1]), ToByte(in[3 * x + 2]), 255);
            } else {
                const std::uint8_t v = ToByte(in[x]);
                out[x] = qRgba(v, v, v, 255);
            }
        }
    }
    return cutout;
}

bool WriteCutoutFile(const MyImage& image, const CutResult& result, const std::string& path, std::string& error) {
    // The name itself must have the extension, so a link without it is refused even when it leads
    // to a .png.
    if (LowerExtension(path) != "png") {
        error = "the cut-out is written as a PNG with alpha (.png), not " + path;
        return false;
    }
    return WriteCutout(image, result, path, error);
}
